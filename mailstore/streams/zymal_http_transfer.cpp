#include "mailstore/streams/zymal_http_transfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "mailstore/zymal_log.h"
#include "platform/base/secret.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalHttpStream";  // the stream this transfer serves

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long long kReceiveBytes = 128 * 1024;  // libcurl's receive buffer

thread_local bool t_idleGone = false;  // the thread's idle handles are gone (it is ending)

// The idle multi handles of one thread. A handle serves one transfer at a time; its connections are
// not reused (each transfer forbids it), so an idle one holds none.
class IdleMultis {
 public:
  IdleMultis() = default;
  IdleMultis(const IdleMultis&) = delete;
  IdleMultis& operator=(const IdleMultis&) = delete;
  ~IdleMultis() { t_idleGone = true; }
  CURLM* Take() noexcept { return count_ > 0 ? idle_[--count_].release() : curl_multi_init(); }
  void Give(CURLM* multi) noexcept {
    zy::UniqueCurlMulti given(multi);
    if (count_ < idle_.size()) idle_[count_++] = std::move(given);
  }

 private:
  std::array<zy::UniqueCurlMulti, 4> idle_;
  size_t count_ = 0;
};

IdleMultis& ThreadIdleMultis() {
  thread_local IdleMultis idle;
  return idle;
}

}  // namespace

void CZyMalIdleMultiTraits::Close(CURLM* h) noexcept {
  if (t_idleGone) {
    const zy::UniqueCurlMulti gone(h);  // a transfer that outlived its thread's idle handles
    return;
  }
  ThreadIdleMultis().Give(h);
}

CZyMalHttpTransfer::CZyMalHttpTransfer() { GlobalInit(); }

CZyMalHttpTransfer::~CZyMalHttpTransfer() = default;

size_t CZyMalHttpTransfer::OnHeader(char* data, size_t size, size_t n, void* p) {
  // Nothing may unwind through libcurl: a throw ends the transfer (0 is a write error to it).
  return zy::mal::Guarded(kSource, size_t{0}, [&] { return static_cast<CZyMalHttpTransfer*>(p)->Header(data, size * n); });
}

size_t CZyMalHttpTransfer::Header(const char* data, size_t bytes) {
  std::string line(data, bytes);
  if (zy::StartsNoCase(line, "HTTP/")) {
    // A new response (after a 1xx one): start over.
    m_contentLength = -1;
    m_lengthsDiffer = false;
    m_reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) {
        m_reason = line.substr(sp2 + 1);
        while (!m_reason.empty() && (m_reason.back() == '\r' || m_reason.back() == '\n'))
          m_reason.pop_back();
      }
    }
  } else if (zy::StartsNoCase(line, "Content-Length:")) {
    // Digits between optional blanks, nothing else (no list).
    std::string v = line.substr(15);
    size_t i = v.find_first_not_of(" \t");
    long long value = 0;
    bool ok = i != std::string::npos && std::isdigit(static_cast<unsigned char>(v[i]));
    for (; ok && i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
      value = value * 10 + (v[i] - '0');
      if (value > 0xFFFFFFFFLL) ok = false;
    }
    if (ok && v.find_first_not_of(" \t\r\n", i) != std::string::npos) ok = false;
    const long long length = ok ? value : -2;  // -2: present but not a number that fits
    // libcurl frames the body by the last of several: differing ones are the server's error.
    if (m_contentLength != -1 && m_contentLength != length) m_lengthsDiffer = true;
    m_contentLength = length;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      m_status = code;
      m_headersDone = true;
    }
  }
  return bytes;
}

