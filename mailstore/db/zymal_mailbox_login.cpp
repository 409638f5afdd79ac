// The mailbox helper's state: construction, copies, Login, Logout, the login check of every call and
// the INBOX folder id.

#include <cstring>

#include "common/qeexceptionreport.h"
#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/secret.h"
#include "platform/base/wcase.h"
#include "platform/base/wcstr.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMailboxHelper";
using zy::mal::kFlagExports;
using zy::mal::kFlagInner;
using zy::mal::kFlagMailbox;

// Taking the array by reference makes sizeof cover the whole buffer; of a plain pointer it would
// give the pointer's size.
template <size_t N>
void Wipe(WCHAR (&text)[N]) {
  zy::SecureWipe(text, sizeof text);
}

// Copies the text only if it fits together with its terminating NUL; otherwise it returns false
// and leaves the target as it was. With a buffer of 4, "abc" is stored and "abcd" is refused.
template <size_t N>
bool Store(WCHAR (&into)[N], const WCHAR* text) {
  const size_t n = zy::WcsNLen(text, N);
  if (n >= N) return false;
  std::memcpy(into, text, n * sizeof(WCHAR));
  into[n] = 0;
  return true;
}

// The id text of a VARIANT for lines: "<NULL>" for an empty text.
std::u16string IdText(const VARIANT& id) {
  // A null BSTR counts as an empty text and must be caught before a string is made of it.
  if (id.vt == VT_BSTR) return id.bstrVal == nullptr || *id.bstrVal == 0 ? u"<NULL>" : std::u16string(id.bstrVal);
  return zy::mal::VariantText(id);
}

// Both lengths are checked before any byte is compared, so an empty id, as Clear leaves it, equals
// nothing, not even another empty one.
bool SameBytes(const VARIANT& a, const VARIANT& b) {
  return zy::mal::ByteCount(a) == 16 && zy::mal::ByteCount(b) == 16 &&
         std::memcmp(a.parray->pvData, b.parray->pvData, 16) == 0;
}

}  // namespace

CZyMalMailboxHelper::CZyMalMailboxHelper() {
  m_loggedIn = 0;
  Clear();
}

// Brings the object back to the logged-out state. The buffers are overwritten in full because they
// hold the account and the password. The cached mailbox text and inbox id have to go with them, or
// the next login would work with those of the previous mailbox.
void CZyMalMailboxHelper::Clear() {
  Wipe(m_credentials);
  Wipe(m_account);
  Wipe(m_password);
  Wipe(m_server);
  Wipe(m_store);
  Wipe(m_description);
  m_mailboxText[0] = 0;
  m_mailboxId = CQeVariant();
  m_inboxId = CQeVariant();
  m_loggedIn = 0;
}

