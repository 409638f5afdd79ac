// The store draft's steps that take content from the original in the store: the stored attachments
// of a forwarded message (or of the message a report carries), and a report's message resubmitted.
#include "common/qevariant.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/store/zyjovkelpdraftmessage.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"

using zy::jov::Log;

namespace {

// The class's other source file logs under this same name, so a log line alone does not tell which
// of the two wrote it.
constexpr const char16_t* kSource = u"ZyJovKelpDraftMessage";

// A row value as a number; -1 when it holds none.
LONG Number(const VARIANT& v) {
  // The conversion goes into a separate variant, so the row's own value stays as the store gave
  // it. Text converts as well: a value of "10" gives 10. A real -1 cannot be told from a failed
  // conversion, which is harmless here because callers compare the result with 10 or 50.
  CQeVariant converted;
  if (FAILED(VariantChangeType(&converted, &v, 0, VT_I4))) return -1;
  return converted.lVal;
}

// The row count of a rows value; a value that is not an array of variants holds none.
LONG RowCount(const VARIANT& rows) { return rows.vt == (VT_ARRAY | VT_VARIANT) ? zy::jov::ArrayCount(rows) : 0; }

}  // namespace

// Copies the stored attachments of the message `id` onto the delivery helper, one at a time in the
// store's row order. `id` is the original itself for a forward and the message embedded in the
// original for a resubmission with new audio. The first failure ends the walk with attachments
// already added to `dh`; SendImpl then returns before Submit, so a partly filled helper is never
// sent.
HRESULT CZyJovKelpDraftMessage::AttachForwardOnDH(CZyMalDeliveryHelper& dh, bool secure, const VARIANT& id) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::AttachForwardOnDH";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  auto fail = [&](HRESULT hr, const std::u16string& what, int line) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, line, [&](CZyJovLogEntry& e) { e << what << Self(); });
    return hr;
  };
  // Declared outside the loop so that the keeper lives as long as the handle it gives out is in
  // use. The handle stays null for a draft that is not secure, and the same `secure` test below
  // keeps it from reaching Encrypt.
  CZyJovCryptKeeper keeper;
  HSEALTONEO handle = nullptr;
  HRESULT hr = S_OK;
  if (secure && FAILED(hr = keeper.GetEncryptHandle(handle)))
    return fail(hr, u"Unable to initialize sealtone object for encryption of draft message ", __LINE__);
  CZyMalMailboxHelper mh;
  if (FAILED(hr = DoLogin(mh))) return fail(hr, u"Unable to login to zymal.  Draft being sent is ", __LINE__);
  const WCHAR* names[] = {u"Position", u"Encoding", u"AttType"};
  CQeVariant rows;
  hr = mh.GetAttachmentsInfo(CZyJovMailbox::INBOX.c_str(), id, 3, names, rows);
  if (FAILED(hr)) return fail(hr, u"Unable to fetch original message attachment info.  Draft being sent is ", __LINE__);
  // One body-part rows value for the whole walk: the store fills it on the first call.
  CQeVariant bodyRows = zy::jov::MakeVariantArray({});
  const LONG count = RowCount(rows);
  for (LONG i = 0; i < count; ++i) {
    const std::u16string index = zy::jov::Decimal(i);
    // Columns follow the order of `names`: 0 is Position, 1 Encoding, 2 AttType. Changing that
    // list means changing these indexes too.
    const VARIANT& row = zy::jov::ArrayAt(rows, i);
    const VARIANT& position = zy::jov::ArrayAt(row, 0);
    // A position that is not text, or is a null string, becomes the empty string, so the calls
    // below always get a valid pointer.
    const std::u16string positionText = position.vt == VT_BSTR && position.bstrVal != nullptr ? position.bstrVal : u"";
    CZyJovAudioPart part;
    CZyMalStreamHelper headers, separators;
    hr = mh.SerializeAttachment(CZyJovMailbox::INBOX.c_str(), id, positionText.c_str(), bodyRows, headers,
                                *part.GetStreamHelper(true), separators);
    if (FAILED(hr))
      return fail(hr, u"Unable to fetch original message attachment stream " + index + u".  Draft being sent is ",
                  __LINE__);
    part.SetPosition(positionText);
    // Encryption has to come between fetching the stream and handing it to `dh`. It needs both a
    // secure draft and an AttType of 10; a row whose type is 50, or is not a number (-1), goes on
    // as it was fetched.
    if (secure && Number(zy::jov::ArrayAt(row, 2)) == 10 && FAILED(hr = part.Encrypt(handle)))
      return fail(hr, u"Failed to encrypt original message attachment stream " + index + u".  Draft being sent is ",
                  __LINE__);
    hr = dh.AddSerializedAttachment(headers, static_cast<short>(Number(zy::jov::ArrayAt(row, 1))),
                                    *part.GetStreamHelper(false), separators);
    if (FAILED(hr))
      return fail(hr, u"Unable to add attachment streams " + index + u" to delivery helper.  Draft being sent is ",
                  __LINE__);
  }
  return hr;
}

