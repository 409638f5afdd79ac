// The mailbox helper's recipient rows: from the message's first header block, or from a report's
// delivery-status part.
#include <string>

#include "mailstore/db/zymal_db.h"
#include "mailstore/db/zymal_embedded_id.h"
#include "mailstore/db/zymal_headers.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/zymal_variant.h"

namespace {

// Fetches recipient rows for one message, choosing between two header readers by the caller's
// report flag. A normal request goes straight to GetNormalRecipientInfo; a report request first
// asks getMessageType for the stored type and goes on to GetReceiptRecipientInfo only for the
// three report types. Both readers take a message id plus a position, which is filled in only for
// embedded messages.
constexpr const char16_t* kSource = u"ZyMalMailboxHelper";
using zy::mal::kFlagArgs;
using zy::mal::kFlagExports;
using zy::mal::kFlagMailbox;

}  // namespace

// Looks the type up by mailbox, folder and message id together, so a message in another mailbox or
// folder is not matched. The output type is written only on success.
HRESULT CZyMalMailboxHelper::getMessageType(const WCHAR* folder, const VARIANT& messageId, short& type) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalMailboxHelper::getMessageType");
  CQeVariant folderId;
  HRESULT hr = getFolderObjectId(folder, folderId, true);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder != nullptr ? folder : u"<NULL>");
    return hr;
  }
  const WCHAR* columns[] = {u"Type"};
  CQeVariant params = zy::mal::Params({&m_mailboxId, &folderId, &messageId}), row;
  hr = Db().DoAdHocManyOne(
      u"SELECT type from vw_message where MailboxObjectId = (?) AND FolderObjectId = (?) AND messageobjectid = (?)", params,
      1, columns, &row);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"Can't retrieve message type from message %s", zy::mal::VariantText(messageId).c_str());
    return hr;
  }
  // Accepts the result either as an array of columns or as a bare value.
  const VARIANT* v = zy::mal::Count(row) > 0 ? &zy::mal::At(row, 0) : &row;
  // iVal is valid only for VT_I2, so a NULL or differently typed column is reported as
  // E_UNEXPECTED and never read as a number.
  if (v->vt != VT_I2) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"Specified message has invalid message type: %s %s",
                zy::mal::VariantText(messageId).c_str(), zy::mal::VariantText(*v).c_str());
    return E_UNEXPECTED;
  }
  type = v->iVal;
  return S_OK;
}

// The folder is used only for report requests, where the type lookup needs it; a normal request
// just logs it.
HRESULT CZyMalMailboxHelper::GetRecipientsInfo(const WCHAR* folder, const VARIANT& messageId, unsigned char report,
                                               LONG count, const WCHAR* const* names, VARIANT& rows) {
  try {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::GetRecipientsInfo",
                          u"(%s,%s,%s,%d)", folder != nullptr ? folder : u"<NULL>", idText.c_str(),
                          report ? u"NDR" : u"NORMAL", static_cast<int>(count));
    HRESULT hr = checkLogin(u"GetRecipientsInfo called before Login");
    if (FAILED(hr)) return hr;
    if (count <= 0 || names == nullptr || !zy::mal::IsSet(messageId)) return E_INVALIDARG;
    std::u16string position;
    CQeVariant id(messageId);
    if (CZyMalEmbeddedMessageId::IsEmbeddedId(messageId)) {
      CQeVariant container;
      if (FAILED(CZyMalEmbeddedMessageId::Extract(messageId, position, container))) {
        ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetAttachmentsInfo(%s) passed invalid message id",
                    idText.c_str());
        return E_INVALIDARG;
      }
      // From here on the container's id stands in for the embedded one, and position says which
      // part is meant. The type lookup below therefore checks the container's type, not the
      // embedded message's.
      id = container;
    }
    CZyMalDb db = Db();
    if (!report) {
      hr = CZyMalMessageHeaders::GetNormalRecipientInfo(db, id, position, count, names, rows);
      if (FAILED(hr)) ZYMAL_ERROR(kFlagMailbox, hr, u"GetNormalRecipientInfo(%s) failed.", idText.c_str());
    } else {
      short type = 0;
      if (FAILED(hr = getMessageType(folder, id, type))) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"getMessageType(%s,%s) failed.", folder != nullptr ? folder : u"<NULL>", idText.c_str());
        return hr;
      }
      if (type == ZYMAL_MSGTYPE_NDR || type == ZYMAL_MSGTYPE_DR || type == ZYMAL_MSGTYPE_RR) {
        hr = CZyMalMessageHeaders::GetReceiptRecipientInfo(db, id, position, count, names, rows);
        if (FAILED(hr)) ZYMAL_ERROR(kFlagMailbox, hr, u"GetReceiptRecipientInfo(%s) failed.", idText.c_str());
      } else {
        // hr is still a success code here, so a message of another type is only logged: the caller
        // gets success and rows is left as it was.
        ZYMAL_ERROR(kFlagMailbox, S_OK, u"Specified message is not a reciept: %s, %d", idText.c_str(), static_cast<int>(type));
      }
    }
    if (SUCCEEDED(hr) && zy::mal::IsEnabled(kFlagArgs))
      zy::mal::DumpAttributes(kFlagArgs, 0, names, &rows, u"CZyMalMailboxHelper::GetRecipientInfo()");
    return hr;
  }
  ZYMAL_CATCH_ALL
}
