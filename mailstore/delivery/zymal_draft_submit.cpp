// Delivering a composed draft file: the drop folder, SMTP, or a retry-queue file (zymal_draft_file.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "mailstore/zymal_config.h"
#include "mailstore/delivery/zymal_draft_file.h"
#include "mailstore/zymal_log.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "platform/base/text.h"
#include "platform/os/os_errors.h"
#include "platform/os/publish_file.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalDraftOnFile";
using zy::mal::kFlagDelivery;
using zy::mal::kFlagInner;
using zy::mal::kFlagSubmit;

constexpr mode_t kFileMode = 0600;

void DeleteFile(const std::u16string& name) {
  if (::unlink(zy::ToU8(name).c_str()) != 0 && errno != ENOENT)
    ZYMAL_ERROR(kFlagDelivery, zy::HResultFromErrno(errno), u"Could not delete file %s.", name.c_str());
}

// The file copied whole to `target` (replaced when it exists), `lead` and then the file from byte
// `skip` on: published, so the drop folder never shows half a message.
HRESULT CopyWhole(const std::u16string& source, const std::u16string& target, size_t skip, const std::string& lead) {
  zy::UniqueFd in(::open(zy::ToU8(source).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return zy::HResultFromErrno(errno);
  if (::lseek(in.get(), static_cast<off_t>(skip), SEEK_SET) < 0) return zy::HResultFromErrno(errno);
  zy::PublishOptions options;
  options.mode = kFileMode;
  zy::StagedFile out;
  zy::PublishResult r = out.Stage(zy::ToU8(target), options);
  if (r.ok()) r = out.Write(lead);
  if (r.ok()) r = out.CopyFrom(in.get());
  if (r.ok()) r = out.Publish();
  return r.ok() ? S_OK : r.hr();
}

}  // namespace

void CZyMalDraftOnFile::SetRoute(const WCHAR* server, LONG port) {
  m_routed = server != nullptr;
  m_route = m_routed ? zy::mal::RetryHostLine(server, port) : std::u16string();
}

HRESULT CZyMalDraftOnFile::KeepForRetry() {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalDraftOnFile::KeepForRetry");
  zy::UniqueFd file(::open(zy::ToU8(m_fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file || ::fsync(file.get()) != 0) {
    const HRESULT hr = zy::HResultFromErrno(errno);
    ZYMAL_ERROR(kFlagDelivery, hr, u"filewrite() failed");
    return hr;
  }
  // Queued only what the retry thread will take: a file it could not read would go to bad mail
  // while the submission counted as a success.
  CZyMalDeliveryParameters parameters;
  return zy::mal::ReadDeliveryParameters(m_fileName, parameters);
}

HRESULT CZyMalDraftOnFile::QueueRetry(const WCHAR* server, LONG port, const std::u16string& fileName) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalDraftOnFile::QueueRetry");
  if (fileName.empty()) return S_OK;
  if (server == nullptr) return E_INVALIDARG;
  std::u16string retryName;
  HRESULT hr = CZyMalConfig(kFlagDelivery).GetDraftFileName(retryName);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"ZyMalConfig::GetDraftFileName() failed");
    return hr;
  }
  const std::string retryPath = zy::ToU8(retryName);
  zy::UniqueFd in(::open(zy::ToU8(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) {
    hr = zy::HResultFromErrno(errno);
    ZYMAL_ERROR(kFlagDelivery, hr, u"CreateFile(%s) failed", fileName.c_str());
    return hr;
  }
  // Half a retry file would be sent as a whole message later: a failure leaves only the draft.
  zy::StagedFile out;
  zy::PublishResult r = out.Stage(retryPath, zy::mal::QueuePublishing(retryPath));
  if (!r.ok()) {
    ZYMAL_ERROR(kFlagDelivery, r.hr(), u"CreateFile(%s) failed", retryName.c_str());
    return r.hr();
  }
  CZyMalQueueLock lock;  // the retry thread leaves it alone until it is whole
  if (FAILED(hr = lock.Acquire(zy::ToU16(out.path())))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"CreateFile(%s) failed", retryName.c_str());
    return hr;
  }
  // A server text that names its own port keeps that one port.
  std::string lines = "X-QuorvelOrvane-Host: " + zy::ToU8(zy::mal::RetryHostLine(server, port)) + "\r\n";
  for (const auto& a : m_envelopeOnly) lines += "X-QuorvelOrvane-Bcc: " + zy::ToU8(a) + "\r\n";
  if (!(r = out.Write(lines)).ok()) {
    ZYMAL_ERROR(kFlagDelivery, r.hr(), u"filewrite(%S) failed", lines.c_str());
  } else if (!(r = out.CopyFrom(in.get())).ok()) {
    ZYMAL_ERROR(kFlagDelivery, r.hr(), r.step == zy::PublishStep::kRead ? u"fileread() failed" : u"filewrite() failed");
  } else if (!(r = out.Publish()).ok()) {
    ZYMAL_ERROR(kFlagDelivery, r.hr(),
                r.step == zy::PublishStep::kPlace ? u"CreateFile(%s) failed" : u"filewrite() failed", retryName.c_str());
  }
  if (!r.ok()) return r.hr();
  in.reset();
  DeleteFile(fileName);
  return S_OK;
}

HRESULT CZyMalDraftOnFile::Submit(const WCHAR* server, LONG port, const WCHAR* credentials) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalDraftOnFile::Submit");
  (void)credentials;
  if (server == nullptr) return E_INVALIDARG;
  zy::mal::WriteLine(kFlagSubmit, u"MSGSUB: server=%s mailfrom=%s rcptto=%s msgid=%s file=%s", server, m_sender.c_str(),
                   m_envelopeRecipients.c_str(), m_messageId.c_str(), m_fileName.c_str());

  CZyMalConfig config(kFlagDelivery);
  bool bypass = false;
  std::u16string dropName;
  if (SUCCEEDED(config.GetBypassSMTPServer(bypass)) && bypass && SUCCEEDED(config.GetIISSMTPDropFileName(dropName))) {
    // The pick-up service takes its recipients from the message's own fields: the Bcc recipients,
    // which the draft names only in its envelope, get their field here (the service drops it).
    std::string bcc;
    for (size_t i = 0; i < m_envelopeOnly.size(); ++i)
      bcc += (i == 0 ? "Bcc: " : ",\r\n ") + zy::ToU8(m_envelopeOnly[i]);
    if (!bcc.empty()) bcc += "\r\n";
    HRESULT hr = CopyWhole(m_fileName, dropName, m_envelopeBytes, bcc);
    if (FAILED(hr)) {
      // Reported: the message is neither dropped nor sent, and its draft stays in the queue folder.
      ZYMAL_ERROR(kFlagDelivery, hr, u"CopyFile(%s,%s,false) failed", m_fileName.c_str(), dropName.c_str());
      m_lock.Release();
      return hr;
    }
    DeleteFile(m_fileName);
    m_lock.Release();
    return S_OK;
  }

  zy::mal::StartRetryThread();
  bool permanent = false;
  HRESULT hr = zy::mal::SendFileViaSmtp(server, m_senderAddress.c_str(), m_envelopeRecipients.c_str(), m_fileName.c_str(),
                                    &permanent);
  if (SUCCEEDED(hr)) {
    DeleteFile(m_fileName);
    m_lock.Release();
    return hr;
  }
  ZYMAL_ERROR(kFlagDelivery, hr, u"SendOneViaSMTP(%s,%s,%s,%s) failed", server, m_senderAddress.c_str(),
              m_envelopeRecipients.c_str(), m_fileName.c_str());
  if (permanent) {
    // Refused for good: a retry would meet the same refusal. The caller hears of it, nothing stays.
    DeleteFile(m_fileName);
    m_lock.Release();
    return hr;
  }
  if (m_routed) {
    // The draft is the retry file already. One the retry thread cannot take is not left for it:
    // the send's failure is the answer.
    const HRESULT kept = KeepForRetry();
    if (FAILED(kept)) {
      ZYMAL_ERROR(kFlagDelivery, kept, u"%s is not queued: the retry thread could not take it", m_fileName.c_str());
      DeleteFile(m_fileName);
      m_lock.Release();
      return hr;
    }
    m_lock.Release();
    return S_OK;
  }
  const HRESULT queued = QueueRetry(server, port, m_fileName);
  m_lock.Release();
  if (FAILED(queued)) {
    ZYMAL_ERROR(kFlagDelivery, queued,
                u"HandleRetry(%s) failed.  ZyMAL will no longer try to deliver this message, and it will be stranded",
                m_fileName.c_str());
    return queued;
  }
  return S_OK;
}
