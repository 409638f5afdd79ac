// The subscriber's authentication: the one write-side call whose answer comes in outputs other than
// the new id, so it is written out here rather than planned in data/writes.tsv.
#include "diagnostics/result_codes_named.h"
#include "directory/vrel_common.h"
#include "directory/vrel_diagnostics.h"
#include "directory/vrel_records.h"

using namespace zy::vrel;

HRESULT CZyVrelSubscriber::Authenticate(const std::u16string& credentials, OrvaneDirDb::eCredentialType type,
                                        const std::u16string& remoteClientAddress, int32_t* result) {
  Trace trace(kFlagTrace, this, u"CZyVrelSubscriber::Authenticate");
  if (static_cast<int32_t>(type) != 4) {
    WriteError(kFlagQueryError, E_VREL_INVALID_INPUT_DATA, u".\\ZyVrelSubscriber", __LINE__,
               u"CZyVrelSubscriber::Authenticate: Authentication available only for PIN at this time.");
    return E_VREL_INVALID_INPUT_DATA;
  }
  const int objectId = rec_.IndexOf(u"ObjectId");
  const int alias = rec_.IndexOf(u"Alias");
  const int expiration = rec_.IndexOf(u"ExpirationDays");
  CZyVrelID userId;
  int32_t answer = -1;
  HRESULT hr = S_OK;
  try {
    CZyDbHelper db;
    // The credential goes through the confidential form: no line shows it.
    CZyVrelCommon::SetStringData(db, u"strCredentials", credentials, true, false);
    CZyVrelCommon::SetStringData(db, u"Alias", rec_.StringField(alias), true);
    CZyVrelCommon::SetIntData(db, u"CredentialType", 4, true);
    if (!remoteClientAddress.empty()) CZyVrelCommon::SetStringData(db, u"RemoteClientAddress", remoteClientAddress, true);
    hr = CZyVrelCommon::ExecuteStoredProc(u"OrvaneDirDb.dbo.zyp_AuthenticateWithoutExceptions", db, u"UserObjectId",
                                          &userId, u"ExpirationDays", &rec_.LongField(expiration), VT_I4, u"Result",
                                          &answer, VT_I4, true);
  } catch (...) {
    WriteError(kFlagProcError, E_VREL_CAUGHT_EXCEPTION, u".\\ZyVrelSubscriber", __LINE__,
               u"CZyVrelSubscriber::Authenticate: Caught exception while binding the parameters.");
    return E_VREL_SP_EXEC_FAILURE;
  }
  if (FAILED(hr)) return hr;
  // Only an answer the procedure gives for this very subscriber, and one of the accepting results, succeeds.
  const bool accepted = answer == 0 || answer == 50116 || answer == 50137;
  if (!accepted || !rec_.IdField(objectId).IsValid() || !(userId == rec_.IdField(objectId))) return E_VREL_NO_MATCHING_OBJECT;
  if (result != nullptr) *result = answer;
  return S_OK;
}
