# Step 22, the message backup: the e-mail file reader (GMime) and the step, in the run's library.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
target_sources(zy_mainrun PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/eml_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_external_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvane_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_step.cpp
)
target_link_libraries(zy_mainrun PUBLIC PkgConfig::GMIME)

# The tests use the testbed's message files and the stand-in export script; the testbed is added
# after main/, so refer to it by name.
if(ZY_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/testbed/messages.cmake)
  zy_add_test(eml_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/eml_reader_test.cpp LIBS zy_mainrun zy_testbed)
  zy_add_test(orvane_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/orvane_messages_test.cpp
              LIBS zy_mainrun zy_testbed TIMEOUT 300)
  add_dependencies(orvane_messages_test jet_templates)
  zy_add_test(messages_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/messages_e2e_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/tests/messages_store_e2e_test.cpp
              LIBS zy_mainrun zy_testbed_service zy_testbed TIMEOUT 900)
  add_dependencies(messages_e2e_test jet_templates JovExport zymachine PelvastExportZem12)
endif()
