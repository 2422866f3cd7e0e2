# Install: the five programs into <prefix>/bin, their manual pages (compressed) into
# <prefix>/share/man/man1, the README into <prefix>/share/doc/batch-programs. `cpack` (or the
# `package` workflow) makes a .deb and a .tar.gz of that tree for the architecture built.
include(GNUInstallDirs)
set(PROGRAMS ballsum nestprod slotpick twopow higreet)
set(PACKAGE_NAME batch-programs)
set(pages)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(program ${PROGRAMS})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/${program}/${program}.1
            -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_page.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${program}/${program}.1 ${PROJECT_SOURCE_DIR}/cmake/gzip_page.cmake
    COMMENT "Compressing the manual page of ${program}")
  list(APPEND pages ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${pages})
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})

# Debian's names for the architectures built.
if(TARGET_X86_64)
  set(DEBIAN_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(DEBIAN_ARCHITECTURE arm64)
else()
  set(DEBIAN_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(PACKAGE_MAINTAINER "Batch programs developers <batch-programs@example.org>"
    CACHE STRING "Who the packages name as their maintainer")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PACKAGE_NAME}-${PROJECT_VERSION}-linux-${DEBIAN_ARCHITECTURE})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "five small batch programs that each answer one computational question")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # name_version_architecture.deb
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static executables: nothing to depend on.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Each program reads a short instance from standard input and writes one answer
line: ballsum sums the L1 norms of the integer points of an n-dimensional ball
modulo 1000000007, nestprod evaluates a bracket string, slotpick serves
first-choice and second-choice requests against slots of equal capacity,
twopow computes n*2^(n-3) modulo 1000000007, and higreet writes a greeting.
Every input without an answer gets a one-line error and exit status 1.")
include(CPack)

if(BUILD_TESTING)
  # Every manual page renders with no warning.
  foreach(program ${PROGRAMS})
    add_test(NAME man_page_${program}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_man_page
                     ${PROJECT_SOURCE_DIR}/${program}/${program}.1)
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
  add_test(NAME debian_package
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_package ${PROJECT_BINARY_DIR}
                   ${DEBIAN_ARCHITECTURE} ${emulator})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77)
endif()
