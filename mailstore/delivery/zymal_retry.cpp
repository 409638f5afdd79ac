/*
 * Sends waiting queue files again from one background thread and decides from each outcome whether
 * a file is deleted, kept or moved to bad mail. A start request launches the thread, which waits
 * out a delay, qualifies by mutex or by executable name, clears the staging folder once, then
 * alternates a cycle with a timed wait until it is stopped. A cycle lists the queue folder, then
 * takes each due file under its queue lock, reads its envelope and opens a connection for it.
 * Stopping sets an event for the thread's own waits and a pipe for its socket waits, then joins.
 */
#include "mailstore/delivery/zymal_retry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/perf_counters.h"
#include "mailstore/zymal_config.h"
#include "mailstore/zymal_log.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/net/socket.h"
#include "platform/os/os_errors.h"
#include "platform/os/handle.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"
#include "mailstore/zymal_events.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalRetry";
constexpr const char16_t* kMutexName = u"Global\\ZyMalKelpDeliveryThreadMutex";
constexpr DWORD kStartDelayMs = 10000;

using zy::mal::kFlagDelivery;
constexpr int32_t kFlagThread = 12;
constexpr int32_t kFlagDeliveries = zy::mal::kFlagRetry;  // 16

// Shared by the callers that start and stop the thread. The thread itself gets the event, the
// pipe's descriptor and the delay as arguments, so both handles must outlive it: Stop joins before
// it resets them.
struct RetryThread {
  std::mutex lock;  // around the fields below; never held by the thread itself
  std::thread thread;
  // Start requests so far, failed ones included. Only the step from 0 to 1 launches a thread, and
  // Stop leaves the count alone, so a stopped thread stays stopped until the test reset sets it to
  // 0.
  int requests = 0;
  zy::UniqueHandle stop;  // manual-reset: ends the thread's waits
  zy::net::WakePipe wake;  // ends its SMTP waits
  // Atomic because the test seam changes it without taking the lock; 0 stands for kStartDelayMs.
  std::atomic<DWORD> startDelay{0};
};
RetryThread& State() {
  // A heap object has no destructor run at exit, so the exit handler can still take the mutex, and
  // a joinable std::thread is not destroyed there, which would call std::terminate.
  static RetryThread* const state = new RetryThread;  // kept to the end of the process
  return *state;
}

// One exit handler per process, however often a test reset lets the thread start again.
std::once_flag g_stopAtExit;

// The lookup's result is dropped, as the name only fills event texts here.
std::u16string QueueFolder() {
  std::u16string queue;
  CZyMalConfig(kFlagDelivery).GetQueueDirectory(queue);
  return queue;
}

// The system-wide mutex, owned on S_OK; S_FALSE when the stop event came first.
HRESULT GetMutex(HANDLE stop, zy::UniqueHandle& mutex) {
  // Stays empty on each return but S_OK, so Run can tell from the handle whether there is a mutex
  // to release.
  mutex.reset();
  // The platform keeps the mutex as a file of the machine root: its access is the root's.
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  zy::UniqueHandle m(CreateMutexW(&attributes, FALSE, kMutexName));
  if (!m) {
    ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(GetLastError()), u"CreateMutex(%s) failed", kMutexName);
    m.reset(OpenMutexW(MUTEX_ALL_ACCESS, TRUE, kMutexName));
    if (!m) {
      ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(GetLastError()), u"OpenMutex(%s) failed", kMutexName);
      return E_UNEXPECTED;
    }
  }
  zy::mal::WriteLine(kFlagThread, u"The ZyMalKelp Retry thread waits for %s", kMutexName);
  // Index 0 is the stop event and index 1 the mutex; the return codes below are told apart by that
  // order.
  const HANDLE handles[2] = {stop, m.get()};
  const DWORD rc = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
  if (rc == WAIT_OBJECT_0 + 1 || rc == WAIT_ABANDONED_0 + 1) {
    // An abandoned mutex is this thread's now, as a new one would be.
    if (rc == WAIT_ABANDONED_0 + 1) zy::mal::WriteLine(kFlagThread, u"The retry thread took over %s from a process that ended", kMutexName);
    mutex = std::move(m);
    return S_OK;
  }
  if (rc == WAIT_OBJECT_0) return S_FALSE;
  ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(GetLastError()), u"MsgWaitForMultipleObjects failed.");
  return E_UNEXPECTED;
}

