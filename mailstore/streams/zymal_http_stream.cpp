/*
 * Gives an IStream over one HTTP resource, with a memory buffer between the caller and the
 * network. A read-only stream sends its GET once, at Open or at the first Read, Seek or Stat, then
 * pulls the body as it is read; a writable one collects bytes and posts them at Commit. Open sets
 * up the state and must come first. ReadHttpDataToStream moves body bytes into the buffer, or
 * straight to the reader after ReadOnceInOrder, and m_cbReceived against m_cbContentLength tells
 * how much is left. A failed fetch is kept in m_hrFailed and repeated to later reads.
 */
#include "mailstore/streams/zymal_http_stream.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "diagnostics/perf_counters.h"
#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_disk.h"
#include "mailstore/streams/zymal_http_transfer.h"
#include "mailstore/zymal_log.h"
#include "platform/base/guid.h"
#include "platform/base/memstream_room.h"
#include "platform/base/text.h"
#include "platform/net/curl_owners.h"
#include "mailstore/zymal_events.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalHttpStream";
// Each is a Win32 code in HRESULT form, with 0x8007 in the upper half: 0x80072EE2 holds 0x2EE2,
// which is 12002. Callers see WinHTTP's codes although libcurl does the work.
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x80072EE2);      // ERROR_INTERNET_TIMEOUT
constexpr HRESULT kCutShort = static_cast<HRESULT>(0x80072EFE);      // ERROR_INTERNET_CONNECTION_ABORTED
constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x80072EFD); // ERROR_INTERNET_CANNOT_CONNECT
constexpr HRESULT kNoHeader = static_cast<HRESULT>(0x80072F76);      // ERROR_HTTP_HEADER_NOT_FOUND
constexpr HRESULT kBadUrl = static_cast<HRESULT>(0x80072EE6);        // ERROR_INTERNET_UNRECOGNIZED_SCHEME
constexpr HRESULT kSecure = static_cast<HRESULT>(0x80072F8F);        // ERROR_INTERNET_SECURE_FAILURE
constexpr HRESULT kBadResponse = static_cast<HRESULT>(0x80072F78);   // ERROR_WINHTTP_INVALID_SERVER_RESPONSE

// Milliseconds: connecting may take 60 seconds, the response 30, and a wait for the next piece of
// the body 5. The last counts per wait, not for the whole body; the minimum rate handed to Start
// is a separate limit.
constexpr long kConnectMs = 60000, kResponseMs = 30000, kStallMs = 5000;

// Atomic because the setters below may change them while other threads run requests. A request
// reads them when it starts, and the stall limit at each wait.
std::atomic<long> g_connectMs{kConnectMs}, g_responseMs{kResponseMs}, g_stallMs{kStallMs};
std::atomic<long> g_minRate{zy::mal::kHttpMinimumRate.bytesPerSecond};
std::atomic<long> g_rateWindow{zy::mal::kHttpMinimumRate.windowSeconds};

HRESULT MakeMemoryBuffer(IStream** out) { return CreateStreamOnHGlobal(nullptr, TRUE, out); }
// Open takes its buffer through this pointer, so it can be made to come from elsewhere. It is
// never null: the setter turns null into MakeMemoryBuffer.
std::atomic<zy::mal::HttpBufferMaker> g_makeBuffer{&MakeMemoryBuffer};

uintptr_t Me(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// One line per step of a request, before the step, in the order the request takes them.
void Calling(const char16_t* operation, std::initializer_list<const char16_t*> steps) {
  if (!zy::mal::IsEnabled(zy::mal::kFlagHttpCall)) return;
  for (const char16_t* step : steps)
    zy::mal::WriteLine(zy::mal::kFlagHttpCall, u"Calling CZyMalHttpStream::%s::%s", operation, step);
}
// Text for the trace only: the request itself runs in CZyMalHttpTransfer. The array behind the
// list lasts for the whole run because the list has static storage; a local one would end with its
// function.
constexpr std::initializer_list<const char16_t*> kRequestSteps = {
    u"WinHttpOpen", u"WinHttpCrackUrl", u"WinHttpConnect", u"WinHttpOpenRequest", u"WinHttpSetCredentials",
    u"WinHttpSendRequest", u"WinHttpReceiveResponse"};

HRESULT MapStatus(long status) {
  switch (status) {
    case 400: return E_ZYMAL_STM_HTTP_INVALID_PATH;
    case 401:
    case 403: return E_ZYMAL_STM_HTTP_ACCESS_DENIED;
    case 404: return E_ZYMAL_STM_HTTP_PATH_NOT_FOUND;
    case 409: return E_ZYMAL_STM_HTTP_FILE_CONFLICT;
    case 500: return E_ZYMAL_STM_HTTP_SERVER_ERROR;
    // A status without a code of its own goes into the low half of a failure code: 503 is 0x1F7
    // and gives 0x800701F7. The top bit is set whatever the status, so even a 302 comes out as a
    // failure.
    default: return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(status) & 0xFFFF));
  }
}

