/*
 * Keeps mailbox passwords in memory in one shared store, so that the toolkit's login callback can
 * fetch them on a driver thread. Adding and removing take wide text and narrow it before building
 * the key; the lookup gets 8-bit text from the callback and builds the same key. A credential must
 * therefore be added before the connection that needs it is opened. One lock guards the map, and
 * log lines name the account but not its password.
 */
#include <atomic>
#include <new>

#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/format.h"
#include "platform/base/secret.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovImapCredentialStore";

// Login "u" on server "h" gives "u@h". Adding, removing and looking up must all build the key
// here, or they miss each other's entries.
std::string Key(const std::string& login, const std::string& server) { return login + "@" + server; }

// Wide text to 8-bit, as the C run time's "%S" converts it.
std::string Narrow(const std::u16string& text) { return zy::FormatA("%S", text.c_str()); }

// Overwrites the characters in place; the string keeps its length.
void Wipe(std::string& secret) { zy::SecureWipe(secret.data(), secret.size()); }
}  // namespace

CZyJovImapCredentialStore::CZyJovImapCredentialStore() = default;

CZyJovImapCredentialStore::~CZyJovImapCredentialStore() {
  for (auto& [key, password] : m_mapCredentials) Wipe(password);
}

CZyJovImapCredentialStore* CZyJovImapCredentialStore::GetInstance() {
  // Stays null if creating the instance throws, a case zyjov_cb_login tests for.
  CZyJovImapCredentialStore* store = nullptr;
  zy::jov::Export({JOV_TRACE, nullptr, u"CZyJovImapCredentialStore::GetInstance", kSource}, [&] {
    // Never destroyed: driver threads may still log in while the library's statics go.
    static CZyJovImapCredentialStore* const instance = new CZyJovImapCredentialStore();
    store = instance;
  });
  return store;
}

void CZyJovImapCredentialStore::AddCredential(const std::u16string& server, const std::u16string& login,
                                              const std::u16string& password) {
  zy::jov::Export({JOV_TRACE_INNER, this, u"CZyJovImapCredentialStore::AddCredential", kSource}, [&] {
    const std::string key = Key(Narrow(login), Narrow(server));
    std::string secret = Narrow(password);
    size_t count = 0;
    try {
      CQeAutoLock guard(&m_lock, TRUE);
      m_mapCredentials.emplace(key, secret);  // a copy: a moved short text would stay behind unwiped
      // Counted under the lock, so that the log line below can be written after its release.
      count = m_mapCredentials.size();
    } catch (...) {
      // The insertion can throw for lack of memory; the local copy must not outlive that either.
      Wipe(secret);
      throw;
    }
    Wipe(secret);
    Log(JOV_SESSION_INFO, S_OK, u"CZyJovImapCredentialStore::AddCredential", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Credential for account " << key.c_str() << u" has been cached.  There are currently ";
      e.AppendUnsigned(count);
      e << u" credentials cached";
    });
  });
}

void CZyJovImapCredentialStore::RemoveCredential(const std::u16string& server, const std::u16string& login) {
  zy::jov::Export({JOV_TRACE_INNER, this, u"CZyJovImapCredentialStore::RemoveCredential", kSource}, [&] {
    const std::string key = Key(Narrow(login), Narrow(server));
    size_t count = 0;
    {
      CQeAutoLock guard(&m_lock, TRUE);
      auto it = m_mapCredentials.lower_bound(key);
      // lower_bound gives the first key not less than the wanted one, possibly another account's,
      // hence the comparison. An unknown account ends here without a log line.
      if (it == m_mapCredentials.end() || it->first != key) return;
      // Must come before the erase, which frees the text without clearing it.
      Wipe(it->second);
      m_mapCredentials.erase(it);
      count = m_mapCredentials.size();
    }
    Log(JOV_SESSION_INFO, S_OK, u"CZyJovImapCredentialStore::RemoveCredential", kSource, __LINE__,
        [&](CZyJovLogEntry& e) {
          e << u"Credential for account " << key.c_str() << u" has been removed from cache.  There are currently ";
          e.AppendUnsigned(count);
          e << u" credentials cached.";
        });
  });
}

std::string CZyJovImapCredentialStore::GetPassword(const std::string& host, const std::string& user) {
  return zy::jov::Export({JOV_TRACE_INNER, this, u"CZyJovImapCredentialStore::GetPassword", kSource},
                         [&]() -> std::string {
    // The parameters come host first, but Key wants the login first.
    const std::string key = Key(user, host);
    {
      CQeAutoLock guard(&m_lock, TRUE);
      auto it = m_mapCredentials.lower_bound(key);
      // The copy is made while the lock is held, so a concurrent removal cannot wipe it midway;
      // zyjov_cb_login wipes its copy after use.
      if (it != m_mapCredentials.end() && it->first == key) return it->second;
    }
    Log(JOV_IMAP_ERROR, S_OK, u"CZyJovImapCredentialStore::GetPassword", kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Password unavailable for account " << key.c_str(); });
    return std::string();
  }, [] { return std::string(); });
}
