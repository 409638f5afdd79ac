// The mailbox helper's message operations (attributes, delete, expunge) and its side of the mailbox
// and store attributes, which the attribute handlers carry out.
#include <cstring>
#include <string>
#include <vector>

#include "mailstore/db/zymal_attributes.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/db/zymal_embedded_id.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/db/zymal_queries.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/wcase.h"

namespace {

// Implements the mailbox helper's attribute reads and writes plus message deletion and expunge,
// each run inside Export under a trace scope, with nothing reaching the database before checkLogin
// succeeds. Store and mailbox attributes share one path, AttributesThrough, which calls a handler
// passed in as a lambda. The message operations accept only the inbox, turn its name into a folder
// id through getFolderObjectId, and pass that id to a query or stored procedure. Reads build an ad
// hoc query, while changes go through stored procedures that also receive an audit name.
constexpr const char16_t* kSource = u"ZyMalMailboxHelper";
using zy::mal::kFlagArgs;
using zy::mal::kFlagDelete;
using zy::mal::kFlagExports;
using zy::mal::kFlagMailbox;

// Null-safe and case-insensitive, so "inbox" passes as well as "INBOX". Once a method has passed
// this test, folder cannot be null, which is why the later log lines use it without the "<NULL>"
// fallback.
bool IsInbox(const WCHAR* folder) { return folder != nullptr && zy::EqualNoCase(folder, u"INBOX"); }

// Columns a message read hands to ConvertShortColumnsToBool before the caller sees them. The list
// is wider than kFlagProcs: ReadReceiptRequested and Secure can be read here, but
// SetMessageAttributes refuses them.
constexpr std::initializer_list<const char16_t*> kMessageFlags = {u"Recent", u"Seen", u"Deleted", u"Answered",
                                                                  u"ReadReceiptRequested", u"Secure"};

// A settable flag: its procedure and the parameter that carries the value.
struct FlagProc {
  // Matched against the caller's attribute name without regard to case.
  const char16_t* attribute;
  const char16_t* procedure;
  const char16_t* parameter;
  // A format string with exactly one %d, filled with the 0 or 1 being stored, or with 0 when the
  // value could not be converted.
  const char16_t* failure;
};
// Adding a row is enough to make another 0/1 flag settable, provided its procedure takes the same
// audit name, message id and folder id parameters. If the flag is also read back as a boolean, its
// name belongs in kMessageFlags too.
constexpr FlagProc kFlagProcs[] = {
    {u"Recent", u"zyp_MessageSetRecentStatus", u"@recent", u"zyp_MessageSetRecentStatus(%d) failed."},
    {u"Deleted", u"zyp_MessageSetDeletedStatus", u"@deleted", u"zyp_MessageSetDeletedStatus(%d) failed."},
    {u"Answered", u"zyp_MessageSetAnsweredStatus", u"@answered", u"zyp_MessageSetAnsweredStatus(%d) failed."},
    {u"Seen", u"zyp_MessageSetReadStatus", u"@seen", u"zyp_MessageSetReadStatus(%d) failed."},
};

}  // namespace

// One attribute call of the mailbox or its store: the login check, the handler, the lines.
struct CZyMalAttributeCall {
  const char16_t* method;       // trace scope
  const char16_t* beforeLogin;  // checkLogin's message
  const char16_t* label;        // dump heading
  // Selects the direction: a set is dumped before the login check and returns the handler's own
  // error, a get is dumped after success and returns E_INVALIDARG when the handler fails.
  bool set;
};