// Looks through the attachment rows of message `id` for the first whose AttType is 50 and gives
// back its MessageObjectId; later matches are ignored. When no row matches, the result is still
// S_OK and `embeddedId` is left untouched, so success alone does not mean that one was found.
HRESULT CZyJovKelpDraftMessage::GetFirstEmbMsgID(const VARIANT& id, VARIANT& embeddedId) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::GetFirstEmbMsgID";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  auto fail = [&](HRESULT hr, const char16_t* what, int line) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, line, [&](CZyJovLogEntry& e) { e << what << Self(); });
    return hr;
  };
  CZyMalMailboxHelper mh;
  HRESULT hr = DoLogin(mh);
  if (FAILED(hr)) return fail(hr, u"Unable to login to zymal.  Draft being sent is ", __LINE__);
  const WCHAR* names[] = {u"MessageObjectId", u"AttType"};
  CQeVariant rows;
  hr = mh.GetAttachmentsInfo(CZyJovMailbox::INBOX.c_str(), id, 2, names, rows);
  if (FAILED(hr)) return fail(hr, u"Unable to fetch original message attachment info.  Draft being sent is ", __LINE__);
  const LONG count = RowCount(rows);
  for (LONG i = 0; i < count; ++i) {
    const VARIANT& row = zy::jov::ArrayAt(rows, i);
    // A copy is needed because `rows` owns the value and is destroyed on return.
    if (Number(zy::jov::ArrayAt(row, 1)) == 50) return VariantCopy(&embeddedId, &zy::jov::ArrayAt(row, 0));
  }
  return S_OK;
}

// Has the store write the resubmission of the original straight into `dh`; none of the draft's own
// parts are read. SendImpl takes this way only when the draft has no audio of its own, and still
// adds the draft's headers and recipients afterwards.
HRESULT CZyJovKelpDraftMessage::PrimeResubmitOnDH(CZyMalDeliveryHelper& dh) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::PrimeResubmitOnDH";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  auto fail = [&](HRESULT hr, const char16_t* what, int line) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, line, [&](CZyJovLogEntry& e) { e << what << Self(); });
    return hr;
  };
  CZyMalMailboxHelper mh;
  HRESULT hr = DoLogin(mh);
  if (FAILED(hr)) return fail(hr, u"Unable to access zymal as part of draft send operation.  Draft message is ", __LINE__);
  CQeVariant original;
  m_idOriginal.AsVariantBstr(original);
  hr = mh.GetResubmitMessage(CZyJovMailbox::INBOX.c_str(), original, 0, dh);
  if (FAILED(hr)) return fail(hr, u"Unable to generate NDR resubmission contents.  Draft message is ", __LINE__);
  return hr;
}