// Meant for a transfer that failed: CURLE_OK has no case and falls to kCutShort like an unlisted
// error, so a caller must test for it first where it can occur.
HRESULT MapCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return kTimedOut;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kBadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return kCannotConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return kSecure;
    default: return kCutShort;
  }
}

// Where a URL points: its scheme, host and port ("origin") and its host, lower-cased.
struct Place {
  std::string origin, host;
};

// False when the URL cannot be parsed.
bool PlaceOf(const std::string& url, Place& out) {
  const zy::UniqueCurlUrl u(curl_url());
  if (!u) return false;
  zy::CurlText scheme, host, port;
  const bool ok = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(u.get(), CURLUPART_SCHEME, scheme.put(), 0) == CURLUE_OK &&
                  curl_url_get(u.get(), CURLUPART_HOST, host.put(), 0) == CURLUE_OK &&
                  curl_url_get(u.get(), CURLUPART_PORT, port.put(), CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    out.host = host.get();
    // The cast is needed: tolower is defined for the values of unsigned char, and a char above 127
    // may be negative.
    for (char& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.origin = std::string(scheme.get()) + "://" + out.host + ":" + port.get();
    for (char& c : out.origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ok;
}

bool IsThisMachine(const std::string& host) {
  // Expects the lower-cased host from PlaceOf, where an IPv6 address keeps its brackets.
  if (host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]") return true;
  // The array is zeroed and gethostname gets one byte less, so the name ends in a zero even when
  // cut. If the call fails, self stays empty and matches no real host.
  char self[256] = {};
  ::gethostname(self, sizeof self - 1);
  return strcasecmp(host.c_str(), self) == 0;
}

bool IsPlainHttp(const std::string& url) { return url.size() >= 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

// Credentials go only to the scheme, host and port of the TUI stream-server prefix. The prefix is
// read for every request (a changed setting counts at once); its origin is parsed once per text.
bool CredentialsAllowed(const std::string& origin) {
  std::u16string prefix;
  CZyMalConfig config(zy::mal::kFlagStream);
  // A prefix that cannot be read or is empty means that the login goes to no server.
  if (FAILED(config.GetTuiStreamUrlPrefix(prefix)) || prefix.empty()) return false;
  struct Parsed {
    std::mutex lock;
    std::u16string prefix;  // empty: none parsed yet (a read prefix never is)
    std::string origin;
  };
  static Parsed* const parsed = new Parsed;  // kept to the end: requests may come from static destructors
  std::lock_guard<std::mutex> hold(parsed->lock);
  // Compare and update happen under the lock, so no thread sees a new prefix with an old origin.
  // The prefix is written last: if the parse throws, it is still the old text and the next call
  // parses again.
  if (prefix != parsed->prefix) {
    Place place;
    std::string fresh = PlaceOf(zy::ToU8(prefix), place) ? place.origin : std::string();
    parsed->origin = std::move(fresh);
    parsed->prefix = prefix;
  }
  return !parsed->origin.empty() && origin == parsed->origin;
}

void WarnPlainHttpOnce(const std::u16string& url) {
  // Once per process, not per host: the line names the first such URL, and later ones add nothing.
  static std::once_flag once;
  std::call_once(once, [&] {
    zy::mal::WriteLine(zy::mal::kFlagAlways,
                     u"Warning: message content is fetched over plain HTTP from another host (%s); the login "
                     u"crosses the network unencrypted\n",
                     url.c_str());
  });
}

// UTF-8 of a secret, into a buffer that is wiped.
void SecretUtf8(const WCHAR* text, zy::SecretBuffer<char>& out) {
  // ToU8 returns an ordinary string, so it is overwritten as soon as its bytes are in the wiping
  // buffer. NULL gives an empty secret.
  std::string tmp = zy::ToU8(text != nullptr ? text : u"");
  out.assign(tmp.data(), tmp.size());
  zy::SecureWipe(tmp.data(), tmp.size());
}

std::vector<std::string> HeaderLines(const std::u16string& extra) {
  std::vector<std::string> lines;
  std::string all = zy::ToU8(extra);
  size_t at = 0;
  while (at < all.size()) {
    // Carriage return and line feed each end a line, and the empty piece between them is skipped.
    // In "A: 1\r\nB: 2" the cut at 4 gives "A: 1", the one at 5 gives nothing, and the rest from 6
    // is "B: 2".
    size_t end = all.find_first_of("\r\n", at);
    std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace

zy::mal::SeamRestorer zy::mal::SetHttpLimitsForTest(long connectMs, long responseMs, long stallMs) {
  // The old values travel in the returned object, which puts them back. Zero or less selects the
  // built-in default, not the value in force. Nested changes must be undone in reverse order,
  // since each restores what it found.
  const long connect = g_connectMs, response = g_responseMs, stall = g_stallMs;
  g_connectMs = connectMs > 0 ? connectMs : kConnectMs;
  g_responseMs = responseMs > 0 ? responseMs : kResponseMs;
  g_stallMs = stallMs > 0 ? stallMs : kStallMs;
  return SeamRestorer([connect, response, stall] {
    g_connectMs = connect;
    g_responseMs = response;
    g_stallMs = stall;
  });
}

zy::mal::HttpMinimumRate zy::mal::CurrentHttpMinimumRate() { return {g_minRate.load(), g_rateWindow.load()}; }

zy::mal::SeamRestorer zy::mal::SetHttpMinimumRateForTest(long bytesPerSecond, long windowSeconds) {
  const HttpMinimumRate before = CurrentHttpMinimumRate();
  g_minRate = bytesPerSecond > 0 ? bytesPerSecond : kHttpMinimumRate.bytesPerSecond;
  g_rateWindow = windowSeconds > 0 ? windowSeconds : kHttpMinimumRate.windowSeconds;
  return SeamRestorer([before] {
    g_minRate = before.bytesPerSecond;
    g_rateWindow = before.windowSeconds;
  });
}

zy::mal::SeamRestorer zy::mal::SetHttpBufferForTest(HttpBufferMaker make) {
  // exchange sets the new maker and returns the old one in one step, so a maker set by another
  // thread in between cannot be missed.
  const HttpBufferMaker before = g_makeBuffer.exchange(make != nullptr ? make : &MakeMemoryBuffer);
  return SeamRestorer([before] { g_makeBuffer = before; });
}

CZyMalHttpStream::CZyMalHttpStream() = default;

CZyMalHttpStream::~CZyMalHttpStream() { Close(); }

void CZyMalHttpStream::Close() {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Close()");
  // Bytes written but not committed are dropped here without a POST. With m_spStream empty, Read,
  // Write and Seek answer E_ZYMAL_STM_NOT_INIT until the next Open.
  m_transfer.reset();
  m_spStream.reset();
}

HRESULT CZyMalHttpStream::Open(const WCHAR* url, const WCHAR* account, const WCHAR* password, bool readWrite,
                               bool deferredFetch, const WCHAR* extraHeaders) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    if (zy::mal::IsEnabled(zy::mal::kFlagInner))
      zy::mal::WriteLine(zy::mal::kFlagInner, u"CZyMalHttpStream::Open(%s, %s, %s, %s)", url != nullptr ? url : u"<NULL>",
                       account != nullptr ? account : u"<NULL>", u"<***>", readWrite ? u"TRUE" : u"FALSE");
    if (url == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"CZyMalHttpStream::Open(NULL URL) failed");
      return E_INVALIDARG;
    }
    // The other methods take a filled m_spStream as the sign of an opened stream. A NULL URL is
    // refused before this, so it leaves the former state alone.
    HRESULT hr = g_makeBuffer.load()(m_spStream.put());
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CreateStreamOnHGlobal failed");
      return hr;
    }
    m_strUrl = url;
    m_strAccount = account != nullptr ? account : u"";
    m_strPassword.assign(password != nullptr ? password : u"", password != nullptr ? zy::WideLength(password) : 0);
    m_strExtraHeaders = extraHeaders != nullptr ? extraHeaders : u"";
    m_fReadOnly = !readWrite;
    m_fDeferredFetch = deferredFetch;
    m_transfer.reset();
    m_fSent = false;
    m_hrFailed = S_OK;
    m_fOnce = false;
    // 0xFFFFFFFF means that no length is known yet; AnnouncedRemaining tests for it.
    m_cbContentLength = m_cbReceived = 0xFFFFFFFF;
    // A writable stream contacts no server here; that waits for Commit. Only the disk is checked,
    // and a check that fails is reported with the same code as a full disk.
    if (readWrite) {
      hr = CheckDiskIfNecessary(m_strUrl);
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"CheckDiskIfNecessary(%s) failed", url);
        return E_ZYMAL_OVER_DISK_THRESHOLD;
      }
      return S_OK;
    }
    // Fetching now makes a missing or refused resource fail Open itself. Deferred, the same error
    // comes from the first Read, Seek or Stat.
    if (!deferredFetch) {
      hr = Get();
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Get(%s) failed", url);
        return hr;
      }
    }
    return S_OK;
  });
}

