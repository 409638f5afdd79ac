/*
 * Finds call handlers and subscribers by turning the caller's arguments into bound query keys.
 * Both finds open a trace, refuse unusable input with an error code, and pass on to another find
 * or to RunFindMember, which fills the caller's vector through a temporary record. The subscriber
 * search runs two finds in turn, because the handler record from the first decides the scope and
 * the name order of the second.
 */
#include "diagnostics/result_codes_named.h"
#include "directory/vrel_dataaccess_impl.h"
#include "directory/vrel_records.h"

using namespace zy::vrel;

namespace {

constexpr const char16_t* kSource = u".\\ZyVrelDataAccess";

}  // namespace

namespace zy::vrel {
// The message is used as a format with `value` as its one argument, so it needs a single %d. The
// code is returned so that a caller can log and leave in one statement.
HRESULT RefuseType(const char16_t* message, int32_t line, int32_t value) {
  WriteError(kFlagQueryError, E_VREL_INVALID_INPUT_DATA, kSource, line, message, value);
  return E_VREL_INVALID_INPUT_DATA;
}
}  // namespace zy::vrel

CZyVrelDataAccess::CZyVrelDataAccess() { Trace trace(kFlagTrace, this, u"CZyVrelDataAccess constructor."); }

CZyVrelDataAccess::~CZyVrelDataAccess() { Trace trace(kFlagTrace, this, u"CZyVrelDataAccess destructor."); }

HRESULT CZyVrelDataAccess::GetInstance(CZyVrelDataAccess** instance) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::GetInstance");
  // Kept for the life of the process; no member needs it.
  static CZyVrelDataAccess* const one = new CZyVrelDataAccess();
  // A NULL pointer is accepted: the object is still made on the first call and the result is still
  // S_OK.
  if (instance != nullptr) *instance = one;
  return S_OK;
}

HRESULT CZyVrelDataAccess::FindCallHandlerByAlias(const CZyVrelCallHandler::CH_DEFAULT_HANDLERS& which,
                                                  std::vector<CZyVrelCallHandler>& records) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::FindCallHandlerByAlias");
  CZyVrelSettara::CFG_ID_PROP setting;
  // Maps 1, 2 and 3 to settings 104, 105 and 106. Any other value returns from the default branch,
  // so `setting` has a value whenever it is read below.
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
  // A setting without a usable id ends the search here, before any handler query runs.
  if (!id.IsValid()) return E_VREL_INVALID_ATTRIBUTE;
  return FindCallHandlerByObjectId(id, records);
}

HRESULT CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString(const CZyVrelID& directoryHandlerId,
                                                                     const std::u16string& search,
                                                                     std::vector<CZyVrelSubscriber>& records) {
  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString");
  std::vector<CZyVrelDirectoryHandler> handlers;
  HRESULT hr = FindDirectoryHandlerByObjectId(directoryHandlerId, handlers);
  if (FAILED(hr)) {
    WriteError(kFlagQueryError, hr, kSource, __LINE__,
               u"CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString: Error in finding Directory Handler with ID: %s",
               ZyVrelIDAccess::Text(directoryHandlerId).c_str());
    return hr;
  }
  // A find that succeeds with no rows is a separate case from one that fails, and front() below
  // needs at least one record.
  if (handlers.empty()) {
    WriteError(kFlagQueryError, E_VREL_INVALID_OBJECT, kSource, __LINE__,
               u"CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString: No Directory Handler found with ID: %s",
               ZyVrelIDAccess::Text(directoryHandlerId).c_str());
    return E_VREL_INVALID_OBJECT;
  }
  const CZyVrelDirectoryHandler& handler = handlers.front();
  const int32_t scope = handler.GetLongAttribute(CZyVrelDirectoryHandler::DH_LONG_SEARCH_SCOPE);
  const bool byFirstName = handler.GetBoolAttribute(CZyVrelDirectoryHandler::DH_BOOL_SEARCH_BY_FIRST_NAME);
  CZyVrelID scopeId = handler.GetIdAttribute(CZyVrelDirectoryHandler::DH_ID_SEARCH_SCOPE_OBJECT_ID);

  size_t count = 0;
  const std::u16string* table = StatementTable('S', &count);
  std::u16string statement = table[5];  // every listed user with a recorded name
  // Without a valid scope id the whole-directory statement stays, even when the scope is 4 or 5.
  if (scopeId.IsValid()) {
    if (scope == 4) {
      statement = table[7];  // members of the scope list
    } else if (scope == 5) {
      statement = table[6];  // users of the scope class of service
    } else {
      // Clearing the id also selects the call without a scope key at the end; a scope id bound
      // there would take the name key's place.
      scopeId = CZyVrelID();  // the whole directory: no scope key
    }
  }
  // Only these fixed column names enter the statement; the caller's text is always bound.
  statement += byFirstName ? u" and ( S.[DtmfNameFirstLast] like ? ) order by S.[FirstName] "
                           : u" and ( S.[DtmfNameLastFirst] like ? ) order by S.[LastName] ";
  WriteTrace(kFlagQueryTrace, u"CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString: Query String: %s",
             statement.c_str());
  // Keys bind by position, so the scope id goes before the name, whose marker was appended last.
  // TextKey adds the wildcard: a search of "76" binds "76%", and an empty one binds "%".
  if (scopeId.IsValid())
    return RunFindMember<CZyVrelSubscriber>(statement, IdKey(scopeId), TextKey(search, true), EmptyKey(), records);
  return RunFindMember<CZyVrelSubscriber>(statement, TextKey(search, true), EmptyKey(), EmptyKey(), records);
}
