# Message files for the stand-in of the message export launcher, and the stand-in script itself,
# staged apart from the real launcher (stage/testbed/): tests put it in its place as
# JovExport/CallExport.sh.
target_sources(zy_testbed PRIVATE ${CMAKE_CURRENT_LIST_DIR}/messages.cpp)

add_executable(make-messages ${CMAKE_CURRENT_LIST_DIR}/make_messages_main.cpp)
target_link_libraries(make-messages PRIVATE zy_testbed)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/CallExportStandIn.sh)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/CallExportStandIn.sh DESTINATION ${ZY_STAGE_DIR}/testbed
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

zy_add_test(testbed_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/messages_test.cpp LIBS zy_testbed zy_os)

# A root that serves its messages to the message export (a login and the content server), for the
# tests of the export and the demo.
add_library(zy_testbed_service STATIC ${CMAKE_CURRENT_LIST_DIR}/message_service.cpp)
target_link_libraries(zy_testbed_service PUBLIC zy_testbed PRIVATE WyEncrypt zyplatform)
add_executable(serve-messages ${CMAKE_CURRENT_LIST_DIR}/serve_messages_main.cpp)
target_link_libraries(serve-messages PRIVATE zy_testbed_service QeLoggerDLL zyplatform)
