#include "diagnostics/result_codes_named.h"
#include "directory/vrel_dataaccess_impl.h"
#include "directory/vrel_records.h"

using namespace zy::vrel;

namespace zy::vrel {
HRESULT RefuseType(const char16_t* message, int32_t line, int32_t value) {
  WriteError(kFlagQueryError, E_VREL_INVALID_INPUT_DATA, u".\\ZyVrelDataAccess", line, message, value);
  return E_VREL_INVALID_INPUT_DATA;
}
}  // namespace zy::vrel

CZyVrelDataAccess::CZyVrelDataAccess() { Trace trace(kFlagTrace, this, u"CZyVrelDataAccess constructor."); }

CZyVrelDataAccess::~CZyVrelDataAccess() { Trace trace(kFlagTrace, this, u"CZyVrelDataAccess destructor."); }

HRESULT CZyVrelDataAccess::GetInstance(CZyVrelDataAccess** instance) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::GetInstance");
  // Kept for the life of the process; no member needs it.
  static CZyVrelDataAccess* const one = new CZyVrelDataAccess();
  if (instance != nullptr) *instance = one;
  return S_OK;
}