// The URL, the extra headers and, for the prefix's own server only, the login; the one warning for
// plain HTTP to another host.
void CZyMalHttpStream::MakeRequest(CZyMalHttpTransfer::Request& request, const char16_t* verb) const {
  request.url = zy::ToU8(m_strUrl);
  request.extraHeaders = HeaderLines(m_strExtraHeaders);
  Place place;
  const bool parsed = PlaceOf(request.url, place);
  // A URL that cannot be parsed still goes out, but without the login, because its origin is
  // unknown.
  if (parsed && CredentialsAllowed(place.origin)) {
    request.withCredentials = true;
    request.account = zy::ToU8(m_strAccount);
    // The converted password lives in a wiping buffer. The copy in request.password is overwritten
    // by Get and Post once Start has returned.
    zy::SecretBuffer<char> password;
    SecretUtf8(m_strPassword.c_str(), password);
    request.password.reserve(password.size() + 1);  // one buffer, wiped by the caller
    request.password.assign(password.c_str(), password.size());
  }
  // A plain-HTTP URL whose host could not be parsed counts as another machine.
  if (IsPlainHttp(request.url) && !(parsed && IsThisMachine(place.host))) WarnPlainHttpOnce(m_strUrl);
  if (zy::mal::IsEnabled(zy::mal::kFlagHttp)) zy::mal::WriteLine(zy::mal::kFlagHttp, u"HTTP[C]: %s %s", verb, m_strUrl.c_str());
}