size_t CZyMalHttpTransfer::OnBody(char* data, size_t size, size_t n, void* p) {
  // Out of memory: 0 fails the transfer.
  return zy::mal::Guarded(kSource, size_t{0}, [&] {
    auto* self = static_cast<CZyMalHttpTransfer*>(p);
    // A receive buffer waiting to be taken is enough: libcurl, which would go on reading all the
    // socket holds into it, keeps the rest until the reader wants more (Resume). So the bytes
    // pending stay within two receive buffers, not a large part of the body.
    if (self->pendingSize() >= static_cast<size_t>(kReceiveBytes)) {
      self->m_paused = true;
      return size_t{CURL_WRITEFUNC_PAUSE};
    }
    // Room for the announced body up to two receive buffers, rather than growing it by doubling.
    if (self->m_pending.capacity() == 0 && self->m_contentLength > 0)
      self->m_pending.reserve(static_cast<size_t>(std::min<long long>(self->m_contentLength, 2 * kReceiveBytes)));
    if (self->m_taken == self->m_pending.size()) {  // all taken: the room is used again from its start
      self->m_pending.clear();
      self->m_taken = 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);  // same type as the buffer: one block copy
    self->m_pending.insert(self->m_pending.end(), bytes, bytes + size * n);
    self->m_received += size * n;
    return size * n;
  });
}

size_t CZyMalHttpTransfer::OnUpload(char* data, size_t size, size_t n, void* p) {
  return zy::mal::Guarded(kSource, size_t{CURL_READFUNC_ABORT}, [&] {
    auto* self = static_cast<CZyMalHttpTransfer*>(p);
    size_t take = std::min(size * n, self->m_uploadLeft);
    if (take) std::memcpy(data, self->m_upload, take);
    self->m_upload += take;
    self->m_uploadLeft -= take;
    return take;
  });
}

