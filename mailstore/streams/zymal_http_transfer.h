// One HTTP exchange on libcurl's multi interface, driven by the caller's thread: the response headers
// are read first, then the body as the caller asks for it. Internal to the HTTP stream.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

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

  // Sends the request and waits for the response headers (connect and response limits).
  Wait Start(const Request& request, std::chrono::milliseconds connectLimit, std::chrono::milliseconds responseLimit);
  // Waits until body bytes are pending, the transfer ends, or nothing arrives for `stall`.
  Wait PullBody(std::chrono::milliseconds stall);

  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  // -1: none; -2: present but not one number that fits 32 bits.
  long long contentLength() const { return contentLength_; }
  // Two Content-Length headers of the response disagree: the body's end cannot be known.
  bool lengthsDiffer() const { return lengthsDiffer_; }
  bool finished() const { return finished_; }
  CURLcode result() const { return result_; }
  std::vector<unsigned char>& pending() { return pending_; }

 private:
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static size_t OnUpload(char* data, size_t size, size_t n, void* self);
  bool Step(std::chrono::milliseconds wait);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool headersDone_ = false, finished_ = false;
  CURLcode result_ = CURLE_OK;
  long status_ = 0;
  std::string reason_;
  long long contentLength_ = -1;
  bool lengthsDiffer_ = false;
  std::vector<unsigned char> pending_;
  const unsigned char* upload_ = nullptr;
  size_t uploadLeft_ = 0;
};
