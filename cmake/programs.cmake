# add_program(<name> SOURCES ... [LIBRARIES ...] EXAMPLE <input> <output> SUMMARY <text>)
# One shipped executable, named in programs.txt: linked statically (as a static PIE where the
# toolchain can) unless sanitizers are on, written to <build>/bin. EXAMPLE is an input and the
# line it answers, which the install and package checks run; SUMMARY what it does, after its
# name, in the package's description (a few words, in the third person).
add_custom_target(programs)  # every program and its manual page
function(add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SUMMARY" "SOURCES;LIBRARIES;EXAMPLE")  # keeps an empty input
  list(LENGTH ARG_EXAMPLE example_parts)
  if(NOT example_parts EQUAL 2)
    message(FATAL_ERROR "add_program(${name}): EXAMPLE takes an input and the answer's line")
  endif()
  string(LENGTH "${name}: ${ARG_SUMMARY}" summary_length)  # a line of the package's description
  if(NOT ARG_SUMMARY OR summary_length GREATER 76)
    message(FATAL_ERROR "add_program(${name}): SUMMARY takes what the program does, in a line "
                        "of at most 76 characters with the name and a colon before it "
                        "(this one: ${summary_length})")
  endif()
  set_property(GLOBAL APPEND PROPERTY program_summaries "${name}: ${ARG_SUMMARY}")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} version)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  if(STATIC_PROGRAMS AND HAVE_STATIC_PIE)
    target_link_options(${name} PRIVATE -static-pie)
  elseif(STATIC_PROGRAMS)
    target_link_options(${name} PRIVATE -static)
  endif()
  if(STATIC_PROGRAMS AND CMAKE_OBJCOPY)
    # The compilers' names that each object of the C library brings along: nothing runs them.
    # Written beside it and renamed over it, never rewritten in place (a running copy would
    # make that fail).
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${name}>
                               $<TARGET_FILE:${name}>.new
                       COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${name}>.new
                               $<TARGET_FILE:${name}>)
  endif()
  add_dependencies(programs ${name})
  # A line of program, input and answer, split by the ASCII unit separator (tabs would run
  # together around an empty input where the shell splits the line).
  string(ASCII 31 separator)
  list(JOIN ARG_EXAMPLE "${separator}" example)
  set_property(GLOBAL APPEND_STRING PROPERTY program_examples
               "${name}${separator}${example}\n")
endfunction()

# GoogleTest, once for every test: the installed package, or, when cross-compiling (where the
# host's package is of no use), built from its sources (GTEST_SOURCE_DIR, e.g. Debian's
# googletest package in /usr/src/googletest).
if(BUILD_TESTING)
  set(GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest's sources, built with the project")
  if(GTEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Its warnings are its own.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/simde.cmake)

# add_unit_test(<name> SOURCES ... [LIBRARIES ...] [PROGRAM <target>])
# A GoogleTest executable; with PROGRAM, the test can run that executable through PROGRAM_PATH
# (and through the cross-compiling emulator, if there is one).
function(add_unit_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PROGRAM" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} version GTest::gtest GTest::gtest_main)
  if(ARG_PROGRAM)
    target_link_libraries(${name} PRIVATE run_program)
    target_compile_definitions(${name} PRIVATE PROGRAM_PATH="$<TARGET_FILE:${ARG_PROGRAM}>")
    add_dependencies(${name} ${ARG_PROGRAM})
  endif()
  # Under an emulator (the AArch64 build) a test takes several times as long: the terminal
  # tests run there in some 220 s. TEST_TIMEOUT sets another bound (ballsum/tests/mutate's
  # builds, where a fault may make a test loop for ever).
  if(TEST_TIMEOUT)
    set(timeout ${TEST_TIMEOUT})
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    set(timeout 900)
  else()
    set(timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${timeout})
endfunction()
