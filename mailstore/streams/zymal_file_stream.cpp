/*
 * Wraps a virtual file stream behind reference counting, tracing and the layer's error codes.
 * Initialize must succeed once before the data calls: it checks the disk, opens the inner stream
 * and keeps it in m_spStream, and until then those calls give E_ZYMAL_STM_NOT_INIT. After that,
 * data passes straight through to the inner stream, which keeps the position. The count starts at
 * zero, so a creator takes the first reference itself, and the last Release deletes the object and
 * with it the inner stream.
 */
#include "mailstore/streams/zymal_file_stream.h"

#include <new>
#include <string>

#include "mailstore/db/zymal_disk.h"
#include "mailstore/zymal_log.h"
#include "platform/base/format.h"
#include "platform/base/guid.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalFileStream";

// Storage-mode bits the layer never sets but names when a mode holds them.
constexpr DWORD kStgmConvert = 0x20000, kStgmPriority = 0x40000, kStgmNoScratch = 0x100000, kStgmNoSnapshot = 0x200000;
// The share bits hold one value, not independent flags: deny-read is 0x30, which contains the bits
// of exclusive (0x10) and deny-write (0x20). They are cut out with this mask and compared whole.
constexpr DWORD kStgmShareBits = 0x70;

// "(%08x) " and the names the mode holds, each after a blank.
std::u16string ModeNames(DWORD mode) {
  // The format already ends in a blank and each name brings its own, so 0x1002 gives "(00001002)
  // STGM_READWRITE STGM_CREATE". A bit without a name here, such as ZY_STGM_NONAME, shows in the
  // number only.
  std::u16string s = zy::FormatW(u"(%08x) ", mode);
  auto name = [&](const char16_t* n) { s += u" " + std::u16string(n); };
  if (mode & STGM_WRITE) name(u"STGM_WRITE");
  if (mode & STGM_READWRITE) name(u"STGM_READWRITE");
  switch (mode & kStgmShareBits) {
    case STGM_SHARE_DENY_NONE: name(u"STGM_SHARE_DENY_NONE"); break;
    case STGM_SHARE_DENY_READ: name(u"STGM_SHARE_DENY_READ"); break;
    case STGM_SHARE_DENY_WRITE: name(u"STGM_SHARE_DENY_WRITE"); break;
    case STGM_SHARE_EXCLUSIVE: name(u"STGM_SHARE_EXCLUSIVE"); break;
    default: break;
  }
  if (mode & kStgmPriority) name(u"STGM_PRIORITY");
  if (mode & STGM_DELETEONRELEASE) name(u"STGM_DELETEONRELEASE");
  if (mode & kStgmNoScratch) name(u"STGM_NOSCRATCH");
  if (mode & STGM_CREATE) name(u"STGM_CREATE");
  if (mode & kStgmConvert) name(u"STGM_CONVERT");
  if (mode & kStgmNoSnapshot) name(u"STGM_NOSNAPSHOT");
  return s;
}

}  // namespace

// Holds the rest of a method, its return included, so it must be the last statement. The trace
// scope a method declares before it stays alive until the forwarded call is over.
#define ZYMAL_FS_FORWARD(call)                                      \
  return zy::mal::Export(kSource, [&]() -> HRESULT {                \
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;                    \
    return m_spStream->call;                                        \
  })

CZyMalFileStream::~CZyMalFileStream() = default;

