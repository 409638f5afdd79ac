// The cache's invalidation thread: one subscriber to the change-event service, event 1000
// (a settings node changed), for the life of the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/qehresult.h"
#include "settings/changewatch.h"
#include "settings/settara_cache.h"
#include "settings/settara_trace.h"

using settara::kTraceErrors;
using settara::kTraceEvents;
using settara::kTraceInternal;
using settara::Scope;

namespace {

// Events are awaited in short slices, so that a stop is seen soon; a slice that ends empty is
// nothing.
constexpr DWORD kEventWaitMs = 500;
constexpr HRESULT kConnectionRefused = static_cast<HRESULT>(0x80500000 | 10061);  // WSAECONNREFUSED
constexpr HRESULT kWaitTimeout = static_cast<HRESULT>(0x8001011F);  // RPC_E_TIMEOUT

const char16_t* EventName(int type) {
  switch (type) {
    case OrvaneDynDb::eDbEvent_Connection_Reset: return u"DbEvent = [eDbEvent_Connection_Reset]";
    case OrvaneDynDb::eDbEvent_Configuration_Modify: return u"DbEvent = [eDbEvent_Configuration_Modify]";
    case OrvaneDynDb::eDbEvent_Connection_Shutdown: return u"DbEvent = [eDbEvent_Connection_Shutdown]";
    case OrvaneDynDb::eDbEvent_Connection_Start: return u"DbEvent = [eDbEvent_Connection_Start]";
    case OrvaneDynDb::eDbEvent_Connection_Stop: return u"DbEvent = [eDbEvent_Connection_Stop]";
    default: return nullptr;
  }
}

// Whether anything listens on the loopback port. The subscriber's own connect tries for many
// seconds before it gives up, which would hold up the end of a process while no service runs.
bool SomethingListens(unsigned short port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;  // let the subscriber find out
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool listens = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return listens;
}

// The subscriber's library makes some of its process-wide state on its first connect, which is after
// the cache itself was made, and so it would go first at exit while this thread still uses it. The
// thread is therefore stopped by an exit handler registered once that state exists.
std::atomic<CConfigNodeCache*> g_stopAtExit{nullptr};
std::once_flag g_stopRegistered;

void StopAtExit() {
  if (CConfigNodeCache* cache = g_stopAtExit.exchange(nullptr)) cache->Term();
}

}  // namespace

CCacheUpdateThread::~CCacheUpdateThread() { Stop(); }

HRESULT CCacheUpdateThread::Start(CConfigNodeCache* cache) {
  Scope scope(kTraceInternal, "CCacheUpdateThread::Start");
  if (m_thread.joinable() || !m_stop.load()) return scope.Result(E_UNEXPECTED);
  if (cache == nullptr) return scope.Result(E_INVALIDARG);
  m_cache = cache;
  m_stop.store(false);
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    m_stop.store(true);
    return scope.Result(E_FAIL);
  }
  return scope.Result(S_OK);
}

