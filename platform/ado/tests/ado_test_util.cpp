/*
 * Gives the ADO tests their data and their shorthand. MakeDatabase writes a database file with
 * SQLite itself, so a test's starting data does not depend on the client under test; Open then
 * reaches that file through the client by its name. The VARIANT makers hand ownership to the
 * caller, and Catch turns a thrown ComError into plain values a test can compare.
 */
#include "platform/ado/tests/ado_test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace fs = std::filesystem;

namespace zy::ado::test {

Machine::Machine() { fs::create_directories(instance()); }

void Machine::MakeDatabase(const std::string& name, const std::string& script) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((instance() / (name + ".sqlite")).c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

std::u16string Machine::Text(const std::u16string& database) {
  return u"provider=SQLOLEDB;driver={SQL Server};Data Source=(local)\\quorvelorvane;Initial Catalog=" + database +
         u";Integrated Security=SSPI";
}

std::shared_ptr<Connection> Machine::Open(const std::u16string& database) {
  auto c = Connection::Create();
  c->Open(Text(database));
  return c;
}

VARIANT Str(std::u16string_view s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return v;
}

VARIANT I4(LONG x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}

VARIANT R8(double x) {
  VARIANT v = I4(0);
  v.vt = VT_R8;
  v.dblVal = x;
  return v;
}

VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}

std::u16string AsText(const VARIANT& v) {
  // Anything but text gives a marker with the last decimal digit of its type, so VT_I4 (3) reads
  // as <vt 3> and a failed comparison shows it.
  if (v.vt != VT_BSTR) return u"<vt " + std::u16string(1, static_cast<char16_t>(u'0' + v.vt % 10)) + u">";
  return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

Thrown Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return {e.Error(), e.NativeError(), e.Description()};
  }
  return {};
}

}  // namespace zy::ado::test
