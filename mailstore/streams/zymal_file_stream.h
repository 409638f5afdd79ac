// The layer's file streams. The inner one, the virtual file stream, is a stream over a file that can
// also start as a memory block of 16,384 bytes and spill into an unnamed temporary file when it grows
// past 16,383 bytes (small temporary streams never touch the disk). The outer one, CZyMalFileStream,
// wraps it, checks the disk before a writable file is made and gives the layer's "not found" code.
//
// Promises:
//   - Every file operation goes through pread/pwrite at the stream's own position, so a clone (a dup
//     of the same open file with a position of its own) and its parent never move each other.
//   - A temporary stream's file is unlinked at once: it goes with its last handle, also on a crash.
//   - A writable file is measured before it is created or truncated: a full disk leaves any old
//     file as it was.
//     A file in a folder that is not there is E_ZYMAL_NOT_FOUND, read or written; a disk that is
//     full or cannot be measured otherwise is E_ZYMAL_OVER_DISK_THRESHOLD.
//   - A stream still in memory cannot be cloned (E_FAIL).
#pragma once

#include <atomic>

#include "platform/base/com_ptr.h"
#include "platform/base/stream.h"

constexpr DWORD ZY_STGM_KEEPONCLOSE = 0x40000000;
constexpr DWORD ZY_STGM_NONAME = 0x80000000;

// Opens a virtual file stream (one reference). path: the file, or with ZY_STGM_NONAME the folder of a
// later temporary file (NULL: the system's temporary folder); prefix: a temporary file's name prefix
// ("VSF" when NULL).
HRESULT HrQeOpenVirtualFileStream(DWORD mode, const WCHAR* path, const WCHAR* prefix, IStream** stream);
// The path, or the system's temporary folder when NULL ("." when that cannot be read).
HRESULT ScGetVSOFFilename(const WCHAR* path, DWORD length, WCHAR* out);

class CZyMalFileStream final : public IStream {
 public:
  CZyMalFileStream() = default;
  virtual ~CZyMalFileStream();

  HRESULT Initialize(const WCHAR* path, bool readWrite, bool create, bool deleteOnClose);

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

 private:
  zy::ComPtr<IStream> m_spStream;
  std::atomic<LONG> m_lRefCount{0};
};