// The body of the thread. Each early return comes before the queue object is made, so a thread
// that does not qualify touches no queue file. `stop` and `cancel` are borrowed from RetryThread.
void Run(HANDLE stop, int cancel, DWORD delay) {
  if (WaitForSingleObject(stop, delay) == WAIT_OBJECT_0) {
    zy::mal::WriteLine(kFlagThread, u"The ZyMalKelp Retry thread has terminated.");
    return;
  }
  // (No COM here: nothing to initialise for the thread.)
  CZyMalConfig config(kFlagDelivery);
  bool allowed = false;
  config.GetAllowRetryInTestApps(allowed);
  zy::UniqueHandle mutex;
  if (allowed) {
    const HRESULT got = GetMutex(stop, mutex);
    if (got != S_OK) {
      // A stop while another process held the mutex is the normal end of a thread that never ran:
      // no error, no event.
      if (FAILED(got)) {
        ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"GetMutex() failed.  The delivery thread will terminate");
        zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventRetryMutexFailed, {kMutexName, QueueFolder()});
      }
      zy::mal::WriteLine(kFlagThread, u"The ZyMalKelp Retry thread has terminated.");
      return;
    }
  } else {
    char path[4096];
    // readlink adds no terminating zero and returns the byte count, so the path is built from `n`.
    // The test of `n` stands first in the condition below, so the -1 of a failure is not cast to a
    // length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"GetModuleBaseName() failed");
    if (n <= 0 || !zy::mal::IsMessageServiceExecutable(std::string(path, static_cast<size_t>(n)))) {
      zy::mal::WriteLine(kFlagThread, u"ZyMalKelp retry thread has noticed that it isn't within WyZyMgr.exe, and will end.");
      zy::mal::WriteLine(kFlagThread, u"The ZyMalKelp Retry thread has terminated.");
      return;
    }
  }
  zy::mal::WriteLine(kFlagThread, u"The ZyMalKelp Retry thread has started.");
  // Lives across the cycles of this thread, and its alert list with it; an object made per cycle
  // would write an outage event every period.
  CZyMalRetryQueue queue(cancel);
  zy::mal::Guarded(kSource, [&] { queue.SweepStaging(); });
  for (;;) {
    // Set afresh each round, so that a getter that leaves it alone yields 15 s and not the last
    // round's value.
    LONG period = 15000;
    config.GetDeliveryRetryThreadPeriod(period);
    zy::mal::Guarded(kSource, [&] { queue.RunCycle(); });
    // A period of 0 or less would list the folder without a pause.
    if (WaitForSingleObject(stop, period > 0 ? static_cast<DWORD>(period) : 15000) == WAIT_OBJECT_0) break;
  }
  // Released by the thread that waited for it, as a mutex is owned by a thread. The handle is
  // empty when the thread qualified by its executable name.
  if (mutex) ReleaseMutex(mutex.get());
  zy::mal::WriteLine(kFlagThread, u"The ZyMalKelp Retry thread has terminated.");
}

// Host names compare without regard to case, so "MX1" and "mx1" share one outage.
bool Listed(const std::vector<std::u16string>& list, const std::u16string& host) {
  for (const auto& h : list)
    if (zy::EqualNoCase(h, host)) return true;
  return false;
}

}  // namespace

namespace zy::mal {

// Later requests get S_OK without a look at whether the first start succeeded or the thread still
// runs.
HRESULT StartDeliveryRetryThread() {
  RetryThread& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (++s.requests > 1) return S_OK;
  // What the thread uses to its end is made now, before the stop at exit is registered: handlers
  // run last-registered first, so the join at exit comes before their teardown (the settings' own
  // libraries included, which a first read sets up).
  ProcessIdentity();
  zy::mal::CurrentSmtpTimeLimits();
  EnvelopeOnlyHeaders();
  bool allowed = false;
  // The value is dropped, as Run reads the setting for itself; the call is here for that first
  // read alone.
  CZyMalConfig(kFlagDelivery).GetAllowRetryInTestApps(allowed);
  std::call_once(g_stopAtExit, [] { std::atexit(StopDeliveryRetryThread); });
  // Kept over a stop and a new start: Stop resets the event and does not close it.
  if (!s.stop) s.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  try {
    // A missing event takes the same path as a thread that cannot be created, since Run could not
    // be stopped without it.
    if (!s.stop) throw std::system_error(ENOMEM, std::generic_category());
    const DWORD delay = s.startDelay.load() != 0 ? s.startDelay.load() : kStartDelayMs;
    s.thread = std::thread(Run, s.stop.get(), s.wake.fd(), delay);
  } catch (const std::system_error& e) {
    ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"_beginthreadex() failed.  The delivery thread will terminate");
    LogEvent(zy::mal::kEventWarning, zy::mal::kEventRetryNotStarted, {QueueFolder(), zy::ToU16(std::strerror(e.code().value()))});
    return E_UNEXPECTED;
  }
  return S_OK;
}

