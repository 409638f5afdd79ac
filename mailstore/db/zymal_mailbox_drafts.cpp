// The mailbox helper's single attachments (as MIME text, or serialized into the streams a draft
// attachment is made of) and the drafts it prepares from a stored message: reply, forward, and the
// resubmission of the message a non-delivery report returns.
#include <string>
#include <unordered_set>
#include <vector>

#include "mailstore/db/zymal_db.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/delivery/zymal_draft_extractors.h"
#include "mailstore/db/zymal_embedded_id.h"
#include "mailstore/db/zymal_extractor.h"
#include "mailstore/zymal_address_list.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_unfold.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMailboxHelper";
using zy::mal::kFlagArgs;
using zy::mal::kFlagExports;
using zy::mal::kFlagInner;
using zy::mal::kFlagMailbox;

// For log arguments that may be null, so that the line shows a marker in place of the missing
// text.
const WCHAR* Shown(const WCHAR* text) { return text != nullptr ? text : u"<NULL>"; }
// A null folder is not the INBOX, so code that runs after this test has passed may use `folder` as
// a non-null text.
bool IsInbox(const WCHAR* folder) { return folder != nullptr && zy::EqualNoCase(folder, u"INBOX"); }
// A NULL column or any other value that is no string reads as an empty text; callers that must
// tell the two apart test IsString themselves.
std::u16string TextOf(const VARIANT& v) { return zy::mal::IsString(v) ? std::u16string(v.bstrVal) : std::u16string(); }

// The serializer's attribute names, in the order its rows hold them.
const WCHAR* const kSerializerNames[] = {u"HEADER", u"URI", u"MIMEBOUNDARY", u"Encoding", u"Type", u"Position", u"REPORTDATA"};
// These indexes must follow the order of kSerializerNames. kSerializerCount comes out as 7 and
// serves both as the number of names requested and as the least width of a row, so a new attribute
// has to be added to both lists at the same place.
enum { kHeader, kUri, kBoundary, kEncoding, kType, kPosition, kReport, kSerializerCount };

// "RE: " or "FW: " in front of a subject that loses its own such prefix (exact case).
std::u16string Prefixed(const char16_t* prefix, std::u16string subject) {
  // Unfolding comes first, so the prefix test and the new subject work on the joined text.
  subject = zy::mal::UnfoldHeader(subject, zy::mal::OtherLineEnds::kOneBlank);
  // Only one prefix is removed: a reply to "FW: RE: x" becomes "RE: RE: x", and one to "re: x"
  // becomes "RE: re: x". The search is bound to position 0, so a prefix further inside the subject
  // stays.
  if (subject.rfind(u"RE: ", 0) == 0 || subject.rfind(u"FW: ", 0) == 0) subject.erase(0, 4);
  return prefix + subject;
}

// The arguments both attachment calls take: the INBOX, an id and a position; false after its line.
bool AttachmentArguments(const WCHAR* folder, const VARIANT& id, const WCHAR* position, const std::u16string& idText) {
  // Passing this test assures the callers of a non-null folder and position; both go on to use
  // `position` without another check.
  if (IsInbox(folder) && zy::mal::IsSet(id) && position != nullptr) return true;
  ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::LoadAttachment(%s,%s,%s) passed invalid parameters",
              Shown(folder), idText.c_str(), Shown(position));
  return false;
}

}  // namespace

// Finds the primary SMTP address of the mailbox by m_mailboxId and replaces `out` only on success.
// A failed query, no row, several rows and a value that is no string are all reported as
// E_ZYMAL_NOT_FOUND, so the database's own error code does not reach the caller.
HRESULT CZyMalMailboxHelper::getEmailAddress(VARIANT& out) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalMailboxHelper::getEmailAddress");
  CZyMalDb db(kFlagMailbox);
  CQeVariant params = zy::mal::Params({&m_mailboxId}), found;
  HRESULT hr = db.DoAdHocMany(
      u"SELECT SmtpAddress from vw_SmtpAddress where IsPrimary = 1 AND Object_UserObjectId = (Select UserObjectId from vw_Mailbox where mailboxid = CAST(CAST((?) AS uniqueidentifier) AS nvarchar(256)))",
      &params, u"SmtpAddress", &found);
  // With a single column name the entries of `found` are read as plain values, not as rows.
  // Anything but exactly one match counts as no address.
  const VARIANT* value = zy::mal::Count(found) == 1 ? &zy::mal::At(found, 0) : nullptr;
  if (FAILED(hr) || value == nullptr || !zy::mal::IsString(*value)) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_NOT_FOUND, u"Can't retrieve primarysmtpaddress of mailbox");
    return E_ZYMAL_NOT_FOUND;
  }
  // `value` points into `found`, which is released on return, so the caller gets a copy of its
  // own. Replacing `out` only after the copy has succeeded keeps its old content on failure.
  CQeVariant copy;
  if (FAILED(hr = VariantCopy(&copy, value))) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"VariantCopy failed");
    return hr;
  }
  zy::mal::Replace(out, copy);
  return S_OK;
}

