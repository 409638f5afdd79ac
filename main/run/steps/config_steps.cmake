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
    # Every step's end-to-end test checks one shared 1,000-user backup, made once in one process.
    zy_add_test(steps_e2e_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shared_backup.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/config_steps_e2e_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/tests/subscriber_steps_e2e_test.cpp
      LIBS zy_config_steps_testing TIMEOUT 1800 ONE_PROCESS)
    add_dependencies(steps_e2e_test jet_templates)
  endif()
endif()
