// The directory database's tables and views (testbed/schema/directory.sql), as compiled in.
#pragma once

namespace zy::testbed {
extern const char* const kDirectorySchemaSql;
}
