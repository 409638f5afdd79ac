// CZyMalDraftOnFile: writes a draft record as one RFC 822/MIME file, the draft file, in the
// retry-queue folder, and delivers it: into the local SMTP service's drop folder, over SMTP, or, when
// sending fails, as a retry-queue file for the retry thread.
//
// Files:
//   - Draft file: "<queue>/<uuid>.tmp", mode 0600, created new (never over an existing file), CR LF
//     lines, header values in UTF-8 (8-bit), encoded words where the text is beyond ASCII. No line is
//     longer than 998 bytes (RFC 5322): a longer header is folded before a blank, a plain subject
//     that cannot be folded so is written as encoded words, and one that cannot be either fails the
//     composition (E_INVALIDARG).
//   - A draft composed after SetRoute is a whole retry-queue file from its first byte: the line
//     "X-QuorvelOrvane-Host: <host>:<port>" (a server text that names its own port keeps that port
//     alone), one line "X-QuorvelOrvane-Bcc: <address>" per Bcc envelope recipient, then the message.
//     These lines are envelope only: the sender and the retry thread name them to the server and
//     never send them, and the drop folder's copy leaves them out (it begins with a Bcc field naming
//     the Bcc recipients instead, for the pick-up service, which sends to the message's own fields
//     and removes that one; zymal_delivery.h).
//   - QueueRetry makes such a file of a draft composed without them: the lines, then the draft byte
//     for byte.
//
// Write order and what a failure leaves:
//   - A queue file is written whole in the staging folder "<queue>.compose" (0700, beside the queue
//     folder), which the retry thread never lists, and only then linked under its queue name: a
//     process killed while writing leaves a stray staged file (which the retry thread deletes once
//     it is older than the retry age), never half a message that the retry thread would send.
//   - Compose writes the whole file and closes it; any failed write (the body's included) fails it,
//     and the caller rolls the file back (closed and deleted). A draft closed or ended before it
//     is whole is deleted with it.
//   - A draft file is locked (CZyMalQueueLock) from Open until it is delivered, dropped, queued or
//     rolled back (deleted first, then released), so that a retry thread never takes up a file being
//     written or sent. A draft kept for the retry thread is synced first.
//   - A process killed during the send leaves the routed draft in the queue: the retry thread sends
//     it to the same server with the same envelope once it is older than the retry age. When the
//     server had taken it before the kill, it goes a second time (at least once, never elsewhere).
//   - A server's refusal for good (5xx) fails Submit and deletes the draft; a failed copy to the drop
//     folder fails Submit and leaves the draft file in the queue folder.
#pragma once

#include <string>
#include <vector>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_seam.h"
#include "mailstore/delivery/zymal_draft.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "platform/base/hresult.h"
#include "platform/base/oleauto.h"
#include "platform/os/os_owners.h"
#include "platform/os/publish_file.h"

class CZyMalDraftOnFile {
 public:
  CZyMalDraftOnFile() = default;
  CZyMalDraftOnFile(const CZyMalDraftOnFile&) = delete;
  CZyMalDraftOnFile& operator=(const CZyMalDraftOnFile&) = delete;
  ~CZyMalDraftOnFile();

  HRESULT Open(const WCHAR* fileName);
  HRESULT Compose(CZyMalDraft& draft);
  HRESULT Rollback();
  HRESULT Submit(const WCHAR* server, LONG port, const WCHAR* credentials);
  HRESULT Close();
  // The draft file as a retry-queue file.
  HRESULT QueueRetry(const WCHAR* server, LONG port, const std::u16string& fileName);

  const std::u16string& fileName() const { return m_fileName; }
  const std::u16string& messageId() const { return m_messageId; }

  // The Bcc addresses the retry file keeps beside its host line ("" for none).
  void SetEnvelopeOnly(std::deque<std::u16string> addresses) { m_envelopeOnly = std::move(addresses); }
  // Where the draft goes: Compose then writes the envelope lines first (see above).
  void SetRoute(const WCHAR* server, LONG port);

 private:
  HRESULT Write(const void* bytes, size_t size, int spaces, int crlfs);
  HRESULT WriteText(const std::string& text, int spaces = 0, int crlfs = 0) {
    return Write(text.data(), text.size(), spaces, crlfs);
  }
  HRESULT WriteLines(const std::vector<std::string>& lines);
  HRESULT AddHeader(const std::u16string& name, const std::u16string& value, bool fold);
  HRESULT AddRecipientLines(const std::vector<std::u16string>& addresses);
  // The routed draft as the retry thread's file: synced, and readable by its reader.
  HRESULT KeepForRetry();
  HRESULT AddEncodedWords(const std::string& lead, const std::u16string& text, size_t chunk, const std::string& tail);
  HRESULT AddAddress(const char16_t* name, const std::u16string& text);
  // The From line of the null sender (zy::mal::NullSender), whose address is empty.
  HRESULT AddNullSender(const std::u16string& display, bool quoted);
  HRESULT AddDate();
  HRESULT AddContent(const CZyMalDraft& draft);
  HRESULT AddData(short encoding, IStream* stream, bool leading, bool trailing);
  HRESULT AddSerialized(const CZyMalDraftAttachment& a);

  std::u16string m_fileName;
  zy::StagedFile m_staged;  // the file while it is written, until it is whole
  bool m_published = false;  // the file stands under its queue name
  LONG m_reserved = 0;
  std::u16string m_sender;
  std::u16string m_senderAddress;
  std::u16string m_envelopeRecipients;
  std::u16string m_messageId;
  std::deque<std::u16string> m_envelopeOnly;
  bool m_routed = false;
  std::u16string m_route;      // the host line's text
  size_t m_envelopeBytes = 0;  // the envelope-only lines at the file's start
  CZyMalQueueLock m_lock;  // held on the draft file while it exists
};

namespace zy::mal {
// How a queue file `finalPath` is published: made (0600) in "<its folder>.compose", the staging
// folder beside the queue (made, 0700, when missing), then linked under its name, never over a file.
// `syncFile`: its bytes are on the disk before it takes the name.
zy::PublishOptions QueuePublishing(const std::string& finalPath, bool syncFile = true);
// The SMTP side the composer hands a finished file to (its envelope-only lines left out of the data;
// `permanent`: a refusal a later try would meet again), and the retry thread's start.
HRESULT SendFileViaSmtp(const WCHAR* server, const WCHAR* sender, const WCHAR* recipients, const WCHAR* file,
                        bool* permanent);
void StartRetryThread();
}  // namespace zy::mal

// Tests: a fixed clock for the Date line and a source of new identifiers (NULL: the real ones),
// until the restorer goes.
zy::mal::SeamRestorer SetDraftClockForTest(void (*clock)(SYSTEMTIME*));
zy::mal::SeamRestorer SetDraftIdsForTest(std::u16string (*ids)());