HRESULT CZyMalHttpStream::Get() {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Get()");
  // m_hrFailed is still S_OK after a good GET, so this answers for both outcomes. m_fSent is set
  // before the request goes out: a failed one is not repeated, and ReadHttpDataToStream can call
  // Get every time.
  if (m_fSent) return m_hrFailed;  // a stream fetches its resource once
  m_fSent = true;
  CZyMalHttpTransfer::Request request;
  MakeRequest(request, u"GET");
  Calling(u"Open", kRequestSteps);
  m_transfer = std::make_unique<CZyMalHttpTransfer>();
  auto wait = m_transfer->Start(request, std::chrono::milliseconds(g_connectMs.load()),
                                std::chrono::milliseconds(g_responseMs.load()), zy::mal::CurrentHttpMinimumRate());
  // Wiped before the outcome is looked at, so the early returns below leave no password in the
  // request.
  zy::SecureWipe(request.password.data(), request.password.size());
  HRESULT hr = S_OK;
  if (wait == CZyMalHttpTransfer::Wait::Timeout) {
    hr = kTimedOut;
  } else if (wait == CZyMalHttpTransfer::Wait::Failed) {
    // A transfer that finished carries a libcurl code that tells why. One that failed without
    // finishing has none to map and counts as no connection.
    hr = m_transfer->finished() ? MapCurl(m_transfer->result()) : kCannotConnect;
  }
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"WinHttpReceiveResponse() failed");
    return m_hrFailed = hr;
  }
  Calling(u"Open", {u"WinHttpQueryHeaders"});
  long status = m_transfer->status();
  // Other 2xx codes are failures for a GET: 206, for instance, becomes 0x800700CE. Post accepts
  // the whole range.
  if (status != 200 && status != 204) {
    std::u16string reason = zy::ToU16(m_transfer->reason());
    if (!reason.empty()) {
      ZYMAL_ERROR(zy::mal::kFlagStream, MapStatus(status), u"The HTTP server returned the following status: %d %s",
                  static_cast<int>(status), reason.c_str());
    } else {
      ZYMAL_ERROR(zy::mal::kFlagStream, MapStatus(status), u"The HTTP server returned the following status on Get %s: %d",
                  m_strUrl.c_str(), static_cast<int>(status));
    }
    if (zy::mal::IsEnabled(zy::mal::kFlagHttp))
      zy::mal::WriteLine(zy::mal::kFlagHttp, u"HTTP[S]: GET %s returned %d", m_strUrl.c_str(), static_cast<int>(status));
    return m_hrFailed = MapStatus(status);
  }
  // No content: length and received are both 0, so the body counts as complete, and a Read of one
  // byte or more gives S_FALSE with nothing read.
  if (status == 204) {
    m_cbContentLength = m_cbReceived = 0;
    return S_OK;
  }
  // Reading stops at the announced length, so it needs one number; announcements that disagree do
  // not give one.
  if (m_transfer->lengthsDiffer()) {
    ZYMAL_ERROR(zy::mal::kFlagStream, kBadResponse, u"WinHttpQueryHeaders() failed");
    return m_hrFailed = kBadResponse;
  }
  long long length = m_transfer->contentLength();
  // A negative length is no usable announcement. The upper bound keeps 0xFFFFFFFF free as the mark
  // for "unknown" and lets the value fit the 32-bit counters.
  if (length < 0 || length > 0xFFFFFFFELL) {
    ZYMAL_ERROR(zy::mal::kFlagStream, kNoHeader, u"WinHttpQueryHeaders() failed");
    return m_hrFailed = kNoHeader;
  }
  LONG maximum = 0;
  CZyMalConfig(zy::mal::kFlagStream).GetMaxContentPartSize(maximum);  // a failure leaves the default
  // Refused before the body goes into the buffer. maximum is a signed 32-bit number, so an
  // accepted length stays below 2 GB.
  if (length > maximum) {
    ZYMAL_ERROR(zy::mal::kFlagStream, E_ZYMAL_STREAM_TOO_LARGE,
                u"The HTTP server announced %u bytes on Get %s, more than the %d a part may hold",
                static_cast<uint32_t>(length), m_strUrl.c_str(), static_cast<int>(maximum));
    return m_hrFailed = E_ZYMAL_STREAM_TOO_LARGE;
  }
  // Set only after the checks: a refused response leaves the length unknown.
  m_cbContentLength = static_cast<ULONG>(length);
  m_cbReceived = 0;
  m_transfer->Pause();  // until the first read
  QePerf_SetPerformanceCounter(zy::mal::kPerfObject, zy::mal::kCounterHttpGets, zy::mal::kPerfInstance, 1);
  return S_OK;
}

