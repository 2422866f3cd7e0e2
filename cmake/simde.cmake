# add_simde_forms(<test> SOURCES <unit>... RENAME <function>...)
# A second build, for the tests, of units whose functions use the AVX2 and AVX-512 tiers'
# intrinsics: each compiled against SIMDe's portable intrinsics (Debian's libsimde-dev, through
# common/testing/simde/immintrin.h) instead of the processor's, with each function of RENAME
# renamed <function>_through_simde, and linked into <test>, which HAVE_SIMDE_FORMS tells so. The
# test can then run those forms on any processor, AArch64 included. Where SIMDe is not installed
# nothing is added, and the tests say that those forms were skipped.
find_path(SIMDE_INCLUDE_DIR simde/x86/avx512.h)
if(SIMDE_INCLUDE_DIR)
  # SIMDe's headers alone, not the rest of the host's include folder (a cross build has its own).
  set(SIMDE_HEADERS ${PROJECT_BINARY_DIR}/simde-headers)
  file(MAKE_DIRECTORY ${SIMDE_HEADERS})
  file(CREATE_LINK ${SIMDE_INCLUDE_DIR}/simde ${SIMDE_HEADERS}/simde SYMBOLIC)
endif()

function(add_simde_forms test)
  if(NOT BUILD_TESTING OR NOT SIMDE_INCLUDE_DIR)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;RENAME" ${ARGN})
  set(library ${test}_simde_forms)
  add_library(${library} OBJECT ${ARG_SOURCES})
  target_include_directories(${library} PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(${library} SYSTEM BEFORE PRIVATE
                             ${PROJECT_SOURCE_DIR}/common/testing/simde ${SIMDE_HEADERS})
  target_compile_definitions(${library} PRIVATE TIER_THROUGH_SIMDE)
  foreach(function ${ARG_RENAME})
    target_compile_definitions(${library} PRIVATE ${function}=${function}_through_simde)
  endforeach()
  # Vectors of 32 and 64 bytes passed between the units' own functions, without the registers
  # of those sizes: the ABI warning is about calls between units, which these do not make.
  target_compile_options(${library} PRIVATE -Wno-psabi)
  target_sources(${test} PRIVATE $<TARGET_OBJECTS:${library}>)
  target_compile_definitions(${test} PRIVATE HAVE_SIMDE_FORMS)
endfunction()
