# zy_add_test(<name> [THREADED] [ONE_PROCESS] [COMPILER] SOURCES <files...> LIBS <targets...> [TIMEOUT <s>]
#             [MAY_SKIP <Suite.Case>...] [APART <Suite.Case>...] [SHARDS <n>])
# One GoogleTest binary; its cases are registered with CTest one by one, or with ONE_PROCESS as one
# CTest test that runs them all in one process (for cases that share one expensive fixture).
# MAY_SKIP names the cases of a ONE_PROCESS binary that skip themselves where the machine cannot run
# them: each runs in a process and CTest test of its own (<name>.<Suite.Case>), which CTest shows as
# skipped then, and the binary's own test runs the rest, so that a skip neither hides nor is hidden.
# APART names long cases of a ONE_PROCESS binary that run the same way, beside the rest.
# SHARDS splits the rest of a ONE_PROCESS binary into n CTest tests (<name>.shard<i>of<n>), each a
# process of its own with its own fixture and GoogleTest's share of the cases (GTEST_TOTAL_SHARDS,
# GTEST_SHARD_INDEX), so that a long binary keeps its time limit's margin on a loaded machine; for
# cases that need no state an earlier case left, and that do not start the binary again (a child
# would inherit the shard's variables).
# A suite named ...Child (`TEST(ThreadPoolChild, ...)`) is the half of a case that the case starts in a
# process of its own with a filter: it is no CTest test and does not run in the binary's own run,
# where it could only skip itself and stand in the summary as a skip that is none.
# THREADED marks a binary whose cases run real threads: the tsan preset builds them all through the
# target `threaded_tests` and runs those alone. COMPILER marks one whose outcome can depend on the
# compiler or the optimiser (a cost compared in one run, what the heap holds, a time bound): labelled
# `compiler`, it is built and run in the packager's tree too (zy_add_package_tests_target). A test binary that was not built fails the run under
# its own label, rather than dropping out of a run that filters by label.
if(ZY_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(NOT TARGET threaded_tests)
    add_custom_target(threaded_tests)
  endif()
endif()

set(ZY_CHILD_HALVES "*Child.*")

# GoogleTest and the standard headers the tests include most, parsed once per tree into a precompiled
# header that the test programs reuse (parsing them took a good part of each test source's compile).
# A precompiled header serves only sources compiled as it was: one per visibility the programs are
# built with, each made by a program of its own, and every test source compiled with -pthread and
# _LARGEFILE64_SOURCE (which some libraries' flags bring; g++ drops a header made without a macro
# that the headers in it read).
set(ZY_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string> <thread> <vector>)

# zy_use_test_pch(<test program>): its C++ sources take the shared precompiled header of its visibility.
function(zy_use_test_pch name)
  get_target_property(visibility ${name} CXX_VISIBILITY_PRESET)
  get_target_property(inlines ${name} VISIBILITY_INLINES_HIDDEN)
  if(NOT visibility)
    set(visibility default)
  endif()
  set(donor zy_test_pch_${visibility})
  if(inlines)
    string(APPEND donor _inlines_hidden)
  endif()
  if(NOT TARGET ${donor})
    add_executable(${donor} ${PROJECT_SOURCE_DIR}/testsupport/pch_donor.cpp)
    set_target_properties(${donor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
                          CXX_VISIBILITY_PRESET ${visibility} VISIBILITY_INLINES_HIDDEN "${inlines}")
    target_compile_options(${donor} PRIVATE -pthread -D_LARGEFILE64_SOURCE)
    target_link_libraries(${donor} PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(${donor} PRIVATE ${ZY_TEST_PCH_HEADERS})
  endif()
  target_compile_options(${name} PRIVATE -pthread -D_LARGEFILE64_SOURCE)
  target_precompile_headers(${name} REUSE_FROM ${donor})
  # A C source cannot take it (nor a source compiled with options of its own, which sets
  # SKIP_PRECOMPILE_HEADERS itself).
  get_target_property(sources ${name} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(zy_add_test name)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADED;ONE_PROCESS;COMPILER" "TIMEOUT;SHARDS" "SOURCES;LIBS;MAY_SKIP;APART" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  zy_use_test_pch(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zy_testsupport zy_test_listener GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  if(T_COMPILER)
    list(APPEND labels compiler)
    set_property(GLOBAL APPEND PROPERTY ZY_COMPILER_TESTS ${name})
  endif()
  set(env "ZY_BUILD_DIR=${PROJECT_BINARY_DIR};ZY_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Long tests start first (CTest runs the higher COST first while it has no times of its own, as on
  # a fresh clone), so that none of them is left running alone at the end: a whole binary in one
  # process, then the cases of a binary given more than the default time.
  if(T_ONE_PROCESS)
    set(own_cases ${ZY_CHILD_HALVES} ${T_MAY_SKIP} ${T_APART})
    list(JOIN own_cases ":" elsewhere)
    set(rest "--gtest_filter=-${elsewhere}")
    if(T_SHARDS)
      math(EXPR last "${T_SHARDS} - 1")
      foreach(shard RANGE ${last})
        math(EXPR number "${shard} + 1")
        set(shard_name ${name}.shard${number}of${T_SHARDS})
        add_test(NAME ${shard_name} COMMAND ${name} ${rest})
        # A shard that runs no case (a renamed filter, fewer cases than shards) fails.
        set_tests_properties(${shard_name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" COST 100
                             ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}"
                             FAIL_REGULAR_EXPRESSION "Running 0 tests")
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${name} ${rest})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${env}" COST 100)
    endif()
    foreach(case ${T_MAY_SKIP})
      add_test(NAME ${name}.${case} COMMAND ${name} --gtest_filter=${case})
      # GoogleTest's line for a skipped case; a filter that selects nothing (a renamed case) fails.
      set_tests_properties(${name}.${case} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${env}"
                           COST 100 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" FAIL_REGULAR_EXPRESSION "Running 0 tests")
    endforeach()
    foreach(case ${T_APART})
      add_test(NAME ${name}.${case} COMMAND ${name} --gtest_filter=${case})
      set_tests_properties(${name}.${case} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${env}"
                           COST 100 FAIL_REGULAR_EXPRESSION "Running 0 tests")
    endforeach()
    return()
  endif()
  if(T_MAY_SKIP OR T_APART OR T_SHARDS)
    message(FATAL_ERROR "zy_add_test(${name}): MAY_SKIP, APART and SHARDS are for a ONE_PROCESS binary; the cases of another run apart")
  endif()
  set(cost 0)
  if(T_TIMEOUT GREATER 300)
    set(cost 50)
  endif()
  # The discovery writes each element of a property's list as an argument of its own, so a list
  # value would take the place of the properties after it (COST was lost that way, and the long
  # cases ran last): the cases get the one variable they read.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER -${ZY_CHILD_HALVES}
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               COST ${cost}
               ENVIRONMENT "ZY_BUILD_DIR=${PROJECT_BINARY_DIR}")
  # Read by CTest after the discovery above: the labels (a list, which the discovery would write as
  # arguments of their own) of the cases it found, ${name}_TESTS, or of its stand-in for a missing
  # binary.
  set(labelled ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(GENERATE OUTPUT ${labelled} CONTENT
       "if(NOT EXISTS \"$<TARGET_FILE:${name}>\")\n  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS \"${labels}\")\nelseif(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelled})
endfunction()

# zy_test_leaves_no_root(<test program> <Suite.Case>)
# The case, run alone in a temporary folder of its own (testsupport/leaves_no_root.sh): it fails when
# the program's process-wide fixture leaves its machine root behind. One case that makes the fixture.
function(zy_test_leaves_no_root name case)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}.LeavesNoRoot
           COMMAND sh ${PROJECT_SOURCE_DIR}/testsupport/leaves_no_root.sh $<TARGET_FILE:${name}> --gtest_filter=${case})
  set_tests_properties(${name}.LeavesNoRoot PROPERTIES TIMEOUT 300 LABELS unit
                       ENVIRONMENT "ZY_BUILD_DIR=${PROJECT_BINARY_DIR};ZY_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                       FAIL_REGULAR_EXPRESSION "Running 0 tests")
endfunction()

# zy_add_test_helper(<name> SOURCES <files...> LIBS <targets...>)
# A fixture source that several test binaries share, compiled once for all of them (an object
# library, so that its objects go into each binary whole, as if listed among its sources).
function(zy_add_test_helper name)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${T_SOURCES})
  target_link_libraries(${name} PUBLIC ${T_LIBS} zy_testsupport GTest::gmock)
endfunction()

# zy_add_package_tests_target(): the target `package_tests`, which the `package` preset (a tree built
# as a distribution builds one) builds: the strict-heap replays, the test programs marked COMPILER, and
# every target of the build but the other test programs and their libraries (those written below
# <build>/tests/, whose tests that tree does not run), so that the tree installs whole and its examples
# run. Called once every folder has added its targets.
function(zy_add_package_tests_target)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  add_custom_target(package_tests)
  if(TARGET strict_heap_tests)
    add_dependencies(package_tests strict_heap_tests)
  endif()
  get_property(compiler_tests GLOBAL PROPERTY ZY_COMPILER_TESTS)
  foreach(test ${compiler_tests})
    add_dependencies(package_tests ${test})
  endforeach()
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(apart ${target} EXCLUDE_FROM_ALL)
      get_target_property(program ${target} RUNTIME_OUTPUT_DIRECTORY)
      get_target_property(library ${target} LIBRARY_OUTPUT_DIRECTORY)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|UTILITY)$" AND NOT apart
         AND NOT "${program};${library}" MATCHES "(^|;)${PROJECT_BINARY_DIR}/tests(/|;|$)")
        add_dependencies(package_tests ${target})
      endif()
    endforeach()
  endwhile()
endfunction()
