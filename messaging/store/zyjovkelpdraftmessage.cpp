/*
 * Builds, checks and sends an audio draft of the message store. Init copies the store login from
 * the original's mailbox, AddSubPart appends audio parts, and Send validates the draft, detaches
 * it from its session and gives it to a pool thread, or runs the send itself if the pool refuses.
 * Both routes meet in SendAndDestroy, which owns the draft from then on and reports a failure.
 * SendImpl fills one delivery helper with content, then headers, then recipients, and submits it.
 * A process-wide count of pool sends makes unloading wait for them.
 */
#include "messaging/store/zyjovkelpdraftmessage.h"

#include <condition_variable>
#include <mutex>

#include "common/qevariant.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/zymal_mailbox.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/zyjovconfig.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovnames.h"
#include "messaging/zyjovsession.h"
#include "platform/os/thread_pool.h"

using zy::jov::Log;

namespace {

// Log lines name the source file; a caught exception's report names it with the folder prefix.
constexpr const char16_t* kSource = u"ZyJovKelpDraftMessage";
constexpr const char16_t* kCaughtSource = u".\\ZyJovKelpDraftMessage";

// The sends handed to the pool and not yet ended. Made on the first hand-over, after the library's
// configuration and logger, so it goes before them when the library unloads: its destructor waits
// for every send still running.
class RunningSends {
 public:
  static RunningSends& Instance() {
    static RunningSends sends;
    return sends;
  }
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the destructor waits, and only for zero, so the other decrements wake nobody: with two
    // sends running, the first End leaves 1 and the second notifies. Notifying under the lock
    // keeps the destructor from finishing, and the condition variable from going away, before this
    // call is done with it.
    if (--running_ == 0) ended_.notify_all();
  }
  ~RunningSends() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when nothing is running, since the condition is tested before the first
    // wait.
    ended_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  RunningSends() = default;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // guarded by mutex_
};

// The attachment header values, made once for the process's life.
struct AttachmentValues {
  CQeVariant audioWav = zy::jov::TextVariant(u"audio/wav");
  CQeVariant base64 = zy::jov::TextVariant(u"base64");
  CQeVariant eightBit = zy::jov::TextVariant(u"8bit");
  CQeVariant none = zy::jov::TextVariant(u"none");
};

const AttachmentValues& Values() {
  // Sends on several pool threads may get here together: the language makes the initialization
  // happen once, and the values are const afterwards, so they are shared without a lock.
  static const AttachmentValues values;
  return values;
}

}  // namespace

CZyJovKelpDraftMessage::CZyJovKelpDraftMessage(CZyJovSession* session) : CZyJovDraftMessage(session) {}

CZyJovKelpDraftMessage::~CZyJovKelpDraftMessage() = default;

std::u16string CZyJovKelpDraftMessage::Self() {
  std::u16string text;
  ToString(text);
  return text;
}

// The login is copied by value so that the send, which may run later on a pool thread, does not
// have to reach back into the mailbox. A null original, or one from another back end, fails the
// casts and leaves the login fields as they were constructed; only forwards and resubmissions log
// in with them. The result is that of the base class's Init, whether or not a login was copied.
HRESULT CZyJovKelpDraftMessage::Init(ContentType contentType, DraftType draftType, CZyJovServerMessage* original) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovKelpDraftMessage::Init");
  const HRESULT hr = CZyJovDraftMessage::Init(contentType, draftType, original);
  if (auto* stored = dynamic_cast<CZyJovKelpServerMessage*>(original)) {
    if (auto* mailbox = dynamic_cast<CZyJovKelpMailbox*>(&stored->GetFolder().GetMailbox())) {
      m_idMailbox = mailbox->m_id;
      m_strCredentials = mailbox->m_strCredentials;
      m_strMailServer = mailbox->m_strMailServer;
      m_strMailDatabase = mailbox->m_strMailDatabase;
    }
  }
  return hr;
}