// Runs one store or mailbox attribute call from start to finish. The handler gets a database
// object that lives on this frame, so it must not keep the reference after it returns. A failed
// login check is returned unchanged for both directions; only a handler failure is translated.
HRESULT CZyMalMailboxHelper::AttributesThrough(const CZyMalAttributeCall& call, LONG count, const WCHAR* const* names,
                                               VARIANT& values, const std::function<HRESULT(CZyMalDb&)>& handler) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, call.method);
    const std::u16string label = std::u16string(call.label) + u"()";
    // Incoming values are dumped before the login check, so a refused call still leaves its input
    // in the log. A null names array is dumped with a count of 0 so that it is not walked.
    if (call.set) zy::mal::DumpAttributes(kFlagArgs, names != nullptr ? count : 0, names, &values, label.c_str());
    HRESULT hr = checkLogin(call.beforeLogin);
    if (FAILED(hr)) return hr;
    CZyMalDb db = Db();
    hr = handler(db);
    if (FAILED(hr)) {
      // The real cause is logged; a read gives the code callers have always been given.
      ZYMAL_ERROR(kFlagMailbox, hr, u"%s failed", call.label);
      return call.set ? hr : E_INVALIDARG;
    }
    // A read has nothing to show until the handler has filled values, hence the dump at this point
    // and only on success.
    if (!call.set) zy::mal::DumpAttributes(kFlagArgs, count, names, &values, label.c_str());
    return hr;
  });
}

// Supplies the texts and a handler bound to m_store. The call descriptor is static because it
// never changes between calls; the lambda captures by reference, which is fine as it runs before
// this method returns.
HRESULT CZyMalMailboxHelper::GetMailDatabaseAttributes(LONG count, const WCHAR* const* names, VARIANT& values) {
  static constexpr CZyMalAttributeCall call{u"CZyMalMailboxHelper::GetMailDatabaseAttributes", u"GetMailDatabaseAttribute called before Login",
                                      u"CZyMalMailboxHelper::GetMailDatabaseAttribute", false};
  return AttributesThrough(call, count, names, values,
                           [&](CZyMalDb& db) { return zy::mal::MailDatabaseAttributes().Get(db, m_store, count, names, values); });
}

// The store handler's Set takes the store first and the database second, the reverse of its Get.
HRESULT CZyMalMailboxHelper::SetMailDatabaseAttributes(LONG count, const WCHAR* const* names, VARIANT& values) {
  static constexpr CZyMalAttributeCall call{u"CZyMalMailboxHelper::SetMailDatabaseAttributes", u"SetMailDatabaseAttribute called before Login",
                                      u"CZyMalMailboxHelper::SetMailDatabaseAttribute", true};
  return AttributesThrough(call, count, names, values,
                           [&](CZyMalDb& db) { return zy::mal::MailDatabaseAttributes().Set(m_store, db, count, names, values); });
}

// Works like the store version but is keyed by m_mailboxId and uses the mailbox handler.
HRESULT CZyMalMailboxHelper::GetMailboxAttributes(LONG count, const WCHAR* const* names, VARIANT& values) {
  static constexpr CZyMalAttributeCall call{u"CZyMalMailboxHelper::GetMailboxAttributes", u"GetMailboxAttribute called before Login",
                                      u"CZyMalMailboxHelper::GetMailboxAttribute", false};
  return AttributesThrough(call, count, names, values,
                           [&](CZyMalDb& db) { return zy::mal::MailboxAttributes().Get(db, m_mailboxId, count, names, values); });
}

HRESULT CZyMalMailboxHelper::SetMailboxAttributes(LONG count, const WCHAR* const* names, VARIANT& values) {
  static constexpr CZyMalAttributeCall call{u"CZyMalMailboxHelper::SetMailboxAttributes", u"SetMailboxAttributes called before Login",
                                      u"CZyMalMailboxHelper::SetMailboxAttribute", true};
  return AttributesThrough(call, count, names, values,
                           [&](CZyMalDb& db) { return zy::mal::MailboxAttributes().Set(db, m_mailboxId, count, names, values); });
}