// Takes over the whole state, the login and the cached inbox id included, so a copy can be used
// without a Login of its own. There is no return value, so a variant that cannot be copied is
// reported by throwing E_OUTOFMEMORY.
void CZyMalMailboxHelper::CopyFrom(const CZyMalMailboxHelper& other) {
  std::memcpy(m_credentials, other.m_credentials, sizeof m_credentials);
  std::memcpy(m_account, other.m_account, sizeof m_account);
  std::memcpy(m_password, other.m_password, sizeof m_password);
  std::memcpy(m_server, other.m_server, sizeof m_server);
  std::memcpy(m_store, other.m_store, sizeof m_store);
  std::memcpy(m_description, other.m_description, sizeof m_description);
  std::memcpy(m_mailboxText, other.m_mailboxText, sizeof m_mailboxText);
  m_loggedIn = other.m_loggedIn;
  if (FAILED(VariantCopy(&m_mailboxId, &other.m_mailboxId)) || FAILED(VariantCopy(&m_inboxId, &other.m_inboxId)))
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

CZyMalMailboxHelper::CZyMalMailboxHelper(const CZyMalMailboxHelper& other) {
  m_loggedIn = 0;
  Clear();
  CopyFrom(other);
}

CZyMalMailboxHelper& CZyMalMailboxHelper::operator=(const CZyMalMailboxHelper& other) {
  // On a self-assignment Clear would wipe the very values that are to be copied.
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

CZyMalMailboxHelper::~CZyMalMailboxHelper() {
  // An exception that left the destructor would end the process, so it is logged and goes no
  // further.
  try {
    Clear();
  } catch (...) {
    LogCaughtException(kSource, __LINE__, E_FAIL);
  }
}

// Builds the text from the 16-byte id at the first call and keeps it. Without an id the result is
// an empty string, not null. The pointer leads to the member itself, so its text is gone after
// Clear.
const WCHAR* CZyMalMailboxHelper::MailboxText() {
  if (m_mailboxText[0] == 0 && zy::mal::ByteCount(m_mailboxId) == 16) {
    const std::u16string text = zy::mal::UuidText(static_cast<const uint8_t*>(m_mailboxId.parray->pvData));
    Store(m_mailboxText, text.c_str());
  }
  return m_mailboxText;
}

// Makes a new database object at each call from the stored server, store, account and password, so
// it is of use only once loginMailbox has stored them.
CZyMalDb CZyMalMailboxHelper::Db() const { return CZyMalDb(m_server, m_store, m_account, m_password, kFlagMailbox); }

// Arguments, credentials and mailbox id are checked before the present state is touched: if one of
// them is bad, an earlier login stays in force. A Login equal to the present one returns S_OK
// without a query and keeps the cached inbox id. Otherwise the old login is dropped first, and a
// failure from there on leaves the object logged out.
HRESULT CZyMalMailboxHelper::Login(const WCHAR* credentials, const VARIANT& mailboxId, const WCHAR* server,
                                   const WCHAR* store) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = IdText(mailboxId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::Login", u"(%s,%s,%s)",
                          server != nullptr ? server : u"<NULL>", store != nullptr ? store : u"<NULL>", idText.c_str());
    // The raw text holds the password, so the log lines below print this form instead.
    const std::u16string masked = MaskCredentials(credentials);
    if (credentials == nullptr || server == nullptr || store == nullptr || mailboxId.vt == VT_EMPTY ||
        mailboxId.vt == VT_NULL) {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMailboxHelper::Login passed invalid parameters(%s,%s,%s)",
                  masked.c_str(), server != nullptr ? server : u"<NULL>", store != nullptr ? store : u"<NULL>");
      return E_INVALIDARG;
    }
    // The content requests' limit, so that a login never stands for credentials they would refuse.
    constexpr LONG kField = CZyMalCredentials::kValueChars + 1;
    WCHAR account[kField] = {};
    WCHAR password[kField] = {};
    // Set up before the buffers are filled, so that each way out below, an exception included,
    // wipes both. It holds pointers, which is why the size is worked out from kField and not with
    // sizeof.
    struct WipeOnExit {
      WCHAR* a;
      WCHAR* p;
      ~WipeOnExit() {
        zy::SecureWipe(a, kField * sizeof(WCHAR));
        zy::SecureWipe(p, kField * sizeof(WCHAR));
      }
    } wipe{account, password};
    HRESULT hr = CZyMalCredentials::parseCredentials(credentials, kField, account, kField, password);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_INVALID_CREDENTIALS, u"CZyMalCredentials::parseCredentials(%s) failed", masked.c_str());
      return E_ZYMAL_INVALID_CREDENTIALS;
    }
    CQeVariant id;
    // The id may come as bytes or as a guid text. The text is converted, so the comparison with
    // the present login and the mailbox query both work on the binary form.
    if (mailboxId.vt == (VT_ARRAY | VT_UI1)) {
      // Exactly 16 bytes: a shorter array is never read past, a longer one names no mailbox.
      if (zy::mal::ByteCount(mailboxId) != 16) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Passed mailbox guid is invalid format: %x", mailboxId.vt);
        return E_INVALIDARG;
      }
      id = mailboxId;
    } else if (zy::mal::IsString(mailboxId)) {
      if (FAILED(CZyMalDb::StrGuidToVarGuid(mailboxId.bstrVal, kFlagMailbox, &id))) {
        ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Failed to convert mailbox guid string to guid");
        return E_INVALIDARG;
      }
    } else {
      ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"Passed mailbox guid is invalid format: %x", mailboxId.vt);
      return E_INVALIDARG;
    }
    // The login stands only for the same account (without case), the exact password, the same
    // mailbox, server and store.
    if (m_loggedIn != 0 && zy::EqualNoCase(account, m_account) && zy::WcsCmp(password, m_password) == 0 &&
        SameBytes(id, m_mailboxId) && zy::EqualNoCase(server, m_server) && zy::EqualNoCase(store, m_store))
      return S_OK;
    // A failed Logout is logged and no more, since the Clear that follows drops the old login in
    // any case.
    if (m_loggedIn != 0 && FAILED(hr = Logout()))
      ZYMAL_ERROR(kFlagMailbox, hr, u"Logout() failed during Login.  Continuing on...");
    Clear();
    // The text goes unchanged to later content requests: one that does not fit is refused, never cut.
    if (!Store(m_credentials, credentials)) {
      ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_INVALID_CREDENTIALS, u"CZyMalCredentials::parseCredentials(%s) failed", masked.c_str());
      return E_ZYMAL_INVALID_CREDENTIALS;
    }
    // loginMailbox fills members step by step and leaves m_loggedIn alone. If it fails, Clear
    // removes what it had already stored, for example the description when the server name turns
    // out to be too long.
    hr = loginMailbox(id, account, password, server, store);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"loginMailbox(%s,%s,%s,%s) failed", idText.c_str(), account, server, store);
      Clear();
      return hr;
    }
    // Set last, so the object does not count as logged in before all that Db() and MailboxText()
    // need is in place.
    m_loggedIn = 1;
    zy::mal::WriteLine(zy::mal::kFlagLogon, u"Logon: %s %s in %s on %s using %s", m_description, MailboxText(), m_server,
                     m_store, m_account);
    return S_OK;
  });
}

