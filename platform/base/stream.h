// The byte stream interface that message data moves through (files, memory, HTTP), and the memory
// stream behind CreateStreamOnHGlobal. Sizes and positions are 64-bit; reads and writes 32-bit.
//
// The memory stream promises: a read at or past the end gives S_OK with 0 bytes; a write past the
// end fills the gap with zero bytes; SetSize keeps the position; Clone gives a second stream over a
// copy of the bytes at the same position; Commit and Revert do nothing (the memory is the store).
#pragma once

#include <cstdint>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/unknown.h"
#include "platform/base/wintypes.h"

constexpr HRESULT STG_E_INVALIDFUNCTION = ZY_HR(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = ZY_HR(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = ZY_HR(0x80030003);
constexpr HRESULT STG_E_ACCESSDENIED = ZY_HR(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = ZY_HR(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = ZY_HR(0x8003001D);
constexpr HRESULT STG_E_SEEKERROR = ZY_HR(0x80030019);
constexpr HRESULT STG_E_MEDIUMFULL = ZY_HR(0x80030070);
constexpr HRESULT STG_E_INVALIDHEADER = ZY_HR(0x800300FB);

constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
constexpr DWORD STGM_CREATE = 0x1000;
constexpr DWORD STGM_DELETEONRELEASE = 0x4000000;

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGC_DEFAULT = 0;
// Written through to the system's cache only: not synced to the disk.
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  GUID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// {0000000C-0000-0000-C000-000000000046} and {00000000-0000-0000-C000-000000000046}.
ZY_PLATFORM_API extern const IID IID_IStream;
ZY_PLATFORM_API extern const IID IID_IUnknown;

struct ZY_PLATFORM_API IStream : IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* statstg, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;

 protected:
  ~IStream() = default;
};

// A new memory stream with one reference. The handle argument must be NULL (no caller hands memory
// over) and the stream always frees its memory on its last release.
ZY_PLATFORM_API HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL deleteOnRelease, IStream** out);
// The bytes a memory stream made by CreateStreamOnHGlobal holds, valid until its next change.
// E_INVALIDARG for any other stream.
ZY_PLATFORM_API HRESULT GetMemoryStreamBytes(IStream* stream, const BYTE** bytes, SIZE_T* size);

inline LARGE_INTEGER MakeLargeInteger(LONGLONG v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}
inline ULARGE_INTEGER MakeULargeInteger(ULONGLONG v) {
  ULARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}