HRESULT CZyMalFileStream::Initialize(const WCHAR* path, bool readWrite, bool create, bool deleteOnClose) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagInner, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Initialize", u"(%s,%s,%s,%s)",
                          path != nullptr ? path : u"<NULL>", readWrite ? u"RW" : u"RO",
                          create ? u"CREATE" : u"OPEN", deleteOnClose ? u"DELETEONCLOSE" : u"NORMAL");
    bool nameless = path == nullptr || *path == 0;
    // A file without a name could not be opened again, so a nameless stream must be writable, new
    // and deleted on close. An empty path counts as no path.
    if (nameless && !(readWrite && create && deleteOnClose)) return E_INVALIDARG;
    // A second Initialize is refused rather than replacing the open stream. A failed one leaves
    // m_spStream empty, so it may be tried again.
    if (m_spStream) return E_UNEXPECTED;
    DWORD mode = (readWrite ? STGM_READWRITE : 0) | (create ? STGM_CREATE : 0) |
                 (deleteOnClose ? STGM_DELETEONRELEASE : 0) | (nameless ? ZY_STGM_NONAME : 0);
    // The disk is measured before the file is made or truncated, so a refusal leaves it as it was.
    if (readWrite) {
      // One unit more than MAX_PATH, so the zero written at the end below has a place even when
      // the folder's text is cut.
      WCHAR where[MAX_PATH + 1];
      const WCHAR* measured = path;
      if (nameless) {
        HRESULT hr = ScGetVSOFFilename(nullptr, MAX_PATH, where);
        if (FAILED(hr)) {
          ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"ScGetVSOFFilename(NULL,NULL,NULL) failed");
          return hr;
        }
        // The slash makes the text read as a folder: "/tmp" could also be the entry "tmp" of "/".
        // The copy takes the ending zero along and never more than MAX_PATH units.
        std::u16string dir = std::u16string(where) + u"/";
        std::char_traits<char16_t>::copy(where, dir.c_str(), std::min<size_t>(dir.size() + 1, MAX_PATH));
        where[MAX_PATH] = 0;
        measured = where;
      }
      bool above = false;
      HRESULT hr = IsDiskAboveThreshold(zy::mal::kFlagStream, measured, &above);
      if (FAILED(hr)) {
        ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"IsAboveDiskThreshold(%s) failed", measured);
        // A folder that is not there cannot be measured: that is the failure's cause, not the disk.
        const DWORD cause = static_cast<DWORD>(hr) & 0xFFFF;
        // The low 16 bits are the Win32 code: 0x80070003 gives 3, ERROR_PATH_NOT_FOUND. A failure
        // with another code is treated like a full disk, so nothing is created on a disk whose
        // room is unknown.
        if (cause == ERROR_PATH_NOT_FOUND || cause == ERROR_FILE_NOT_FOUND) return E_ZYMAL_NOT_FOUND;
        return E_ZYMAL_OVER_DISK_THRESHOLD;
      }
      if (above) {
        ZYMAL_ERROR(zy::mal::kFlagStream, E_ZYMAL_OVER_DISK_THRESHOLD, u"IsAboveDiskThreshold(%s) returned TRUE",
                    measured);
        return E_ZYMAL_OVER_DISK_THRESHOLD;
      }
    }
    zy::ComPtr<IStream> inner;
    // Opened into a local pointer, so m_spStream is set only by a successful open. An empty path
    // goes in as NULL, which with ZY_STGM_NONAME selects the system's temporary folder, the one
    // measured above.
    HRESULT hr = HrQeOpenVirtualFileStream(mode, nameless ? nullptr : path, u"ZYMSOM_", inner.put());
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"HrQeOpenVirtualFileStream(%s,%s) failed", ModeNames(mode).c_str(),
                  path != nullptr ? path : u"<NULL>");
      // A missing file or folder gives the same code here as in the disk check; other failures
      // keep their own.
      if (hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND) return E_ZYMAL_NOT_FOUND;
      return hr;
    }
    m_spStream = std::move(inner);
    return S_OK;
  });
}

HRESULT CZyMalFileStream::QueryInterface(const IID& riid, void** ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IStream)) {
    AddRef();
    *ppv = static_cast<IStream*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZyMalFileStream::AddRef() {
  // The new count is taken from the atomic step itself. Reading m_lRefCount again for the log or
  // the result could show another thread's change.
  LONG now = ++m_lRefCount;
  CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::AddRef", u"(%d->%d)", now - 1, now);
  return static_cast<ULONG>(now);
}

ULONG CZyMalFileStream::Release() {
  LONG now = --m_lRefCount;
  {
    CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Release", u"(%d->%d)", now + 1, now);
  }
  // Only the thread whose decrement reached zero sees 0 here, so the object is deleted once. It
  // must live on the heap, and nothing after this line may touch a member; the returned count is a
  // local.
  if (now == 0) delete this;
  return static_cast<ULONG>(now);
}

HRESULT CZyMalFileStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Read", u"(%d)", cb);
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    // A local count lets the caller pass NULL for pcbRead and gives the log its number. It is
    // handed on before the failure test, so a partly done read is reported too.
    ULONG got = 0;
    HRESULT hr = m_spStream->Read(pv, cb, &got);
    if (pcbRead != nullptr) *pcbRead = got;
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"File->Read(%d,%d)", cb, got);
    } else if (zy::mal::IsEnabled(zy::mal::kFlagData)) {
      ZYMAL_ERROR(zy::mal::kFlagData, hr, u"FileStream->Read(pv,%d,%d)", cb, got);
    }
    return hr;
  });
}

