// The schema text the template generator reads:
//
//   # comment
//   table VersionInfo
//     AppVersionMajor    INTEGER
//     OrvaneServerName   TEXT 255
//     LogFileZIP         OLE
//
// Types: YESNO, BYTE, INTEGER, LONG, CURRENCY, SINGLE, DOUBLE, DATETIME, TEXT <1..255>, MEMO, OLE.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/api.h"
#include "platform/jet/types.h"

namespace zy::jet {

// Throws JetError(InvalidSchema) naming the line of the first fault.
ZY_PLATFORM_API std::vector<TableSpec> ParseSchemaText(std::string_view text);

}  // namespace zy::jet