// The given account and password are tested by using them: they open the database from which the
// mailbox's row is read. Server, store, account, password and id go into the members only after
// the row and the name lengths have passed their checks.
HRESULT CZyMalMailboxHelper::loginMailbox(const VARIANT& id, const WCHAR* account, const WCHAR* password,
                                          const WCHAR* server, const WCHAR* store) {
  CZyMalEntryExit scope(kFlagInner, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::loginMailbox", u"%s,%s,%s,%s",
                        account, u"<***>", server, store);
  const std::u16string idText = zy::mal::VariantText(id);
  // Db() cannot be used yet, because it reads members that are filled only at the end of this
  // function.
  CZyMalDb db(server, store, account, password, kFlagMailbox);
  // The row is read in the order of this array and not of the SELECT list: 0 is Mounted, 1 is
  // Description.
  const WCHAR* columns[] = {u"Mounted", u"Description"};
  CQeVariant row;
  HRESULT hr = db.DoAdHocManyOne(u"SELECT Description, Mounted FROM vw_Mailbox WHERE MailboxObjectId = (?)",
                                 zy::mal::Params({&id}), 2, columns, &row);
  // No row and more than one row get codes that speak of a mailbox; other failures are passed on
  // unchanged.
  if (hr == E_ZYMAL_NOT_FOUND) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_MBX_NOT_FOUND, u"No entry found in the database for mailbox %s.", idText.c_str());
    return E_ZYMAL_MBX_NOT_FOUND;
  }
  if (hr == E_ZYMAL_AMBIG) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_AMBIG_MBX, u"Multiple entries found in the datbase for mailbox %s.", idText.c_str());
    return E_ZYMAL_AMBIG_MBX;
  }
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"dbh.DoAdHocMany(SELECT Description, Mounted FROM vw_Mailbox WHERE MailboxObjectId = %s) failed",
                idText.c_str());
    return hr;
  }
  // A value that is not a short, a NULL for instance, is an unexpected answer and must not be
  // taken for "unmounted".
  const VARIANT& mounted = zy::mal::At(row, 0);
  if (mounted.vt != VT_I2) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"The mounted value for %s is invalid. vt=%d", idText.c_str(), mounted.vt);
    return E_UNEXPECTED;
  }
  if (mounted.iVal == 0) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_MBX_UNMOUNTED, u"Cannot login to mailbox %s.  It is currently unmounted.", idText.c_str());
    return E_ZYMAL_MBX_UNMOUNTED;
  }
  const VARIANT& description = zy::mal::At(row, 1);
  // A description that is empty or no text gives way to the id text. One that is too long is cut
  // to kNameChars characters, not refused: it is a label, while the server and store names below
  // are needed exactly to reach the database.
  if (!Store(m_description, zy::mal::IsString(description) && *description.bstrVal != 0 ? description.bstrVal : idText.c_str())) {
    const std::u16string cut(zy::mal::IsString(description) ? description.bstrVal : idText.c_str(), 0, kNameChars);
    Store(m_description, cut.c_str());
  }
  // Looking at kNameChars + 1 characters is enough to tell the cases apart: a name of exactly
  // kNameChars passes, one character more is refused.
  if (zy::WcsNLen(server, kNameChars + 1) > kNameChars) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_INVALID_SERVER_NAME, u"The specified server name(%s) is longer than ZyMAL expects", server);
    return E_ZYMAL_INVALID_SERVER_NAME;
  }
  if (zy::WcsNLen(store, kNameChars + 1) > kNameChars) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_INVALID_STORE_NAME, u"The specified store name(%s) is longer than ZyMAL expects", store);
    return E_ZYMAL_INVALID_STORE_NAME;
  }
  Store(m_server, server);
  Store(m_store, store);
  Store(m_account, account);
  Store(m_password, password);
  if (FAILED(hr = VariantCopy(&m_mailboxId, &id))) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"VariantCopy failed");
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZyMalMailboxHelper::Logout() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalMailboxHelper::Logout");
    // A Logout without a login changes nothing and is told apart by its own code.
    if (m_loggedIn == 0) {
      ZYMAL_ERROR(kFlagMailbox, W_ZYMAL_NOT_LOGGED_IN, u"Logout attempted when not logged in");
      return W_ZYMAL_NOT_LOGGED_IN;
    }
    // Has to be written before Clear, which empties the texts it prints.
    zy::mal::WriteLine(zy::mal::kFlagLogon, u"Logout: %s %s in %s on %s using %s", m_description, MailboxText(), m_server,
                     m_store, m_account);
    Clear();
    return S_OK;
  });
}

