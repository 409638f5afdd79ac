#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimaprequests.h"

#include <cstdint>
#include <map>
#include <new>
#include <vector>

#include "common/qeexceptionreport.h"
#include "messaging/imap/zyjovimapnet.h"
#include "messaging/imap/zyjovimaptransport.h"
#include "messaging/zyjovconfig.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/os/sync.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovImapDriver";
constexpr LONG kSemaphoreMaximum = 0x7FFFFFFF;
// The driver's thread wakes at least this often.
constexpr DWORD kIdleWaitMs = 60000;

uintptr_t AddressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The drivers whose threads run, with their pool tasks. Never destroyed: a mailbox may be destroyed
// after the unload below has stopped its driver, and then finds it gone.
class LiveDrivers {
 public:
  // Hands the driver's loop to the pool under the lock; 0 when refused or already closed.
  zy::PoolTask Launch(CZyJovImapDriver* driver, LPTHREAD_START_ROUTINE procedure) {
    CQeAutoLock guard(&lock_, TRUE);
    if (closed_) return 0;
    const zy::PoolTask task = zy::RunOnPoolThread(procedure, driver);
    if (task != 0) live_[driver] = task;
    return task;
  }
  // Takes the driver out and queues its stop; false when it was not running any more.
  bool Stop(CZyJovImapDriver* driver, HRESULT& hr) {
    CQeAutoLock guard(&lock_, TRUE);
    if (live_.erase(driver) == 0) return false;
    hr = driver->Stop();
    return true;
  }
  // The driver's thread ends without a stop (an exception left its loop).
  void Forget(CZyJovImapDriver* driver) {
    CQeAutoLock guard(&lock_, TRUE);
    live_.erase(driver);
  }
  std::vector<zy::PoolTask> StopAll() {
    std::vector<zy::PoolTask> tasks;
    CQeAutoLock guard(&lock_, TRUE);
    closed_ = true;
    for (auto& [driver, task] : live_) {
      driver->Stop();
      tasks.push_back(task);
    }
    live_.clear();
    return tasks;
  }

 private:
  CQeCritSect lock_;
  std::map<CZyJovImapDriver*, zy::PoolTask> live_;  // guarded by lock_
  bool closed_ = false;                            // guarded by lock_
};

LiveDrivers& Drivers() {
  alignas(LiveDrivers) static unsigned char storage[sizeof(LiveDrivers)];
  static LiveDrivers* const drivers = new (storage) LiveDrivers();
  return *drivers;
}

// Made with the first driver's Start, so that it goes before everything the library made earlier
// (the session factory, the configuration) and before the logger: the drivers' threads end first.
struct StopAtUnload {
  ~StopAtUnload() { CZyJovImapDriver::StopAll(); }
};
void StopDriversAtUnload() { static StopAtUnload guard; }

DWORD DriverThread(void* argument) {
  std::unique_ptr<CZyJovImapDriver> driver(static_cast<CZyJovImapDriver*>(argument));  // handed over by Start
  if (!driver) return 0;
  zy::jov::Export(zy::jov::Untraced(kSource), [&] { driver->ProcessRequests(); });
  Drivers().Forget(driver.get());
  return 0;
}

// Failed for good: no connection (none could be made, or it was lost, or it ended at its caller's
// deadline), or the toolkit's fatal error or an exception in a request (E_FAIL), after which the
// toolkit's state is not to be trusted. Any other failure is the request's own answer (nothing found)
// and the mailbox goes on.
bool EndsTheDriver(HRESULT hr) {
  return hr == E_JOV_IMAP_CONNECT_FAILED || hr == E_FAIL || hr == E_JOV_IMAP_TIMEOUT_EXCEEDED;
}

using Queue = std::deque<std::unique_ptr<CZyJovImapRequest>>;

// Under the queue lock: appends the request and counts it on the queue's semaphore.
void Put(Queue& queue, HANDLE semaphore, std::unique_ptr<CZyJovImapRequest> request, const char16_t* function,
         const char16_t* releaseFailed, int line) {
  queue.push_back(std::move(request));
  if (!ReleaseSemaphore(semaphore, 1, nullptr)) {
    Log(JOV_IMAP_ERROR, HRESULT_FROM_WIN32(GetLastError()), function, kSource, line,
        [&](CZyJovLogEntry& e) { e << releaseFailed; });
  }
}

// Under the queue lock: the first request, or none.
std::unique_ptr<CZyJovImapRequest> TakeFirst(Queue& queue) {
  if (queue.empty()) return nullptr;
  std::unique_ptr<CZyJovImapRequest> request = std::move(queue.front());
  queue.pop_front();
  return request;
}