// Writes one part of a message, with the rows under it, to `stream`. An embedded message id is
// first turned into the containing message's id and a position inside that message; rebuildRows
// then goes over that message's rows and the filter keeps those under the target.
HRESULT CZyMalMailboxHelper::LoadAttachment(const WCHAR* folder, const VARIANT& messageId, const WCHAR* position,
                                            const WCHAR* credentials, CZyMalStreamHelper& stream) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::LoadAttachment",
                          u"(%s,%s,%s)", Shown(folder), idText.c_str(), Shown(position));
    HRESULT hr = checkLogin(u"LoadAttachment called before Login");
    if (FAILED(hr)) return hr;
    if (!AttachmentArguments(folder, messageId, position, idText)) return E_INVALIDARG;
    std::u16string target = position;
    // Starts as the id that was passed in; an embedded id replaces it with its container, because
    // the position worked out below is one inside the containing message.
    CQeVariant rowsId(messageId);
    if (CZyMalEmbeddedMessageId::IsEmbeddedId(messageId)) {
      std::u16string embedded;
      CQeVariant container;
      if (FAILED(CZyMalEmbeddedMessageId::Extract(messageId, embedded, container))) {
        ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::LoadMessage(%s) passed invalid message id",
                    idText.c_str());
        return E_INVALIDARG;
      }
      const size_t dot = embedded.rfind(u'.');
      // The last component must be a single character: in "2.0" the dot is at 1 and 1 + 2 equals
      // the size 3, while "2.10" has size 4 and is refused. Without a dot the whole text must be
      // one character, so an empty one is refused too.
      const bool oneAfterDot = dot == std::u16string::npos ? embedded.size() == 1 : dot + 2 == embedded.size();
      // back() on an empty string is undefined, hence the 0, which matches neither case below.
      const char16_t last = embedded.empty() ? 0 : embedded.back();
      if (oneAfterDot && last == u'0') {
        // A final 0 gives way to the requested position: embedded "2.0" with position "1.1" gives
        // "2." + "1.1", that is "2.1.1". An embedded "0" leaves the position as it was.
        target = embedded.substr(0, embedded.size() - 1) + target;
      } else if (oneAfterDot && last == u'1') {
        // With a final 1 the embedded position is itself the target, and the position passed in
        // plays no part: "2.1" stays "2.1".
        target = embedded;
      } else {
        ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::LoadAttachment(%s) passed invalid embedded message id",
                    idText.c_str());
        return E_INVALIDARG;
      }
      rowsId = container;
    }
    // Counts the rows the filter accepts, since rebuildRows can succeed without having written any
    // part.
    size_t taken = 0;
    hr = rebuildRows(folder, rowsId, credentials, stream, true, [&](std::u16string& pos, bool has) {
      // A row without a position cannot lie under the target, so `has` is tested before the
      // position is compared.
      const bool take = has && zy::mal::UnderPosition(pos, target);
      taken += take ? 1 : 0;
      return take;
    });
    // A position the message has no rows under is no part of it.
    if (SUCCEEDED(hr) && taken == 0) {
      ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_NOT_FOUND, u"CZyMalMailboxHelper::LoadAttachment(%s,%s): no such part",
                  idText.c_str(), Shown(position));
      return E_ZYMAL_NOT_FOUND;
    }
    return hr;
  });
}

