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

  HRESULT Login(const WCHAR* credentials, const VARIANT& mailboxId, const WCHAR* server, const WCHAR* store);
  HRESULT Logout();

  // Listing (INBOX only).
  HRESULT GetMessageInfo(const WCHAR* folder, LONG kind, VARIANT& criteria, LONG sort, const VARIANT& startId,
                         LONG maxRows, LONG columnCount, const WCHAR* const* columns, VARIANT& rows);
  HRESULT GetMessageCountInfo(const WCHAR* folder, LONG count, const LONG* kinds, VARIANT& criteria, LONG* counts);

  // Mailbox and store attributes.
  HRESULT GetMailDatabaseAttributes(LONG count, const WCHAR* const* names, VARIANT& values);
  HRESULT SetMailDatabaseAttributes(LONG count, const WCHAR* const* names, VARIANT& values);
  HRESULT GetMailboxAttributes(LONG count, const WCHAR* const* names, VARIANT& values);
  HRESULT SetMailboxAttributes(LONG count, const WCHAR* const* names, VARIANT& values);

  // Messages.
  HRESULT GetMessageAttributes(const WCHAR* folder, const VARIANT& messageId, LONG count, const WCHAR* const* names,
                               VARIANT& values);
  HRESULT SetMessageAttributes(const WCHAR* folder, const VARIANT& messageId, LONG count, const WCHAR* const* names,
                               VARIANT& values);
  HRESULT DeleteMessages(const WCHAR* folder, const VARIANT& messageIds);
  HRESULT ExpungeMessages(const WCHAR* folder);

  // The stored message rebuilt as MIME text into `stream` (from its start when `rewind`), its parts
  // fetched with `credentials`; and the body-part rows it is made of.
  HRESULT LoadMessage(const WCHAR* folder, const VARIANT& messageId, const WCHAR* credentials,
                      CZyMalStreamHelper& stream, bool rewind);
  HRESULT GetAttachmentsInfo(const WCHAR* folder, const VARIANT& messageId, LONG count, const WCHAR* const* names,
                             VARIANT& rows);
  // The recipients of a message (its first part's To, Cc and Bcc fields) or of a report.
  HRESULT GetRecipientsInfo(const WCHAR* folder, const VARIANT& messageId, unsigned char report, LONG count,
                            const WCHAR* const* names, VARIANT& rows);

  // Single attachments of a stored message, and drafts made from one (INBOX only).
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