HRESULT CZyMalHttpStream::Post() {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Post()");
  const BYTE* bytes = nullptr;
  SIZE_T size = 0;
  HRESULT hr = GetMemoryStreamBytes(m_spStream.get(), &bytes, &size);
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"GetHGlobalFromStream() failed");
    return hr;
  }
  CZyMalHttpTransfer::Request request;
  request.post = true;
  // The request carries a pointer and a size, not a copy, so the buffer must not change or go away
  // until the transfer is over.
  request.body = bytes;
  request.bodySize = size;
  MakeRequest(request, u"POST");
  Calling(u"Post", kRequestSteps);
  CZyMalHttpTransfer transfer;  // a fresh connection for every POST
  auto wait = transfer.Start(request, std::chrono::milliseconds(g_connectMs.load()),
                             std::chrono::milliseconds(g_responseMs.load()), zy::mal::CurrentHttpMinimumRate());
  zy::SecureWipe(request.password.data(), request.password.size());
  // Only Done will do here, where Get goes on with any result but Timeout and Failed.
  if (wait != CZyMalHttpTransfer::Wait::Done) {
    hr = wait == CZyMalHttpTransfer::Wait::Timeout ? kTimedOut
         : transfer.finished()                     ? MapCurl(transfer.result())
                                                   : kCannotConnect;
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"WinHttpReceiveResponse() failed");
    return hr;
  }
  Calling(u"Post", {u"WinHttpQueryHeaders"});
  long status = transfer.status();
  // Nothing records the success and the buffer keeps its bytes, so a second Commit sends another
  // POST.
  if (status >= 200 && status <= 299) {
    QePerf_SetPerformanceCounter(zy::mal::kPerfObject, zy::mal::kCounterHttpPosts, zy::mal::kPerfInstance, 1);
    return S_OK;
  }
  ZYMAL_ERROR(zy::mal::kFlagStream, MapStatus(status), u"The HTTP server returned the following status on Post %s: %d %s",
              m_strUrl.c_str(), static_cast<int>(status), zy::ToU16(transfer.reason()).c_str());
  if (zy::mal::IsEnabled(zy::mal::kFlagHttp))
    zy::mal::WriteLine(zy::mal::kFlagHttp, u"HTTP[S]: POST %s returned %d", m_strUrl.c_str(), static_cast<int>(status));
  return MapStatus(status);
}

// Fetches until count reaches wanted or the body is complete, and blocks while it waits. With to
// NULL the bytes are appended to the buffer in whole pieces, so count may exceed wanted; with to
// set they go there, wanted at most. The loop runs at least once: wanted 0, as from Seek and Stat,
// still brings in a piece of an unfinished body unless the stream is read once in order.
HRESULT CZyMalHttpStream::ReadHttpDataToStream(ULONG& count, ULONG wanted, BYTE* to) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::ReadHttpDataToStream");
  count = 0;
  if (!m_fReadOnly) return S_OK;
  HRESULT hr = Get();
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Get(%s) failed", m_strUrl.c_str());
    return hr;
  }
  if (m_cbReceived >= m_cbContentLength || m_transfer == nullptr) return S_OK;
  if (m_fOnce && to == nullptr) return S_OK;  // nothing is kept: the bytes wait for the reader
  ULARGE_INTEGER origin{};
  if (to == nullptr) {
    // Room for the announced body (address space until it arrives): grown by doubling, the buffer
    // would copy what it holds into new memory at every step. Without it, it grows as before.
    if (m_cbReceived == 0) ReserveMemoryStream(m_spStream.get(), std::min(m_cbContentLength, zy::mal::kMaxAnnouncedRoom));
    // Reading and appending share the buffer's one position. With 100 bytes held and the reader at
    // 40, origin keeps 40, the new bytes go in at 100, and the position returns to 40 after the
    // loop.
    hr = m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &origin);
    if (SUCCEEDED(hr)) hr = m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_END, nullptr);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Seek failed");
      return hr;
    }
  }
  // Held again on every way out, a failed seek back included: until the next read the time is the
  // reader's, not the server's.
  struct HoldOnExit {
    // A reference to the member, not a copy of the pointer: on completion m_transfer is reset
    // before this destructor runs, which must then find it empty.
    std::unique_ptr<CZyMalHttpTransfer>& transfer;
    ~HoldOnExit() {
      if (transfer) transfer->Pause();
    }
  } hold{m_transfer};
  HRESULT loop = S_OK;
  do {
    // What an earlier call left pending is used first, without resuming the transfer. The network
    // is waited for only when nothing is left.
    if (m_transfer->pendingSize() == 0) {
      m_transfer->Resume();
      const auto wait = m_transfer->PullBody(std::chrono::milliseconds(g_stallMs.load()));
      // A wait without data and a transfer below the minimum rate both give kTimedOut; only the
      // log text tells them apart.
      if (wait == CZyMalHttpTransfer::Wait::Timeout) {
        loop = kTimedOut;
        ZYMAL_ERROR(zy::mal::kFlagStream, loop,
                    m_transfer->tooSlow() ? u"WinHttpReadData() failed" : u"WinHttpQueryDataAvailable() failed");
        break;
      }
      // An ended transfer is no error while it still has bytes to hand over. It becomes one when
      // nothing is pending and the announced length is not reached, even if libcurl reports
      // CURLE_OK.
      if (m_transfer->pendingSize() == 0) {
        // The transfer ended before its Content-Length: the body was cut short.
        loop = wait == CZyMalHttpTransfer::Wait::Failed || m_transfer->result() == CURLE_OK
                   ? kCutShort
                   : MapCurl(m_transfer->result());
        ZYMAL_ERROR(zy::mal::kFlagStream, loop, u"WinHttpReadData() failed");
        break;
      }
    }
    // Never more than the announced length: what lies beyond it is dropped.
    const ULONG available =
        static_cast<ULONG>(std::min<size_t>(m_transfer->pendingSize(), m_cbContentLength - m_cbReceived));
    ULONG n = available;
    if (to != nullptr) {
      // The reader's memory has room for wanted - count more bytes, so a piece may be used in
      // part; the buffer takes it whole.
      n = std::min(available, wanted - count);
      std::memcpy(to + count, m_transfer->pending(), n);
    } else {
      ULONG put = 0;
      loop = m_spStream->Write(m_transfer->pending(), n, &put);
      if (FAILED(loop)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, loop, u"Write() failed");
        break;
      }
    }
    // When the usable bytes are used up, everything pending is dropped, surplus included: 16
    // pending with 10 left of the body gives n = 10 and Take(16). A reader that wants only 4 of
    // them gives Take(4), and 12 stay for the next call.
    m_transfer->Take(n == available ? m_transfer->pendingSize() : n);
    m_cbReceived += n;
    count += n;
  } while (count < wanted && m_cbReceived < m_cbContentLength);
  // The position goes back before a failure of the loop is returned, so an error does not leave
  // the reader at the buffer's end.
  if (to == nullptr) {
    hr = m_spStream->Seek(MakeLargeInteger(static_cast<LONGLONG>(origin.QuadPart)), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Seek(origin) failed");
      return hr;
    }
  }
  if (FAILED(loop)) {
    m_hrFailed = loop;  // every later read fails too
    return loop;
  }
  // The body is complete, so the transfer is given up now instead of at Close. Later calls stop at
  // the length test above before they would use it.
  if (m_cbReceived >= m_cbContentLength) m_transfer.reset();
  if (zy::mal::IsEnabled(zy::mal::kFlagData))
    zy::mal::WriteLine(zy::mal::kFlagData, u"ReadHttpDataToStream(%d,%d)", count, wanted);
  return S_OK;
}