// Splits one attachment over the three streams for a draft. `rows` goes in and out: the first call
// for a message passes it empty and gets it filled, and later calls pass it back. It must then
// belong to the same message, because the target is looked up in it by position alone.
HRESULT CZyMalMailboxHelper::SerializeAttachment(const WCHAR* folder, const VARIANT& messageId, const WCHAR* position,
                                                 VARIANT& rows, CZyMalStreamHelper& headers, CZyMalStreamHelper& data,
                                                 CZyMalStreamHelper& separators) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::LoadAttachment",
                          u"(%s,%s,%s)", Shown(folder), idText.c_str(), Shown(position));
    HRESULT hr = checkLogin(u"LoadAttachment called before Login");
    if (FAILED(hr)) return hr;
    if (!AttachmentArguments(folder, messageId, position, idText)) return E_INVALIDARG;
    if (CZyMalEmbeddedMessageId::IsEmbeddedId(messageId)) {
      std::u16string embedded;
      CQeVariant container;
      // Here extraction only checks that the id is well formed; GetAttachmentsInfo below gets the
      // id as it was passed in.
      if (FAILED(CZyMalEmbeddedMessageId::Extract(messageId, embedded, container))) {
        ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::SerializeAttachment(%s) passed invalid message id",
                    idText.c_str());
        return E_INVALIDARG;
      }
    }
    CZyMalAttachmentExtractor extractor;
    if (FAILED(hr = extractor.Initialize(m_credentials, &headers, &data, &separators))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMessageExtractor::Initialize failed.");
      return hr;
    }
    // The caller keeps the rows for the next attachment of the same message: read them once.
    if (zy::mal::Count(rows) == 0) {
      CQeVariant found;
      if (FAILED(hr = GetAttachmentsInfo(folder, messageId, kSerializerCount, kSerializerNames, found))) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"GetAttachmentsInfo failed.");
        return hr;
      }
      zy::mal::Replace(rows, found);
    }
    // The array may come from the caller, so its shape is checked here and for each row before an
    // element is used.
    if (!zy::mal::IsVariantArray(rows)) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"SerializeAttachment passed invalid positionAndBoundaries array.");
      return E_INVALIDARG;
    }
    const LONG count = zy::mal::Count(rows);
    // Both lists get one entry per row, in row order, so `target` is a valid index into them as
    // well as into `rows`. AddPart receives the lists together with that index.
    std::vector<CQeVariant> positions, boundaries;
    LONG target = -1;
    for (LONG r = 0; r < count; ++r) {
      const VARIANT& row = zy::mal::At(rows, r);
      if (!zy::mal::IsVariantArray(row)) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"SerializeAttachment passed invalid attachment info array at %d.",
                    static_cast<int>(r));
        return E_INVALIDARG;
      }
      // Must come before the reads below, which use the fixed indexes kPosition and kBoundary.
      if (zy::mal::Count(row) < kSerializerCount) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"SerializeAttachment passed invalid positionAndBoundaries array at %d.",
                    static_cast<int>(r));
        return E_INVALIDARG;
      }
      positions.emplace_back(zy::mal::At(row, kPosition));
      boundaries.emplace_back(zy::mal::At(row, kBoundary));
      // The loop does not stop at a match, since the lists need the remaining rows; of two rows
      // with the same position the later one is used. IsString matters for an empty `position`:
      // TextOf gives an empty text for a missing one, which would otherwise match.
      if (zy::mal::IsString(zy::mal::At(row, kPosition)) && TextOf(zy::mal::At(row, kPosition)) == position) target = r;
    }
    if (target < 0) {
      ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_NOT_FOUND, u"LoadAttachment(%s), attachment not fouund .", position);
      return E_ZYMAL_NOT_FOUND;
    }
    CQeVariant positionList, boundaryList;
    zy::mal::MakeArray(positions, positionList);
    zy::mal::MakeArray(boundaries, boundaryList);
    const VARIANT& row = zy::mal::At(rows, target);
    // A part without its content address would be attached without its content.
    if (FAILED(hr = zy::mal::UriFailure(zy::mal::At(row, kUri)))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"No content address for the body part at %s", position);
      return hr;
    }
    // Gives null for a column that holds no string, so AddPart can tell a missing value from an
    // empty one. The pointers lead into `rows`, which must stay unchanged until AddPart returns.
    auto text = [&](int i) -> const WCHAR* { return zy::mal::IsString(zy::mal::At(row, i)) ? zy::mal::At(row, i).bstrVal : nullptr; };
    const VARIANT& enc = zy::mal::At(row, kEncoding);
    // An encoding that is not a 16-bit integer, a NULL column for instance, is passed as 0.
    hr = extractor.AddPart(target, positionList, boundaryList, text(kHeader), position, enc.vt == VT_I2 ? enc.iVal : 0,
                           text(kUri), m_credentials, text(kType), text(kReport));
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"extractor.AddData(%s,%s) failed.", Shown(text(kHeader)), position);
      return hr;
    }
    if (FAILED(hr = extractor.Finalize())) ZYMAL_ERROR(kFlagMailbox, hr, u"extractor.Finalize failed.");
    return hr;
  });
}

