// CZyMalStreamHelper: the exported holder of one stream over a file, memory or an HTTP resource of
// the message store, through which message data moves between the libraries.
//
// Promises:
//   - Close commits only a stream opened for writing that was written since its last commit; a failed
//     commit keeps the stream, so the caller may retry. The destructor never commits.
//   - Append copies until its source ends (a read of 0 bytes), not until the first short read, and a
//     copy from the start leaves the target exactly as long as what was copied.
//   - A read failure of the source during Append fails it with the read's own code (not E_UNEXPECTED,
//     which said nothing of the cause: a time-out stays 0x80072EE2 up to the caller's console): a
//     part that ends short of its announced length is never passed on as complete.
//   - Nothing leaves an operation but its HRESULT.
#pragma once

#include <string>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_codes.h"
#include "platform/base/com_ptr.h"
#include "platform/base/stream.h"

class CZyMalStreamHelper;
namespace zy::mal {
// Append(source, 0, encoding) for a caller that reads the source once, from where it stands to its
// end, and needs it no more: the stream moves out of `source` (left uninitialised), and an HTTP part
// that nothing else holds hands its bytes from the connection to `target` without keeping the body.
// Declared before the class, which names it its friend.
HRESULT AppendOnce(CZyMalStreamHelper& target, CZyMalStreamHelper& source, short encoding);
}  // namespace zy::mal

class ZY_MAL_API CZyMalStreamHelper {
 public:
  CZyMalStreamHelper();
  CZyMalStreamHelper(const CZyMalStreamHelper& other);
  CZyMalStreamHelper& operator=(const CZyMalStreamHelper& other);
  virtual ~CZyMalStreamHelper();

  HRESULT CheckInit();
  HRESULT Read(void* buffer, ULONG size, ULONG* bytesRead);
  HRESULT Write(const void* buffer, ULONG size, ULONG* bytesWritten);
  HRESULT Seek(LONG position);
  HRESULT Size(LONG* size);
  HRESULT Attach(IStream* stream);
  HRESULT Detach(IStream** stream);
  HRESULT Reference(IStream** stream);
  HRESULT Close();
  HRESULT Clear();
  HRESULT Append(CZyMalStreamHelper& source, unsigned char fromStart, short encoding);
  HRESULT InitializeOnFile(const WCHAR* path, unsigned char readWrite, unsigned char create, unsigned char deleteOnClose);
  HRESULT InitializeOnHttp(const WCHAR* credentials, const WCHAR* url, unsigned char readWrite,
                           const WCHAR* extraHeaders);
  HRESULT InitializeOnHttpDeferredFetch(const WCHAR* credentials, const WCHAR* url);
  HRESULT InitializeOnMemory();

 protected:
  friend HRESULT zy::mal::AppendOnce(CZyMalStreamHelper&, CZyMalStreamHelper&, short);
  void Hold(IStream* stream);  // takes a new reference, then drops the old one
  HRESULT OpenHttp(const WCHAR* credentials, const WCHAR* url, bool readWrite, bool deferred,
                   const WCHAR* extraHeaders);

  zy::ComPtr<IStream> m_spStream;
  unsigned char m_fCommitOnClose;
  unsigned char m_fWritten;
};

namespace zy::mal {
// Encoding kinds of Append and of the draft parts: 0 none, 1 Base64, 2 8bit.
constexpr bool IsValidEncoding(short encoding) { return encoding >= 0 && encoding <= 2; }
// Base64 in lines of 76 characters from groups of 57 bytes; the last, shorter line padded; each ended
// by CR LF. `out` is replaced.
void Base64Lines(const unsigned char* in, size_t n, std::string& out);
}  // namespace zy::mal
