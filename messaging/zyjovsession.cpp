/*
 * Opens the mailboxes of one subscriber and hands out pointers to them. Init stores the
 * subscriber, reads the mailbox rows from the database, gives the connection back, builds a
 * mailbox for each usable row and moves a primary one to the front. A mailbox that cannot be set
 * up is left out and the remaining rows are still tried. The session keeps the mailboxes in
 * counted holders while the getters return borrowed raw pointers; before Init they find an empty
 * list.
 */
#include "messaging/zyjovsession.h"

#include <algorithm>

#include "common/zydbhelper.h"
#include "messaging/zyjovconfig.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"
#include "platform/base/secret.h"
#include "security/wyencrypt/wyencrypt.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u".\\ZyJovSession";
// Init reads these columns by name, so a column renamed or dropped here has to change there too.
// The single placeholder takes the subscriber's object id.
constexpr const char16_t* kQuery =
    u"select MailboxId, MailboxStoreType, MailServer, ServiceAlias, ServicePassword, MailboxPassword, "
    u"RequiredSecurity, IsPrimary, MailStoreMounted, MailDatabase from vw_UserMailboxMap where UserObjectId=?";

// The column values as the session reads them; NULL reads as empty text, 0 and false.
std::u16string AsText(const CQeVariant& v) {
  // Built from the bare pointer, so the text ends at the first null character.
  if (v.vt == VT_BSTR && v.bstrVal != nullptr) return std::u16string(v.bstrVal);
  return {};
}
// A type that is no number reads as -1, which no row kind has.
LONG AsLong(const CQeVariant& v) {
  // A VT_NULL value takes the default branch too: a store type of that kind gives -1 and ends in
  // the unsupported-type branch of Init.
  switch (v.vt) {
    case VT_I4:
      return v.lVal;
    case VT_I2:
      return v.iVal;
    case VT_UI1:
      return v.bVal;
    case VT_BOOL:
      return v.boolVal != VARIANT_FALSE ? 1 : 0;
    default:
      return -1;
  }
}
// A value of any other type reads as false, so a row whose MailStoreMounted cannot be read is
// skipped as not mounted.
bool AsBool(const CQeVariant& v) {
  switch (v.vt) {
    case VT_BOOL:
      return v.boolVal != VARIANT_FALSE;
    case VT_I4:
      return v.lVal != 0;
    case VT_I2:
      return v.iVal != 0;
    case VT_UI1:
      return v.bVal != 0;
    default:
      return false;
  }
}

// The mailbox's text form for a line.
std::u16string TextOf(CZyJovMailbox* mailbox) {
  std::u16string text;
  if (mailbox != nullptr) mailbox->ToString(text);
  return text;
}
}  // namespace

CZyJovSession::CZyJovSession() : m_uSessionId(0) {}

// A draft still held goes first, then the mailboxes with their holders.
CZyJovSession::~CZyJovSession() { DeleteDraft(); }

void CZyJovSession::ToString(std::u16string& text) {
  text += u"session[id=";
  text += zy::jov::Decimal(m_uSessionId);
  text += u" alias=";
  text += m_subscriber.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS);
  text += u"]";
}

