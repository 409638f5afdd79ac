// CZyMalHttpStream: a stream over one resource of the message store's content server (libcurl).
//
// Read-only: Open sends the GET (or the first read, seek or stat does, when deferred) and reads the
// response headers only; the body is drawn into an in-memory buffer as readers ask for it, and kept
// there for seeking and cloning. A stream that only its reader holds may instead be read once in
// order (ReadOnceInOrder, before anything was kept): its reads then take the bytes as the connection
// brings them and nothing of the body is kept, so the reader's copy is the only whole one; Seek to
// anywhere but where the reader stands and Clone then fail with E_UNEXPECTED. Writable: writes fill
// the buffer; every Commit POSTs all of it on a fresh connection.
//
// Limits (seams that tests shorten):
//   - connecting: 60 s; the response headers after the request was sent: 30 s;
//   - a read waits at most 5 s in a row without a byte arriving;
//   - every body keeps a minimum rate over the whole transfer, bounded by what arrives, not by the
//     length the server announced: its bytes are counted against the time the stream's reads spend
//     waiting for them, summed over all reads, and when the last 30 s of that time brought less than
//     30 KiB (1 KiB/s, kHttpMinimumRate) the read fails. So a body slower than 1 KiB/s ends after
//     about 30 s of reading, whatever Content-Length it gave and whatever size the reads ask for; an
//     honest slow server (a 64 kbit/s line brings 8 KiB/s) never comes near it. Between reads, and
//     from the GET to the first read, the transfer is held and that time is not counted: a reader
//     that takes its time is not the server's fault. libcurl's own check of the same rate (its
//     average over its last seconds, started again at each read) stays as well, and alone bounds
//     sending the request (an upload included) and receiving the headers;
//   - each time limit passed fails the request or the read with ERROR_INTERNET_TIMEOUT as an
//     HRESULT (0x80072EE2), which the stream helper's Append passes on;
//   - the size: a Content-Length above "System.Messaging.ZyMal.MaxContentPartSize" (bytes, default
//     256 MiB) fails the GET with E_ZYMAL_STREAM_TOO_LARGE before a byte of the body is read, and no
//     more than the Content-Length is ever stored;
//   - the framing: a 200 without one Content-Length, or with two that differ, fails the GET;
//   - memory: bytes taken from the connection and not yet read stay within two receive buffers
//     (libcurl holds the rest), and a stream read once in order holds no more than that; room taken
//     ahead for the announced length is at most kMaxAnnouncedRoom.
// A body that ends short of its Content-Length (a limit passed, or the peer closes) fails the read,
// and every later read of the stream; so does a failed GET (no second request is sent).
//
// Security:
//   - Basic credentials go only to the scheme, host and port of the TUI stream-server prefix; no
//     redirect is followed; no proxy is used whatever the environment.
//   - https goes over TLS with the certificate and the host name checked; plain http to a host that is
//     not this machine still works and writes one warning line per process.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_seam.h"
#include "mailstore/streams/zymal_http_transfer.h"
#include "platform/base/com_ptr.h"
#include "platform/base/secret.h"
#include "platform/base/stream.h"

class CZyMalHttpStream final : public IStream {
 public:
  CZyMalHttpStream();
  virtual ~CZyMalHttpStream();

  HRESULT Open(const WCHAR* url, const WCHAR* account, const WCHAR* password, bool readWrite, bool deferredFetch,
               const WCHAR* extraHeaders);

  HRESULT QueryInterface(const IID& riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT Stat(STATSTG* statstg, DWORD flags) override;
  HRESULT Clone(IStream** out) override;

  // From here on the body goes from the connection to the reads without being kept. Only for a
  // read-only stream held by one reference whose body nothing has been kept of yet; false, and
  // nothing changed, for any other.
  bool ReadOnceInOrder();
  // The announced body bytes the reader has yet to read; false while no response was read (a
  // deferred stream before its first use, a failed GET) and for a writable stream.
  bool AnnouncedRemaining(ULONGLONG& bytes);

 private:
  void MakeRequest(CZyMalHttpTransfer::Request& request, const char16_t* verb) const;
  HRESULT Get();
  HRESULT Post();
  // Body bytes from the connection: appended to the buffer, or with `to` copied there (at most
  // `wanted`; what is left stays pending for the next read).
  HRESULT ReadHttpDataToStream(ULONG& count, ULONG wanted, BYTE* to = nullptr);
  HRESULT CheckDiskIfNecessary(const std::u16string& url);
  void Close();

  zy::ComPtr<IStream> m_spStream;
  bool m_fReadOnly = true;
  bool m_fDeferredFetch = false;
  std::atomic<LONG> m_lRefCount{0};
  ULONG m_cbContentLength = 0xFFFFFFFF;
  ULONG m_cbReceived = 0xFFFFFFFF;
  std::u16string m_strUrl, m_strAccount, m_strExtraHeaders;
  zy::SecretBuffer<WCHAR> m_strPassword;
  std::unique_ptr<CZyMalHttpTransfer> m_transfer;  // the last GET's connection
  bool m_fSent = false;                            // a GET was sent (once per stream)
  HRESULT m_hrFailed = S_OK;                       // a failed GET or body: every later read fails
  bool m_fOnce = false;                            // read once in order: the buffer keeps nothing
};

namespace zy::mal {
inline constexpr HttpMinimumRate kHttpMinimumRate = {1024, 30};
// The most room a buffer takes ahead on a server's word (the announced length, which the body may
// never fill); a larger body grows the buffer past it as it arrives.
inline constexpr ULONG kMaxAnnouncedRoom = 64 * 1024 * 1024;
// The minimum rate in force: kHttpMinimumRate unless a test set another.
HttpMinimumRate CurrentHttpMinimumRate();
// Test seams, until the restorer goes: the limits above, in milliseconds (0: the default).
SeamRestorer SetHttpLimitsForTest(long connectMs, long responseMs, long stallMs);
// The minimum rate, in bytes a second over a window of whole seconds (0: the default).
SeamRestorer SetHttpMinimumRateForTest(long bytesPerSecond, long windowSeconds);
// The buffer a stream opens with, made by `make` rather than CreateStreamOnHGlobal (null: the default).
using HttpBufferMaker = HRESULT (*)(IStream** out);
SeamRestorer SetHttpBufferForTest(HttpBufferMaker make);
}  // namespace zy::mal
