# The tiers of vector instructions, as common/simd.hpp's rows list them (the one list of them):
# SIMD_TIERS, their ids for the architecture built, in rank order; SIMD_WIDER_TIERS, those past
# the portable one, whose units (<family>_<id>.cpp) each family adds to its own; SIMDE_TIERS,
# the x86-64 tiers past the portable one whatever the target, whose units the tests build
# through SIMDe (cmake/simde.cmake); and for each id, SIMD_TIER_NAME_<id> and
# SIMD_TIER_EMULATED_<id> (the qemu-x86_64 model whose best tier it is, or empty). The build
# writes the target's tiers to simd_tiers.txt ("id name model" a line), which .ci/run reads
# to run the tests on each emulated processor.
set(row_pattern "TIER\\(([a-z0-9_]+), \"([^\"]*)\", [A-Za-z0-9_]+, ([0-9]+), \"([^\"]*)\"\\)")
file(STRINGS ${PROJECT_SOURCE_DIR}/common/simd.hpp lines REGEX "^#define COMMON_SIMD_|^  ${row_pattern}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/simd.hpp)
# Each row under the macro it belongs to: COMMON_SIMD_X86_WIDER_TIERS's, then the portable
# tier's of x86-64 and of the other architectures, in that order (the header's #if and #else).
# (A macro's lines, continued by backslashes, come as one string: its rows are taken in turn.)
set(x86_wider_rows)
set(portable_rows)
foreach(line IN LISTS lines)
  if(line MATCHES "^#define (COMMON_SIMD_[A-Z0-9_]+)")
    set(macro ${CMAKE_MATCH_1})
  endif()
  string(REGEX MATCHALL "${row_pattern}" found "${line}")
  if(macro STREQUAL "COMMON_SIMD_X86_WIDER_TIERS")
    list(APPEND x86_wider_rows ${found})
  elseif(macro STREQUAL "COMMON_SIMD_PORTABLE_TIER")
    list(APPEND portable_rows ${found})
  elseif(found)
    message(FATAL_ERROR "common/simd.hpp: a tier's row outside the macros that list them: ${line}")
  endif()
endforeach()
list(LENGTH portable_rows portable_count)
if(NOT portable_count EQUAL 2 OR NOT x86_wider_rows)
  message(FATAL_ERROR "common/simd.hpp: not the rows expected (x86-64's wider tiers and a "
                      "portable tier for x86-64 and for the others)")
endif()
set(SIMD_TIERS)
set(SIMD_WIDER_TIERS)
set(SIMDE_TIERS)
file(WRITE ${PROJECT_BINARY_DIR}/simd_tiers.txt.new "")
# Each row's fields; `target` those of the architecture built.
function(take_row row target)
  string(REGEX MATCH "${row_pattern}" row "${row}")
  set(id ${CMAKE_MATCH_1})
  set(SIMD_TIER_NAME_${id} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(SIMD_TIER_EMULATED_${id} "${CMAKE_MATCH_4}" PARENT_SCOPE)
  set(row_id ${id} PARENT_SCOPE)
  if(target)
    file(APPEND ${PROJECT_BINARY_DIR}/simd_tiers.txt.new
         "${id} ${CMAKE_MATCH_2} ${CMAKE_MATCH_4}\n")
  endif()
endfunction()
if(TARGET_X86_64)
  list(GET portable_rows 0 portable_row)
else()
  list(GET portable_rows 1 portable_row)
endif()
take_row("${portable_row}" ON)
list(APPEND SIMD_TIERS ${row_id})
foreach(row IN LISTS x86_wider_rows)
  take_row("${row}" "${TARGET_X86_64}")
  list(APPEND SIMDE_TIERS ${row_id})
  if(TARGET_X86_64)
    list(APPEND SIMD_TIERS ${row_id})
    list(APPEND SIMD_WIDER_TIERS ${row_id})
  endif()
endforeach()
configure_file(${PROJECT_BINARY_DIR}/simd_tiers.txt.new ${PROJECT_BINARY_DIR}/simd_tiers.txt
               COPYONLY)

# simd_units(<out> <family>): <family>_<id>.cpp for each tier past the portable one;
# simde_units(<out> <family>): the same for each of SIMDE_TIERS.
function(units_of out family tiers)
  set(units)
  foreach(id IN LISTS tiers)
    list(APPEND units ${family}_${id}.cpp)
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()
function(simd_units out family)
  units_of(units ${family} "${SIMD_WIDER_TIERS}")
  set(${out} ${units} PARENT_SCOPE)
endfunction()
function(simde_units out family)
  units_of(units ${family} "${SIMDE_TIERS}")
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# simde_functions(<out> <function>...): <function>_<id> for each of them and each of
# SIMDE_TIERS (what add_simde_forms renames).
function(simde_functions out)
  set(names)
  foreach(id IN LISTS SIMDE_TIERS)
    foreach(function IN LISTS ARGN)
      list(APPEND names ${function}_${id})
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
