// Built twice, as module A and module B (ZY_MODULE_A or ZY_MODULE_B).
#include <memory>
#include <string>

#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/jet/dao.h"
#include "platform/jet/database.h"
#include "platform/os/sync.h"
#include "platform/tests/two_modules.h"

namespace {

// Appends rows whose N counts up from `first`, stopping at the first failing HRESULT. With first
// 100000 and rows 300, N runs from 100000 to 100299. On an early return the recordset is destroyed
// before its database, as it is declared later.
HRESULT Append(const char* path, int rows, int first) {
  using namespace zy::jet::dao;
  std::unique_ptr<Database> db;
  if (HRESULT hr = DBEngine::OpenDatabase(zy::ToU16(path), &db); FAILED(hr)) return hr;
  std::unique_ptr<Recordset> rs;
  if (HRESULT hr = db->OpenRecordset(u"T", &rs); FAILED(hr)) return hr;
  for (int i = 0; i < rows; ++i) {
    if (HRESULT hr = rs->AddNew(); FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = first + i;
    if (HRESULT hr = rs->Fields(u"N")->PutValue(v); FAILED(hr)) return hr;
    // The value is set between AddNew and Update, because Update is what stores the new row.
    if (HRESULT hr = rs->Update(); FAILED(hr)) return hr;
  }
  rs->Close();
  return db->Close();
}

}  // namespace

#if defined(ZY_MODULE_A)
extern "C" HANDLE ModuleA_MakeEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
extern "C" void ModuleA_SetLastError(DWORD err) { SetLastError(err); }
extern "C" HRESULT ModuleA_Append(const char* path, int rows) { return Append(path, rows, 0); }
extern "C" int ModuleA_CatchJetError(const char* path) {
  try {
    zy::jet::Database::Open(path);
  } catch (const zy::jet::JetError&) {
    // Reached only if the exception's type matches across the library boundary; a mismatch would
    // fall through to the next handler and give 2.
    return 1;
  } catch (...) {
    return 2;
  }
  return 0;
}
#else
extern "C" BOOL ModuleB_Signal(HANDLE event) { return SetEvent(event); }
// Starts far above module A's 0, so the two ranges stay apart up to 100000 rows from A.
extern "C" HRESULT ModuleB_Append(const char* path, int rows) { return Append(path, rows, 100000); }
#endif
