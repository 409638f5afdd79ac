// The part tree of a stored message, built from the store's flat list of body parts: one part per
// row, each row's part hung under the nearest earlier part whose position is its own less one number,
// else under the message.
#include "common/qevariant.h"
#include "mailstore/zymal_mailbox.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpparts.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovKelpServerMessage";
}  // namespace

// Clears `part` before anything else, so a caller that gets a failure code holds no part from an
// earlier row. The encoding column is accepted but not read. Position and size are set last, once
// the type has decided which class the part has.
HRESULT CZyJovKelpServerMessage::CreatePart(const VARIANT& type, const VARIANT& position, const VARIANT&,
                                            const VARIANT& size, const VARIANT& uri, const VARIANT& messageId,
                                            TZyJovCountedPtr<CZyJovPart>& part) {
  constexpr const char16_t* kName = u"CZyJovKelpServerMessage::CreatePart";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  part = TZyJovCountedPtr<CZyJovPart>();
  auto self = [this] {
    std::u16string text;
    ToString(text);
    return text;
  };
  if (type.vt != VT_BSTR) {
    Log(JOV_MESSAGE_ERROR, E_JOV_UNEXPECTED_TYPE, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Content-type of attachment is a variant type " << zy::jov::Decimal(type.vt)
        << u".  Cannot intepret attachment on message " << self();
    });
    return E_JOV_UNEXPECTED_TYPE;
  }
  // A null BSTR is read as an empty text, which matches no type below and ends as not supported.
  std::u16string contentType = type.bstrVal != nullptr ? type.bstrVal : u"";
  // Parameters are cut off and case is ignored: "Audio/WAV; name=a.wav" becomes "audio/wav".
  // Without a semicolon find returns npos, and substr then keeps the whole text.
  contentType = contentType.substr(0, contentType.find(u';'));
  ZyJovLowerCase(contentType);
  if (contentType == u"audio/wav") {
    // A null or empty URI counts as no URI, so such a row gets a part without a location instead
    // of one pointing at an empty path.
    const bool located = uri.vt == VT_BSTR && uri.bstrVal != nullptr && uri.bstrVal[0] != 0;
    part = located ? zy::jov::MakeCounted<CZyJovAudioPart>(uri.bstrVal) : zy::jov::MakeCounted<CZyJovAudioPart>();
  } else if (contentType == u"message/rfc822") {
    // Only a row with a message id can be tied to a message in the store. The downcast relies on
    // the folder being the CZyJovKelpFolder that the constructor takes.
    if (messageId.vt == VT_BSTR) {
      part = zy::jov::MakeCounted<CZyJovKelpServerEmbMessage>(messageId, static_cast<CZyJovKelpFolder*>(&GetFolder()));
    } else {
      part = zy::jov::MakeCounted<CZyJovMessage>();
    }
  } else if (contentType == u"multipart/report") {
    part = zy::jov::MakeCounted<CZyJovKelpReportPart>();
  } else {
    Log(JOV_MESSAGE_INFO, E_JOV_CONTENT_NOT_SUPPORTED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Attachment type " << contentType << u" not supported.  Ignoring this attachment on message " << self();
    });
    return E_JOV_CONTENT_NOT_SUPPORTED;
  }
  // A position or size of another variant type is passed over, and the part keeps what it was
  // constructed with.
  if (position.vt == VT_BSTR) part->SetPosition(position.bstrVal != nullptr ? position.bstrVal : u"");
  if (size.vt == VT_I4) part->SetSize(size.lVal);
  return S_OK;
}

// Login and query failures return before any part is adopted, so the message gets either no parts
// from this call or the tree of every row that CreatePart accepted.
HRESULT CZyJovKelpServerMessage::FetchSubParts() {
  constexpr const char16_t* kName = u"CZyJovKelpServerMessage::FetchSubParts";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  auto self = [this] {
    std::u16string text;
    ToString(text);
    return text;
  };
  Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) { e << u"Fetching subparts for message " << self(); });
  CZyMalMailboxHelper helper;
  HRESULT hr = Login(helper);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to log in to KELP mailstore to fetch attachments for message " << self();
    });
    return hr;
  }
  // The loop below reads each row by index 0 to 5 in this order, so the names, the count of 6 and
  // the indices must change together.
  const WCHAR* names[] = {u"Type", u"Position", u"Encoding", u"ByteSize", u"URI", u"MessageObjectId"};
  CQeVariant id, rows;
  m_id.AsVariantBstr(id);
  hr = helper.GetAttachmentsInfo(CZyJovMailbox::INBOX.c_str(), id, 6, names, rows);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to fetch attachments for message " << self(); });
    return hr;
  }
  std::vector<TZyJovCountedPtr<CZyJovPart>> parts;
  // VT_EMPTY has to be tested first, because ArrayCount throws for a value that is not an array.
  const LONG count = rows.vt == VT_EMPTY ? 0 : zy::jov::ArrayCount(rows);
  for (LONG r = 0; r < count; ++r) {
    const VARIANT& row = zy::jov::ArrayAt(rows, r);
    TZyJovCountedPtr<CZyJovPart> part;
    // A refused row is left out and the rest still load; CreatePart has already logged the reason.
    if (SUCCEEDED(CreatePart(zy::jov::ArrayAt(row, 0), zy::jov::ArrayAt(row, 1), zy::jov::ArrayAt(row, 2),
                             zy::jov::ArrayAt(row, 3), zy::jov::ArrayAt(row, 4), zy::jov::ArrayAt(row, 5), part)))
      parts.push_back(std::move(part));
  }
  // From the last to the first, each inserted at the front of its parent: siblings keep row order.
  for (size_t i = parts.size(); i-- > 0;) {
    // With positions 1, 2, 2.1, 2.2 the loop starts at 2.2: part 2.1 refuses it and 2 takes it.
    // Then 2 takes 2.1 in front of 2.2, and the message takes 2 and then 1 in front of it.
    bool adopted = false;
    for (size_t j = i; j-- > 0 && !adopted;) adopted = parts[j]->AdoptSubPart(parts[i], false);
    if (!adopted) AdoptSubPart(parts[i], false);
  }
  helper.Logout();
  // The count is of rows, not of parts, so a list whose rows were all refused still gives S_OK. An
  // empty list hands back the query's own success code.
  return count > 0 ? S_OK : hr;
}
