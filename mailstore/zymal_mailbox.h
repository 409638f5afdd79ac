// CZyMalMailboxHelper: the exported way into one mailbox of the message store. Login binds the helper
// to a mailbox (checked to exist and be mounted) and keeps the account, server and store; every later
// call opens its own connection, checks the login and the mailbox's mount state, and closes it.
//
// States: logged out (new, after Logout, after a failed Login) and logged in. A Login that names the
// held account (without case), the exact password, the same mailbox, server and store keeps the login;
// any other logs out first. A failed Login leaves the helper logged out.
//
// Promises:
//   - No password reaches a log line, trace, dump or event: credential texts appear masked, passwords
//     as "<***>". The password and the credential text are wiped when the login ends.
//   - Ids given as byte arrays must hold exactly 16 bytes (else E_INVALIDARG); ids given as text must
//     be GUID texts.
//   - Nothing leaves an operation but its HRESULT: a thrown code is returned as it is, anything else
//     as E_FAIL, after a caught-exception report.
//   - One helper is used by one thread at a time; separate helpers share only the process's logger and
//     query table.
//
// What the calls take and give (VARIANT shapes: zymal_variant.h's tests and builders):
//   - A mailbox or message id is a GUID text (a BSTR, with or without braces) or its 16 bytes
//     (VT_ARRAY|VT_UI1, in memory order). A message id may also be an embedded message's id, the text
//     "EMB:<position>:<id of the message that holds it>", which the attribute and recipient rows give.
//   - The folder is always "INBOX" (any case); any other name fails with E_INVALIDARG.
//   - Names (columns, attributes) are letters and digits only; they are column names of the store's
//     views (vw_Message for messages, vw_BodyPart for body parts) unless a call lists its own.
//   - Rows are a one-dimensional VT_ARRAY|VT_VARIANT with one element per row, each element itself
//     such an array holding one value per name asked for, in the order of the names. The columns
//     Recent, Seen, Deleted, Answered and Secure come as VT_BOOL (in a message's attributes also
//     ReadReceiptRequested).
//   - Values (attributes of one mailbox, store or message) are one such array: one value per name.
//   - The credential texts are "acct:<account>;pw:<password>": the account and password the store's
//     databases and the content server accept (on this server the database login that the credential
//     store keeps, GetDbCredentials). The other Login arguments come from the directory's mailbox map
//     of the user (vw_UserMailboxMap: MailboxId, MailServer, MailDatabase).
#pragma once

#include <functional>
#include <string>

#include "common/qevariant.h"
#include "mailstore/zymal_api.h"
#include "mailstore/zymal_codes.h"
#include "platform/base/oleauto.h"

class CZyMalDb;
class CZyMalDeliveryHelper;
class CZyMalStreamHelper;
struct CZyMalAttributeCall;

class ZY_MAL_API CZyMalMailboxHelper {
 public:
  static constexpr int kCredentialChars = 512;
  static constexpr int kNameChars = 256;

  CZyMalMailboxHelper();
  CZyMalMailboxHelper(const CZyMalMailboxHelper& other);
  CZyMalMailboxHelper& operator=(const CZyMalMailboxHelper& other);
  virtual ~CZyMalMailboxHelper();

  // Binds the helper to the mailbox `mailboxId` (a GUID text or its 16 bytes) of the store database
  // `store` on the database server `server`, with the credential text `credentials`. Fails with
  // E_ZYMAL_INVALID_CREDENTIALS (no "acct" or "pw"), E_ZYMAL_MBX_NOT_FOUND, E_ZYMAL_MBX_UNMOUNTED,
  // E_ZYMAL_DB_CONNECT_FAILED (a login the database refuses) or E_INVALIDARG (a missing argument).
  HRESULT Login(const WCHAR* credentials, const VARIANT& mailboxId, const WCHAR* server, const WCHAR* store);
  // S_OK; W_ZYMAL_NOT_LOGGED_IN (a success code) when no login holds.
  HRESULT Logout();

