// The delivery retry thread: one per process, started by the first SMTP submission, joined at
// library unload. It waits its first 10 s, then runs only inside the message service process
// ("WyZyMgr", with or without ".exe") or, with "System.Messaging.ZyMal.AllowRetryInTestApps", in the
// one process that holds the system-wide mutex "Global\ZyMalKelpDeliveryThreadMutex". Each cycle
// (every "DeliveryRetryThreadPeriod" ms) sends the queue's due files again: ".eml" files at once,
// others once their birth time (else their modification time) is more than "DeliveryRetryAge" ms old.
//
// What becomes of a file (each over a connection of its own):
//   delivered                                  deleted; a host in the alert list: event 1006
//   unreadable, refused with a 5xx reply,      moved to KelpZyMalBadMail
//     or no recipient to name
//   connection refused, session broken         kept; host skipped this cycle; event 1004 once
//   "452 4.2.2 Mailbox Full"                   kept; event 1005 once
//   any other reply (4xx), a time-out          kept
//   locked by its writer or sender             left alone this cycle
// The alert list holds the hosts an event was written for, until a delivery to them succeeds, so
// each outage gives one event and one resumption event.
//
// At its start (after the process test) the thread deletes the staging folder's leftovers of killed
// writers (SweepStaging). The envelope-only lines (host, Bcc, envelope) are never sent. A file of
// the null sender (its From "<>" or "Pat <>") goes out from "MAIL FROM:<>" and fares as any other.
//
// Stopping: a stop event ends the first wait, the mutex wait and the period wait, and a wake pipe
// ends any SMTP wait at once; Stop joins the thread. A stop that comes while another process holds
// the mutex ends the thread without an event: only a failure to get the mutex writes event 1008.
#pragma once

#include <string>
#include <vector>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_seam.h"
#include "mailstore/delivery/zymal_smtp.h"
#include "platform/base/hresult.h"

namespace zy::mal {

// Start (the first request starts the thread; a failed start is not tried again) and Stop.
HRESULT StartDeliveryRetryThread();
void StopDeliveryRetryThread();

// For tests: the first wait in milliseconds (0: the real 10 s) until the restorer goes; and a stop
// that lets the next start request start a thread again.
SeamRestorer SetRetryStartDelayForTest(DWORD milliseconds);
void ResetDeliveryRetryThreadForTest();

// Whether an executable's path names the message service: its base name is "WyZyMgr" or
// "WyZyMgr.exe", in any case.
bool IsMessageServiceExecutable(const std::string& path);

// A file's age in whole seconds: now less its birth time, else its modification time; -1 when it
// cannot be read.
long long QueueFileAgeSeconds(const std::string& path);

}  // namespace zy::mal

// The cycles of one retry thread and what lives as long as it does (the alert list).
class CZyMalRetryQueue {
 public:
  // `cancel`: a descriptor that ends the SMTP waits when it becomes readable (-1: none).
  explicit CZyMalRetryQueue(int cancel = -1) : m_cancel(cancel) {}
  void RunCycle();
  // Deletes what killed writers left in the staging folder "<queue>.compose": files older than the
  // retry age whose lock no writer holds. Run once at the thread's start.
  void SweepStaging();
  const std::vector<std::u16string>& alerts() const { return m_alerts; }

 private:
  // The cancel descriptor fired: the thread is stopping, and a failure now is not the server's.
  bool Stopping() const;
  bool Alerted(const std::u16string& host) const;
  void Alert(const std::u16string& host, LONG type, LONG id, const std::u16string& queue);
  void Resume(const std::u16string& host);
  void MoveToBadMail(const std::u16string& file, const std::u16string& name, const std::u16string& badMail);

  int m_cancel;
  std::vector<std::u16string> m_alerts;
};
