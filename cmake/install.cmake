# Install: the programs into <prefix>/bin, their manual pages (version and date filled in,
# compressed) into <prefix>/share/man/man1, and the README, the release notes and Debian's
# changelog and copyright (which holds the licence) into <prefix>/share/doc/batch-programs.
# `cpack` (or the `package` workflow) makes a .deb and a .tar.gz of that tree for the
# architecture built.
include(GNUInstallDirs)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})
# Every folder the install makes is 0755, whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(uninstaller_dir ${CMAKE_INSTALL_DATAROOTDIR}/${PACKAGE_NAME})

# First of an install into a prefix: which of the folders it fills are missing (the prefix
# and those above it among them), so that its uninstaller removes those it made, once they are
# empty, and no other. The prefix as an absolute path: a relative one is taken from the
# folder the install runs in, as cmake --install takes it.
install(CODE "
  set(batch_programs_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  get_filename_component(batch_programs_prefix \"\${batch_programs_prefix}\" ABSOLUTE)
  set(batch_programs_made)
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(folder \"\${batch_programs_prefix}\")
    while(NOT EXISTS \"\${folder}\" AND NOT folder STREQUAL \"/\")
      list(APPEND batch_programs_made \"\${folder}\")
      get_filename_component(folder \"\${folder}\" DIRECTORY)
    endwhile()
    foreach(folder ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATAROOTDIR}
                   ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_MANDIR}/man1
                   ${CMAKE_INSTALL_DATAROOTDIR}/doc ${doc_dir} ${uninstaller_dir})
      if(NOT EXISTS \"\${batch_programs_prefix}/\${folder}\")
        list(APPEND batch_programs_made \"\${batch_programs_prefix}/\${folder}\")
      endif()
    endforeach()
  endif()
" COMPONENT uninstaller)
set(pages)
list(JOIN PROGRAMS "," program_list)
foreach(program ${PROGRAMS})
  if(NOT TARGET ${program})
    message(FATAL_ERROR "programs.txt names ${program}, whose folder declares no add_program")
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/${program}/${program}.1
            -DOUTPUT=${page} -DNAME=${program} -DPROGRAMS=${program_list}
            -DVERSION=${PROJECT_VERSION} -DDATE=${BUILD_DATE} -DCONTACT=${PACKAGE_MAINTAINER}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${program}/${program}.1 ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
            ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    COMMENT "Making the manual page of ${program}" VERBATIM)
  list(APPEND pages ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The documents of the package. Debian's copyright file, in its machine-readable format, is the
# licence with a header; the changelog comes from NEWS.md (see release.cmake).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n(Copyright \\(c\\) )?([^\n]*)\n\n" "" licence_text "${licence}")
set(licence_holder "${CMAKE_MATCH_2}")
string(STRIP "${licence_text}" licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/release/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PACKAGE_NAME}
Upstream-Contact: ${PACKAGE_MAINTAINER}
Comment: The programs are linked statically with the GNU C Library (LGPL-2.1+)
 and GCC's libstdc++ and libgcc (GPL-3+ with the GCC Runtime Library
 Exception); the package's Built-Using field names their sources.

Files: *
Copyright: ${licence_holder}
License: Expat
 ${licence_text}
")
configure_file(${PROJECT_BINARY_DIR}/release/copyright.new ${PROJECT_BINARY_DIR}/release/copyright
               COPYONLY)
set(changelog ${PROJECT_BINARY_DIR}/release/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_BINARY_DIR}/release/changelog -DOUTPUT=${changelog}
          -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/release/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the Debian changelog" VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${pages} ${changelog})
add_dependencies(programs man_pages)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md
              ${PROJECT_BINARY_DIR}/release/copyright ${changelog}
        DESTINATION ${doc_dir})
# Static by design (one self-contained executable a program), which lintian reports as what it
# takes a static PIE for (a shared library that needs no C library) or a plain static
# executable for: said to it, with the reason.
if(HAVE_STATIC_PIE)
  set(LINTIAN_STATIC_TAG shared-library-lacks-prerequisites)
else()
  set(LINTIAN_STATIC_TAG statically-linked-binary)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/lintian-overrides.in
               ${PROJECT_BINARY_DIR}/release/lintian-overrides @ONLY)

# The examples the install and package checks run: program, input and answer, a line each.
get_property(examples GLOBAL PROPERTY program_examples)
file(WRITE ${PROJECT_BINARY_DIR}/release/examples.new "${examples}")
configure_file(${PROJECT_BINARY_DIR}/release/examples.new ${PROJECT_BINARY_DIR}/release/examples
               COPYONLY)

# Debian's names for the architectures built.
if(TARGET_X86_64)
  set(DEBIAN_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(DEBIAN_ARCHITECTURE arm64)
else()
  set(DEBIAN_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()

# The sources of the runtimes linked into the static programs, as Debian's Built-Using field
# names them: the packages that hold the C and C++ libraries this compiler links, where dpkg
# knows them (nothing elsewhere).
set(built_using)
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY AND STATIC_PROGRAMS)
  foreach(library libc.a libstdc++.a libgcc.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" REALPATH)
    execute_process(COMMAND ${DPKG_QUERY} -S ${path} OUTPUT_VARIABLE owner ERROR_QUIET
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      continue()
    endif()
    string(REGEX REPLACE ":.*" "" owner "${owner}")  # "libc6-dev:amd64: /usr/lib/..."
    execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
                            ${owner}
                    OUTPUT_VARIABLE source ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND source MATCHES "^[a-z0-9.+-]+ \\(= [^)]+\\)$")
      list(APPEND built_using "${source}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES built_using)
  list(SORT built_using)
endif()

# Last of an install into a prefix: a script beside it that removes exactly the files that
# install put there (and itself), whatever is installed, built or packaged in between, and then
# the folders the install made, where they are empty: <prefix>/share/batch-programs/uninstall,
# every path in it absolute. Not in the packages, whose own tools remove them: they take the
# files of the default component only. Nor in a tree staged under DESTDIR for a package
# manager, which removes what it installs itself: a script there would name the paths the
# tree is staged for, files that this install did not put there.
install(CODE [[
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Staged under DESTDIR ($ENV{DESTDIR}): no uninstaller, since whatever "
                   "installs the staged tree removes it")
    return()
  endif()
  set(uninstaller "${batch_programs_prefix}/share/batch-programs/uninstall")
  set(script "#!/bin/sh
# Removes what `cmake --install` put into ${batch_programs_prefix} for batch-programs, then itself, then the folders it made that are empty.
set -e
")
  set(files)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES ITEMS "${uninstaller}")
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
  endforeach()
  foreach(file IN LISTS files)
    string(REPLACE "'" "'\''" file "${file}")
    string(APPEND script "rm -f -- '${file}'
")
  endforeach()
  # The deepest first; share/batch-programs and the documents' folder are the install's own
  # whoever made them.
  set(folders ${batch_programs_made} "${batch_programs_prefix}/share/doc/batch-programs"
              "${batch_programs_prefix}/share/batch-programs")
  list(REMOVE_DUPLICATES folders)
  list(SORT folders ORDER DESCENDING)
  foreach(folder IN LISTS folders)
    string(REPLACE "'" "'\''" folder "${folder}")
    string(APPEND script "rmdir -- '${folder}' 2>/dev/null || true
")
  endforeach()
  message(STATUS "Installing: ${uninstaller}")
  file(WRITE "${uninstaller}" "${script}")
  file(CHMOD "${uninstaller}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${uninstaller}")
]] COMPONENT uninstaller)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PACKAGE_NAME}-${PROJECT_VERSION}-linux-${DEBIAN_ARCHITECTURE})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
list(LENGTH PROGRAMS program_count)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "${program_count} small batch programs that each answer one computational question")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # name_version_architecture.deb
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Static executables: nothing to depend on. CPack writes no Built-Using field of its own, so it
# follows the Source field, on the next line of the control file.
if(built_using)
  list(JOIN built_using ", " built_using)
  set(CPACK_DEBIAN_PACKAGE_SOURCE "${PACKAGE_NAME}\nBuilt-Using: ${built_using}")
endif()
# Each program's line from its own declaration (add_program's SUMMARY), in programs.txt's order.
get_property(summaries GLOBAL PROPERTY program_summaries)
list(JOIN summaries "\n - " summaries)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Each program reads a short instance from standard input and writes one answer
line:
 - ${summaries}
Every input without an answer gets a one-line error and exit status 1.")
# The same bytes from every build of one commit, by whoever builds it: every file in the
# packages dated by the build (see release.cmake), which cpack reads from its environment;
# owned by root and of the modes above (the .deb's writer does so; the archive is written
# again so, normalize_packages.cmake). A static package depends on nothing, which CPackDeb would
# say at every build: its messages below a notice are not shown.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/release/cpack_settings.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/release/cpack_settings.cmake
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})\nendif()\nset(CMAKE_MESSAGE_LOG_LEVEL NOTICE)\n")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/normalize_packages.cmake)
# What only the .deb holds (not an install into a prefix, nor the archive): lintian's overrides.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_extras.cmake)
set(CPACK_DEB_LINTIAN_OVERRIDES ${PROJECT_BINARY_DIR}/release/lintian-overrides)
include(CPack)

if(BUILD_TESTING)
  # Every manual page renders with no warning.
  foreach(program ${PROGRAMS})
    add_test(NAME man_page_${program}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_man_page ${PROJECT_BINARY_DIR}/man/${program}.1)
  endforeach()
  # An install into a fresh prefix holds every program and page, and each installed program
  # runs; so does the content of the .deb. Programs built for another processor run through
  # the cross-compiling emulator.
  set(emulator)
  if(CMAKE_CROSSCOMPILING)
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  add_test(NAME install_and_run
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_install ${PROJECT_BINARY_DIR} ${emulator})
  # The README's transcripts are what the programs write.
  add_test(NAME readme_transcripts
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_readme ${PROJECT_SOURCE_DIR}/README.md
                   $<TARGET_FILE_DIR:ballsum> ${emulator})
  set(hardened 0)
  if(STATIC_PROGRAMS AND HAVE_STATIC_PIE)
    set(hardened 1)
  endif()
  add_test(NAME debian_package
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_package ${PROJECT_BINARY_DIR}
                   ${DEBIAN_ARCHITECTURE} ${hardened} ${emulator})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77)
endif()
