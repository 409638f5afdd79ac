// Modules: each library deliverable and program carries its own copy of the foundation library, so
// "this module" is the one whose copy runs. A module is named by its base address (HINSTANCE).
//
// String tables are compiled into each module and registered once with QE_STRING_TABLE; LoadString
// reads them. A library loaded by name is dlopen'ed by absolute path from this module's own folder,
// never through the library search path.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/wintypes.h"

using HINSTANCE = void*;
using HMODULE = void*;

// The base address of the module holding this copy of the foundation library.
HINSTANCE QeThisModule();
// The folder of this module's file, without a trailing '/'; empty when it cannot be found.
std::string QeThisModuleFolder();
// dlopen of "lib<name>.so" in this module's folder (RTLD_NOW | RTLD_LOCAL); NULL when it is not
// there or cannot be loaded. The caller keeps the handle.
void* QeLoadModuleByName(const char* name);

struct QeStringResource {
  UINT id;
  const WCHAR* text;
};

// Registers a module's string table for the life of the module.
class CQeStringTable {
 public:
  CQeStringTable(const QeStringResource* entries, size_t count);
  CQeStringTable(const CQeStringTable&) = delete;
  CQeStringTable& operator=(const CQeStringTable&) = delete;
  ~CQeStringTable();

 private:
  const QeStringResource* entries_;
};

#define QE_STRING_TABLE(entries) \
  static const CQeStringTable qe_string_table_##entries(entries, sizeof(entries) / sizeof(entries[0]))

// As LoadStringW: copies at most size - 1 characters and a NUL into `buffer` and returns the number
// copied; 0 when the module has no string `id` (or `size` is below 1). A NULL module is this one.
int QeLoadStringW(HINSTANCE module, UINT id, WCHAR* buffer, int size);