// The common start of a reply and a forward: it sets the mailbox's own address as sender and hands
// back two values the callers need later, the folder id for their query and the address that a
// reply to all leaves out. The log line prints `folder` directly, so callers must have checked it
// with IsInbox.
HRESULT CZyMalMailboxHelper::setDraftSender(const WCHAR* folder, VARIANT& folderId, std::u16string& ownAddress,
                                            CZyMalDeliveryHelper& draft) {
  HRESULT hr = getFolderObjectId(folder, folderId, true);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
    return hr;
  }
  CQeVariant own;
  if (FAILED(hr = getEmailAddress(own))) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"getEmailAddress failed");
    return hr;
  }
  ownAddress = TextOf(own);
  if (FAILED(hr = draft.SetSender(ownAddress.c_str()))) ZYMAL_ERROR(kFlagMailbox, hr, u"Can't set message sender");
  return hr;
}

// Prepares the sender, recipients and subject of a reply; no body is added here. The draft is
// filled step by step and not rolled back, so after a failure it may already hold a sender or some
// recipients.
HRESULT CZyMalMailboxHelper::GetReplyMessage(const WCHAR* folder, const VARIANT& messageId, unsigned char replyAll,
                                             CZyMalDeliveryHelper& draft) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::GetReplyMessage",
                          u"(%s,%s,%d)", Shown(folder), idText.c_str(), static_cast<int>(replyAll));
    HRESULT hr = checkLogin(u"GetReplyMessage called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder) || !zy::mal::IsSet(messageId)) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetReplyMessage(%s,%s,) passed invalid parameters",
                  Shown(folder), idText.c_str());
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    std::u16string ownAddress;
    if (FAILED(hr = setDraftSender(folder, folderId, ownAddress, draft))) return hr;
    const WCHAR* columns[] = {u"Sender", u"Subject"};
    CQeVariant params = zy::mal::Params({&m_mailboxId, &folderId, &messageId}), found;
    hr = Db().DoAdHocMany(
        u"SELECT Sender, Subject from vw_message where MailboxObjectId = (?) AND FolderObjectId = (?) AND Messageobjectid = (?)",
        &params, 2, columns, &found);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Can't retrieve message sender");
      return hr;
    }
    // An id that matches nothing ends here as well, with the same code as one that matches several
    // messages. The reads of row 0 below rely on exactly one match.
    if (zy::mal::Count(found) != 1) {
      ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_AMBIG, u"Specified message id did not match a single message: %s, matches: %d",
                  idText.c_str(), static_cast<int>(zy::mal::Count(found)));
      return E_ZYMAL_AMBIG;
    }
    const VARIANT& row = zy::mal::At(found, 0);
    const std::u16string sender = TextOf(zy::mal::At(row, 0)), subject = TextOf(zy::mal::At(row, 1));
    LONG added = 0;
    std::unordered_set<std::u16string> held;  // the addresses added, lower-cased: each goes once
    // The original's sender is a recipient like the others: one no server can be named (the draft
    // said why), or none at all, is left out and the reply goes to the rest. Any other failure is
    // the draft's.
    auto add = [&](LONG kind, const std::u16string& text, const std::u16string& address,
                   const std::u16string& stored) -> HRESULT {
      // The address is recorded before it is tried, so one the draft has refused is not tried or
      // logged again when it returns among the recipients. S_OK for a repeat does not raise
      // `added`.
      if (!address.empty() && !held.insert(zy::ToLower(address)).second) return S_OK;
      // An empty text never reaches the draft; it takes the same path as an address the draft
      // refuses.
      const HRESULT result = text.empty() ? E_INVALIDARG : draft.AddRecipient(kind, text.c_str());
      if (result == E_INVALIDARG) {
        ZYMAL_ERROR(kFlagMailbox, result, u"Recipient %s of the original left out of the reply", stored.c_str());
        // S_FALSE is a success code, so the callers' FAILED tests let the loop go on to the next
        // recipient.
        return S_FALSE;
      }
      if (FAILED(result)) {
        ZYMAL_ERROR(kFlagMailbox, result, u"Can't set recipient(%d)", static_cast<int>(added));
        return result;
      }
      ++added;
      return S_OK;
    };
    // The Sender column holds one mailbox, read as the messaging library reads it: both layers reply
    // to the same address. A text that names no one address goes nowhere.
    const zy::mal::MailboxText read = zy::mal::ReadMailboxText(sender);
    zy::mal::ListMailbox from;
    std::u16string fromText;
    // When the column holds only a name or no single address, fromText and from.Address() stay
    // empty; add() then logs the stored text and leaves the sender out.
    if (read.kind != zy::mal::MailboxText::kNameAlone && zy::mal::IsOneAddress(read.address, from)) {
      from.display = read.display;
      fromText = zy::mal::WriteMailbox(from);
    }
    if (FAILED(hr = add(ZYMAL_RECIP_TO, fromText, from.Address(), sender))) return hr;
    if (replyAll) {
      // The order fixes the indexes used below: 0 is the kind and 1 the address.
      const WCHAR* names[] = {u"RecipType", u"Email"};
      CQeVariant recipients;
      if (FAILED(hr = GetRecipientsInfo(folder, messageId, 0, 2, names, recipients))) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"Can't get the original message recipients");
        return hr;
      }
      for (LONG r = 0; r < zy::mal::Count(recipients); ++r) {
        const VARIANT& rr = zy::mal::At(recipients, r);
        if (zy::mal::Count(rr) < 2) continue;
        const std::u16string address = TextOf(zy::mal::At(rr, 1));
        // A kind that is not a 32-bit integer falls back to To, so the recipient is kept.
        const LONG kind = zy::mal::At(rr, 0).vt == VT_I4 ? zy::mal::At(rr, 0).lVal : ZYMAL_RECIP_TO;
        // Leaves out the mailbox's own address, whatever its case, so that a reply to all does not
        // come back to its sender.
        if (address.empty() || zy::EqualNoCase(address, ownAddress)) continue;
        if (FAILED(hr = add(kind, address, address, address))) return hr;
      }
    }
    // Reached when the sender was left out and no other recipient was accepted; a plain reply to
    // an unreadable sender ends here too.
    if (added == 0) {  // nobody left to reply to
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Can't set recipient(%d)", 0);
      return E_INVALIDARG;
    }
    if (FAILED(hr = draft.SetSubject(Prefixed(u"RE: ", subject).c_str()))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Can't set subject");
      return hr;
    }
    return S_OK;
  });
}