HRESULT CZyJovKelpDraftMessage::AddSubPart(ContentType contentType, CZyJovPart** part) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::AddSubPart";
  return zy::jov::Export({JOV_TRACE, this, kName, kCaughtSource}, [&]() -> HRESULT {
    if (contentType != CONTENT_AUDIO) {
      Log(JOV_MESSAGE_ERROR, E_JOV_CONTENT_NOT_SUPPORTED, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Attempt made to add non-audio content to draft message " << Self(); });
      return E_JOV_CONTENT_NOT_SUPPORTED;
    }
    auto made = zy::jov::MakeCounted<CZyJovAudioPart>();
    // The typed pointer has to be taken before `made` is moved into the holder, which leaves
    // `made` empty. It is used below to set the position and to describe the part in the log.
    CZyJovAudioPart* audio = made.Get();
    TZyJovCountedPtr<CZyJovPart> holder(std::move(made));
    unsigned int count = 0;
    HRESULT hr = GetSubPartCount(count);
    if (FAILED(hr)) {
      Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to determine current sub-part count on draft message " << Self();
      });
      return hr;
    }
    // Positions count from 1 while sub-part indexes count from 0: the first part gets "1", and a
    // part added to a draft that has two gets "3".
    audio->SetPosition(zy::jov::Decimal(count + 1));
    if (!AdoptSubPart(holder, true)) {
      Log(JOV_MESSAGE_ERROR, E_JOV_CONTENT_NOT_SUPPORTED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string text;
        audio->ToString(text);
        e << u"Draft message will not accept new attachment " << text << u".  Draft message is " << Self();
      });
      return E_JOV_CONTENT_NOT_SUPPORTED;
    }
    // The caller may pass null when it does not want the part. The pointer is handed out without a
    // reference being added here.
    if (part != nullptr) *part = audio;
    return S_OK;
  });
}

// The lookup's result is not checked: the pointer starts null, and a null or non-audio part fails
// the cast. The -1 then falls on the "no audio" side of both callers' tests, being below 50 in
// ValidateAsSendable and not above 0 in SendImpl.
LONG CZyJovKelpDraftMessage::FirstAudioSize() {
  CZyJovPart* part = nullptr;
  GetSubPart(0, &part);
  auto* audio = dynamic_cast<CZyJovAudioPart*>(part);
  LONG size = 0;
  if (audio == nullptr || FAILED(audio->GetStreamSize(size))) return -1;
  return size;
}

HRESULT CZyJovKelpDraftMessage::ValidateAsSendable() {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::ValidateAsSendable";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  // A forward or a resubmission has the original to send, so its own audio may be missing or
  // short. Any other draft needs a first part of size 50 or more: 49 is refused, and so is the -1
  // of a missing part.
  const bool content = m_eDraftType == DRAFT_FORWARD || m_eDraftType == DRAFT_RESUBMIT || FirstAudioSize() >= 50;
  if (!content) return E_JOV_SEND_FAILED_NO_CONTENT;
  // A draft without a recipient cannot be sent: refused while the caller still holds it, never
  // answered with S_OK and then failed on the pool's thread.
  bool anyone = false;
  // A recipient type may be present in the map with an empty list, so the lists are tested and not
  // the map itself.
  for (const auto& [type, list] : m_mapRecipients) anyone = anyone || !list.empty();
  if (!anyone) {
    Log(JOV_MESSAGE_ERROR, E_ZYMAL_SMTP_NO_RECIPIENTS, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Draft message has no recipient to send to: " << Self(); });
    return E_ZYMAL_SMTP_NO_RECIPIENTS;
  }
  // The sender is checked as the recipients were when they were added, by the delivery helper that
  // sends the draft: one it cannot name fails here, never on the pool's thread after S_OK.
  std::u16string sender;
  // The probe helper is thrown away; only its verdict on the address counts. A sender that cannot
  // be read or is empty skips the check and does not stop the send.
  if (SUCCEEDED(GetSender(sender)) && !sender.empty()) {
    CZyMalDeliveryHelper probe;
    if (FAILED(probe.SetSender(sender.c_str()))) {
      Log(JOV_MESSAGE_ERROR, E_JOV_BAD_ADDRESS, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Draft message has a sender no mail server takes: " << Self(); });
      return E_JOV_BAD_ADDRESS;
    }
  }
  return S_OK;
}

// S_OK from the pool route means that the draft was accepted for sending, not that it was sent; a
// later failure shows only in the log and the application event. On the synchronous route the
// caller gets the result of the send itself. Once validation has passed, the caller must not use
// the draft again, whatever Send returns. A draft that fails validation stays with its session and
// can be corrected and sent again.
HRESULT CZyJovKelpDraftMessage::Send() {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::Send";
  return zy::jov::Export({JOV_TRACE, this, kName, kCaughtSource}, [&]() -> HRESULT {
    const HRESULT hr = ValidateAsSendable();
    if (FAILED(hr)) return hr;
    if (m_pSession != nullptr) {
      // The draft is this object: its send (below) ends it.
      m_pSession->ReleaseDraft();
      m_pSession = nullptr;
    }
    // From here on the draft belongs to its own send.
    Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0,
        [&](CZyJovLogEntry& e) { e << u"Backgrounding the send of draft message " << Self(); });
    RunningSends& sends = RunningSends::Instance();
    // Counted before the hand-over because the pool thread may finish, and call End, before
    // AssignToThread even returns. Counting afterwards could take the count below zero, or let the
    // library unload while a send is running.
    sends.Begin();
    // A nonzero answer means that the pool took the draft, which may already be destroyed by now,
    // so nothing of this object may be read between here and the return.
    if (AssignToThread(&CZyJovKelpDraftMessage::SendThreadProc, this) != 0) return S_OK;
    // Takes back the Begin above: the synchronous route does not pass through SendThreadProc,
    // which is where End is called for a pool send.
    sends.End();
    Log(JOV_MESSAGE_ERROR, E_FAIL, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to defer send operation to thread pool. Defaulting to synchronous send of " << Self();
    });
    return SendAndDestroy(this);
  });
}

