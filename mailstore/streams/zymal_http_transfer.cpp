#include "mailstore/streams/zymal_http_transfer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/secret.h"

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

CZyMalHttpTransfer::CZyMalHttpTransfer() { GlobalInit(); }

CZyMalHttpTransfer::~CZyMalHttpTransfer() {
  if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (headers_ != nullptr) curl_slist_free_all(headers_);
}

size_t CZyMalHttpTransfer::OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<CZyMalHttpTransfer*>(p);
  std::string line(data, size * n);
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new response (after a 1xx one): start over.
    self->contentLength_ = -1;
    self->lengthsDiffer_ = false;
    self->reason_.clear();
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) {
        self->reason_ = line.substr(sp2 + 1);
        while (!self->reason_.empty() && (self->reason_.back() == '\r' || self->reason_.back() == '\n'))
          self->reason_.pop_back();
      }
    }
  } else if (StartsWithNoCase(line, "Content-Length:")) {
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
    if (self->contentLength_ != -1 && self->contentLength_ != length) self->lengthsDiffer_ = true;
    self->contentLength_ = length;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      self->status_ = code;
      self->headersDone_ = true;
    }
  }
  return size * n;
}

size_t CZyMalHttpTransfer::OnBody(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<CZyMalHttpTransfer*>(p);
  try {
    self->pending_.insert(self->pending_.end(), data, data + size * n);
  } catch (...) {
    return 0;  // out of memory: the transfer fails
  }
  return size * n;
}

size_t CZyMalHttpTransfer::OnUpload(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<CZyMalHttpTransfer*>(p);
  size_t take = std::min(size * n, self->uploadLeft_);
  if (take) std::memcpy(data, self->upload_, take);
  self->upload_ += take;
  self->uploadLeft_ -= take;
  return take;
}

CZyMalHttpTransfer::Wait CZyMalHttpTransfer::Start(const Request& r, std::chrono::milliseconds connectLimit,
                                                   std::chrono::milliseconds responseLimit) {
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) return Wait::Failed;
  curl_easy_setopt(easy_, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Orvane");
  curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (r.withCredentials) {
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy_, CURLOPT_USERNAME, r.account.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, r.password.c_str());
  }
  headers_ = curl_slist_append(headers_, "Accept: */*");
  if (r.post) headers_ = curl_slist_append(headers_, "Expect:");
  for (const auto& h : r.extraHeaders) headers_ = curl_slist_append(headers_, h.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  if (r.post) {
    upload_ = r.body;
    uploadLeft_ = r.bodySize;
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.bodySize));
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &OnUpload);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
  }
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Wait::Failed;

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::chrono::steady_clock::time_point sentAt{};
  bool sent = false;
  while (!headersDone_ && !finished_) {
    if (!Step(std::chrono::milliseconds(50))) return Wait::Failed;
    if (!sent) {
      curl_off_t connected = 0;
      curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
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
  if (!headersDone_) return Wait::Failed;
  return Wait::Done;
}

bool CZyMalHttpTransfer::Step(std::chrono::milliseconds wait) {
  int running = 0;
  if (curl_multi_perform(multi_, &running) != CURLM_OK) return false;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg == CURLMSG_DONE) {
      finished_ = true;
      result_ = m->data.result;
    }
  }
  if (finished_ || (headersDone_ && !pending_.empty())) return true;
  if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) return false;
  return true;
}

CZyMalHttpTransfer::Wait CZyMalHttpTransfer::PullBody(std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  while (pending_.empty() && !finished_) {
    if (!Step(std::min(stall, std::chrono::milliseconds(100)))) return Wait::Failed;
    if (!pending_.empty()) break;
    if (Clock::now() - last >= stall) return Wait::Timeout;
  }
  return Wait::Done;
}
