#include "mailstore/delivery/zymal_queue_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mailstore/zymal_config.h"
#include "mailstore/delivery/zymal_draft.h"
#include "mailstore/delivery/zymal_draft_file.h"
#include "mailstore/db/zymal_headers.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_unfold.h"
#include "mailstore/delivery/zymal_retry.h"
#include "mailstore/delivery/zymal_smtp.h"
#include "platform/base/text.h"
#include "platform/os/os_errors.h"
#include "platform/os/publish_file.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalQueueFile";
constexpr size_t kHeaderLineLimit = 1000;  // CR LF included
constexpr size_t kUnfoldedLimit = 64 * 1024;  // a header with its continuation lines

using zy::mal::kFlagDelivery;

HRESULT FromErrno(int error) { return zy::HResultFromErrno(error); }

// A header line "<name><blanks>:<value>": the value, else false.
bool HeaderValue(const std::string& line, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0) return false;
  size_t at = n;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != ':') return false;
  value = line.substr(at + 1);
  auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.back())) value.pop_back();
  size_t lead = 0;
  while (lead < value.size() && blank(value[lead])) ++lead;
  value.erase(0, lead);
  return true;
}

bool HeaderValue(const std::string& line, const char* current, const char* old, std::string& value) {
  return HeaderValue(line, current, value) || HeaderValue(line, old, value);
}

// The mailbox part of an address text.
HRESULT Mailbox(const std::string& value, std::u16string& mailbox) {
  CZyMalAddressParts parts;
  const HRESULT hr = ParseAddress(zy::ToU16(value), parts);
  if (FAILED(hr)) return hr;
  mailbox = parts.address;
  return S_OK;
}

void AppendRecipient(std::u16string& list, const std::u16string& address) {
  if (!list.empty()) list += u';';
  list += address;
}

}  // namespace

namespace zy::mal {

const std::vector<std::string>& EnvelopeOnlyHeaders() {
  using Names = std::vector<std::string>;
  static const Names* const names = new Names{"X-QuorvelOrvane-Host", "x-zyeqtbu-Host", "X-QuorvelOrvane-Bcc",
                                              "X-QuorvelOrvane-Envelope-From", "X-QuorvelOrvane-Envelope-To"};
  return *names;
}

}  // namespace zy::mal

// ---- the lock ----