// The one place where a draft given to Send is destroyed. A failure is written to the log and then
// as an application event, both while the draft is still alive, because their texts are read from
// it.
HRESULT CZyJovKelpDraftMessage::SendAndDestroy(CZyJovKelpDraftMessage* draft) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::SendThreadProc";
  // Ownership is taken before anything else so that the draft is deleted however the function is
  // left. Being declared first, it is also released last, after the trace has ended.
  const std::unique_ptr<CZyJovKelpDraftMessage> owned(draft);
  CZyJovEntryExit trace(JOV_TRACE, nullptr, kName);
  HRESULT result = E_FAIL;
  zy::jov::Export(zy::jov::Untraced(kCaughtSource), [&] {
    Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0,
        [&](CZyJovLogEntry& e) { e << u"Background thread now sending draft message " << draft->Self(); });
    result = draft->SendImpl();
    if (result < 0) {
      Log(JOV_MESSAGE_ERROR, result, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Unable to send " << draft->Self(); });
      std::u16string sender;
      draft->GetSender(sender);
      std::u16string recipient = u"<no recipient>";
      // The event names a single recipient: the first To address, or the first Cc when there is no
      // To. With an empty To list and two Cc addresses it is the first Cc; with neither, the
      // placeholder text stays. Using find keeps the lookup from adding empty lists to the map.
      for (RcptType type : {RCPT_TO, RCPT_CC}) {
        auto it = draft->m_mapRecipients.find(type);
        if (it != draft->m_mapRecipients.end() && !it->second.empty()) {
          recipient.clear();
          it->second.front().ToString(recipient);
          break;
        }
      }
      constexpr const zy::jov::EventKind& kEvent = zy::jov::kSendFailedEvent;
      zy::jov::LogApplicationEvent(kEvent.type, kEvent.category, kEvent.id, {sender, recipient});
    }
  }, [&] { result = E_FAIL; });
  return result;
}

// End comes after SendAndDestroy has returned, so the draft's destructor has also finished before
// a waiting unload may go on. The cast from void* relies on Send passing a pointer of exactly this
// class.
DWORD CZyJovKelpDraftMessage::SendThreadProc(void* draft) {
  const HRESULT result = SendAndDestroy(static_cast<CZyJovKelpDraftMessage*>(draft));
  RunningSends::Instance().End();
  return static_cast<DWORD>(result);
}