// Holds the lock through the join, so a new start or a second stop waits until the thread is gone.
// That cannot deadlock, because the thread does not take this lock.
void StopDeliveryRetryThread() {
  RetryThread& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.thread.joinable()) return;
  // Both signals are needed: Run's waits watch the event, while an SMTP wait polls only its socket
  // and the pipe's descriptor.
  SetEvent(s.stop.get());
  s.wake.Wake();
  s.thread.join();
  // Nobody listens after the join. Left set, the two signals would end the first wait of a later
  // thread at once.
  ResetEvent(s.stop.get());
  s.wake.Drain();
}

// The delay is read when the start request launches the thread, so it has to be set before that.
// The restorer puts back the value found here, so nested changes unwind in reverse order.
SeamRestorer SetRetryStartDelayForTest(DWORD milliseconds) {
  const DWORD before = State().startDelay.exchange(milliseconds);
  return SeamRestorer([before] { State().startDelay.store(before); });
}

void ResetDeliveryRetryThreadForTest() {
  // Called before the lock is taken below, since Stop takes the same non-recursive mutex.
  StopDeliveryRetryThread();
  RetryThread& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.requests = 0;
}

bool IsMessageServiceExecutable(const std::string& path) {
  // Without a "/" the search gives npos, and npos + 1 wraps to 0, so a bare name is taken whole.
  const std::string base = path.substr(path.find_last_of('/') + 1);
  return strcasecmp(base.c_str(), "WyZyMgr") == 0 || strcasecmp(base.c_str(), "WyZyMgr.exe") == 0;
}

long long QueueFileAgeSeconds(const std::string& path) {
  struct statx st {};
  // A symbolic link is measured itself, not its target. The returned mask tells whether the file
  // system supplied a birth time. A clock set back can make the age negative, which the callers
  // skip just as they do -1.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) return -1;
  const long long born = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  return static_cast<long long>(std::time(nullptr)) - born;
}

}  // namespace zy::mal

