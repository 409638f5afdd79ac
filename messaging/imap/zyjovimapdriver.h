// CZyJovImapDriver: one IMAP mailbox's request queue, served by one long-lived thread of the server's
// thread pool (platform/os/thread_pool.h). That thread holds the mailbox's connection and makes every
// IMAP toolkit call of the mailbox, one request at a time; folders and messages never call the toolkit
// themselves.
//
// A request's life: the caller builds a CZyJovImapRequest and hands its holder to ExecuteRequest,
// which queues it (in-queue, in-semaphore) and waits on the out-semaphore for at most the configured
// time limit ("System.Conversations.ImapAccessTimeout", milliseconds, measured on a monotonic clock).
// The driver's thread takes it, gets the connection (GetMailStream), calls Run on it and puts it on the
// out-queue. When it comes back in time the caller's holder owns it again and reads its outputs and its
// result; when it does not, the holder is empty, the answer is E_JOV_IMAP_TIMEOUT_EXCEEDED, and the late
// request is deleted by the next caller that takes it off the out-queue, or by the driver's destructor.
//
// States: created -> Start (thread running) -> failed (optional: set by a time-out, by a connection
// that cannot be made or was lost during a request, and by the toolkit's fatal error or an exception
// in a request (E_FAIL), an answer of the server that the shim's network driver refused among them
// (zyjovimapguard.h); from then on every request is answered E_JOV_IMAP_CONNECT_FAILED without
// reaching the server. A request that merely found nothing, such as an unknown UID, answers its own
// code and the driver goes on) -> stopped (a stop request is queued; the thread
// finishes the request it runs, which ends by its caller's deadline (below), handles the stop, leaves
// its loop and deletes the driver). A driver whose Start failed has no thread and is deleted by its
// mailbox.
//
// Threads: Start, ExecuteRequest and StopThread run on the mailbox's thread; ProcessRequests,
// GetMailStream and every Run on the driver's thread. Callers of one driver do not overlap their
// ExecuteRequest calls (a second caller could take the first one's answer and discard it): a caller
// that comes while another waits is answered kBusy, its request left in its holder. The queue
// lock is held only around queue operations, never while a request runs or a caller waits, and is
// taken last. Every driver thread is stopped and joined when its mailbox goes (StopThread) and, for
// any still running, when the library unloads, before the library's other state goes.
//
// Time: every wait on the server is bounded. The caller waits at most the time limit; on the driver's
// thread the request runs under its caller's deadline (zyimap_set_deadline, zyjovimapnet.h): the connection (TCP
// connect, STARTTLS, TLS handshake, greeting) and every answer end by it, no command is written after
// it, and the connection ends there, so that the driver stops with its caller; a request still running
// then is answered E_JOV_IMAP_TIMEOUT_EXCEEDED and fails the driver. Outside a request the connection's
// own limit holds (zyjovimapshim.h), and the mailbox's end sends its LOGOUT only to a connection that is
// still open and answering, with a short wait of its own (a later answer ends the connection with a
// line of its own, no refusal). No open waits on the network under the
// process-wide lock, which guards only the toolkit's parameters. Memory: the network driver's maxima
// (zyjovimapshim.h) bound what a server can make the host hold.
//
// Writing a request: derive from CZyJovImapRequest, take the mailbox name first in the constructor, and in Run
// begin with `if (!HasStream(stream)) return;`, then make the toolkit calls and set a failure with
// SetResult; a call whose command the server may refuse without the toolkit saying so is bracketed by
// zyimap_take_failed_commands (zyjovimapnet.h). Outputs stay in the request's own fields; pointers into the toolkit's cache are valid only
// until the next request of the mailbox, so callers copy what they keep.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "common/qelock.h"
#include "platform/base/hresult.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_owners.h"
#include "platform/os/thread_pool.h"

// The IMAP toolkit's connection object.
typedef struct mail_stream MAILSTREAM;

class CZyJovImapRequest {
 public:
  // `mailboxName`: the toolkit mailbox name the request runs against (CZyJovImapMailbox builds it).
  explicit CZyJovImapRequest(const std::string& mailboxName);
  CZyJovImapRequest(const CZyJovImapRequest&) = delete;
  CZyJovImapRequest& operator=(const CZyJovImapRequest&) = delete;
  virtual ~CZyJovImapRequest();

