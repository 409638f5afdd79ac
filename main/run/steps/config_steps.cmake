# The configuration export steps (steps 1 to 5, 7, 8, 10, 11, 14, 15, 16, 18 and 20): routing, system
# tables, schedules, handlers, menu keys, greeting, transfer and restriction rules, greetings.
target_sources(zy_mainrun PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/step_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_step_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schedules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interviewers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name_lookup_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messaging_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contact_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restriction_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/greeting_streams.cpp
)

if(ZY_BUILD_TESTS)
  zy_add_test(stream_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stream_file_test.cpp LIBS zy_mainrun)
  # Against the simulated server; the testbed is added after main/, so its target is named, not tested.
  if(EXISTS ${PROJECT_SOURCE_DIR}/testbed/CMakeLists.txt)
    pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
    add_library(zy_config_steps_testing STATIC
      ${CMAKE_CURRENT_LIST_DIR}/tests/mdb_table.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/config_expected_rows.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/config_run.cpp)
    target_link_libraries(zy_config_steps_testing PUBLIC zy_mainrun zy_testbed zy_testsupport PkgConfig::SQLITE3)
    foreach(t config_steps_test config_steps_fatal_test audio_steps_test)
      zy_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS zy_config_steps_testing TIMEOUT 1200)
      add_dependencies(${t} jet_templates)
    endforeach()
    # Every step's end-to-end test checks one shared 1,000-user backup (tests/shared_backup.h). Run
    # whole, the program makes it in its own process. Under ctest it is made once, by the test
    # steps_e2e_backup, in a folder of the build tree; the configuration steps' checks and the other
    # steps' checks then read it in two processes at the same time, and steps_e2e_clean removes it.
    add_executable(steps_e2e_test
      ${CMAKE_CURRENT_LIST_DIR}/tests/shared_backup.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/config_steps_e2e_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/subscriber_steps_e2e_test.cpp)
    set_target_properties(steps_e2e_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_link_libraries(steps_e2e_test PRIVATE zy_config_steps_testing zy_testsupport GTest::gmock GTest::gtest_main)
    add_dependencies(steps_e2e_test jet_templates)
    set(folder ${PROJECT_BINARY_DIR}/tests/steps_e2e)
    set(env "ZY_BUILD_DIR=${PROJECT_BINARY_DIR};ZY_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZY_STEPS_E2E_FOLDER=${folder}")
    add_test(NAME steps_e2e_backup COMMAND steps_e2e_test --gtest_filter=SharedBackup.IsMade)
    add_test(NAME steps_e2e_config COMMAND steps_e2e_test --gtest_filter=ConfigStepsEndToEnd.*)
    add_test(NAME steps_e2e_others COMMAND steps_e2e_test --gtest_filter=-SharedBackup.*:ConfigStepsEndToEnd.*)
    set_tests_properties(steps_e2e_backup steps_e2e_config steps_e2e_others PROPERTIES
                         TIMEOUT 1200 LABELS unit ENVIRONMENT "${env}" COST 100)
    set_tests_properties(steps_e2e_backup PROPERTIES FIXTURES_SETUP steps_e2e)
    set_tests_properties(steps_e2e_config steps_e2e_others PROPERTIES FIXTURES_REQUIRED steps_e2e)
    add_test(NAME steps_e2e_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder})
    set_tests_properties(steps_e2e_clean PROPERTIES FIXTURES_CLEANUP steps_e2e LABELS unit)
  endif()
endif()
