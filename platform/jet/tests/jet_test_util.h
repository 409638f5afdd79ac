// Helpers of the Jet tests: the shared test support, tables read back by mdbtools, VARIANTs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/oleauto.h"
#include "testsupport/platform_exception_names.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_dir.h"

namespace zy::jet::testing {

using TempDir = zy::testsupport::TempDir;
using RunResult = zy::testsupport::Captured;

// mdb-export of one table, header row first, NULL as an empty text; binary columns as hex. Fails
// the test when mdb-export does.
std::vector<std::vector<std::string>> ExportTable(const std::string& file, const std::string& table);

std::string Hex(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> ReadBytes(const std::string& path);
// Replaces the file (a new one, so no store of this process still holds it).
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a program with an argument array (no shell) and collects its output.
inline RunResult RunProgram(const std::vector<std::string>& argv) { return zy::testsupport::SpawnAndCapture(argv); }

// A VARIANT that clears itself.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  static Var I2(SHORT n) { Var x; x.v.vt = VT_I2; x.v.iVal = n; return x; }
  static Var I4(LONG n) { Var x; x.v.vt = VT_I4; x.v.lVal = n; return x; }
  static Var I8(LONGLONG n) { Var x; x.v.vt = VT_I8; x.v.llVal = n; return x; }
  static Var R8(double d) { Var x; x.v.vt = VT_R8; x.v.dblVal = d; return x; }
  static Var Bool(bool b) { Var x; x.v.vt = VT_BOOL; x.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return x; }
  static Var Date(double d) { Var x; x.v.vt = VT_DATE; x.v.date = d; return x; }
  static Var Null() { Var x; x.v.vt = VT_NULL; return x; }
  static Var Str(std::u16string_view s) {
    Var x;
    x.v.vt = VT_BSTR;
    x.v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
    return x;
  }
  Var(Var&& o) noexcept { v = o.v; o.v.vt = VT_EMPTY; }
};

// An empty database of the engine tests' own tables (tests/jet_test.schema), made once per process.
std::string TestTemplate();

}  // namespace zy::jet::testing