// Checks the arguments, resolves the folder, builds a SELECT for the requested names and fetches
// one row. The result is collected in a local variant, so values is untouched on every failure
// path.
HRESULT CZyMalMailboxHelper::GetMessageAttributes(const WCHAR* folder, const VARIANT& messageId, LONG count,
                                                  const WCHAR* const* names, VARIANT& values) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalMailboxHelper::GetMessageAttributes");
    HRESULT hr = checkLogin(u"GetMessageAttributes called before Login");
    if (FAILED(hr)) return hr;
    const std::u16string idText = zy::mal::VariantText(messageId);
    // A byte-array id must be exactly 16 bytes, the size of a GUID, so a 15-byte array is refused.
    // Ids of other variant types are not judged by this test. The flag also keeps a malformed
    // array's text out of the error line.
    const bool badBytes = messageId.vt == (VT_ARRAY | VT_UI1) && zy::mal::ByteCount(messageId) != 16;
    if (!IsInbox(folder) || !zy::mal::IsSet(messageId) || badBytes || count <= 0 || names == nullptr) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetMessageAttributes(%s,%s,%d,) passed invalid parameters",
                  folder != nullptr ? folder : u"<NULL>", badBytes ? u"<?}" : idText.c_str(), static_cast<int>(count));
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    if (FAILED(hr = getFolderObjectId(folder, folderId, true))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
      return hr;
    }
    std::u16string sql;
    CQeVariant params;
    // An embedded message is found by its container's id and its position within it, so its WHERE
    // clause does not use the folder id. An ordinary message must match both its own id and the
    // folder.
    if (CZyMalEmbeddedMessageId::IsEmbeddedId(messageId)) {
      std::u16string position;
      CQeVariant container;
      if (FAILED(hr = CZyMalEmbeddedMessageId::Extract(messageId, position, container))) return hr;
      hr = CZyMalQueries::MakeAttributeQuery(count, names, u"vw_EmbeddedMessage", u"MessageObjectId = (?) AND Position = (?)", sql);
      CQeVariant pos(position.c_str());
      // Parameters bind to the (?) marks by order, so this list must follow the WHERE text:
      // container first, then position.
      params = zy::mal::Params({&container, &pos});
    } else {
      hr = CZyMalQueries::MakeAttributeQuery(count, names, u"vw_Message", u"MessageObjectId = (?) AND FolderObjectId = (?)", sql);
      params = zy::mal::Params({&messageId, &folderId});
    }
    // Shared check for both branches, since each leaves the result of MakeAttributeQuery in hr.
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr,
                  u"MakeAttributeQuery(vw_Message,MessageObjectId = (?) AND FolderObjectId = (SELECT FolderObjectId From vw_Folder WHERE Name = (?) and MailboxObjectId = (?))) failed.");
      return hr;
    }
    CQeVariant row;
    if (FAILED(hr = Db().DoAdHocManyOne(sql.c_str(), params, count, names, &row))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"DoAdHocManyOne(%s) failed.", sql.c_str());
      return hr;
    }
    // Done before the dump and the hand-over, so the log shows the same converted values the
    // caller receives.
    CZyMalDb::ConvertShortColumnsToBool(count, names, row, kMessageFlags);
    // The guard avoids building the label string when argument logging is off.
    if (zy::mal::IsEnabled(kFlagArgs)) {
      const std::u16string label = u"CZyMalMailboxHelper::GetMessageAttribute(" + std::u16string(MailboxText()) + u":" +
                                   m_description + u":" + folder + u":" + idText + u")";
      zy::mal::DumpAttributes(kFlagArgs, count, names, &row, label.c_str());
    }
    zy::mal::Replace(values, row);
    return S_OK;
  });
}