  // Listing (INBOX only). Each call below fails with E_ZYMAL_NOT_LOGGED_IN before Login.
  //
  // The messages of one query kind (ZYMAL_QUERY_*; | ZYMAL_QUERY_FLAGS_DELETED for the deleted ones),
  // sorted by arrival (ZYMAL_SORT_ARRIVAL_ASC or _DESC), at most `maxRows` of them, after the message
  // `startId` when that is a 16-byte id (else from the first): rows of the `columnCount` vw_Message
  // columns `columns` (MessageObjectId, Subject, Sender, ArrivalTime, Seen, Priority, Type, ...).
  // `criteria` is empty for the kinds without criteria; for ZYMAL_QUERY_CALLER_ANI, _SENDER, _SEARCH
  // and _SENDER_CALLER_ANI an array of their 1, 1, 5 or 2 values: "*" matches any value, a text ending
  // in "*" a prefix, anything else that value.
  HRESULT GetMessageInfo(const WCHAR* folder, LONG kind, VARIANT& criteria, LONG sort, const VARIANT& startId,
                         LONG maxRows, LONG columnCount, const WCHAR* const* columns, VARIANT& rows);
  // One count per kind of `kinds` into `counts` (`count` of each); `criteria` is an array holding, at
  // the index of each kind with criteria, the array of its values. A count that failed holds its
  // failure code (negative) and the call still succeeds; so does a count of ZYMAL_QUERY_NEW_NORMAL_VOICE
  // or _NEW_URGENT_VOICE (answered from the folder's counters) whose counter cannot be read or holds no
  // number: never 0 in its place.
  HRESULT GetMessageCountInfo(const WCHAR* folder, LONG count, const LONG* kinds, VARIANT& criteria, LONG* counts);

  // Mailbox and store attributes: `count` names and an array of as many values, in their order.
  // Store: MailAttachDir (text), MailAttachEnabled, Mounted, OverDiskThreshold (VT_BOOL),
  // ReceiveLimit, SendLimit, WarningLimit (VT_I4), SchemaVersion (text); SchemaVersion and
  // OverDiskThreshold are read only. Mailbox: Mounted, Notify (VT_BOOL), NotificationType (VT_I2),
  // Receive, Send, Warning, ByteSize (VT_I4, ByteSize read only). Names are compared with case.
  HRESULT GetMailDatabaseAttributes(LONG count, const WCHAR* const* names, VARIANT& values);
  HRESULT SetMailDatabaseAttributes(LONG count, const WCHAR* const* names, VARIANT& values);
  HRESULT GetMailboxAttributes(LONG count, const WCHAR* const* names, VARIANT& values);
  HRESULT SetMailboxAttributes(LONG count, const WCHAR* const* names, VARIANT& values);

  // Messages. The attributes of one message: values of `count` vw_Message columns (of
  // vw_EmbeddedMessage for an embedded message's id). Settable: Recent, Deleted, Answered, Seen (a
  // number, nonzero sets), Subject (text) and Saved (any value: marks the message changed); an
  // embedded message's id is refused with E_ACCESSDENIED.
  HRESULT GetMessageAttributes(const WCHAR* folder, const VARIANT& messageId, LONG count, const WCHAR* const* names,
                               VARIANT& values);
  HRESULT SetMessageAttributes(const WCHAR* folder, const VARIANT& messageId, LONG count, const WCHAR* const* names,
                               VARIANT& values);
  // Marks the messages of `messageIds` (an array of GUID texts) deleted; Expunge removes every message
  // of the folder marked deleted.
  HRESULT DeleteMessages(const WCHAR* folder, const VARIANT& messageIds);
  HRESULT ExpungeMessages(const WCHAR* folder);

  // The stored message rebuilt as MIME text into `stream` (from its start when `rewind`), its parts
  // fetched from the content server with `credentials`; and the body-part rows it is made of: rows of
  // `count` vw_BodyPart columns (Position, Type, HEADER, ...), or of the derived AttType (the part's
  // kind: 10 audio, 20 text, 30 image, 40 video, 50 a message, 60 multipart, 70 a report, 80 a
  // delivery status, 0 any other), URI (the part's content address), Encoding (0, 1 or 2) and
  // MessageObjectId (for a part that holds a message, that message's embedded id).
  HRESULT LoadMessage(const WCHAR* folder, const VARIANT& messageId, const WCHAR* credentials,
                      CZyMalStreamHelper& stream, bool rewind);
  HRESULT GetAttachmentsInfo(const WCHAR* folder, const VARIANT& messageId, LONG count, const WCHAR* const* names,
                             VARIANT& rows);
  // The recipients of a message (its first part's To, Cc and Bcc fields; for an embedded message's id
  // those of its header row, the row at its position), or with `report` nonzero those of a delivery
  // report, a delivery receipt or a read receipt (any other message gives none): one row per
  // recipient of the names Email, Display and RecipType (0 To, 1 Cc, 2 Bcc), or for a report Email,
  // Display, Action and Status. An empty value, or a name not in the list, is VT_EMPTY; without
  // recipients `rows` stays as it was given. For an embedded message's id the report question is
  // answered by the type of the message that holds it: an embedded id has no message row of its own.
  HRESULT GetRecipientsInfo(const WCHAR* folder, const VARIANT& messageId, unsigned char report, LONG count,
                            const WCHAR* const* names, VARIANT& rows);