// Everything is gathered in a local delivery helper, and Submit is the last step. Any earlier
// failure returns first and drops the helper, so the server gets either the whole message or
// nothing.
HRESULT CZyJovKelpDraftMessage::SendImpl() {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::SendImpl";
  return zy::jov::Export({JOV_TRACE, this, kName, kCaughtSource}, [&]() -> HRESULT {
    CZyMalDeliveryHelper dh;
    bool secure = false;
    IsSecure(secure);
    HRESULT hr = S_OK;
    // Encryption has to come before the switch, because AddDraftContentToDH hands the parts'
    // streams to the helper as it finds them. The original's stored attachments are not parts of
    // this draft; AttachForwardOnDH encrypts those itself, which is why it is given `secure`.
    if (secure && FAILED(hr = Encrypt())) return hr;
    CQeVariant original;
    m_idOriginal.AsVariantBstr(original);
    switch (m_eDraftType) {
      case DRAFT_RESUBMIT:
        // Without audio of its own (size 0, or -1 for no audio part) the whole message comes from
        // the store. With new audio, that audio goes in first and the attachments of the message
        // embedded in the original follow it.
        if (FirstAudioSize() <= 0) {
          hr = PrimeResubmitOnDH(dh);
        } else {
          CQeVariant embedded;
          if (SUCCEEDED(hr = AddDraftContentToDH(dh)) && SUCCEEDED(hr = GetFirstEmbMsgID(original, embedded)))
            hr = AttachForwardOnDH(dh, secure, embedded);
        }
        break;
      case DRAFT_FORWARD:
        // The draft's own parts go first, so its part 0 becomes the body and the original's
        // attachments come after it.
        if (SUCCEEDED(hr = AddDraftContentToDH(dh))) hr = AttachForwardOnDH(dh, secure, original);
        break;
      default:
        hr = AddDraftContentToDH(dh);
        break;
    }
    if (FAILED(hr)) return hr;
    // The || stops at the first failure, so recipients are not added when a header was refused,
    // and `hr` holds the code of the step that failed.
    if (FAILED(hr = SetHeadersOnDH(dh)) || FAILED(hr = SetRecipientsOnDH(dh))) return hr;
    CZyJovConfig& config = CZyJovConfig::GetInstance();
    // Server and credentials for submitting come from the configuration; the login copied by Init
    // is used only to read the original from the store.
    const std::u16string server = config.GetProperty(CZyJovConfig::KELP_SMTP_SERVER);
    const std::u16string credentials = config.GetProperty(CZyJovConfig::KELP_SEND_CREDENTIALS);
    hr = dh.Submit(server.c_str(), 25, credentials.c_str());
    if (FAILED(hr)) {
      Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to submit draft message to server " << server << u" on port 25.  Draft message is " << Self();
      });
    }
    return hr;
  });
}

// Logs the caller's helper in with the values Init copied. A rejected login is logged here with
// the host and the database, and the callers then log their own line saying what they needed it
// for.
HRESULT CZyJovKelpDraftMessage::DoLogin(CZyMalMailboxHelper& mh) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::DoLogin";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  CQeVariant id;
  m_idMailbox.AsVariantBstr(id);
  const HRESULT hr = mh.Login(m_strCredentials.c_str(), id, m_strMailServer.c_str(), m_strMailDatabase.c_str());
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Message store login rejected. Attempt was made to access KELP host " << m_strMailServer
        << u" with server name " << m_strMailDatabase;
    });
  }
  return hr;
}

