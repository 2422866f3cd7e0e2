# Run by cpack for each package, once its tree is staged: for the .deb, what belongs to Debian
# alone, lintian's overrides for the package (CPACK_DEB_LINTIAN_OVERRIDES), and a word where
# the package's maintainer is still the placeholder; then every folder of the tree 0755, the
# folders cpack makes itself (usr/, usr/bin/, ...) and those made here among them, whatever
# the umask of whoever packages.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "@example\\.org")
    message(WARNING "The package names its maintainer as the placeholder "
                    "'${CPACK_DEBIAN_PACKAGE_MAINTAINER}': before handing it on, configure with "
                    "-DPACKAGE_MAINTAINER='Name <address>'.")
  endif()
  set(overrides
      ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  file(COPY_FILE ${CPACK_DEB_LINTIAN_OVERRIDES} ${overrides}/${CPACK_PACKAGE_NAME})
  # The mode of a package's file, not of whatever the tree's files had (a checkout and an
  # unpacked archive differ in it).
  file(CHMOD ${overrides}/${CPACK_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
       WORLD_READ)
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" LISTS staged)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