void CCacheUpdateThread::Stop() {
  CConfigNodeCache* mine = m_cache;
  if (mine != nullptr) g_stopAtExit.compare_exchange_strong(mine, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_stop.store(true);
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CCacheUpdateThread::Pause(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_waitLock);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void CCacheUpdateThread::Run() {
  Scope scope(kTraceInternal, "CCacheUpdateThread::Run");
  const SettaraEventSettings settings = ReadSettaraEventSettings();
  HRESULT hr = S_OK;
  // An outage is reported once, by its first failure; the retries while it lasts say nothing.
  bool reported = false;
  auto report = [&reported](const char16_t* line, HRESULT failure) {
    if (reported) return;
    reported = true;
    CQeAutoBstr text = FormatHResult(failure);
    settara::Line(kTraceErrors, line, text.Get());
  };
  // Without a subscription no change reaches the cache: keep trying to connect, and empty the
  // cache whenever the connection is (re)made, since changes made meanwhile were not announced.
  while (!m_stop.load()) {
    if (!SomethingListens(settings.port)) {
      hr = kConnectionRefused;
      report(u"changewatch.ConnectNode Failed: %s", hr);
      if (!Pause(settings.retryMs)) break;
      continue;
    }
    std::unique_ptr<CChangewatch> watch(new CChangewatch());
    char host[] = "localhost";
    hr = watch->Connect(host, settings.port, nullptr, nullptr);
    std::call_once(g_stopRegistered, [this] {
      g_stopAtExit.store(m_cache);
      std::atexit(StopAtExit);
    });
    if (FAILED(hr)) {
      report(u"changewatch.ConnectNode Failed: %s", hr);
    } else if (FAILED(hr = watch->Register(OrvaneDynDb::eDbEvent_Configuration_Modify))) {
      report(u"changewatch.Register Failed: %s", hr);
    } else {
      reported = false;
      m_cache->Clear();
      while (SUCCEEDED(hr) && !m_stop.load()) {
        try {
          CDbEventBlock block;
          hr = watch->GetNextEvent(block, kEventWaitMs);
          if (hr == kWaitTimeout || hr == 258) {
            hr = S_OK;
          } else if (hr == S_OK) {
            const int type = block.m_eventType;
            if (const char16_t* line = EventName(type)) settara::Line(kTraceEvents, u"%s", line);
            else settara::Line(kTraceEvents, u"DbEvent = [%d]", type);
            if (type == OrvaneDynDb::eDbEvent_Configuration_Modify) HandleEvent(&block);
            // The connection dropped or came back: changes in between were not announced.
            if (type == OrvaneDynDb::eDbEvent_Connection_Stop || type == OrvaneDynDb::eDbEvent_Connection_Reset)
              m_cache->Clear();
          } else if (SUCCEEDED(hr)) {
            hr = S_OK;
          }
        } catch (...) {
          settara::Line(kTraceErrors, u"Exception caught in %S", "CCacheUpdateThread::Run");
          hr = E_FAIL;
        }
      }
      watch->Unregister(OrvaneDynDb::eDbEvent_Configuration_Modify);
    }
    watch->Close();
    watch.reset();
    if (m_stop.load() || !Pause(settings.retryMs)) break;
  }
  scope.Result(hr);
}

HRESULT CCacheUpdateThread::HandleEvent(CDbEventBlock* block) {
  Scope scope(kTraceInternal, "CCacheUpdateThread::HandleEvent");
  try {
    if (block == nullptr) return scope.Result(E_INVALIDARG);
    char text3[sizeof block->m_text3];
    std::memcpy(text3, block->m_text3, sizeof text3);
    text3[sizeof text3 - 1] = '\0';
    CQeString name(text3);
    settara::Line(kTraceEvents, u"Node name  = [%s]", name.GetSafeText());
    if (block->m_data2Length < 4) {
      settara::Line(kTraceErrors, u"Node type = [%d]", -1);
      return scope.Result(E_FAIL);
    }
    const unsigned char* d = block->m_data2;
    const int32_t type = static_cast<int32_t>((uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3]);
    switch (type) {
      case kSettaraLong:
      case kSettaraFloat:
      case kSettaraDate:
      case kSettaraString:
      case kSettaraGuid:
        break;
      case kSettaraBool:
        // The block does not say where a bool's new value lies; the line shows the first byte of data 1.
        settara::Line(kTraceEvents, u"Node type = [Bool], value = [%s]",
                      block->m_data1Length > 0 && block->m_data1[0] != 0 ? u"true" : u"false");
        break;
      default:
        settara::Line(kTraceErrors, u"Node type = [%d]", type);
        return scope.Result(E_FAIL);
    }
    m_cache->RemoveAnyCase(name.GetSafeText());
    return scope.Result(S_OK);
  } catch (...) {
    settara::Line(kTraceErrors, u"Exception caught in %S", "CCacheUpdateThread::HandleEvent");
    return scope.Result(E_FAIL);
  }
}