  // On the driver's thread; `stream` may be NULL (no connection).
  virtual void Run(MAILSTREAM* stream) = 0;

  const std::string& GetMailboxName() const { return m_strMailboxName; }
  bool IsStop() const { return m_bStop; }
  HRESULT GetResult() const { return m_hrResult; }
  void SetResult(HRESULT hr) { m_hrResult = hr; }
  // When its caller stops waiting (zyimap_clock_ms), 0 for never; set by ExecuteRequest.
  long long GetDeadline() const { return m_llDeadline; }
  void SetDeadline(long long deadline) { m_llDeadline = deadline; }

 protected:
  // False, with the result E_JOV_IMAP_CONNECT_FAILED, when there is no stream.
  bool HasStream(MAILSTREAM* stream);
  // The server was asked for `section` of the message `uid` and sent no data for it: the fetch fails
  // (E_JOV_IMAP_FETCH_FAILED), with a line naming the section.
  void NoSection(const std::string& section, uint32_t uid, MAILSTREAM* stream);

  std::string m_strMailboxName;
  bool m_bStop;
  HRESULT m_hrResult;
  long long m_llDeadline;
};

// Ends the driver's thread; never run.
class CZyJovImapStopRequest : public CZyJovImapRequest {
 public:
  CZyJovImapStopRequest();
  void Run(MAILSTREAM* stream) override;
};

class CZyJovImapDriver {
 public:
  // ExecuteRequest's answer to a caller that overlaps another's call.
  static constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);

  CZyJovImapDriver();
  CZyJovImapDriver(const CZyJovImapDriver&) = delete;
  CZyJovImapDriver& operator=(const CZyJovImapDriver&) = delete;
  ~CZyJovImapDriver();

  // Makes the queues and hands the driver's loop to the thread pool. E_JOV_BAD_METHOD_ENTRY for a second
  // call; E_JOV_IMAP_CONNECT_FAILED when the semaphores cannot be made or the pool refuses (no thread,
  // no handles left; the caller deletes the driver).
  HRESULT Start();
  // Runs the request of `request` on the driver's thread and waits for it with the time limit. On return
  // the holder owns the request again when it came back in time (the answer is then its result), and is
  // empty when it did not (E_JOV_IMAP_TIMEOUT_EXCEEDED). E_INVALIDARG for an empty holder;
  // E_JOV_IMAP_CONNECT_FAILED at once, without queuing, once the driver has failed; kBusy, without
  // queuing, while another caller's ExecuteRequest runs.
  HRESULT ExecuteRequest(std::unique_ptr<CZyJovImapRequest>& request);
  // Queues the stop request (always S_OK); does not wait. Use StopThread, which also waits.
  HRESULT Stop();
  // The pool task that runs the driver's loop; 0 before Start and after a failed one.
  zy::PoolTask GetTask() const { return m_task; }
  bool HasFailed() const { return m_bFailed.load(); }

  // Stops a started driver and joins its thread: the driver has then deleted itself. Answers Stop's
  // result, or S_OK when the driver had already been stopped (at unload, or its thread ended on its own).
  static HRESULT StopThread(CZyJovImapDriver* driver, zy::PoolTask task);
  // Stops every driver still running and joins their threads; later Starts are refused. Done once at
  // library unload.
  static void StopAll();

  // The driver's thread.
  void ProcessRequests();
  MAILSTREAM* GetMailStream(const std::string& mailboxName);

 private:
  void CloseSemaphores();
  // Closes the connection, if any, without expunging; nothing thrown leaves.
  void CloseStream();

  std::atomic<bool> m_bStarted;
  std::atomic<bool> m_bBusy;  // an ExecuteRequest runs
  CQeCritSect m_lock;
  zy::UniqueHandle m_hInSemaphore;
  std::deque<std::unique_ptr<CZyJovImapRequest>> m_inQueue;   // guarded by m_lock
  zy::UniqueHandle m_hOutSemaphore;
  std::deque<std::unique_ptr<CZyJovImapRequest>> m_outQueue;  // guarded by m_lock
  // Read by the caller, written by both sides.
  std::atomic<bool> m_bFailed;
  MAILSTREAM* m_pStream;  // the driver's thread only
  std::string m_strStreamMailbox;  // the mailbox name m_pStream was opened with; the driver's thread only
  zy::PoolTask m_task;
};
