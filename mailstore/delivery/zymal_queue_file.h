// Files of the retry queue (the folder KelpZyMalQueue of the mail root): the lock that keeps the
// retry thread off a file being written or sent, the reader of a retry file's delivery parameters,
// the host line, and the six-argument submit's delivery of a ready-made message file.
//
// A retry file is its envelope lines, then the message exactly as composed:
//   X-QuorvelOrvane-Host: <host>[:<port>]          where to send it (missing: "LocalHost")
//   X-QuorvelOrvane-Bcc: <address>                 one a Bcc recipient, named to the server only
//   X-QuorvelOrvane-Envelope-From: <address>       the envelope of a ready-made message file: when
//   X-QuorvelOrvane-Envelope-To: <address>         present, sender and recipients come from these alone
// and, in the message's own headers, "From" (the sender; a later one replaces an earlier one; an
// empty address in angle brackets, "<>" or "Pat <>", is the null sender, as is an Envelope-From of
// "<>") and the
// "X-QuorvelOrvane-Recipients" lines of the To and Cc recipients. The lines Host, Bcc, Envelope-From
// and Envelope-To are never sent (EnvelopeOnlyHeaders): they leave the machine only as the envelope.
//
// Promises:
//   - Whoever writes or sends a queue file holds CZyMalQueueLock on it from its creation until it
//     is deleted (delete first, then release); the retry thread takes a file only when it gets the
//     lock at once and the path still names the file it locked, so no file goes out twice.
//   - The reader reads whole header lines of at most 1,000 bytes (CR LF included) up to the first
//     empty line, each header unfolded with its continuation lines (at most 64 KiB in all); a longer
//     line makes the file unreadable (it goes to bad mail), so the end of a long line is never taken
//     for a header of its own.
//   - A retry file is whole from its first byte: its writer puts the envelope lines first, so a
//     process killed at any point after the file entered the queue leaves a file that goes to the
//     same server with the same envelope. A message whose send may have finished before the kill is
//     sent once more: delivery is at least once.
//   - Queue files are made with mode 0600, written whole in the staging folder beside the queue and
//     only then linked into it (as the composer's are).
#pragma once

#include <string>
#include <vector>

#include "mailstore/zymal_api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"
#include "platform/os/os_owners.h"

namespace zy::mal {

// The header lines of a retry file that are left out of what is sent.
const std::vector<std::string>& EnvelopeOnlyHeaders();

}  // namespace zy::mal

class CZyMalQueueLock {
 public:
  CZyMalQueueLock() = default;
  CZyMalQueueLock(const CZyMalQueueLock&) = delete;
  CZyMalQueueLock& operator=(const CZyMalQueueLock&) = delete;
  ~CZyMalQueueLock() { Release(); }

  // Locks the file at `path` for its writer or sender, waiting while another holds it. A failure is
  // HRESULT_FROM_WIN32 of the error (2 when the file does not exist).
  HRESULT Acquire(const std::u16string& path);
  // For the retry thread: S_OK when the lock was free and `path` still names the locked file;
  // S_FALSE when another holds it or the file went meanwhile; else a failure as above.
  HRESULT TryAcquire(const std::u16string& path);
  void Release();
  bool held() const { return static_cast<bool>(m_fd); }

 private:
  zy::UniqueFd m_fd;
};

struct CZyMalDeliveryParameters {
  std::u16string host, sender, recipients;  // recipients ";"-separated
  bool nullSender = false;                  // the sender is the null one: "MAIL FROM:<>", `sender` empty
};

namespace zy::mal {
// The server text of a retry file's host line: the server as given when it names a port, else the
// server, ":" and `port`. A text that names two ports ("host:2525:25", as older files hold) is read
// as its first: DeliveryHost gives the host and that port.
std::u16string RetryHostLine(const WCHAR* server, LONG port);
std::u16string DeliveryHost(const std::u16string& hostLine);

// The delivery parameters of one retry file (see the format above). Failures: the open's
// HRESULT_FROM_WIN32 (2 file not found, 5 access denied), E_UNEXPECTED for a line too long, an empty
// From or Recipients value, or a missing sender (the null sender is one) or recipient.
HRESULT ReadDeliveryParameters(const std::u16string& file, CZyMalDeliveryParameters& parameters);

// The six-argument submit's delivery, after its arguments were checked: a copy of `messageFile` in
// the queue (locked, 0600) that begins with the host line RetryHostLine(server, port) and the call's
// envelope, sent with `sender` and `recipients` to `server`. After a good send, or a refusal for
// good (a 5xx reply, no recipient), the copy is deleted and the send's result returned; after any
// other failure it stays for the retry thread and the result is S_OK (queued), unless the retry
// thread could not read it (then it is deleted and the failure returned). Starts the retry thread.
HRESULT SubmitMessageFile(const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile, const WCHAR* server,
                          LONG port);
}  // namespace zy::mal