bool CZyMalRetryQueue::Stopping() const {
  if (m_cancel < 0) return false;
  // A zero timeout makes this a look, not a wait. The descriptor is not read, so the signal stays
  // visible to later checks.
  pollfd p{m_cancel, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool CZyMalRetryQueue::Alerted(const std::u16string& host) const { return Listed(m_alerts, host); }

// Outage and full-mailbox events share one list: a host listed for either gives no further event
// of either kind until Resume removes it.
void CZyMalRetryQueue::Alert(const std::u16string& host, LONG type, LONG id, const std::u16string& queue) {
  if (Alerted(host)) return;
  m_alerts.push_back(host);
  zy::mal::LogEvent(type, id, {host, queue});
}

// A host that is not listed gives no event, so ordinary deliveries stay quiet. Alert keeps entries
// unique, so one erase is enough, and the return must follow it because the iterator is no longer
// valid.
void CZyMalRetryQueue::Resume(const std::u16string& host) {
  for (auto it = m_alerts.begin(); it != m_alerts.end(); ++it) {
    if (zy::EqualNoCase(*it, host)) {
      m_alerts.erase(it);
      zy::mal::LogEvent(zy::mal::kEventInformation, zy::mal::kEventDeliveredAgain, {host});
      return;
    }
  }
}

// The caller holds the file's queue lock. A failed rename leaves the file in the queue, where the
// next cycle meets it again.
void CZyMalRetryQueue::MoveToBadMail(const std::u16string& file, const std::u16string& name, const std::u16string& badMail) {
  const std::string target = zy::ToU8(badMail + u"/" + name);
  if (::rename(zy::ToU8(file).c_str(), target.c_str()) != 0)
    ZYMAL_ERROR(kFlagDelivery, zy::HResultFromErrno(errno, zy::FileCall::kOpen, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), u"Could not move file %s to bad mail.", file.c_str());
}

void CZyMalRetryQueue::SweepStaging() {
  CZyMalConfig config(kFlagDelivery);
  std::u16string queue;
  LONG age = 60000;
  if (FAILED(config.GetQueueDirectory(queue)) || FAILED(config.GetRetryAge(age))) return;
  const std::string staging = zy::ToU8(queue) + ".compose";
  // Names are collected and the folder closed before a file is deleted, since a listing that
  // changes while it is read may or may not show the changes.
  std::vector<std::string> names;
  {
    zy::UniqueDir dir(::opendir(staging.c_str()));
    if (!dir) return;
    while (dirent* e = ::readdir(dir.get()))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  for (const std::string& name : names) {
    const std::string path = staging + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const long long seconds = zy::mal::QueueFileAgeSeconds(path);
    // The setting is in milliseconds, the age in whole seconds: with 60000 a file of 60 s stays
    // and one of 61 s goes on.
    if (seconds < 0 || seconds <= age / 1000) continue;
    // A writer holds its file's lock from its creation to its end: a file that is not locked now
    // was left by a process that ended before its file was whole.
    CZyMalQueueLock lock;
    const std::u16string file = zy::ToU16(path);
    if (lock.TryAcquire(file) != S_OK) continue;
    if (::unlink(path.c_str()) == 0)
      zy::mal::WriteLine(kFlagThread, u"Removed %s, left by a composition that never ended", file.c_str());
    else
      ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), u"Could not delete file %s.", file.c_str());
  }
}

// One pass over the queue. When a setting cannot be had, no file is touched and the counter keeps
// its last value; a setting that is merely not there is not logged.
void CZyMalRetryQueue::RunCycle() {
  CZyMalConfig config(kFlagDelivery);
  std::u16string queue, badMail;
  LONG age = 60000;
  HRESULT hr = config.GetQueueDirectory(queue);
  if (FAILED(hr)) {
    if (hr != E_ZYMAL_NOT_FOUND) ZYMAL_ERROR(kFlagDelivery, hr, u"GetQueueDirectory() failed");
    return;
  }
  if (FAILED(hr = config.GetBadMailDirectory(badMail))) {
    if (hr != E_ZYMAL_NOT_FOUND) ZYMAL_ERROR(kFlagDelivery, hr, u"GetBadMailDirectory() failed");
    return;
  }
  if (FAILED(hr = config.GetRetryAge(age))) {
    if (hr != E_ZYMAL_NOT_FOUND) ZYMAL_ERROR(kFlagDelivery, hr, u"GetRetryAge() failed");
    return;
  }
  const long long ageSeconds = age / 1000;
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(zy::ToU8(queue).c_str());
    if (dir == nullptr) {
      // A folder that cannot be opened counts as an empty queue.
      QePerf_SetPerformanceCounter(zy::mal::kPerfObject, zy::mal::kCounterRetryQueueLength, zy::mal::kPerfInstance, 0);
      return;
    }
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
  }
  // Unlike the alert list this ends with the cycle, so a failed host is tried again in the next
  // one.
  std::vector<std::u16string> failedHosts;
  DWORD count = 0;
  // The loop's body is a lambda, where neither continue nor break reaches the loop: kNext stands
  // for the first, kStop for the second.
  enum class Step { kNext, kStop };
  for (const std::string& name : names) {
    if (Stopping()) break;  // what is left waits for the next thread
    const Step step = zy::mal::Guarded(kSource, Step::kNext, [&] {
      const std::string native = zy::ToU8(queue) + "/" + name;
      const std::u16string file = zy::ToU16(native), name16 = zy::ToU16(name);
      struct stat st {};
      if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Step::kNext;
      // Counted before the checks below, so the counter covers files that are skipped, delivered
      // or moved in this pass too.
      ++count;
      if (!S_ISREG(st.st_mode)) return Step::kNext;  // a link or a FIFO is never opened
      // Only the last extension decides: "a.EML" is due at once, "a.eml.tmp" has to reach the age
      // first.
      const size_t dot = name.find_last_of('.');
      const bool eml = dot != std::string::npos && strcasecmp(name.c_str() + dot, ".eml") == 0;
      if (!eml) {
        const long long seconds = zy::mal::QueueFileAgeSeconds(native);
        if (seconds < 0 || seconds <= ageSeconds) return Step::kNext;
      }
      // Held through the send and the delete or move that follows, so nobody else can take the
      // file between them; the destructor releases it.
      CZyMalQueueLock lock;
      if (lock.TryAcquire(file) != S_OK) return Step::kNext;  // being written or sent, or gone
      CZyMalDeliveryParameters p;
      hr = zy::mal::ReadDeliveryParameters(file, p);
      if (FAILED(hr)) {
        // The low 16 bits of an HRESULT made from a Win32 error are that error: 0x80070002 gives
        // 2. These two leave the file in place; another failure sends it to bad mail.
        const DWORD low = static_cast<DWORD>(hr) & 0xFFFF;
        if (low == ERROR_FILE_NOT_FOUND || low == ERROR_ACCESS_DENIED) return Step::kNext;
        ZYMAL_ERROR(kFlagDelivery, hr, u"Could not get delivery parameters from message %s.  Moving to BadMail folder", file.c_str());
        MoveToBadMail(file, name16, badMail);
        return Step::kNext;
      }
      // Each message over a connection of its own; a host that failed this cycle waits for the next.
      const std::u16string host = zy::mal::DeliveryHost(p.host);
      if (Listed(failedHosts, host)) return Step::kNext;
      // A new object per file, so no reply, state or address of one message reaches the next. The
      // cancel descriptor has to be set before Connect, which passes it on to the socket.
      CZyMalSendMail mail;
      mail.SetCancel(m_cancel);
      mail.OmitHeaders(zy::mal::EnvelopeOnlyHeaders());
      if (FAILED(mail.Connect(host.c_str()))) {
        if (Stopping()) return Step::kStop;  // not the server's doing
        failedHosts.push_back(host);
        ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_CONNECT_FAILED, u"Could not connect to server: %s.  Skipping this cycle", host.c_str());
        Alert(host, zy::mal::kEventError, zy::mal::kEventServerUnreachable, queue);
        return Step::kNext;
      }
      hr = mail.Send(p.sender.c_str(), p.recipients.c_str(), file.c_str());
      mail.Disconnect();
      // Only a failure is put down to the stop. A send that succeeded must still reach the unlink,
      // or the message would go out again.
      if (FAILED(hr) && Stopping()) return Step::kStop;
      if (SUCCEEDED(hr)) {
        zy::mal::WriteLine(kFlagDeliveries, u"Retry thread delivered(%d):%s", 0, file.c_str());
        Resume(host);
        if (::unlink(native.c_str()) != 0) ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), u"Could not delete file %s.", file.c_str());
      } else if (hr == E_ZYMAL_SMTP_QUOTA_EXCEEDED) {
        // The host does not join failedHosts: a full mailbox is one recipient's matter, and other
        // files for the server are still tried.
        Alert(host, zy::mal::kEventWarning, zy::mal::kEventMailboxFull, queue);
      } else if (zy::mal::IsPermanentSmtpFailure(mail, hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"Retry thread failed to send message.  Attempting to move file %s to bad mail.", file.c_str());
        MoveToBadMail(file, name16, badMail);
      } else if (hr == E_ZYMAL_SMTP_CONNECT_FAILED || hr == E_ZYMAL_SMTP_INTERNAL_ERROR || hr == E_ZYMAL_SMTP_SEND_FAILED) {
        // The session broke (closed, cut or silent): the server is as good as unreachable.
        failedHosts.push_back(host);
        ZYMAL_ERROR(kFlagDelivery, hr, u"The session with %s broke off; %s stays queued", host.c_str(), file.c_str());
        Alert(host, zy::mal::kEventError, zy::mal::kEventServerUnreachable, queue);
      } else {
        // A deferral says nothing against the server, so neither host list changes and its next
        // file is tried in this cycle.
        ZYMAL_ERROR(kFlagDelivery, hr, u"The server %s deferred %s (%S); it stays queued", host.c_str(), file.c_str(),
                    mail.LastReply().c_str());
      }
      return Step::kNext;
    });
    if (step == Step::kStop) break;
  }
  // Reached after a stop as well, then with the count so far.
  QePerf_SetPerformanceCounter(zy::mal::kPerfObject, zy::mal::kCounterRetryQueueLength, zy::mal::kPerfInstance, count);
}
