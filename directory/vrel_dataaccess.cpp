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

HRESULT CZyVrelDataAccess::FindCallHandlerByAlias(const CZyVrelCallHandler::CH_DEFAULT_HANDLERS& which,
                                                  std::vector<CZyVrelCallHandler>& records) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::FindCallHandlerByAlias");
  CZyVrelSettara::CFG_ID_PROP setting;
  switch (static_cast<int32_t>(which)) {
    case 1: setting = static_cast<CZyVrelSettara::CFG_ID_PROP>(104); break;
    case 2: setting = static_cast<CZyVrelSettara::CFG_ID_PROP>(105); break;
    case 3: setting = static_cast<CZyVrelSettara::CFG_ID_PROP>(106); break;
    default:
      return RefuseType(u"CZyVrelDataAccess::FindCallHandlerByAlias: Invalid Default Call Handler: %d", __LINE__,
                        static_cast<int32_t>(which));
  }
  CZyVrelID id;
  CZyVrelSettara().GetIdAttribute(setting, id);
  if (!id.IsValid()) return E_VREL_INVALID_ATTRIBUTE;
  return FindCallHandlerByObjectId(id, records);
}