HRESULT CZyMalFileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Write", u"(%d)", cb);
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    ULONG put = 0;
    // Writes are not measured against the disk threshold again; a disk that fills later has to be
    // reported by the inner stream's own result.
    HRESULT hr = m_spStream->Write(pv, cb, &put);
    if (pcbWritten != nullptr) *pcbWritten = put;
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"File->Write(%d,%d)", cb, put);
    } else if (zy::mal::IsEnabled(zy::mal::kFlagData)) {
      ZYMAL_ERROR(zy::mal::kFlagData, hr, u"FileStream->Write(pv,%d,%d)", cb, put);
    }
    return hr;
  });
}

HRESULT CZyMalFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Seek", u"((%x,%x),%x)", move.u.HighPart,
                        move.u.LowPart, origin);
  ZYMAL_FS_FORWARD(Seek(move, origin, newPosition));
}

HRESULT CZyMalFileStream::SetSize(ULARGE_INTEGER size) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::SetSize", u"((%x,%x))", size.u.HighPart,
                        size.u.LowPart);
  ZYMAL_FS_FORWARD(SetSize(size));
}

HRESULT CZyMalFileStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                 ULARGE_INTEGER* pcbWritten) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::CopyTo", u"((%x,%x))", cb.u.HighPart,
                        cb.u.LowPart);
  // The inner stream copies to the target itself, so the bytes do not pass through this class's
  // Read and its data log.
  ZYMAL_FS_FORWARD(CopyTo(target, cb, pcbRead, pcbWritten));
}

HRESULT CZyMalFileStream::Commit(DWORD flags) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Commit", u"(%x)", flags);
  ZYMAL_FS_FORWARD(Commit(flags));
}

HRESULT CZyMalFileStream::Revert() {
  CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalFileStream::Revert");
  ZYMAL_FS_FORWARD(Revert());
}

HRESULT CZyMalFileStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalFileStream::LockRegion");
  ZYMAL_FS_FORWARD(LockRegion(offset, cb, lockType));
}

HRESULT CZyMalFileStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalFileStream::UnlockRegion");
  ZYMAL_FS_FORWARD(UnlockRegion(offset, cb, lockType));
}

HRESULT CZyMalFileStream::Stat(STATSTG* statstg, DWORD flags) {
  CZyMalEntryExit scope(zy::mal::kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalFileStream::Stat", u"(%x)", flags);
  ZYMAL_FS_FORWARD(Stat(statstg, flags));
}

HRESULT CZyMalFileStream::Clone(IStream** out) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(zy::mal::kFlagExports, this, u"CZyMalFileStream::Clone");
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (!m_spStream) return E_ZYMAL_STM_NOT_INIT;
    zy::ComPtr<IStream> inner;
    // The inner stream is cloned first: a refusal there, as for a stream still in memory, ends the
    // call before a wrapper exists.
    HRESULT hr = m_spStream->Clone(inner.put());
    if (FAILED(hr)) return hr;
    auto* wrap = new (std::nothrow) CZyMalFileStream();  // its own last Release ends it
    if (wrap == nullptr) return E_OUTOFMEMORY;
    // The clone gets its stream without Initialize, so there is no disk check and no opening by
    // path. AddRef then takes its count from 0 to 1 for the caller.
    wrap->m_spStream = std::move(inner);
    wrap->AddRef();
    *out = wrap;
    return S_OK;
  });
}