// Prepares a forward: the sender and subject are set, then the whole original is written into a
// memory stream and attached. No recipient is added, so that is left to the caller.
HRESULT CZyMalMailboxHelper::GetForwardMessage(const WCHAR* folder, const VARIANT& messageId, CZyMalDeliveryHelper& draft) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::GetForwardMessage",
                          u"(%s,%s)", Shown(folder), idText.c_str());
    HRESULT hr = checkLogin(u"GetForwardMessage called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder) || !zy::mal::IsSet(messageId)) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetForward(%s,%s,%d,) passed invalid parameters",
                  Shown(folder), idText.c_str(), 0);
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    std::u16string ownAddress;
    if (FAILED(hr = setDraftSender(folder, folderId, ownAddress, draft))) return hr;
    const WCHAR* columns[] = {u"Subject"};
    CQeVariant params = zy::mal::Params({&m_mailboxId, &folderId, &messageId}), found;
    hr = Db().DoAdHocMany(
        u"SELECT Subject from vw_message where MailboxObjectId = (?) AND FolderObjectId = (?) AND Messageobjectid = (?)",
        &params, 1, columns, &found);
    // The query succeeds with an empty result for an unknown id, and the read of entry 0 below
    // needs at least one.
    if (SUCCEEDED(hr) && zy::mal::Count(found) == 0) hr = E_ZYMAL_NOT_FOUND;  // no such message to forward
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Can't retrieve message sender");
      return hr;
    }
    const VARIANT& first = zy::mal::At(found, 0);
    // Accepts both shapes of a one-column result: a row that holds the subject as its element 0,
    // or the subject itself as the entry.
    const std::u16string subject = zy::mal::Count(first) > 0 ? TextOf(zy::mal::At(first, 0)) : TextOf(first);
    if (FAILED(hr = draft.SetSubject(Prefixed(u"FW: ", subject).c_str()))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Can't set subject");
      return hr;
    }
    CZyMalStreamHelper message;
    if (FAILED(hr = message.InitializeOnMemory())) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Get stream on memory failed.");
      return hr;
    }
    // The stream must be initialized before this call and filled before AddAttachment gets it.
    if (FAILED(hr = LoadMessage(folder, messageId, m_credentials, message, true))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"LoadMessage failed.");
      return hr;
    }
    const WCHAR* names[] = {u"AttType"};
    CQeVariant fifty = zy::mal::LongValue(50);
    std::vector<CQeVariant> one;
    one.push_back(std::move(fifty));
    CQeVariant values;
    // Attribute names and values are parallel arrays, so the single name needs an array of one
    // value; the count of 1 passed below must match both.
    zy::mal::MakeArray(one, values);
    if (FAILED(hr = draft.AddAttachment(1, names, values, 0, message))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"AddAttachment failed");
      return hr;
    }
    return S_OK;
  });
}