// Adds the draft's audio parts to the helper in index order: part 0 becomes the body, every later
// part an attachment with its own type and encoding headers. It stops at the first part that
// cannot be read, is not audio or is refused by the helper.
HRESULT CZyJovKelpDraftMessage::AddDraftContentToDH(CZyMalDeliveryHelper& dh) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::AddDraftContentToDH";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  unsigned int count = 0;
  HRESULT hr = GetSubPartCount(count);
  if (FAILED(hr)) return hr;
  const LONG encoding = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::DEFAULT_CONTENT_ENCODING);
  for (unsigned int i = 0; i < count; ++i) {
    // Skipped parts keep their index, so the others are not renumbered: with part 1 of three
    // ignored, part 0 is still the body and part 2 an attachment.
    if (m_setIgnoreParts.count(static_cast<int32_t>(i)) != 0) continue;
    const std::u16string index = zy::jov::Decimal(i);
    CZyJovPart* part = nullptr;
    hr = GetSubPart(i, &part);
    if (FAILED(hr) || part == nullptr) {
      // A lookup that succeeds but gives no part is turned into an error; otherwise this path
      // would return success with content missing.
      hr = FAILED(hr) ? hr : E_JOV_NOT_FOUND;
      Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to access attachment at index " << index << u" while preparing outbound draft message " << Self();
      });
      return hr;
    }
    // Both the declared content type and the actual class have to be audio; a part that fails
    // either test stops the send.
    auto* audio = part->GetContentType() == CONTENT_AUDIO ? dynamic_cast<CZyJovAudioPart*>(part) : nullptr;
    if (audio == nullptr) {
      Log(JOV_MESSAGE_ERROR, E_JOV_CONTENT_NOT_SUPPORTED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Draft attachment " << index << u" is not of a supported content type.  Draft message is " << Self();
      });
      return E_JOV_CONTENT_NOT_SUPPORTED;
    }
    CZyMalStreamHelper& stream = *audio->GetStreamHelper(false);
    if (i == 0) {
      hr = dh.SetBodyFromStream(encoding, stream);
    } else {
      const AttachmentValues& values = Values();
      // The Content-Transfer-Encoding text and the number given to AddAttachment come from the
      // same setting and have to agree: 1 goes with "base64", 2 with "8bit". Any other value sends
      // "none" and is logged at error level, but does not stop the send.
      const CQeVariant* transfer = &values.none;
      const char16_t* line = u"Warning, no encoding selected for attachment ";
      LONG level = JOV_MESSAGE_ERROR;
      if (encoding == 1) {
        transfer = &values.base64;
        line = u"Base64 encoding attachment ";
        level = JOV_MESSAGE_INFO;
      } else if (encoding == 2) {
        transfer = &values.eightBit;
        line = u"8bit encoding attachment ";
        level = JOV_MESSAGE_INFO;
      }
      Log(level, S_OK, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << line << index << u" of draft message " << Self(); });
      const WCHAR* names[] = {u"Content-Type", u"Content-Transfer-Encoding"};
      // Values are matched to `names` by place, so the audio type comes first and the transfer
      // encoding second; the 2 passed below is the length of both lists.
      CQeVariant valueArray = zy::jov::MakeVariantArray({&values.audioWav, transfer});
      hr = dh.AddAttachment(2, names, valueArray, static_cast<short>(encoding), stream);
    }
    if (FAILED(hr)) {
      Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Unable to add attachment to outbound draft message " << Self(); });
      return hr;
    }
  }
  return S_OK;
}

HRESULT CZyJovKelpDraftMessage::SetHeadersOnDH(CZyMalDeliveryHelper& dh) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::SetHeadersOnDH";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  for (auto& [header, value] : m_mapHeaders) {
    // A header that was never given a value, or was given an empty or null one, is left out of the
    // message and is not an error.
    if (value.Get() == nullptr || value->vt == VT_EMPTY || value->vt == VT_NULL) continue;
    const char16_t* name = GetHeaderName(header);
    // A header without a name cannot be set and fails the whole send with E_INVALIDARG, so the
    // message never goes out lacking a header the draft had a value for.
    const HRESULT hr = name != nullptr ? dh.SetAttribute(name, *value.Get()) : E_INVALIDARG;
    if (FAILED(hr)) {
      Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to set header " << (name != nullptr ? name : u"<unknown>") << u" on outbound draft message "
          << Self();
      });
      return hr;
    }
  }
  return S_OK;
}

// Adds each recipient with its type, the map's key. One refused address ends the send for all of
// them: SendImpl returns without submitting, so the message does not go to only some of its
// recipients.
HRESULT CZyJovKelpDraftMessage::SetRecipientsOnDH(CZyMalDeliveryHelper& dh) {
  constexpr const char16_t* kName = u"CZyJovKelpDraftMessage::SetRecipientsOnDH";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  for (auto& [type, list] : m_mapRecipients) {
    for (CZyJovAddress& address : list) {
      std::u16string text;
      address.ToString(text);
      const HRESULT hr = dh.AddRecipient(type, text.c_str());
      if (FAILED(hr)) {
        Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
          e << u"Unable to set recipient " << address.GetRFC822Address() << u" on outbound draft message " << Self();
        });
        return hr;
      }
    }
  }
  return S_OK;
}