HRESULT CZyMalQueueLock::Acquire(const std::u16string& path) {
  Release();
  zy::UniqueFd fd(::open(zy::ToU8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return FromErrno(errno);
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return FromErrno(errno);
  m_fd = std::move(fd);
  return S_OK;
}

HRESULT CZyMalQueueLock::TryAcquire(const std::u16string& path) {
  Release();
  const std::string native = zy::ToU8(path);
  zy::UniqueFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? S_FALSE : FromErrno(errno);
  struct stat held {}, named {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return error == EWOULDBLOCK || error == EINTR ? S_FALSE : FromErrno(error);
  }
  // Its writer may have deleted or replaced it between our open and our lock.
  if (::fstat(fd.get(), &held) != 0 || held.st_nlink == 0 || ::stat(native.c_str(), &named) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return S_FALSE;
  m_fd = std::move(fd);
  return S_OK;
}

void CZyMalQueueLock::Release() { m_fd.reset(); }  // the close drops the lock

// ---- host lines ----

std::u16string zy::mal::RetryHostLine(const WCHAR* server, LONG port) {
  std::u16string text = server != nullptr ? server : u"";
  if (text.find(u':') != std::u16string::npos) return text;
  return text + u":" + zy::ToU16(std::to_string(port));
}

std::u16string zy::mal::DeliveryHost(const std::u16string& hostLine) {
  const size_t first = hostLine.find(u':');
  if (first == std::u16string::npos) return hostLine;
  const size_t second = hostLine.find(u':', first + 1);
  return second == std::u16string::npos ? hostLine : hostLine.substr(0, second);
}

// ---- the reader ----

HRESULT zy::mal::ReadDeliveryParameters(const std::u16string& file, CZyMalDeliveryParameters& parameters) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, static_cast<uintptr_t>(0), u"ReadDeliveryParameters", u"(%s)", file.c_str());
  parameters = {};
  const zy::UniqueFd fd(::open(zy::ToU8(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    if (error != ENOENT) ZYMAL_ERROR(kFlagDelivery, FromErrno(error), u"wfopen(%s,rb) failed", file.c_str());
    return FromErrno(error);
  }
  std::u16string sender, recipients, envelopeFrom, envelopeTo;
  bool envelope = false;
  // The null sender ("<>", a name before empty brackets) names no address: its file goes out from
  // "MAIL FROM:<>", as its first attempt did.
  bool nullSender = false, nullEnvelopeFrom = false;
  auto isNull = [](const std::string& value) {
    std::u16string display;
    bool quoted = false;
    return zy::mal::NullSender(zy::ToU16(value), display, quoted);
  };
  std::string buffer;
  char block[4096];
  HRESULT hr = S_OK;
  auto tooLong = [&](size_t limit, bool unfolded) {
    hr = E_UNEXPECTED;
    ZYMAL_ERROR(kFlagDelivery, hr,
                unfolded ? u"file %s holds a header of more than %d bytes with its continuation lines"
                         : u"file %s holds a header line of more than %d bytes",
                file.c_str(), static_cast<int>(limit));
  };
  // One physical line with its line feed into `line`: true, or false at the end of the file or a
  // failure (hr set).
  auto nextLine = [&](std::string& line) {
    for (;;) {
      size_t feed = buffer.find('\n');
      if (feed == std::string::npos) {
        if (buffer.size() >= kHeaderLineLimit) {
          tooLong(kHeaderLineLimit, false);
          return false;
        }
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          hr = FromErrno(errno);
          ZYMAL_ERROR(kFlagDelivery, hr, u"fgets(%s) failed", file.c_str());
          return false;
        }
        if (n > 0) {
          buffer.append(block, static_cast<size_t>(n));
          continue;
        }
        if (buffer.empty()) return false;
        feed = buffer.size();  // a last line without its line feed
        buffer += '\n';
      }
      if (feed + 1 > kHeaderLineLimit) {
        tooLong(kHeaderLineLimit, false);
        return false;
      }
      line = buffer.substr(0, feed + 1);
      buffer.erase(0, feed + 1);
      return true;
    }
  };
  // One header as written, continuation lines unfolded into it (RFC 5322: the line breaks go).
  auto take = [&](const std::string& line) {
    std::string value;
    std::u16string address;
    if (HeaderValue(line, "From", value)) {
      nullSender = !value.empty() && isNull(value);
      if (nullSender) {
        sender.clear();
        return;
      }
      if (value.empty() || FAILED(hr = Mailbox(value, address))) {
        if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
        ZYMAL_ERROR(kFlagDelivery, hr, u"Invalid from: %S", value.c_str());
        return;
      }
      sender = address;
    } else if (HeaderValue(line, "X-QuorvelOrvane-Host", "x-zyeqtbu-Host", value)) {
      parameters.host = zy::ToU16(value);
    } else if (HeaderValue(line, "X-QuorvelOrvane-Recipients", "x-zyeqtbu-Recipients", value) ||
               HeaderValue(line, "X-QuorvelOrvane-Bcc", value)) {
      // The line's addresses are ";"-joined, read as the composer wrote them.
      std::vector<std::u16string> addresses;
      if (!zy::mal::RecipientAddresses(zy::ToU16(value), addresses)) {
        hr = E_UNEXPECTED;
        ZYMAL_ERROR(kFlagDelivery, hr, u"Invalid recipients: %S", value.c_str());
        return;
      }
      for (const std::u16string& a : addresses) AppendRecipient(recipients, a);
    } else if (HeaderValue(line, "X-QuorvelOrvane-Envelope-From", value)) {
      envelope = true;
      nullEnvelopeFrom = !value.empty() && isNull(value);
      if (nullEnvelopeFrom) envelopeFrom.clear();
      else if (!value.empty() && FAILED(hr = Mailbox(value, envelopeFrom)))
        ZYMAL_ERROR(kFlagDelivery, hr, u"Invalid from: %S", value.c_str());
    } else if (HeaderValue(line, "X-QuorvelOrvane-Envelope-To", value)) {
      envelope = true;
      if (value.empty() || FAILED(hr = Mailbox(value, address))) {
        if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
        ZYMAL_ERROR(kFlagDelivery, hr, u"Invalid recipients: %S", value.c_str());
        return;
      }
      AppendRecipient(envelopeTo, address);
    }
  };
  std::string header, line;
  while (SUCCEEDED(hr) && nextLine(line)) {
    if (line == "\r\n" || line == "\n") break;  // the end of the headers
    if ((line[0] == ' ' || line[0] == '\t') && !header.empty()) {
      if (header.size() + line.size() > kUnfoldedLimit) {
        tooLong(kUnfoldedLimit, true);
        break;
      }
      header += line;
      continue;
    }
    if (!header.empty()) take(zy::mal::UnfoldHeader(header, zy::mal::OtherLineEnds::kKeep));
    header = line;
  }
  if (SUCCEEDED(hr) && !header.empty()) take(zy::mal::UnfoldHeader(header, zy::mal::OtherLineEnds::kKeep));
  if (FAILED(hr)) return hr;
  if (envelope) {
    sender = envelopeFrom;
    nullSender = nullEnvelopeFrom;
    recipients = envelopeTo;
  }
  parameters.sender = sender;
  parameters.nullSender = nullSender;
  parameters.recipients = recipients;
  if (parameters.host.empty()) parameters.host = u"LocalHost";
  if ((parameters.sender.empty() && !parameters.nullSender) || parameters.recipients.empty()) {
    ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"file %s is missing SMTP parameters(H=%s,S=%s,R=%s)", file.c_str(),
                parameters.host.c_str(), parameters.sender.c_str(), parameters.recipients.c_str());
    return E_UNEXPECTED;
  }
  return S_OK;
}

// ---- the six-argument submit ----

namespace {

// Copies `from` into the new file `to` (0600, locked by `lock`), after `prefix`: written whole in the
// staging folder beside the queue, then linked under its queue name, so a process killed meanwhile
// leaves nothing the retry thread would send as a whole message.
HRESULT CopyInto(const std::u16string& from, const std::u16string& to, const std::string& prefix, CZyMalQueueLock& lock) {
  const zy::UniqueFd in(::open(zy::ToU8(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return FromErrno(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  const std::string target = zy::ToU8(to);
  zy::StagedFile out;
  zy::PublishResult r = out.Stage(target, zy::mal::QueuePublishing(target));
  if (!r.ok()) return r.hr();
  if (const HRESULT hr = lock.Acquire(zy::ToU16(out.path())); FAILED(hr)) return hr;
  if (r.ok()) r = out.Write(prefix);
  if (r.ok()) r = out.CopyFrom(in.get());
  if (r.ok()) r = out.Publish();
  if (r.ok()) return S_OK;
  lock.Release();
  return r.hr();
}

}  // namespace

HRESULT zy::mal::SubmitMessageFile(const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile, const WCHAR* server,
                          LONG port) {
  // Each address becomes a line of the retry file: a line break would be a header of its own.
  for (const WCHAR* text : {sender, recipients})
    for (const WCHAR* c = text; *c != 0; ++c)
      if (*c == u'\r' || *c == u'\n') {
        ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"SubmitMessageFile: a line break in an address");
        return E_INVALIDARG;
      }
  // The copy is a whole retry file from its first byte: the host and the call's envelope (which the
  // message's own headers may not hold) come first, so a process killed during the send leaves a
  // file the retry thread sends to the same server with the same envelope.
  std::vector<std::string> lines = {"X-QuorvelOrvane-Host: " + zy::ToU8(zy::mal::RetryHostLine(server, port)),
                                    "X-QuorvelOrvane-Envelope-From: <" + zy::ToU8(sender) + ">"};
  const std::u16string all(recipients);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(u';', start);
    if (end == std::u16string::npos) end = all.size();
    std::string one = zy::ToU8(all.substr(start, end - start));
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.pop_back();
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.erase(0, 1);
    if (!one.empty()) lines.push_back("X-QuorvelOrvane-Envelope-To: <" + one + ">");
    start = end + 1;
  }
  std::string prefix;
  for (const std::string& line : lines) {
    if (line.size() > kHeaderLineLimit - 2) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"SubmitMessageFile: an address too long for a header line");
      return E_INVALIDARG;
    }
    prefix += line + "\r\n";
  }
  CZyMalConfig config(kFlagDelivery);
  std::u16string copy;
  HRESULT hr = config.GetDraftFileName(copy);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"ZyMalConfig::GetDraftMessage() failed");
    return hr;
  }
  CZyMalQueueLock lock;
  if (FAILED(hr = CopyInto(messageFile, copy, prefix, lock))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"CopyFile(%s,%s) failed", messageFile, copy.c_str());
    return hr;
  }
  zy::mal::StartDeliveryRetryThread();
  CZyMalSendMail mail;
  mail.OmitHeaders(zy::mal::EnvelopeOnlyHeaders());
  const HRESULT sent = mail.SendOneViaSMTP(server, sender, recipients, copy.c_str());
  auto remove = [&] {
    if (::unlink(zy::ToU8(copy).c_str()) != 0) ZYMAL_ERROR(kFlagDelivery, FromErrno(errno), u"Could not delete file %s.", copy.c_str());
  };
  if (SUCCEEDED(sent)) {
    remove();
    return sent;
  }
  ZYMAL_ERROR(kFlagDelivery, sent, u"SendViaSMTP::SendViaSMTP(%s,%s,%s,%s) failed", server, sender, recipients, copy.c_str());
  // Refused for good: a retry would be refused too. The caller hears of it; nothing stays queued.
  if (zy::mal::IsPermanentSmtpFailure(mail, sent)) {
    remove();
    return sent;
  }
  // Queued only when the retry thread will take the file; then the message counts as submitted.
  CZyMalDeliveryParameters parameters;
  if (FAILED(zy::mal::ReadDeliveryParameters(copy, parameters))) {
    ZYMAL_ERROR(kFlagDelivery, sent, u"%s is not queued: the retry thread could not read its delivery parameters", copy.c_str());
    remove();
    return sent;
  }
  return S_OK;
}