// Finds where the returned message starts inside a non-delivery report and leaves the rebuilding
// to getResubmitMessage. The start is the position in the row that follows the first
// message/rfc822 row.
HRESULT CZyMalMailboxHelper::GetResubmitMessage(const WCHAR* folder, const VARIANT& messageId,
                                                unsigned char addRecipients, CZyMalDeliveryHelper& draft) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::GetResubmitMessage",
                          u"(%s,%s,%d)", Shown(folder), idText.c_str(), static_cast<int>(addRecipients));
    HRESULT hr = checkLogin(u"GetResubmitMessage called before Login");
    if (FAILED(hr)) return hr;
    short type = 0;
    if (FAILED(hr = getMessageType(folder, messageId, type))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getMessageType(%s,%s) failed.", Shown(folder), idText.c_str());
      return hr;
    }
    // Any other type of message is not an error: the call logs a line and returns S_OK with the
    // draft untouched, so success alone does not prove that the draft was filled.
    if (type != ZYMAL_MSGTYPE_NDR) {
      zy::mal::WriteLine(kFlagMailbox, u"Specified message is not an NDR: %s, %d", idText.c_str(), static_cast<int>(type));
      return S_OK;
    }
    const WCHAR* columns[] = {u"Position", u"Type"};
    CQeVariant params = zy::mal::Params({&messageId}), found;
    // The order by SequenceNumber is essential, since the loop below takes the row after the match
    // as the start of the embedded message.
    hr = Db().DoAdHocMany(u"SELECT Position,Type FROM vw_BodyPart where MessageObjectId = (?) ORDER BY SequenceNumber ASC",
                          &params, 2, columns, &found);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"DoAdHocMany(SELECT Position,Type FROM vw_BodyPart where MessageObjectId = (?)) failed.");
      return hr;
    }
    std::u16string start;
    const LONG count = zy::mal::Count(found);
    for (LONG r = 0; r < count; ++r) {
      const VARIANT& row = zy::mal::At(found, r);
      if (zy::mal::Count(row) < 2 || !zy::EqualNoCase(TextOf(zy::mal::At(row, 1)), u"message/rfc822")) continue;
      // With rows at "1", "2" (message/rfc822) and "2.0", in that order, the match is the second
      // row and start becomes "2.0". If the match is the last row, start stays empty.
      if (r + 1 < count && zy::mal::Count(zy::mal::At(found, r + 1)) >= 1) start = TextOf(zy::mal::At(zy::mal::At(found, r + 1), 0));
      // Only the first embedded message counts; a later message/rfc822 row is not tried, even when
      // this one gave no start.
      break;
    }
    // Covers a report without an embedded message, one whose embedded message has no row after it,
    // and a next row without a position text.
    if (start.empty()) return E_ZYMAL_NOT_FOUND;
    if (FAILED(hr = getResubmitMessage(folder, messageId, start.c_str(), m_credentials, addRecipients, draft))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getResubmitMessage(%s,%s,%s) failed.", Shown(folder), idText.c_str(), start.c_str());
      return hr;
    }
    return S_OK;
  });
}