bool CZyMalHttpStream::ReadOnceInOrder() {
  if (m_fOnce) return true;
  // Reading without the buffer is granted only to a sole owner: a second holder could want to go
  // back to bytes that are no longer kept.
  if (!m_fReadOnly || !m_spStream || m_lRefCount != 1 || FAILED(m_hrFailed)) return false;
  // Nothing of the body kept, and the reader at its start.
  STATSTG st{};
  ULARGE_INTEGER at{};
  // It must be asked before a Read, Seek or Stat has put body bytes in the buffer. STATFLAG_NONAME
  // keeps Stat from returning a name that would have to be freed.
  if (FAILED(m_spStream->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart != 0 ||
      FAILED(m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at)) || at.QuadPart != 0)
    return false;
  // Stays set until the next Open; no other method turns it back.
  m_fOnce = true;
  return true;
}

bool CZyMalHttpStream::AnnouncedRemaining(ULONGLONG& bytes) {
  // Sends no request: before a successful GET the length is unknown and the answer is false.
  if (!m_fReadOnly || m_cbContentLength == 0xFFFFFFFF) return false;
  ULARGE_INTEGER at{};
  at.QuadPart = m_cbReceived;
  // The reader stands at m_cbReceived when nothing is buffered, else at the buffer's position,
  // which may lag behind. Of 1000 announced bytes, with 300 fetched and the reader at 100, 900
  // remain. A position past the end gives 0.
  if (!m_fOnce && FAILED(m_spStream->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at))) return false;
  bytes = at.QuadPart < m_cbContentLength ? m_cbContentLength - at.QuadPart : 0;
  return true;
}

HRESULT CZyMalHttpStream::CheckDiskIfNecessary(const std::u16string& url) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, Me(this), u"CZyMalHttpStream::CheckDiskIfNecessary", u"(%s)", url.c_str());
  bool backend = false;
  HRESULT hr = IsBackendServer(backend);
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"IsBackendServer failed");
    return hr;
  }
  // On another kind of machine nothing is measured, and the settings below are not even read.
  if (!backend) return S_OK;
  CZyMalConfig config(zy::mal::kFlagStream);
  std::u16string db, gui, tui, path;
  if (FAILED(hr = config.GetDirDbName(db))) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"GetDirDbName failed");
    return hr;
  }
  if (FAILED(hr = config.GetGuiStreamUrlPrefix(gui))) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"GetGuiStreamUrlPrefix failed");
    return hr;
  }
  if (FAILED(hr = config.GetTuiStreamUrlPrefix(tui))) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"GetTuiStreamUrlPrefix failed");
    return hr;
  }
  tui += db;
  gui += db;
  if (url.find(tui) == std::u16string::npos && url.find(gui) == std::u16string::npos) return S_OK;
  if (FAILED(hr = config.GetDirStreamPath(path))) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"GetDirStreamPath failed");
    return hr;
  }
  bool above = false;
  hr = IsDiskAboveThreshold(zy::mal::kFlagStream, path.c_str(), &above);
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"IsDiskAboveThreshold(%s) failed", path.c_str());
    return hr;
  }
  return above ? E_ZYMAL_OVER_DISK_THRESHOLD : S_OK;
}