// Waits on a queue's semaphore; a failed wait is logged and the caller goes on.
void Wait(HANDLE semaphore, DWORD milliseconds, const char16_t* function, const char16_t* waitFailed, int line) {
  if (WaitForSingleObject(semaphore, milliseconds) == WAIT_FAILED) {
    Log(JOV_IMAP_ERROR, HRESULT_FROM_WIN32(GetLastError()), function, kSource, line,
        [&](CZyJovLogEntry& e) { e << waitFailed; });
  }
}

void LogDriverLine(LONG level, HRESULT hr, const char16_t* function, int line, const void* driver, const char16_t* what) {
  Log(level, hr, function, kSource, line, [&](CZyJovLogEntry& e) {
    e << u"IMAP driver ";
    e.AppendUnsigned(AddressOf(driver), 16);
    e << what;
  });
}
}  // namespace

// --- requests ---

CZyJovImapRequest::CZyJovImapRequest(const std::string& mailboxName)
    : m_strMailboxName(mailboxName), m_bStop(false), m_hrResult(S_OK), m_llDeadline(0) {}

CZyJovImapRequest::~CZyJovImapRequest() = default;

bool CZyJovImapRequest::HasStream(MAILSTREAM* stream) {
  if (stream != nullptr) return true;
  m_hrResult = E_JOV_IMAP_CONNECT_FAILED;
  return false;
}

CZyJovImapStopRequest::CZyJovImapStopRequest() : CZyJovImapRequest(std::string()) { m_bStop = true; }

void CZyJovImapStopRequest::Run(MAILSTREAM*) {}

// --- driver ---

CZyJovImapDriver::CZyJovImapDriver()
    : m_bStarted(false), m_bBusy(false), m_bFailed(false), m_pStream(nullptr), m_task(0) {}

CZyJovImapDriver::~CZyJovImapDriver() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapDriver::~CZyJovImapDriver");
  CloseStream();
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    CQeAutoLock guard(&m_lock, TRUE);
    m_inQueue.clear();
    m_outQueue.clear();
  });
  CloseSemaphores();
}

void CZyJovImapDriver::CloseSemaphores() {
  m_hInSemaphore.reset();
  m_hOutSemaphore.reset();
}

HRESULT CZyJovImapDriver::Start() {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovImapDriver::Start", kSource}, [&]() -> HRESULT {
    if (m_bStarted.load()) return E_JOV_BAD_METHOD_ENTRY;
    zy::jov::imap::LinkToolkitOnce();
    m_hInSemaphore.reset(CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr));
    m_hOutSemaphore.reset(CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr));
    if (!m_hInSemaphore || !m_hOutSemaphore) {
      CloseSemaphores();
      return E_JOV_IMAP_CONNECT_FAILED;
    }
    m_bStarted = true;
    StopDriversAtUnload();
    m_task = Drivers().Launch(this, DriverThread);
    if (m_task == 0) {
      m_bStarted = false;
      CloseSemaphores();
      return E_JOV_IMAP_CONNECT_FAILED;
    }
    LogDriverLine(JOV_IMAP_INFO, S_OK, u"CZyJovImapDriver::Start", __LINE__, this, u" has been started");
    return S_OK;
  });
}

HRESULT CZyJovImapDriver::ExecuteRequest(std::unique_ptr<CZyJovImapRequest>& request) {
  constexpr const char16_t* kName = u"CZyJovImapDriver::ExecuteRequest";
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovImapDriver::ExecuteRequest", kSource}, [&]() -> HRESULT {
    if (!request) {
      Log(JOV_IMAP_ERROR, E_INVALIDARG, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"IMAP request parameter is NULL"; });
      return E_INVALIDARG;
    }
    if (m_bFailed.load()) return E_JOV_IMAP_CONNECT_FAILED;
    // One waiting caller at a time: a second one would take the first one's answer off the out-queue.
    if (m_bBusy.exchange(true)) {
      Log(JOV_IMAP_ERROR, kBusy, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"IMAP driver is serving another caller"; });
      return kBusy;
    }
    struct Done {
      std::atomic<bool>& busy;
      ~Done() { busy = false; }
    } done{m_bBusy};

    // The limit runs on the monotonic clock of the network's deadlines: the processor time of this
    // process (what the time limit was first measured with) hardly moves while the caller waits. The
    // driver ends the request, and the connection, at the same point.
    const int64_t limit = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::IMAP_ACCESS_TIMEOUT);
    const long long deadline = zyimap_clock_ms() + (limit > 0 ? limit : 0);
    request->SetDeadline(deadline);
    const CZyJovImapRequest* mine = request.get();
    {
      CQeAutoLock guard(&m_lock, TRUE);
      Put(m_inQueue, m_hInSemaphore.get(), std::move(request), kName, u"Semaphore release failed on in queue.", __LINE__);
    }

    for (;;) {
      const long long remaining = deadline - zyimap_clock_ms();
      if (remaining < 1) break;
      Wait(m_hOutSemaphore.get(), static_cast<DWORD>(remaining), kName, u"Semaphore wait failed on out queue.", __LINE__);
      {
        CQeAutoLock guard(&m_lock, TRUE);
        if (std::unique_ptr<CZyJovImapRequest> answer = TakeFirst(m_outQueue)) request = std::move(answer);
      }
      if (request.get() == mine) break;
      request.reset();  // an answer whose caller stopped waiting for it
    }

    const HRESULT hr = request ? request->GetResult() : E_JOV_IMAP_TIMEOUT_EXCEEDED;
    if (hr == E_JOV_IMAP_TIMEOUT_EXCEEDED) {
      m_bFailed = true;
      Log(JOV_IMAP_ERROR, hr, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Timeout exceeded on IMAP request"; });
    } else if (hr == E_JOV_IMAP_CONNECT_FAILED) {
      m_bFailed = true;
      Log(JOV_IMAP_ERROR, hr, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Connection failed on IMAP request"; });
    }
    return hr;
  });
}

