// One HTTP exchange on libcurl's multi interface, driven by the caller's thread: the response headers
// are read first, then the body as the caller asks for it. Internal to the HTTP stream. Body bytes
// wait in pending() until taken; once a receive buffer's worth waits, libcurl is held (its body
// callback pauses it) and keeps what it read until the next Resume.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/net/curl_owners.h"

namespace zy::mal {
// The slowest a transfer may go: `bytesPerSecond` over any `windowSeconds` of the time the reader
// waits for its body (see CZyMalHttpTransfer::PullBody); besides, libcurl's own average over its
// last seconds (started again at each Resume), which alone bounds sending the request and receiving
// the headers, and ends the transfer with CURLE_OPERATION_TIMEDOUT.
struct HttpMinimumRate {
  long bytesPerSecond;
  long windowSeconds;
};
}  // namespace zy::mal

// A multi handle lent by its thread's idle ones: making one costs a wake-up socket pair, and every
// content part is fetched by a transfer of its own. Going, it is given back for the next transfer.
struct CZyMalIdleMultiTraits {
  using Value = CURLM*;
  static CURLM* Invalid() noexcept { return nullptr; }
  static bool Valid(CURLM* h) noexcept { return h != nullptr; }
  static void Close(CURLM* h) noexcept;
};

class CZyMalHttpTransfer {
 public:
  struct Request {
    std::string url;
    bool post = false;
    const unsigned char* body = nullptr;
    size_t bodySize = 0;
    bool withCredentials = false;
    std::string account, password;  // UTF-8; the caller wipes its copies
    std::vector<std::string> extraHeaders;
  };
  enum class Wait { Done, Timeout, Failed };

  CZyMalHttpTransfer();
  ~CZyMalHttpTransfer();
  CZyMalHttpTransfer(const CZyMalHttpTransfer&) = delete;
  CZyMalHttpTransfer& operator=(const CZyMalHttpTransfer&) = delete;

  // Sends the request and waits for the response headers (connect and response limits, and libcurl's
  // check of the minimum rate). The body is then held until the first Resume.
  Wait Start(const Request& request, std::chrono::milliseconds connectLimit, std::chrono::milliseconds responseLimit,
             zy::mal::HttpMinimumRate rate);
  // Waits until body bytes are pending, the transfer ends, nothing arrives for `stall` (Timeout), or
  // the body is slower than the minimum rate (Timeout, and tooSlow()). The rate counts every body
  // byte against the time spent between Resume and Pause, summed over the whole transfer: when the
  // last window of that time brought less than the rate times the window, the body is too slow,
  // however the reader splits its reads. Time while held is the reader's, never the server's.
  Wait PullBody(std::chrono::milliseconds stall);
  // Between two reads the body is held: libcurl takes nothing and the rate's clock stops.
  void Pause();
  void Resume();

  long status() const { return m_status; }
  const std::string& reason() const { return m_reason; }
  // -1: none; -2: present but not one number that fits 32 bits.
  long long contentLength() const { return m_contentLength; }
  // Two Content-Length headers of the response disagree: the body's end cannot be known.
  bool lengthsDiffer() const { return m_lengthsDiffer; }
  bool finished() const { return m_finished; }
  CURLcode result() const { return m_result; }
  bool tooSlow() const { return m_tooSlow; }
  // Body bytes received and not yet taken, oldest first; Take(n) takes the first n of them.
  const unsigned char* pending() const { return m_pending.data() + m_taken; }
  size_t pendingSize() const { return m_pending.size() - m_taken; }
  void Take(size_t n);

 private:
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static size_t OnUpload(char* data, size_t size, size_t n, void* self);
  size_t Header(const char* data, size_t bytes);  // one header line; its length
  bool Step(std::chrono::milliseconds wait);
  bool BelowMinimumRate();

  // Declared in the order they are made: they go in the reverse one (out of the multi, then the easy
  // handle, the multi handle and the header list it used).
  zy::UniqueCurlList m_headers;
  zy::Owner<CZyMalIdleMultiTraits> m_multi;
  zy::UniqueCurl m_easy;
  zy::CurlMultiMember m_member;
  bool m_headersDone = false, m_finished = false, m_paused = false;
  CURLcode m_result = CURLE_OK;
  long m_status = 0;
  std::string m_reason;
  long long m_contentLength = -1;
  bool m_lengthsDiffer = false;
  std::vector<unsigned char> m_pending;
  size_t m_taken = 0;  // the front of m_pending already taken
  const unsigned char* m_upload = nullptr;
  size_t m_uploadLeft = 0;

  // The minimum rate over the body: the time the reader waited (between Resume and Pause) and the
  // body bytes received, sampled every tenth of a second of that time.
  using Clock = std::chrono::steady_clock;
  struct RateSample {
    Clock::duration waited;
    unsigned long long received;
  };
  zy::mal::HttpMinimumRate m_rate{};
  Clock::duration m_waited{};    // before the current Resume
  Clock::time_point m_resumedAt;  // valid while m_waiting
  bool m_waiting = false;
  unsigned long long m_received = 0;  // body bytes libcurl gave
  std::deque<RateSample> m_samples;   // the first at or before the window's start
  bool m_tooSlow = false;
};