HRESULT CZyMalHttpStream::QueryInterface(const IID& riid, void** ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IStream)) {
    // This reference counts for ReadOnceInOrder too: while a second one is held, the switch is
    // refused.
    AddRef();
    *ppv = static_cast<IStream*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZyMalHttpStream::AddRef() {
  LONG now = ++m_lRefCount;
  CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalHttpStream::AddRef", u"(%d->%d)", now - 1, now);
  return static_cast<ULONG>(now);
}

ULONG CZyMalHttpStream::Release() {
  LONG now = --m_lRefCount;
  {
    CZyMalEntryExit scope(zy::mal::kFlagExports, Me(this), u"CZyMalHttpStream::Release", u"(%d->%d)", now + 1, now);
  }
  // The destructor calls Close, so written bytes that were never committed end here.
  if (now == 0) delete this;
  return static_cast<ULONG>(now);
}

HRESULT CZyMalHttpStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Read");
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Read(%x) failed", 0);
      return E_INVALIDARG;
    }
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    // A writable stream reads back its own written bytes, from the buffer's current position.
    if (!m_fReadOnly) return m_spStream->Read(pv, cb, pcbRead);
    if (FAILED(m_hrFailed)) return m_hrFailed;
    ULONG total = 0;
    HRESULT hr = S_OK;
    // One round is the usual case. More are needed when the reader has seeked past what is held:
    // at 500, with 100 bytes in the buffer and 200 fetched per round, the first two rounds read
    // nothing and the third, with 700 held, delivers.
    for (;;) {
      ULONG fetched = 0;
      // Read once in order, the bytes go straight to the reader; else through the buffer.
      hr = ReadHttpDataToStream(fetched, cb - total, m_fOnce ? static_cast<BYTE*>(pv) + total : nullptr);
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"ReadHttpDataToStream failed");
        // Bytes put straight into pv before the failure count as read. In buffered mode they went
        // into the buffer and not to the caller, so total alone is right.
        if (pcbRead != nullptr) *pcbRead = m_fOnce ? total + fetched : total;
        return hr;
      }
      ULONG got = fetched;
      if (!m_fOnce) {
        hr = m_spStream->Read(static_cast<char*>(pv) + total, cb - total, &got);
        if (FAILED(hr)) {
          ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Read(pv,%d,pcbRead) failed", cb - total);
          return hr;
        }
      }
      total += got;
      if (zy::mal::IsEnabled(zy::mal::kFlagData))
        zy::mal::WriteLine(zy::mal::kFlagData, u"Http->Read(%08x,%d,%d)", static_cast<uint32_t>(Me(pv)), cb, total);
      // The last test prevents an endless loop: after a round that fetched nothing, the next would
      // find the same.
      if (total >= cb || m_cbReceived >= m_cbContentLength || fetched == 0) break;
      QePerf_SetPerformanceCounter(zy::mal::kPerfObject, zy::mal::kCounterHttpUnderflow, zy::mal::kPerfInstance, 1);  // each further round is an underflow
    }
    if (pcbRead != nullptr) *pcbRead = total;
    // S_FALSE tells the caller that fewer bytes came than asked for, as at the end of the body.
    return total < cb ? S_FALSE : hr;
  });
}

HRESULT CZyMalHttpStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return E_INVALIDARG;
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    if (m_fReadOnly) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_ACCESSDENIED, u"Write not allowed on readonly stream");
      return E_ACCESSDENIED;
    }
    ULONG put = 0;
    // Goes into the buffer only; the server sees the bytes at Commit.
    HRESULT hr = m_spStream->Write(pv, cb, &put);
    if (pcbWritten != nullptr) *pcbWritten = put;
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Write(buf,%d,&cbWrite) failed", cb);
    } else if (zy::mal::IsEnabled(zy::mal::kFlagData)) {
      zy::mal::WriteLine(zy::mal::kFlagData, u"HttpStream->Write(%08x,%d,%d)", static_cast<uint32_t>(Me(pv)), cb, put);
    }
    return hr;
  });
}

