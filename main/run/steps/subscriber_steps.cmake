# The user, list and notification export steps (steps 6, 9, 12, 13, 17, 19 and 21).
target_sources(zy_mainrun PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/subscriber_step_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/public_dls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alternate_extensions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subscribers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mwi_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_dls.cpp
)

if(ZY_BUILD_TESTS)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  zy_add_test(subscriber_helpers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/subscriber_helpers_test.cpp
              LIBS zy_mainrun)
  # Against the testbed's server; the program and the templates come from the stage folder.
  if(TARGET zy_testbed OR EXISTS ${PROJECT_SOURCE_DIR}/testbed/CMakeLists.txt)
    zy_add_test(subscriber_steps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/subscriber_steps_test.cpp
                LIBS zy_mainrun zy_testbed PkgConfig::SQLITE3 TIMEOUT 600)
    add_dependencies(subscriber_steps_test jet_templates)
    # Its end-to-end test is part of steps_e2e_test (config_steps.cmake), which shares one backup.
  endif()
endif()
