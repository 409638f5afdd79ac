// The .reg text form of registry keys ("Windows Registry Editor Version 5.00"): what administrators
// and tests write the server's facts in, and what hive save and restore use. Written as UTF-8 with LF
// line ends; read from UTF-8 (with or without BOM) or UTF-16LE with BOM, LF or CRLF.
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Key]      a key (created when missing)
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Key]     deletes the key and everything below it
//   "Name"="text"   @="default value"      REG_SZ (\\ and \" escaped)
//   "Name"=dword:0000000a                  REG_DWORD
//   "Name"=hex:01,02                       REG_BINARY; hex(2) expand, hex(7) multi, hex(b) qword,
//   "Name"=hex(N):..                       any other type N as raw bytes (lines may end in "\")
//   "Name"=-                               deletes the value
#pragma once

#include <string>
#include <string_view>

#include "platform/base/api.h"
#include "platform/os/registry.h"

namespace zy {

// Writes the key named by its full path ("HKEY_LOCAL_MACHINE\SOFTWARE\X", "HKLM\..." also accepted)
// and everything below it, header included. Exporting then importing gives the same registry, and
// importing a file in this form then exporting gives the same text.
ZY_PLATFORM_API DWORD ExportRegText(std::u16string_view keyPath, std::string& out);

// Applies a .reg text. With `base`, the first section's key stands for `base` and every section is
// taken relative to it (restoring a saved tree under another key). On failure `error` says where.
ZY_PLATFORM_API DWORD ImportRegText(std::string_view text, std::string* error = nullptr, HKEY base = nullptr);

// Splits "HKEY_LOCAL_MACHINE\SOFTWARE\X" into its root and the path below it; false for an unknown root.
ZY_PLATFORM_API bool SplitRegPath(std::u16string_view fullPath, HKEY& root, std::u16string& subPath);

}  // namespace zy
