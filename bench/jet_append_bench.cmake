find_package(SQLite3 REQUIRED)
target_link_libraries(${name} PRIVATE zy_jet SQLite::SQLite3)
