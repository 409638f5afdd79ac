/*
 * Runs one thread per subscriber that pings the service, waits for the reply and turns the outcome
 * into connection events in the incoming queue. The state goes from starting to connected on the
 * first reply, to lost when a ping cannot be sent or is not answered, and back to connected after
 * a reconnect; a shutdown signal ends the loop. Losing the connection also clears the manager, and
 * the Start call made by a successful reconnect supplies it again.
 */
#include "settings/heartbeat.h"

#include "platform/os/process.h"
#include "platform/os/sync.h"
#include "settings/changewatch.h"
#include "settings/chw_trace.h"
#include "settings/dbevent_conn_mgr.h"

using chw::kTraceEntry;
using chw::kTraceError;
using chw::kTraceProgress;

CHeartbeatThread::~CHeartbeatThread() {
  // Signal, join, then release: Run waits on the bare handle value, so the handle must stay open
  // until the thread has ended.
  Shutdown();
  Join();
  m_shutdown.reset();
}

bool CHeartbeatThread::Start(CDbEventConnMgr* manager, CChangewatch* subscriber, HANDLE event) {
  chw::Scope scope(kTraceEntry, "CHeartbeatThread::Start");
  CQeAutoLock lock(&m_lock, TRUE);
  if (subscriber != nullptr) m_subscriber = subscriber;
  if (manager != nullptr) m_manager = manager;
  // The subscriber's connection event lives as long as the subscriber: one duplicate serves.
  if (event != nullptr && !m_shutdown) {
    DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), m_shutdown.put(), 0, FALSE, 2 /* same access */);
  }
  if (m_running.load()) return true;
  if (m_subscriber == nullptr || m_manager == nullptr || !m_shutdown) {
    CHW_LINE(kTraceError, u"ERROR - invalid parameter : %s (%d)");
    return false;
  }
  // Assigning to a std::thread that is still joinable would terminate the process. The old thread
  // clears m_running as its last step and needs no lock by then, so joining under m_lock cannot
  // block on it.
  if (m_thread.joinable()) m_thread.join();  // a thread that ended on its own
  try {
    m_running.store(true);
    m_thread = std::thread([this] {
      m_threadId.store(std::this_thread::get_id());
      Run();
      CHW_LINE(kTraceProgress, u"Heartbeat thread has exited with return code 0x%08x : %s (%d)", 0u);
      m_threadId.store(std::thread::id());
      m_running.store(false);
    });
  } catch (...) {
    m_running.store(false);
    return false;
  }
  return true;
}

void CHeartbeatThread::Shutdown() {
  CQeAutoLock lock(&m_lock, TRUE);
  // The duplicate refers to the same event object as the subscriber's handle, so this signals the
  // subscriber's event as well.
  if (m_shutdown) SetEvent(m_shutdown.get());
  else m_state.store(kEnding);
}

void CHeartbeatThread::Join() {
  // Waits without m_lock, because Run takes that lock on its way out.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

CDbEventConnMgr* CHeartbeatThread::Manager() {
  CQeAutoLock lock(&m_lock, TRUE);
  return m_manager;
}

void CHeartbeatThread::Push(int eventType) {
  CDbEventConnMgr* manager = Manager();
  if (manager == nullptr) return;
  CDbEventBlock block;
  block.m_eventType = static_cast<OrvaneDynDb::eDbEvent>(eventType);
  manager->AddToIncomingQueue(block);
}

void CHeartbeatThread::Run() {
  chw::Scope scope(kTraceEntry, "CHeartbeatThread::Run");
  CDbEventBlock ping;
  ping.m_control = DBEVENT_CONTROL_PING_REQUEST;
  m_state.store(kStarting);
  HANDLE shutdown;
  {
    CQeAutoLock lock(&m_lock, TRUE);
    shutdown = m_shutdown.get();
  }
  chw::Timings timings;
  while (m_state.load() != kEnding) {
    try {
      CDbEventConnMgr* manager = Manager();
      if (manager != nullptr) timings = manager->Timings();  // kept while the connection is lost
      const int state = m_state.load();
      // This wait both paces the pings and watches for shutdown. The first ping goes out after 1
      // ms; with a 5000 ms interval and a 10000 ms reply limit, a service that falls silent is
      // declared lost about 15 seconds after its last reply.
      DWORD wait = WaitForSingleObject(shutdown, state == kStarting ? 1 : timings.heartbeatMs);
      if (wait == WAIT_OBJECT_0) {
        CHW_LINE(kTraceProgress, u"Shutdown event is set. Exiting heartbeat thread : %s (%d)");
        m_state.store(kEnding);
        break;
      }
      if (wait != WAIT_TIMEOUT) {
        CHW_LINE(kTraceError, u"Error checking Shutdown event. Exiting heartbeat thread : %s (%d)");
        m_state.store(kEnding);
        break;
      }
      if (state == kStarting || state == kConnected) {
        if (manager == nullptr || FAILED(manager->Send(ping, nullptr))) {
          m_state.store(kLost);
          // Queued while the manager is still set, since Push does nothing without one.
          Push(2);  // Connection_Stop
          CQeAutoLock lock(&m_lock, TRUE);
          m_manager = nullptr;
          continue;
        }
        DWORD reply = manager->WaitForHeartbeat(timings.heartbeatReplyMs, shutdown, nullptr);
        if (reply == WAIT_OBJECT_0) {
          if (state == kStarting) {
            CHW_LINE(kTraceProgress, u"Connection established, pushing eDbEvent_Connection_Start : %s (%d)");
            m_state.store(kConnected);
            Push(1);  // Connection_Start
          }
        } else if (reply == WAIT_OBJECT_0 + 1) {
          CHW_LINE(kTraceProgress, u"Shutdown event set. Exiting heartbeat thread : %s (%d)");
          m_state.store(kEnding);
        } else if (reply == 128) {
          CHW_LINE(kTraceError,
                   u"ERROR - waiting for multiple events (WAIT_ABANDONED). Exiting heartbeat thread : %s (%d)");
          m_state.store(kEnding);
        } else {
          // A time-out and a failed wait both end up here.
          m_state.store(kLost);
          manager->Close();
          Push(2);  // Connection_Stop
          CQeAutoLock lock(&m_lock, TRUE);
          m_manager = nullptr;
        }
      } else if (state == kLost) {
        CChangewatch* subscriber;
        {
          CQeAutoLock lock(&m_lock, TRUE);
          subscriber = m_subscriber;
        }
        // A successful Connect starts this object again, which hands it the manager back. It goes to
        // the port the subscriber was connected to, not to the default one.
        if (subscriber != nullptr && SUCCEEDED(subscriber->Reconnect())) {
          m_state.store(kConnected);
          Push(4);  // Connection_Reset
        }
      }
    } catch (...) {
      CHW_LINE(kTraceError, u"ERROR - Exception! : %s (%d)");
      // The state is kept and the pass repeated; the pause stops a lasting error from spinning the
      // loop.
      Sleep(500);
    }
  }
  // With the connection lost there is no manager to queue this on, and the consumer has already
  // been sent Connection_Stop.
  if (Manager() != nullptr) Push(3);  // Connection_Shutdown
  m_state.store(kEnding);
}
