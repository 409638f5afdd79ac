/*
 * Creates, finds and releases sessions through one map from id to counted pointer, with a single
 * global factory behind both GetInstance forms. Creation picks an id, initialises the session and
 * files it only on success; lookup returns the plain pointer from the map; release takes the entry
 * out and drops its reference. These steps run under m_lock, which also guards the id counter and
 * the count of active sessions. The entry points with a session out-parameter check it before they
 * take the lock.
 */
#include "messaging/zyjovsessionfactory.h"

#include "messaging/zyjovconfig.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u".\\ZyJovSessionFactory";

// A null session gives an empty string.
std::u16string TextOf(CZyJovSession* session) {
  std::u16string text;
  if (session != nullptr) session->ToString(text);
  return text;
}

// Empties the caller's session out-parameter; false, with the line, when there is none.
bool ClearOut(CZyJovSession** session, const char16_t* function, int line) {
  // The caller passes its own function name and line, so the log entry points at the entry point
  // that got the null pointer and not at this helper.
  if (session == nullptr) {
    Log(JOV_SESSION_ERROR, E_INVALIDARG, function, kSource, line,
        [](CZyJovLogEntry& e) { e << u"Session out-parameter is NULL"; });
    return false;
  }
  *session = nullptr;
  return true;
}

// Built when the library is loaded, destroyed when it is unloaded.
CZyJovSessionFactory g_factory;
}  // namespace

// With the counter at 0 and an empty map, the first session gets id 0, so 0 is a valid id and not
// a mark for "none".
CZyJovSessionFactory::CZyJovSessionFactory() : m_uNextId(0), m_lActive(0) {}

// The sessions still filed go with the map.
CZyJovSessionFactory::~CZyJovSessionFactory() = default;

CZyJovSessionFactory& CZyJovSessionFactory::GetInstance() { return g_factory; }

HRESULT CZyJovSessionFactory::GetInstance(CZyJovSessionFactory** factory) {
  return zy::jov::Export({JOV_TRACE, nullptr, u"CZyJovSessionFactory::GetInstance", kSource}, [&]() -> HRESULT {
    if (factory == nullptr) {
      Log(JOV_SESSION_ERROR, E_INVALIDARG, u"CZyJovSessionFactory::GetInstance", kSource, __LINE__,
          [](CZyJovLogEntry& e) { e << u"Session factory out-parameter is NULL"; });
      return E_INVALIDARG;
    }
    *factory = &g_factory;
    return S_OK;
  });
}

// An empty map returns the counter unchanged; otherwise it moves on to the next number not in use.
// From the start, three sessions get 0, 1 and 2; once all three are released, the next one gets 2
// again. An id can therefore come back after its session is gone. The unsigned counter wraps to 0
// after its largest value, and the loop then steps over ids still filed.
unsigned int CZyJovSessionFactory::NextId() {
  if (m_mapSessions.empty()) return m_uNextId;
  do {
    ++m_uNextId;
  } while (m_mapSessions.count(m_uNextId) != 0);
  return m_uNextId;
}

HRESULT CZyJovSessionFactory::CreateSession(CZyVrelSubscriber& subscriber, CZyJovSession** session) {
  constexpr const char16_t* kName = u"CZyJovSessionFactory::CreateSession<subscriber>";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    if (!ClearOut(session, kName, __LINE__)) return E_INVALIDARG;
    CQeAutoLock guard(&m_lock, TRUE);
    const unsigned int id = NextId();
    auto holder = zy::jov::MakeCounted<CZyJovSession>();
    // Init runs before the session is filed, so GetSession cannot find one that is only partly set
    // up.
    const HRESULT hr = holder->Init(subscriber, id);
    if (SUCCEEDED(hr)) {
      ++m_lActive;
      Log(JOV_SESSION_INFO, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"New session created: " << TextOf(holder.Get()) << u".  Currently active sessions: ";
        e.Append(m_lActive);
      });
      // The map takes a reference of its own, which keeps the session alive after holder is reset
      // below and keeps the plain pointer given to the caller valid until release.
      m_mapSessions[id] = holder;
      *session = holder.Get();
    } else {
      Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to create session for subscriber with ID ";
        e.AppendUnsigned(id);
      });
    }
    // On failure the last holder goes here, and the half-built session with it, under the lock.
    holder.Reset();
    return hr;
  });
}

HRESULT CZyJovSessionFactory::CreateSession(CZyJovSession** session) {
  constexpr const char16_t* kName = u"CZyJovSessionFactory::CreateSession<outside caller>";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    if (!ClearOut(session, kName, __LINE__)) return E_INVALIDARG;
    // No lock is taken here, because the overload called takes it and also does the filing.
    return CreateSession(CZyJovConfig::GetInstance().GetOutsideCaller(), session);
  });
}

HRESULT CZyJovSessionFactory::GetSession(int id, CZyJovSession** session) {
  constexpr const char16_t* kName = u"CZyJovSessionFactory::GetSession";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    if (!ClearOut(session, kName, __LINE__)) return E_INVALIDARG;
    CQeAutoLock guard(&m_lock, TRUE);
    // The cast matches the map's key type: with 32-bit integers, -1 is looked up as 4294967295.
    // The log entry below prints the signed value as it was passed.
    auto it = m_mapSessions.find(static_cast<unsigned int>(id));
    if (it == m_mapSessions.end()) {
      Log(JOV_SESSION_ERROR, E_JOV_NOT_FOUND, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"No session found cooresponding to ID ";
        e.Append(id);
      });
      return E_JOV_NOT_FOUND;
    }
    *session = it->second.Get();
    Log(JOV_SESSION_INFO, S_OK, kName, nullptr, 0,
        [&](CZyJovLogEntry& e) { e << u"Successful session lookup on session " << TextOf(*session); });
    return S_OK;
  });
}

HRESULT CZyJovSessionFactory::ReleaseSession(CZyJovSession** session) {
  constexpr const char16_t* kName = u"CZyJovSessionFactory::ReleaseSession";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    if (session == nullptr || *session == nullptr) {
      Log(JOV_SESSION_ERROR, E_INVALIDARG, kName, kSource, __LINE__,
          [](CZyJovLogEntry& e) { e << u"Session reference passed in for release is NULL"; });
      return E_INVALIDARG;
    }
    Log(JOV_SESSION_INFO, S_OK, kName, nullptr, 0,
        [&](CZyJovLogEntry& e) { e << u"Releasing Session: " << TextOf(*session); });
    // Holds the map's reference across the erase, so removing the entry does not itself destroy
    // the session.
    TZyJovCountedPtr<CZyJovSession> gone;
    CQeAutoLock guard(&m_lock, TRUE);
    // The id is read from the session and kept in a local, since the log entry below still needs
    // it after the caller's pointer has been set to null.
    const unsigned int id = (*session)->GetSessionID();
    auto it = m_mapSessions.find(id);
    if (it == m_mapSessions.end()) {
      Log(JOV_SESSION_ERROR, E_JOV_NOT_FOUND, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Client requested session with ID ";
        e.AppendUnsigned(id);
        e << u" be released but no such session was found in cache";
      });
      return E_JOV_NOT_FOUND;
    }
    gone = std::move(it->second);
    m_mapSessions.erase(it);
    *session = nullptr;
    --m_lActive;
    Log(JOV_SESSION_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
      e << u"Released session: ";
      e.AppendUnsigned(id);
      e << u".  Currently active sessions: ";
      e.Append(m_lActive);
    });
    // Drops the reference while the lock is still held; if it was the last one, the session is
    // destroyed before another thread can enter the factory.
    gone.Reset();
    return S_OK;
  });
}