// Applies the attributes one at a time, each with its own stored procedure call. The checks run in
// a fixed order: login, embedded id, arguments, folder, id format. The order decides which error
// code a call with several faults gets.
HRESULT CZyMalMailboxHelper::SetMessageAttributes(const WCHAR* folder, const VARIANT& messageId, LONG count,
                                                  const WCHAR* const* names, VARIANT& values) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalMailboxHelper::SetMessageAttributes");
    const std::u16string idText = zy::mal::VariantText(messageId);
    zy::mal::DumpAttributes(kFlagArgs, names != nullptr && count > 0 ? count : 0, names, &values,
                          u"CZyMalMailboxHelper::SetMessageAttributes()");
    HRESULT hr = checkLogin(u"SetMessageAttributes called before Login");
    if (FAILED(hr)) return hr;
    // Embedded messages cannot be changed here. As this comes before the argument check, such an
    // id gives E_ACCESSDENIED even when the folder or count is also invalid.
    if (CZyMalEmbeddedMessageId::IsEmbeddedId(messageId)) {
      ZYMAL_ERROR(kFlagMailbox, E_ACCESSDENIED, u"CZyMalMailboxHelper::SetMessageAttributes(%s,%s,%d,) passed embedded message id",
                  folder != nullptr ? folder : u"<NULL>", idText.c_str(), static_cast<int>(count));
      return E_ACCESSDENIED;
    }
    // The loop reads values at every index below count, so the array must hold at least that many:
    // three names with two values are refused, three names with four values are accepted and the
    // fourth is ignored.
    if (!IsInbox(folder) || !zy::mal::IsSet(messageId) || count <= 0 || names == nullptr || !zy::mal::IsVariantArray(values) ||
        zy::mal::Count(values) < count) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxHelper::SetMessageAttributes(%s,%s,%d,) passed invalid parameters",
                  folder != nullptr ? folder : u"<NULL>", idText.c_str(), static_cast<int>(count));
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    if (FAILED(hr = getFolderObjectId(folder, folderId, false))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
      return hr;
    }
    // The procedures take the id as 16 raw bytes, so a GUID string is converted and a byte array
    // is accepted only at that length. The loop below then has a single form to deal with.
    CQeVariant id;
    if (zy::mal::IsString(messageId)) {
      if (FAILED(CZyMalDb::StrGuidToVarGuid(messageId.bstrVal, kFlagMailbox, &id))) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Invalid message id %s passed to SetMessageAttributes(%s)", idText.c_str(), folder);
        return E_INVALIDARG;
      }
    } else if (zy::mal::ByteCount(messageId) == 16) {
      id = messageId;
    } else {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Invalid message id %s passed to SetMessageAttributes(%s)", u"<?}", folder);
      return E_INVALIDARG;
    }
    const std::u16string folderText = zy::mal::VariantText(folderId);
    // Attributes are applied in the caller's order and the first failure ends the call. The names
    // are checked inside the loop too, so if the third is unsupported, the procedures for the
    // first two have already run.
    for (LONG i = 0; i < count; ++i) {
      const WCHAR* name = names[i] != nullptr ? names[i] : u"";
      const VARIANT& value = zy::mal::At(values, i);
      // Built afresh for each attribute, because the last parameter differs by attribute and must
      // not carry over to the next call.
      CZyMalSpParams p;
      p.Text(u"@auditname", zy::mal::AuditName().c_str());
      p.In(u"@MessageObjectId", VT_ARRAY | VT_UI1, id, 16);
      p.In(u"@folderobjectid", VT_ARRAY | VT_UI1, folderId, 16);
      // Stays null for Saved and Subject; from here on, null means that zyp_MessageModify is used.
      const FlagProc* flag = nullptr;
      for (const FlagProc& f : kFlagProcs)
        if (zy::EqualNoCase(name, f.attribute)) flag = &f;
      const bool saved = zy::EqualNoCase(name, u"Saved");
      const bool subject = zy::EqualNoCase(name, u"Subject");
      if (flag == nullptr && !saved && !subject) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"SetMessageAttributes(%s) not supported.", name);
        return E_INVALIDARG;
      }
      SHORT bit = 0;
      if (flag != nullptr) {
        CQeVariant number;
        if (FAILED(hr = VariantChangeType(&number, &value, 0, VT_I4))) {
          ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, flag->failure, 0);
          return E_INVALIDARG;
        }
        // Any nonzero low 16 bits count as true. A VARIANT_TRUE converts to -1, whose low word is
        // 0xFFFF, giving 1; a value of 65536 has a low word of 0 and gives 0.
        bit = (number.lVal & 0xFFFF) != 0 ? 1 : 0;
        p.Short(flag->parameter, bit);
      } else if (saved) {
        // Saved ignores the supplied value: naming it is enough to send 1.
        bit = 1;
        p.Short(u"@ForceUpdateModificationTime", 1);
      } else {
        // A subject that is not a string is passed as null and not converted to text.
        p.Text(u"@subject", zy::mal::IsString(value) ? value.bstrVal : nullptr);
      }
      const WCHAR* procedure = flag != nullptr ? flag->procedure : u"zyp_MessageModify";
      if (FAILED(hr = Db().DoStoredProc(procedure, p.count(), p.data()))) {
        ZYMAL_ERROR(kFlagMailbox, hr, flag != nullptr ? flag->failure : u"zyp_MessageModify(%d) failed.", static_cast<int>(bit));
        return hr;
      }
      // Logged only once the procedure has succeeded, so the line records a change that was made
      // and not merely asked for.
      if (flag != nullptr && zy::EqualNoCase(flag->attribute, u"Deleted"))
        zy::mal::WriteLine(kFlagDelete, u"Set delete flag for message %s in folder %s to %s", idText.c_str(), folderText.c_str(),
                         bit != 0 ? u"TRUE" : u"FALSE");
      if (flag != nullptr && zy::EqualNoCase(flag->attribute, u"Seen"))
        zy::mal::WriteLine(zy::mal::kFlagFlags, u"Set read flag for message %s in folder %s to %s", idText.c_str(),
                         folderText.c_str(), bit != 0 ? u"TRUE" : u"FALSE");
    }
    return S_OK;
  });
}

