# Run by cpack once its packages are written, so that they are the same bytes whoever builds
# them and whatever their umask:
# - the .tar.gz is written again with every entry owned by 0/0 (root), of mode 0755 or 0644
#   and dated by the build, in name order, compressed with no name or time of its own (cpack's
#   archive takes the builder's user and group);
# - the .deb's members (an ar archive: debian-binary, control.tar.gz, data.tar.gz), which
#   cpack writes with the modes its temporary files had, are given mode 0644 in their headers.
# (The folders inside both are 0755 from the start: deb_extras.cmake.)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    set(work "${package}.work")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${work}")
    file(GLOB top RELATIVE "${work}" "${work}/*")
    execute_process(
      COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
              --mode=go=rX,u+rw --mtime=@$ENV{SOURCE_DATE_EPOCH} --file=- ${top}
      COMMAND gzip -9 --no-name
      WORKING_DIRECTORY "${work}"
      OUTPUT_FILE "${package}.new"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not write ${package} again with root's ownership (tar, gzip)")
    endif()
    file(RENAME "${package}.new" "${package}")
    file(REMOVE_RECURSE "${work}")
  elseif(package MATCHES "\\.deb$")
    # Each member's 60-byte header after the 8 bytes of "!<arch>\n": name 16, date 12, user 6,
    # group 6, mode 8, size 10, then "`\n"; the member's data follows, padded to an even size.
    file(SIZE "${package}" total)
    set(at 8)
    while(at LESS total)
      file(READ "${package}" header OFFSET ${at} LIMIT 60)
      string(SUBSTRING "${header}" 48 10 size)
      string(STRIP "${size}" size)
      math(EXPR mode_at "${at} + 40")
      execute_process(
        COMMAND printf "%-8s" 100644
        COMMAND dd of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not set the modes of ${package}'s members (dd)")
      endif()
      math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
    endwhile()
  endif()
endforeach()