// Rebuilds the embedded message into `draft`: the extractor is initialized, fed the rows of that
// message one by one, and finalized only if each of them went through. The row at `start` supplies
// the main header and body; the others are added as parts.
HRESULT CZyMalMailboxHelper::getResubmitMessage(const WCHAR* folder, const VARIANT& messageId, const WCHAR* start,
                                                const WCHAR* credentials, unsigned char addRecipients,
                                                CZyMalDeliveryHelper& draft) {
  const std::u16string idText = zy::mal::VariantText(messageId);
  CZyMalEntryExit scope(kFlagInner, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::getResubmitMessage",
                        u"(%s,%s,%s)", Shown(folder), idText.c_str(), Shown(start));
  if (!IsInbox(folder) || start == nullptr || !zy::mal::IsSet(messageId)) {
    ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::getResubmitMessage(%s,%s) passed invalid parameters",
                Shown(folder), idText.c_str());
    return E_INVALIDARG;
  }
  const std::u16string first(start);
  // The prefix decides which rows belong to the embedded message, while `first` singles out its
  // main row; both come from the same start position.
  const std::u16string prefix = zy::mal::PositionPrefix(first);
  CZyMalEmbeddedMessageExtractor extractor(draft);
  HRESULT hr = extractor.Initialize();
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalEmbeddedMessageExtractor::Initialize failed.");
    return hr;
  }
  CQeVariant rows;
  // The 7 must agree with the number of names in kPartRowNames, which also sets the columns
  // ForEachPartRow expects.
  if (FAILED(hr = GetAttachmentsInfo(folder, messageId, 7, zy::mal::kPartRowNames, rows))) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"GetAttachmentsInfo failed.");
    return hr;
  }
  // The first callback filters and the second handles the accepted rows, so the report's own parts
  // outside the prefix do not get into the draft.
  hr = zy::mal::ForEachPartRow(
      rows, [&](std::u16string& pos, bool has) { return has && zy::mal::UnderPosition(pos, prefix); },
      [&](const CZyMalPartRow& row) {
        HRESULT r;
        // The null test has to come first, because comparing a string with a null pointer is
        // undefined.
        if (row.position != nullptr && first == row.position) {
          // The header goes in before the body of the same row. A nonzero addRecipients asks the
          // extractor to take over the original recipients as well.
          if (FAILED(r = extractor.AddMainPart(row.header, addRecipients != 0))) {
            ZYMAL_ERROR(kFlagMailbox, r, u"extractor.AddMainHeader(%s) failed.", Shown(row.header));
            return r;
          }
          if (FAILED(r = extractor.AddMainBody(row.header, row.position, row.encoding, row.uri, credentials)))
            ZYMAL_ERROR(kFlagMailbox, r, u"extractor.AddMainBody(%s,%s,%s) failed.", Shown(row.header),
                        Shown(row.position), Shown(row.boundary));
          return r;
        }
        r = extractor.AddPart(row.header, row.position, row.boundary, row.encoding, row.uri, credentials, row.type,
                              row.report, row.afterEmbedded);
        if (FAILED(r))
          ZYMAL_ERROR(kFlagMailbox, r, u"extractor.AddPart(%s,%s,%s) failed.", Shown(row.header), Shown(row.position),
                      Shown(row.uri));
        return r;
      });
  // A failed row leaves without Finalize; parts already handed to the extractor are not taken back
  // here.
  if (FAILED(hr)) return hr;
  if (FAILED(hr = extractor.Finalize())) ZYMAL_ERROR(kFlagMailbox, hr, u"extractor.Finalize() failed.");
  return hr;
}