// Packs the usable ids into one byte block and deletes them with a single procedure call. An
// unusable id is logged and skipped without failing the call, so S_OK does not mean that every id
// passed in was sent.
HRESULT CZyMalMailboxHelper::DeleteMessages(const WCHAR* folder, const VARIANT& messageIds) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::DeleteMessages", u"(%s)",
                          folder != nullptr ? folder : u"<NULL>");
    HRESULT hr = checkLogin(u"DeleteMessages called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder) || !zy::mal::IsVariantArray(messageIds)) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::DeleteMessages(%s) passed invalid parameters",
                  folder != nullptr ? folder : u"<NULL>");
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    if (FAILED(hr = getFolderObjectId(folder, folderId, false))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
      return hr;
    }
    const std::u16string folderText = zy::mal::VariantText(folderId);
    const LONG total = zy::mal::Count(messageIds);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(total) * 16);
    for (LONG i = 0; i < total; ++i) {
      const VARIANT& one = zy::mal::At(messageIds, i);
      const std::u16string text = zy::mal::IsString(one) ? std::u16string(one.bstrVal) : zy::mal::VariantText(one);
      zy::mal::WriteLine(kFlagDelete, u"Deleting message %s from folder %s", text.c_str(), folderText.c_str());
      zy::mal::WriteLine(kFlagDelete, u"CZyMalMailboxHelper::DeleteMessages(%d of %d: fldid=%s:msgid=%s)", static_cast<int>(i + 1),
                       static_cast<int>(total), folderText.c_str(), text.c_str());
      CQeVariant id;
      if (zy::mal::IsString(one)) {
        // A failed conversion resets the id to empty, so that bad strings and byte arrays of the
        // wrong length both end at the one length test below.
        if (FAILED(CZyMalDb::StrGuidToVarGuid(one.bstrVal, kFlagMailbox, &id))) id = CQeVariant();
      } else if (zy::mal::ByteCount(one) == 16) {
        id = one;
      }
      if (zy::mal::ByteCount(id) != 16) {
        ZYMAL_ERROR(kFlagMailbox, W_ZYMAL_ID_SKIPPED, u"The %dth message id passed to DeleteMessages is invalid.  It was skipped",
                    static_cast<int>(i + 1));
        continue;
      }
      // Copied while id is still alive, since it is local to this pass of the loop. Ids are
      // appended back to back with no separator, so the 16-byte size checked above is what keeps
      // the block aligned.
      const auto* b = static_cast<const uint8_t*>(id.parray->pvData);
      bytes.insert(bytes.end(), b, b + 16);
    }
    // Only the ids that converted are sent, and counted; with none the procedure is not run.
    const LONG good = static_cast<LONG>(bytes.size() / 16);
    // Also reached when the caller's array is empty. The call still reports success, with a
    // warning code going only to the log.
    if (good == 0) {
      ZYMAL_ERROR(kFlagMailbox, W_ZYMAL_NOT_ALL_MSGS_DELETED, u"CZyMalMailboxHelper::DeleteMessages(%s) passed no valid message id",
                  folder);
      return S_OK;
    }
    CQeVariant messages;
    zy::mal::MakeBytes(bytes.data(), static_cast<ULONG>(bytes.size()), messages);
    CZyMalSpParams p;
    p.Text(u"@auditname", zy::mal::AuditName().c_str());
    p.In(u"@folderobjectid", VT_ARRAY | VT_UI1, folderId, 16);
    // Block length and count must agree. With three ids of which one is malformed, bytes holds 32
    // bytes, good is 2, and the procedure gets 32 bytes and a count of 2.
    p.In(u"@messages", VT_ARRAY | VT_UI1, messages, good * 16);
    p.Long(u"@nummessages", good);
    p.Out(u"@failedlist", VT_BSTR, 4000);
    if (FAILED(hr = Db().DoStoredProc(u"zyp_MessagesDelete", p.count(), p.data()))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"zyp_MessageDelete(%s) failed.", folder);
      // Lists every id the caller passed, including those skipped earlier, so this total can be
      // larger than the number sent.
      for (LONG i = 0; i < total; ++i)
        ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMailboxHelper::zyp_MessageDelete(%d of %d: %s)", static_cast<int>(i + 1),
                    static_cast<int>(total), zy::mal::VariantText(zy::mal::At(messageIds, i)).c_str());
      return hr;
    }
    return S_OK;
  });
}