HRESULT CZyJovImapDriver::Stop() {
  constexpr const char16_t* kName = u"CZyJovImapDriver::Stop";
  zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&] {
    {
      CQeAutoLock guard(&m_lock, TRUE);
      Put(m_inQueue, m_hInSemaphore.get(), std::make_unique<CZyJovImapStopRequest>(), kName,
          u"Semaphore release failed on in queue.", __LINE__);
    }
    LogDriverLine(JOV_IMAP_INFO, S_OK, kName, __LINE__, this, u" has been requested to stop");
  });
  return S_OK;
}

HRESULT CZyJovImapDriver::StopThread(CZyJovImapDriver* driver, zy::PoolTask task) {
  HRESULT hr = S_OK;
  if (driver != nullptr) Drivers().Stop(driver, hr);
  if (task != 0) zy::JoinPoolTask(task);
  return hr;
}

void CZyJovImapDriver::StopAll() {
  for (zy::PoolTask task : Drivers().StopAll()) zy::JoinPoolTask(task);
}

void CZyJovImapDriver::ProcessRequests() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapDriver::ProcessRequests");
  constexpr const char16_t* kName = u"CZyJovImapDriver::ProcessRequests";
  bool stopped = false;
  while (!stopped) {
    Wait(m_hInSemaphore.get(), kIdleWaitMs, kName, u"Semaphore wait failed on in queue.", __LINE__);
    std::unique_ptr<CZyJovImapRequest> request;
    {
      CQeAutoLock guard(&m_lock, TRUE);
      request = TakeFirst(m_inQueue);
    }
    if (!request) continue;

    if (m_bFailed.load()) {
      request->SetResult(E_JOV_IMAP_CONNECT_FAILED);
    } else if (!request->IsStop()) {
      // Every wait of the request, and the connection, end when its caller stops waiting.
      struct Deadline {
        explicit Deadline(long long at) { zyimap_set_deadline(at); }
        ~Deadline() { zyimap_set_deadline(0); }
      } deadline(request->GetDeadline());
      try {
        MAILSTREAM* stream = GetMailStream(request->GetMailboxName());
        request->Run(stream);
        // The network driver refused what the server answered and cut the connection there: the
        // request fails as at the toolkit's fatal error, whatever the toolkit made of the rest.
        if (zyimap_take_refusal()) request->SetResult(E_FAIL);
        // A request that found nothing leaves the mailbox usable, unless the connection went with it.
        if (FAILED(request->GetResult()) && !EndsTheDriver(request->GetResult()) && stream != nullptr &&
            !zyimap_ping(stream))
          request->SetResult(E_JOV_IMAP_CONNECT_FAILED);
      } catch (...) {
        LogDriverLine(JOV_IMAP_ERROR, E_FAIL, kName, __LINE__, this, u" encountered exception while processing request");
        request->SetResult(E_FAIL);
      }
      // Its caller has given up: whatever came of it, the connection ended there (or would have at the
      // next command), and a caller that still takes it is told as it would be without.
      if (request->GetDeadline() > 0 && zyimap_clock_ms() >= request->GetDeadline())
        request->SetResult(E_JOV_IMAP_TIMEOUT_EXCEEDED);
    }
    if (EndsTheDriver(request->GetResult())) m_bFailed = true;
    stopped = request->IsStop();

    CQeAutoLock guard(&m_lock, TRUE);
    Put(m_outQueue, m_hOutSemaphore.get(), std::move(request), kName, u"Semaphore release failed on out queue.", __LINE__);
  }
  LogDriverLine(JOV_IMAP_INFO, S_OK, kName, __LINE__, this, u" exiting normally");
}
