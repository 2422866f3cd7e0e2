# Install: the five programs into <prefix>/bin, their manual pages into
# <prefix>/share/man/man1. `cpack` (or the `package` workflow) makes a .tar.gz of that tree.
include(GNUInstallDirs)
set(PROGRAMS ballsum nestprod slotpick twopow higreet)
foreach(program ${PROGRAMS})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/${program}/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME batch-programs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME batch-programs-${PROJECT_VERSION}-linux-x86_64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

if(BUILD_TESTING)
  # Every manual page renders with no warning.
  foreach(program ${PROGRAMS})
    add_test(NAME man_page_${program}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_man_page
                     ${PROJECT_SOURCE_DIR}/${program}/${program}.1)
  endforeach()
  # An install into a fresh prefix holds every program and page, and each installed program runs.
  add_test(NAME install_and_run
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_install ${PROJECT_BINARY_DIR})
endif()