// Acts on the folder as a whole: zyp_FolderPurge receives the folder id and the audit name but no
// message ids.
HRESULT CZyMalMailboxHelper::ExpungeMessages(const WCHAR* folder) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::ExpungeMessages", u"(%s)",
                          folder != nullptr ? folder : u"<NULL>");
    HRESULT hr = checkLogin(u"ExpungeMessages called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder)) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::ExpungeMessages(%s) passed invalid parameters",
                  folder != nullptr ? folder : u"<NULL>");
      return E_INVALIDARG;
    }
    CQeVariant folderId;
    if (FAILED(hr = getFolderObjectId(folder, folderId, false))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"getFolderObjectId(%s:%s) failed", MailboxText(), folder);
      return hr;
    }
    CZyMalSpParams p;
    p.Text(u"@auditname", zy::mal::AuditName().c_str());
    p.In(u"@folderobjectid", VT_ARRAY | VT_UI1, folderId, 16);
    if (FAILED(hr = Db().DoStoredProc(u"zyp_FolderPurge", p.count(), p.data()))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"zyp_FolderPurge failed.");
      return hr;
    }
    // Written after the purge succeeded; a failed purge leaves only the error line.
    zy::mal::WriteLine(kFlagDelete, u"CZyMalMailboxHelper::ExpungeMessage(fldid=%s)", zy::mal::VariantText(folderId).c_str());
    return S_OK;
  });
}
