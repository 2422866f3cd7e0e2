# The tiers of vector instructions, as common/simd.hpp's rows list them (the one list of them):
# SIMD_TIERS, their ids for the architecture built, in rank order; SIMD_WIDER_TIERS, those past
# the portable one, whose units (<family>_<id>.cpp) each family adds to its own; and for each
# id, SIMD_TIER_NAME_<id> and SIMD_TIER_EMULATED_<id> (the qemu-x86_64 model whose best tier it
# is, or empty). The build writes them to simd_tiers.txt ("id name model" a line), which
# .ci/run reads to run the tests on each emulated processor.
set(row_pattern "TIER\\(([a-z0-9_]+), \"([^\"]*)\", [A-Za-z0-9_]+, ([0-9]+), \"([^\"]*)\"\\)")
file(STRINGS ${PROJECT_SOURCE_DIR}/common/simd.hpp rows REGEX "^#define COMMON_SIMD_|^  ${row_pattern}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/simd.hpp)
set(SIMD_TIERS)
set(SIMD_WIDER_TIERS)
set(in_x86_list ON)  # the x86-64 rows come first in the header, the others' after its #else
set(seen_portable OFF)
file(WRITE ${PROJECT_BINARY_DIR}/simd_tiers.txt.new "")
# (A macro's lines, continued by backslashes, come as one string: its rows are taken in turn.)
set(all_rows)
foreach(line IN LISTS rows)
  string(REGEX MATCHALL "${row_pattern}" found "${line}")
  list(APPEND all_rows ${found})
endforeach()
foreach(row IN LISTS all_rows)
  string(REGEX MATCH "${row_pattern}" row "${row}")
  set(id ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(model ${CMAKE_MATCH_4})
  if(id STREQUAL "portable")
    if(seen_portable)
      set(in_x86_list OFF)
    endif()
    set(seen_portable ON)
  endif()
  if((TARGET_X86_64 AND in_x86_list) OR (NOT TARGET_X86_64 AND NOT in_x86_list))
    list(APPEND SIMD_TIERS ${id})
    if(NOT id STREQUAL "portable")
      list(APPEND SIMD_WIDER_TIERS ${id})
    endif()
    set(SIMD_TIER_NAME_${id} "${name}")
    set(SIMD_TIER_EMULATED_${id} "${model}")
    file(APPEND ${PROJECT_BINARY_DIR}/simd_tiers.txt.new "${id} ${name} ${model}\n")
  endif()
endforeach()
if(NOT SIMD_TIERS)
  message(FATAL_ERROR "common/simd.hpp lists no tier for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
configure_file(${PROJECT_BINARY_DIR}/simd_tiers.txt.new ${PROJECT_BINARY_DIR}/simd_tiers.txt
               COPYONLY)

# simd_units(<out> <family>): <family>_<id>.cpp for each tier past the portable one.
function(simd_units out family)
  set(units)
  foreach(id IN LISTS SIMD_WIDER_TIERS)
    list(APPEND units ${family}_${id}.cpp)
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# simd_functions(<out> <function>...): <function>_<id> for each of them and each tier past the
# portable one (what add_simde_forms renames).
function(simd_functions out)
  set(names)
  foreach(id IN LISTS SIMD_WIDER_TIERS)
    foreach(function IN LISTS ARGN)
      list(APPEND names ${function}_${id})
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
