# Run by cpack for each package, once its tree is staged: adds to the .deb what belongs to
# Debian alone, lintian's overrides for the package (CPACK_DEB_LINTIAN_OVERRIDES), and says so
# where the package's maintainer is still the placeholder.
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
