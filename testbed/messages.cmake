# Message files for the stand-in of the message export program, and the stand-in script itself,
# installed where the main program looks for it: JovExport/CallExport.sh beside the program.
target_sources(zy_testbed PRIVATE ${CMAKE_CURRENT_LIST_DIR}/messages.cpp)

add_executable(make-messages ${CMAKE_CURRENT_LIST_DIR}/make_messages_main.cpp)
target_link_libraries(make-messages PRIVATE zy_testbed)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/CallExport.sh)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/CallExport.sh DESTINATION ${ZY_STAGE_DIR}/bin/JovExport
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

zy_add_test(testbed_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/messages_test.cpp LIBS zy_testbed zy_os)