HRESULT CZyJovSession::Init(CZyVrelSubscriber& subscriber, unsigned int sessionId) {
  constexpr const char16_t* kName = u"CZyJovSession::Init";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  // The id and the subscriber are stored before anything can fail, because the error lines below
  // name the session through ToString, which reads both.
  m_uSessionId = sessionId;
  m_subscriber = subscriber;
  const CZyVrelID userId = m_subscriber.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID);

  CZyDbHelper db;
  HRESULT hr = db.Connect(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__,
        [](CZyJovLogEntry& e) { e << u"Unable to connect to database"; });
    // Callers get this one code for every connection failure; the underlying error appears only in
    // the log line.
    return E_JOV_DB_CONNECT_FAILED;
  }
  CQeVariant key;
  userId.AsVariantBstr(key);
  // The id is bound to the query's placeholder, so it has to be added before ExecuteQuery runs.
  hr = db.AddStringParameter(key.bstrVal, nullptr);
  ZyRecordsetPtr rows;
  zy::ado::ComError error(S_OK, u"");
  LONG count = 0;
  if (SUCCEEDED(hr)) hr = db.ExecuteQuery(kQuery, rows, error, &count);
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Database query for mailboxes failed.  Session is " << self << u".  COM error was "
        << (error.Description().empty() ? u"<null>" : error.Description().c_str()) << u".  COM code was ";
      e.AppendUnsigned(static_cast<uint32_t>(error.Error()), 16);
    });
    return hr;
  }

  // The rows are read first and the connection given back: the configuration and a mailbox's set-up
  // read the directory too, and would otherwise open a second connection beside this one.
  struct MailboxRow {
    std::u16string mailboxId, server, serviceAlias, database;
    CQeVariant blob;
    LONG type = 0, security = 0;
    bool primary = false, mounted = false;
  };
  std::vector<MailboxRow> found;
  // The loop stops at the reported count or at the end of the recordset, whichever comes first, so
  // a count that is too high reads no missing row.
  for (LONG row = 0; row < count && rows && !rows->IsEOF(); ++row, rows->MoveNext()) {
    MailboxRow& r = found.emplace_back();
    r.mailboxId = AsText(GetFieldValue(rows, u"MailboxId"));
    r.type = AsLong(GetFieldValue(rows, u"MailboxStoreType"));
    r.server = AsText(GetFieldValue(rows, u"MailServer"));
    r.serviceAlias = AsText(GetFieldValue(rows, u"ServiceAlias"));
    // Kept encrypted here; it is decrypted only for rows that pass the checks in the second loop.
    r.blob = GetFieldValue(rows, u"ServicePassword");
    GetFieldValue(rows, u"MailboxPassword");  // read, and passed to no mailbox
    r.security = AsLong(GetFieldValue(rows, u"RequiredSecurity"));
    r.primary = AsBool(GetFieldValue(rows, u"IsPrimary"));
    r.mounted = AsBool(GetFieldValue(rows, u"MailStoreMounted"));
    r.database = AsText(GetFieldValue(rows, u"MailDatabase"));
  }
  rows.reset();  // a recordset still open keeps its session out of the pool
  db.Disconnect();

  const bool guiClient =
      CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::CLIENT_TYPE) == CZyJovConfig::lpszGUI_CLIENT;
  const bool tts = m_subscriber.GetBoolAttribute(CZyVrelSubscriber::SUB_BOOL_ENABLE_TTS);
  for (const MailboxRow& r : found) {
    const std::u16string& mailboxId = r.mailboxId;
    const LONG type = r.type;
    const std::u16string& server = r.server;
    const std::u16string& serviceAlias = r.serviceAlias;
    const CQeVariant& blob = r.blob;
    const LONG security = r.security;
    const bool primary = r.primary;
    const bool mounted = r.mounted;
    const std::u16string& database = r.database;

    // A type 1 row is used only when it is mounted, the client is not the GUI client and the
    // subscriber has TTS enabled. Type 3 is passed over without a log line, whereas another
    // unknown type, such as 2 or -1, goes on and is logged as unsupported.
    if (!mounted || type == 3 || (type == 1 && (guiClient || !tts))) continue;

    // Stays empty when the row has no usable blob or the decryption fails. Declared inside the
    // loop, so no row sees the password of the one before.
    zy::SecretBuffer<char16_t> password;
    if (blob.vt == (VT_ARRAY | VT_UI1) && blob.parray != nullptr && SafeArrayGetDim(blob.parray) == 1) {
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(blob.parray, 1, &lower);
      SafeArrayGetUBound(blob.parray, 1, &upper);
      // Both bounds are inclusive: 0 and 15 give 16 bytes. The starting values 0 and -1 give 0
      // bytes, so if neither bound can be read the blob is skipped.
      const LONG bytes = upper - lower + 1;
      if (bytes > 0) {
        HRESULT decrypted = S_OK;
        // The credential store copies the whole blob into the buffer before it decrypts it there, so
        // a blob that leaves no room for the terminator is refused before the call.
        if (static_cast<size_t>(bytes) > (kServicePasswordChars - 1) * sizeof(char16_t)) {
          decrypted = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        } else {
          zy::SecretBuffer<char16_t> buffer(kServicePasswordChars);
          DWORD size = static_cast<DWORD>(kServicePasswordChars * sizeof(char16_t));
          void* data = nullptr;
          decrypted = SafeArrayAccessData(blob.parray, &data);
          if (SUCCEEDED(decrypted)) {
            decrypted =
                DecryptDataBlobText(static_cast<const BYTE*>(data), static_cast<DWORD>(bytes), buffer.data(), &size);
            // Pairs with the successful SafeArrayAccessData and runs whether or not the decryption
            // worked; without it the array would stay locked.
            SafeArrayUnaccessData(blob.parray);
          }
          if (SUCCEEDED(decrypted)) {
            // The size is taken as bytes and halved to characters, then capped below the buffer's
            // capacity. The copy also ends at the first null: with 20 bytes and a null at index 8,
            // the limit is at most 10 and the password gets 8 characters.
            const size_t limit = std::min<size_t>(size / sizeof(char16_t), kServicePasswordChars - 1);
            size_t n = 0;
            while (n < limit && buffer.data()[n] != 0) ++n;
            password.assign(buffer.data(), n);
          }
        }
        // A failed decryption is logged but does not drop the row: set-up goes on with an empty
        // password, and its own result decides whether the mailbox is kept.
        if (FAILED(decrypted)) {
          Log(JOV_SESSION_ERROR, decrypted, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
            std::u16string self;
            ToString(self);
            e << u"Unable to decrypt service password for mailbox " << mailboxId
              << u" to be accessed on behalf of session " << self;
          });
        }
        hr = S_OK;
      }
    }

    TZyJovCountedPtr<CZyJovMailbox> mailbox;
    // Turned false when the mailbox object could not be allocated; that failure sets hr but writes
    // no log line.
    bool allocated = true;
    if (type == 0) {
      // The non-throwing form turns a failed allocation into an error for this row alone, so the
      // loop can go on to the next.
      std::unique_ptr<CZyJovKelpMailbox> made(new (std::nothrow) CZyJovKelpMailbox(this));
      if (!made) {
        allocated = false;
        hr = E_OUTOFMEMORY;
      } else {
        // The raw pointer is taken before the move, which leaves `made` empty. The local holder
        // already owns the mailbox when Init runs, so a failed Init lets it go at the end of this
        // row.
        CZyJovKelpMailbox* kelp = made.get();
        mailbox = TZyJovCountedPtr<CZyJovMailbox>(std::move(made));
        hr = kelp->Init(mailboxId.c_str(), primary, mounted, server.c_str(), database.c_str());
      }
    } else if (type == 1) {
      // Only a RequiredSecurity of 2 passes true for the security argument; 0, 1 and the
      // unreadable -1 pass false.
      hr = ZyJovCreateImapMailbox(this, mailboxId.c_str(), primary, mounted, server.c_str(), serviceAlias.c_str(),
                                  password.c_str(), u"", security == 2, mailbox);
      allocated = mailbox || hr != E_OUTOFMEMORY;
    } else {
      hr = E_JOV_MBX_TYPE_NOT_SUPPORTED;
    }
    if (FAILED(hr)) {
      if (allocated) {
        Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
          std::u16string self;
          ToString(self);
          e << u"Unable to initialize mailbox with ID " << mailboxId << u" to be accessed on behalf of session "
            << self;
        });
      }
    } else if (mailbox) {
      // A success code without a mailbox adds nothing, so the list gets no empty holders.
      m_vMailboxes.push_back(std::move(mailbox));
    }
  }

  // Primary first: the first flagged mailbox from the second place on moves to the front.
  for (size_t i = 1; i < m_vMailboxes.size(); ++i) {
    if (m_vMailboxes[i] && m_vMailboxes[i]->IsPrimary()) {
      // Rotating keeps the order of the others: with C primary, A, B, C becomes C, A, B.
      // GetPrimaryMailbox does not rely on this order, as it tests the flag itself.
      std::rotate(m_vMailboxes.begin(), m_vMailboxes.begin() + static_cast<std::ptrdiff_t>(i),
                  m_vMailboxes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  // Carries the result of the last row that reached set-up: a failed mailbox followed by a good
  // one returns success. Skipped rows leave it unchanged, so a subscriber without usable rows gets
  // the query's success code.
  return hr;
}

HRESULT CZyJovSession::GetPrimaryMailbox(CZyJovMailbox** mailbox) {
  constexpr const char16_t* kName = u"CZyJovSession::GetPrimaryMailbox";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    if (mailbox == nullptr) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, E_INVALIDARG, kName, kSource, __LINE__,
                               u"Mailbox out-parameter is NULL.  Call made from session ", *this);
    }
    *mailbox = nullptr;
    for (auto& holder : m_vMailboxes) {
      // The first flagged mailbox wins. The pointer is borrowed from the holder, so the caller
      // must not free it or use it after the session has let the mailbox go.
      if (holder && holder->IsPrimary()) {
        *mailbox = holder.Get();
        Log(JOV_SESSION_INFO, S_OK, kName, nullptr, 0,
            [&](CZyJovLogEntry& e) { e << u"Found primary mailbox " << TextOf(*mailbox); });
        return S_OK;
      }
    }
    zy::jov::LogAbout(JOV_SESSION_INFO, S_OK, kName, nullptr, 0, u"No primary mailbox found for session ", *this);
    // S_FALSE passes SUCCEEDED, so callers have to test for S_OK or for a null pointer before they
    // use the mailbox.
    return S_FALSE;
  });
}

HRESULT CZyJovSession::GetMailboxes(std::vector<CZyJovMailbox*>& mailboxes) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovSession::GetMailboxes", kSource}, [&]() -> HRESULT {
    // Appends without clearing: passing the same vector twice lists each mailbox twice. The
    // pointers are borrowed, as in GetPrimaryMailbox, and come in the session's order.
    for (auto& holder : m_vMailboxes) mailboxes.push_back(holder.Get());
    return S_OK;
  });
}
