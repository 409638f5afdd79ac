# zy_add_test(<name> [THREADED] [ONE_PROCESS] SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# One GoogleTest binary; its cases are registered with CTest one by one, or with ONE_PROCESS as one
# CTest test that runs them all in one process (for cases that share one expensive fixture).
# THREADED marks a binary whose cases run real threads: the tsan preset builds and runs those alone.
if(ZY_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(zy_add_test name)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADED;ONE_PROCESS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} zy_testsupport GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
  endif()
  set(env "ZY_BUILD_DIR=${PROJECT_BINARY_DIR};ZY_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${labels} ENVIRONMENT "${env}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               LABELS ${labels}
               ENVIRONMENT "${env}")
endfunction()