HRESULT CZyMalHttpStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Seek");
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    if (m_fReadOnly) {
      if (FAILED(m_hrFailed)) return m_hrFailed;
      ULONG n = 0;
      // Asks for 0 bytes to make sure that the GET has been sent: its failure shows here, and the
      // length is known for a seek from the end below.
      HRESULT hr = ReadHttpDataToStream(n, 0);
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"ReadHttpDataToStream failed");
        return hr;
      }
    }
    if (m_fOnce) {
      // Nothing is kept: the reader can only be told where it stands.
      const LONGLONG base = origin == STREAM_SEEK_CUR ? m_cbReceived : origin == STREAM_SEEK_END ? m_cbContentLength : 0;
      // With 300 bytes received, 0 from the current place and 300 from the start both name 300 and
      // succeed; 0 from the start would go back and is refused.
      if (origin > STREAM_SEEK_END || base + move.QuadPart != static_cast<LONGLONG>(m_cbReceived)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, E_UNEXPECTED, u"Seek(%d:%d,%d) of a stream read once in order failed",
                    move.u.HighPart, move.u.LowPart, origin);
        return E_UNEXPECTED;
      }
      if (newPosition != nullptr) newPosition->QuadPart = m_cbReceived;
      return S_OK;
    }
    HRESULT hr = m_spStream->Seek(move, origin, newPosition);
    if (FAILED(hr))
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Seek(%d:%d,%d,plibNewPosition) failed", move.u.HighPart,
                  move.u.LowPart, origin);
    return hr;
  });
}

HRESULT CZyMalHttpStream::SetSize(ULARGE_INTEGER size) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    HRESULT hr = m_spStream->SetSize(size);
    if (FAILED(hr)) ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Size(%d:%d) failed", size.u.HighPart, size.u.LowPart);
    return hr;
  });
}

HRESULT CZyMalHttpStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                 ULARGE_INTEGER* pcbWritten) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    // Both counts are required here, though Read and Write accept NULL for theirs.
    if (target == nullptr || pcbRead == nullptr || pcbWritten == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"m_spStream->CopyTo(%x, %x, %x) failed",
                  static_cast<uint32_t>(Me(target)), static_cast<uint32_t>(Me(pcbRead)),
                  static_cast<uint32_t>(Me(pcbWritten)));
      return E_INVALIDARG;
    }
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    return m_spStream->CopyTo(target, cb, pcbRead, pcbWritten);
  });
}

HRESULT CZyMalHttpStream::Commit(DWORD flags) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Commit");
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    // The buffer's own commit comes first, and the POST runs only if it succeeded. The result of
    // the POST is the result of Commit, so this is where the caller of a writable stream learns
    // what the server said. A read-only stream posts nothing.
    HRESULT hr = m_spStream->Commit(flags);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Commit(%d) failed", flags);
      return hr;
    }
    if (!m_fReadOnly) {
      hr = Post();
      if (FAILED(hr)) ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"Post failed");
    }
    return hr;
  });
}

HRESULT CZyMalHttpStream::Revert() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Revert");
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    // Concerns the buffer alone: it cannot take back a POST that an earlier Commit sent.
    HRESULT hr = m_spStream->Revert();
    if (FAILED(hr)) ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->Revert failed");
    return hr;
  });
}

HRESULT CZyMalHttpStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::LockRegion");
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    // The lock is asked of the buffer; the server hears nothing of it, nor of the unlock.
    HRESULT hr = m_spStream->LockRegion(offset, cb, lockType);
    if (FAILED(hr))
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->LockRegion(%d:%d,%d:%d,%d) failed", offset.u.HighPart,
                  offset.u.LowPart, cb.u.HighPart, cb.u.LowPart, lockType);
    return hr;
  });
}

HRESULT CZyMalHttpStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::UnlockRegion");
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    HRESULT hr = m_spStream->UnlockRegion(offset, cb, lockType);
    if (FAILED(hr))
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"m_spStream->UnlockRegion(%d:%d,%d:%d,%d) failed", offset.u.HighPart,
                  offset.u.LowPart, cb.u.HighPart, cb.u.LowPart, lockType);
    return hr;
  });
}

HRESULT CZyMalHttpStream::Stat(STATSTG* statstg, DWORD flags) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Stat");
    if (statstg == nullptr) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_INVALIDARG, u"Stat(NULL pstatstg) failed");
      return E_INVALIDARG;
    }
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    if (m_fReadOnly) {
      if (FAILED(m_hrFailed)) return m_hrFailed;
      ULONG n = 0;
      HRESULT hr = ReadHttpDataToStream(n, 0);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = m_spStream->Stat(statstg, flags);
    if (FAILED(hr)) return hr;
    // The buffer's size is only what has arrived: with 200 of 1000 bytes fetched it would say 200,
    // so the announced length replaces it. The fetch above has made sure that it is known.
    if (m_fReadOnly) statstg->cbSize.QuadPart = m_cbContentLength;
    return hr;
  });
}

HRESULT CZyMalHttpStream::Clone(IStream** out) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalHttpStream::Clone");
    if (out == nullptr) return E_INVALIDARG;
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    // In this mode the buffer holds nothing of the body, so a clone of it would look like an empty
    // resource.
    if (m_fOnce) {
      ZYMAL_ERROR(zy::mal::kFlagStream, E_UNEXPECTED, u"Clone of a stream read once in order failed");
      return E_UNEXPECTED;
    }
    // The result is a clone of the buffer, not another CZyMalHttpStream: it sends no GET, and
    // committing it posts nothing.
    return m_spStream->Clone(out);
  });
}
