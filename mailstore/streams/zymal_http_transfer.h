// One HTTP exchange on libcurl's multi interface, driven by the caller's thread: the response headers
// are read first, then the body as the caller asks for it. Internal to the HTTP stream.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/curl_owners.h"

namespace zy::mal {
// The slowest a transfer may go: below `bytesPerSecond` (libcurl's average over its last seconds) for
// `windowSeconds` in a row, it ends with CURLE_OPERATION_TIMEDOUT.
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

  // Sends the request and waits for the response headers (connect and response limits). The minimum
  // rate holds from the request on, for the whole transfer.
  Wait Start(const Request& request, std::chrono::milliseconds connectLimit, std::chrono::milliseconds responseLimit,
             zy::mal::HttpMinimumRate rate);
  // Waits until body bytes are pending, the transfer ends, or nothing arrives for `stall`.
  Wait PullBody(std::chrono::milliseconds stall);
  // Between two reads the body is held: libcurl takes nothing, and the time until Resume does not
  // count against the minimum rate (a reader's own pace is not the server's).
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
  std::vector<unsigned char>& pending() { return m_pending; }

 private:
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static size_t OnUpload(char* data, size_t size, size_t n, void* self);
  size_t Header(const char* data, size_t bytes);  // one header line; its length
  bool Step(std::chrono::milliseconds wait);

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
  const unsigned char* m_upload = nullptr;
  size_t m_uploadLeft = 0;
};