CZyMalHttpTransfer::Wait CZyMalHttpTransfer::Start(const Request& r, std::chrono::milliseconds connectLimit,
                                                   std::chrono::milliseconds responseLimit,
                                                   zy::mal::HttpMinimumRate rate) {
  m_member.reset();  // out of the multi handle before either goes
  m_headers.reset();
  m_paused = false;
  m_rate = rate;
  m_waited = {};
  m_waiting = false;
  m_received = 0;
  m_samples.assign(1, RateSample{{}, 0});
  m_tooSlow = false;
  m_pending.clear();
  m_taken = 0;
  m_easy.reset(curl_easy_init());
  m_multi.reset(t_idleGone ? curl_multi_init() : ThreadIdleMultis().Take());
  if (!m_easy || !m_multi) return Wait::Failed;
  curl_easy_setopt(m_easy.get(), CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(m_easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy.get(), CURLOPT_USERAGENT, "Orvane");
  curl_easy_setopt(m_easy.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(m_easy.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(m_easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(m_easy.get(), CURLOPT_FORBID_REUSE, 1L);  // a connection of its own, closed after it
  curl_easy_setopt(m_easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_easy.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_easy.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(m_easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
  // While the request goes and the headers come (an upload included); the body's rate is PullBody's,
  // as libcurl starts its window again at every Resume.
  curl_easy_setopt(m_easy.get(), CURLOPT_LOW_SPEED_LIMIT, rate.bytesPerSecond);
  curl_easy_setopt(m_easy.get(), CURLOPT_LOW_SPEED_TIME, rate.windowSeconds);
  curl_easy_setopt(m_easy.get(), CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(m_easy.get(), CURLOPT_HEADERDATA, this);
  // A content part in one or two reads rather than one per 16 KB.
  curl_easy_setopt(m_easy.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBytes));
  curl_easy_setopt(m_easy.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(m_easy.get(), CURLOPT_WRITEDATA, this);
  if (r.withCredentials) {
    curl_easy_setopt(m_easy.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(m_easy.get(), CURLOPT_USERNAME, r.account.c_str());
    curl_easy_setopt(m_easy.get(), CURLOPT_PASSWORD, r.password.c_str());
  }
  bool listed = zy::AppendToCurlList(m_headers, "Accept: */*");
  if (r.post) listed = listed && zy::AppendToCurlList(m_headers, "Expect:");
  for (const auto& h : r.extraHeaders) listed = listed && zy::AppendToCurlList(m_headers, h.c_str());
  if (!listed) return Wait::Failed;
  curl_easy_setopt(m_easy.get(), CURLOPT_HTTPHEADER, m_headers.get());
  if (r.post) {
    m_upload = r.body;
    m_uploadLeft = r.bodySize;
    curl_easy_setopt(m_easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(m_easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.bodySize));
    curl_easy_setopt(m_easy.get(), CURLOPT_READFUNCTION, &OnUpload);
    curl_easy_setopt(m_easy.get(), CURLOPT_READDATA, this);
  }
  if (zy::AddToCurlMulti(m_multi.get(), m_easy.get(), m_member) != CURLM_OK) return Wait::Failed;

  auto start = Clock::now();
  std::chrono::steady_clock::time_point sentAt{};
  bool sent = false;
  while (!m_headersDone && !m_finished) {
    if (!Step(std::chrono::milliseconds(50))) return Wait::Failed;
    if (!sent) {
      curl_off_t connected = 0;
      curl_easy_getinfo(m_easy.get(), CURLINFO_CONNECT_TIME_T, &connected);
      if (connected > 0) {
        sent = true;
        sentAt = Clock::now();
      } else if (Clock::now() - start > connectLimit + std::chrono::seconds(1)) {
        return Wait::Timeout;
      }
    } else if (Clock::now() - sentAt > responseLimit) {
      return Wait::Timeout;
    }
  }
  if (!m_headersDone) return Wait::Failed;
  return Wait::Done;
}

void CZyMalHttpTransfer::Take(size_t n) {
  m_taken += std::min(n, pendingSize());
  if (m_taken == m_pending.size()) {
    m_pending.clear();
    m_taken = 0;
  }
}

bool CZyMalHttpTransfer::Step(std::chrono::milliseconds wait) {
  int running = 0;
  if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) return false;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(m_multi.get(), &left)) {
    if (m->msg == CURLMSG_DONE) {
      m_finished = true;
      m_result = m->data.result;
    }
  }
  if (m_finished || (m_headersDone && pendingSize() > 0)) return true;
  if (curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) return false;
  return true;
}

CZyMalHttpTransfer::Wait CZyMalHttpTransfer::PullBody(std::chrono::milliseconds stall) {
  auto last = Clock::now();
  while (pendingSize() == 0 && !m_finished) {
    if (BelowMinimumRate()) {
      m_tooSlow = true;
      return Wait::Timeout;
    }
    if (!Step(std::min(stall, std::chrono::milliseconds(100)))) return Wait::Failed;
    if (pendingSize() > 0) break;
    if (Clock::now() - last >= stall) return Wait::Timeout;
  }
  return Wait::Done;
}

bool CZyMalHttpTransfer::BelowMinimumRate() {
  if (m_rate.bytesPerSecond <= 0 || m_rate.windowSeconds <= 0) return false;
  const Clock::duration waited = m_waited + (m_waiting ? Clock::now() - m_resumedAt : Clock::duration{});
  if (waited - m_samples.back().waited >= std::chrono::milliseconds(100)) m_samples.push_back({waited, m_received});
  const Clock::duration window = std::chrono::seconds(m_rate.windowSeconds);
  if (waited < window) return false;
  // The window starts at the last sample at or before waited - window (a tenth of a second early at
  // most): the bytes since then are the window's.
  while (m_samples.size() > 1 && m_samples[1].waited <= waited - window) m_samples.pop_front();
  const unsigned long long floor =
      static_cast<unsigned long long>(m_rate.bytesPerSecond) * static_cast<unsigned long long>(m_rate.windowSeconds);
  return m_received - m_samples.front().received < floor;
}

void CZyMalHttpTransfer::Pause() {
  if (m_waiting) {
    m_waited += Clock::now() - m_resumedAt;
    m_waiting = false;
  }
  if (m_finished || m_paused || !m_easy) return;
  m_paused = curl_easy_pause(m_easy.get(), CURLPAUSE_RECV) == CURLE_OK;
}

void CZyMalHttpTransfer::Resume() {
  if (!m_waiting) {
    m_resumedAt = Clock::now();
    m_waiting = true;
  }
  if (!m_paused) return;
  m_paused = false;
  curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
}