// A set m_loggedIn is not enough: the database is asked again at each call, so a mailbox that was
// unmounted or removed after Login is refused. The flag stays set on such a failure, and once the
// mailbox is mounted again calls succeed without a new Login.
HRESULT CZyMalMailboxHelper::checkLogin(const WCHAR* message) {
  CZyMalEntryExit scope(kFlagInner, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::checkLogin", u"(%s)", message);
  if (m_loggedIn == 0) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_NOT_LOGGED_IN, u"%s", message);
    return E_ZYMAL_NOT_LOGGED_IN;
  }
  const WCHAR* idText = MailboxText();
  CQeVariant mounted;
  HRESULT hr = Db().DoAdHocOne(u"SELECT Mounted FROM vw_Mailbox WHERE MailboxObjectId = (?)", zy::mal::Params({&m_mailboxId}),
                               u"Mounted", &mounted);
  if (hr == E_ZYMAL_NOT_FOUND) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_MBX_NOT_FOUND, u"No entry found in the database for mailbox %s.", idText);
    return E_ZYMAL_MBX_NOT_FOUND;
  }
  if (hr == E_ZYMAL_AMBIG) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_AMBIG_MBX, u"Multiple entries found in the datbase for mailbox %s.", idText);
    return E_ZYMAL_AMBIG_MBX;
  }
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"dbh.DoAdHocMany(SELECT Mounted FROM vw_Mailbox WHERE MailboxObjectId = %s) failed", idText);
    return hr;
  }
  if (mounted.vt != VT_I2) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"The mounted value for %s is invalid. vt=%d", idText, mounted.vt);
    return E_UNEXPECTED;
  }
  if (mounted.iVal == 0) {
    ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_MBX_UNMOUNTED, u"Cannot login to mailbox %s.  It is currently unmounted.", idText);
    return E_ZYMAL_MBX_UNMOUNTED;
  }
  return S_OK;
}

// Looks the folder id up once and keeps it as text in m_inboxId until Clear; later calls are
// answered from there without a query. With asText the caller gets that text, otherwise its binary
// form. A null name or another folder is E_INVALIDARG.
HRESULT CZyMalMailboxHelper::getFolderObjectId(const WCHAR* folder, VARIANT& out, bool asText) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalMailboxHelper::getFolderObjectId");
  if (folder == nullptr || !zy::EqualNoCase(folder, u"INBOX")) return E_INVALIDARG;
  HRESULT hr;
  if (!zy::mal::IsString(m_inboxId)) {
    CQeVariant value;
    CQeVariant name(folder);
    hr = Db().DoAdHocOne(u"SELECT FolderObjectId FROM vw_Folder where MailboxObjectId = (?) AND Name = (?)",
                         zy::mal::Params({&m_mailboxId, &name}), u"FolderObjectId", &value);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"SELECT FolderObjectId FROM vw_Folder where MailboxObjectId = (%s) AND Name = (%s) failed.",
                  MailboxText(), folder);
      return hr;
    }
    // The column may arrive as 16 raw bytes or as text. Bytes are turned into upper-case text in
    // braces, so that the cache holds a string in both cases; a text is kept as it came.
    if (zy::mal::ByteCount(value) == 16) {
      const std::u16string text = u"{" + zy::ToUpper(zy::mal::UuidText(static_cast<const uint8_t*>(value.parray->pvData))) + u"}";
      value = text.c_str();
    }
    if (!zy::mal::IsString(value)) {
      ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"FolderObjectId is unexpected value: %s", zy::mal::VariantText(value).c_str());
      return E_UNEXPECTED;
    }
    // The cache is filled only after the value has proved to be text, so a bad answer is not kept
    // and the next call asks again.
    if (FAILED(hr = VariantCopy(&m_inboxId, &value))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"VariantCopy of inbox oid failed");
      return hr;
    }
  }
  // Emptied first, so that a failed copy or conversion does not leave the caller with an old id.
  zy::mal::Reset(out);
  if (asText) {
    if (FAILED(hr = VariantCopy(&out, &m_inboxId))) ZYMAL_ERROR(kFlagMailbox, hr, u"VariantCopy of inbox oid failed");
    return hr;
  }
  if (FAILED(hr = CZyMalDb::StrGuidToVarGuid(m_inboxId.bstrVal, kFlagMailbox, &out)))
    ZYMAL_ERROR(kFlagMailbox, hr, u"Failed to convert folder guid string to guid");
  return hr;
}