  // Single attachments of a stored message, and drafts made from one (INBOX only). `position` is a
  // body part's Position ("1", "2.1"). LoadAttachment writes that part as MIME text from the start of
  // `stream`. SerializeAttachment writes the part's headers, its data and its boundaries into the three
  // streams; `rows` is filled with the message's body-part rows when it holds none, and may be passed
  // again for the next part of the same message. GetReplyMessage and GetForwardMessage make a draft
  // of a reply (to the sender, or to every recipient too with `replyAll`) or of a forward (the message
  // attached); a message the mailbox's INBOX does not hold is E_ZYMAL_AMBIG for a reply and
  // E_ZYMAL_NOT_FOUND for a forward (no draft is made of no message). GetResubmitMessage, from a
  // non-delivery report, a draft of the message it returned (its recipients too with
  // `addRecipients`); any other message leaves the draft as it was. A recipient of the original that
  // the draft refuses (no address a server can be named), its sender included, is left out of a reply
  // or a resubmission with a line; the others are added, and a reply left with nobody is
  // E_INVALIDARG. A returned message's sender the draft refuses is left out of its resubmission the
  // same way (the draft then has no sender: its caller names one). Any other failure of the draft's
  // check fails the call. The stored sender (one mailbox) is read as the messaging library reads it
  // (zy::mal::ReadMailboxText), so both reply to the same address; each address goes into a reply or
  // a resubmission once, under its first kind.
  HRESULT LoadAttachment(const WCHAR* folder, const VARIANT& messageId, const WCHAR* position, const WCHAR* credentials,
                         CZyMalStreamHelper& stream);
  HRESULT SerializeAttachment(const WCHAR* folder, const VARIANT& messageId, const WCHAR* position, VARIANT& rows,
                              CZyMalStreamHelper& headers, CZyMalStreamHelper& data, CZyMalStreamHelper& separators);
  HRESULT GetReplyMessage(const WCHAR* folder, const VARIANT& messageId, unsigned char replyAll,
                          CZyMalDeliveryHelper& draft);
  HRESULT GetForwardMessage(const WCHAR* folder, const VARIANT& messageId, CZyMalDeliveryHelper& draft);
  HRESULT GetResubmitMessage(const WCHAR* folder, const VARIANT& messageId, unsigned char addRecipients,
                             CZyMalDeliveryHelper& draft);

 protected:
  HRESULT getResubmitMessage(const WCHAR* folder, const VARIANT& messageId, const WCHAR* start, const WCHAR* credentials,
                             unsigned char addRecipients, CZyMalDeliveryHelper& draft);
  HRESULT getEmailAddress(VARIANT& out);
  // For a reply or forward: the folder's id (as text), and the mailbox's own address set as the draft's
  // sender.
  HRESULT setDraftSender(const WCHAR* folder, VARIANT& folderId, std::u16string& ownAddress, CZyMalDeliveryHelper& draft);
  // The rebuild of the rows of `rowsId` that `take` keeps (it may rewrite a row's position).
  HRESULT rebuildRows(const WCHAR* folder, const VARIANT& rowsId, const WCHAR* credentials, CZyMalStreamHelper& stream,
                      bool rewind, const std::function<bool(std::u16string& position, bool has)>& take);
  HRESULT checkLogin(const WCHAR* message);
  HRESULT loginMailbox(const VARIANT& id, const WCHAR* account, const WCHAR* password, const WCHAR* server,
                       const WCHAR* store);
  HRESULT getFolderObjectId(const WCHAR* folder, VARIANT& out, bool asText);
  HRESULT getMessageType(const WCHAR* folder, const VARIANT& messageId, short& type);
  // The held login's database access for this call.
  CZyMalDb Db() const;
  // Text of the held mailbox id, for lines.
  const WCHAR* MailboxText();
  void Clear();
  void CopyFrom(const CZyMalMailboxHelper& other);
  HRESULT AttributesThrough(const CZyMalAttributeCall& call, LONG count, const WCHAR* const* names, VARIANT& values,
                            const std::function<HRESULT(CZyMalDb&)>& handler);

  WCHAR m_credentials[kCredentialChars + 1];
  WCHAR m_account[kNameChars + 1];
  WCHAR m_password[kNameChars + 1];
  WCHAR m_server[kNameChars + 1];
  WCHAR m_store[kNameChars + 1];
  WCHAR m_description[kNameChars + 1];
  LONG m_loggedIn;
  CQeVariant m_mailboxId;
  CQeVariant m_inboxId;

 private:
  WCHAR m_mailboxText[40];
};
