// The virtual file stream: memory mode, the spill, and the file side through pread/pwrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mailstore/streams/zymal_file_stream.h"
#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/base/com_ptr.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_owners.h"

namespace {

// The memory buffer stays strictly below this size: a write, seek or SetSize that reaches 16384
// goes to a file, so memory holds at most 16383 bytes.
constexpr size_t kMemoryCapacity = 16384;

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t != nullptr && *t != 0) ? t : "/tmp";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ".";
  return dir;
}

// One IStream over three kinds of storage: a named file, a temporary file, or a memory buffer that
// Spill turns into a temporary file when it would grow too large. File access goes through pread
// and pwrite at pos_, so the descriptor's own offset is never used; that lets clones share one
// open file and still keep separate positions.
class VirtualFileStream final : public IStream {
 public:
  VirtualFileStream(DWORD mode) : mode_(mode) {}
  virtual ~VirtualFileStream() = default;

  HRESULT Open(const WCHAR* path, const WCHAR* prefix) {
    bool rw = (mode_ & STGM_READWRITE) != 0;
    if (mode_ & ZY_STGM_NONAME) {
      folder_ = (path != nullptr && *path != 0) ? zy::ToU8(path) : std::string();
      prefix_ = prefix != nullptr ? zy::ToU8(prefix) : std::string("VSF");
      if (folder_.size() + prefix_.size() + 2 >= MAX_PATH) return E_FAIL;
      if ((mode_ & STGM_DELETEONRELEASE) && !(mode_ & ZY_STGM_KEEPONCLOSE)) {
        memory_ = true;
        try {
          // Reserving the full capacity here reports a lack of memory at open. Later resizes in
          // memory mode stay below 16384, so they never reallocate and cannot throw out of Write
          // or SetSize.
          buffer_.reserve(kMemoryCapacity);
        } catch (const std::bad_alloc&) {
          return E_OUTOFMEMORY;
        }
        return S_OK;
      }
      return MakeTemporaryFile();
    }
    if (path == nullptr || zy::WideLength(path) > MAX_PATH - 1) return E_INVALIDARG;
    name_ = zy::ToU8(path);
    int flags = O_CLOEXEC | (rw ? O_RDWR : O_RDONLY);
    if (rw && (mode_ & STGM_CREATE)) flags |= O_CREAT | O_TRUNC;
    fd_.reset(::open(name_.c_str(), flags, 0600));
    if (!fd_) return zy::StorageFromErrno(errno);
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
    return S_OK;
  }

  HRESULT QueryInterface(const IID& riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IStream)) {
      AddRef();
      *ppv = static_cast<IStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n != 0) return n;
    fd_.reset();
    // Only the stream that opened the file removes its name. A clone holds that stream in parent_,
    // so this runs after the last clone has gone; a file unlinked at creation has an empty name_
    // and is passed over.
    if (!parent_ && !name_.empty() && (mode_ & (STGM_DELETEONRELEASE | ZY_STGM_KEEPONCLOSE)))
      ::unlink(name_.c_str());
    delete this;
    return 0;
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    if (memory_) {
      size_t n = pos_ < buffer_.size() ? std::min<size_t>(cb, buffer_.size() - pos_) : 0;
      if (n) std::memcpy(pv, buffer_.data() + pos_, n);
      pos_ += n;
      if (pcbRead) *pcbRead = static_cast<ULONG>(n);
      return S_OK;
    }
    ULONG done = 0;
    // A short pread is followed by another, up to five in all. With 4 bytes left and 8 asked, the
    // first gives 4 and the second 0, which ends the loop: S_OK with 4 in pcbRead. pos_ moves with
    // each piece, so after an error it stands behind the bytes reported.
    for (int tries = 0; tries < 5 && done < cb; ++tries) {
      ssize_t r = ::pread(fd_.get(), static_cast<char*>(pv) + done, cb - done, static_cast<off_t>(pos_));
      if (r < 0) {
        if (errno == EINTR) continue;
        if (pcbRead) *pcbRead = done;
        return zy::StorageFromErrno(errno, zy::FileCall::kRead, MAKE_HRESULT(1, FACILITY_STORAGE, ERROR_READ_FAULT));
      }
      if (r == 0) break;
      done += static_cast<ULONG>(r);
      pos_ += static_cast<uint64_t>(r);
    }
    if (pcbRead) *pcbRead = done;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    if (!(mode_ & STGM_READWRITE)) return STG_E_ACCESSDENIED;
    MarkWritten();
    if (memory_) {
      // A write of 383 bytes at position 16000 ends at 16383 and stays in memory; 384 bytes end at
      // 16384 and spill. In memory mode pos_ is below the capacity, because Seek spills before it
      // goes further, so the sum cannot overflow.
      if (pos_ + cb < kMemoryCapacity) {
        // A position past the end leaves a gap that is filled with zeros: 10 bytes written at 100
        // into a buffer of 40 make it 110 long, with zeros from 40 to 99.
        if (pos_ + cb > buffer_.size()) buffer_.resize(pos_ + cb, 0);
        std::memcpy(buffer_.data() + pos_, pv, cb);
        pos_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
      }
      HRESULT hr = Spill();
      if (FAILED(hr)) return hr;
    }
    ULONG done = 0;
    while (done < cb) {
      ssize_t w = ::pwrite(fd_.get(), static_cast<const char*>(pv) + done, cb - done, static_cast<off_t>(pos_));
      if (w < 0) {
        if (errno == EINTR) continue;
        if (pcbWritten) *pcbWritten = done;
        return zy::StorageFromErrno(errno, zy::FileCall::kWrite, STG_E_WRITEFAULT);
      }
      done += static_cast<ULONG>(w);
      pos_ += static_cast<uint64_t>(w);
    }
    if (pcbWritten) *pcbWritten = done;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
      case STREAM_SEEK_END: {
        uint64_t size = 0;
        if (FAILED(CurrentSize(size))) return STG_E_SEEKERROR;
        base = static_cast<int64_t>(size);
        break;
      }
      default: return STG_E_INVALIDFUNCTION;
    }
    // base is never negative, so only a positive move can overflow. From the end of 10 bytes a
    // move of -4 gives 6, while -11 gives -1 and is refused; a refusal leaves pos_ as it was.
    if ((move.QuadPart > 0 && base > INT64_MAX - move.QuadPart)) return STG_E_SEEKERROR;
    int64_t target = base + move.QuadPart;
    if (target < 0) return STG_E_SEEKERROR;
    if (memory_ && static_cast<uint64_t>(target) >= kMemoryCapacity) {
      if (FAILED(Spill())) return STG_E_SEEKERROR;
    }
    pos_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = pos_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!(mode_ & STGM_READWRITE)) return STG_E_ACCESSDENIED;
    MarkWritten();
    // Spill clears memory_ on success, so the next line tests it again and the larger size reaches
    // ftruncate.
    if (memory_ && size.QuadPart >= kMemoryCapacity && FAILED(Spill())) return STG_E_SEEKERROR;
    if (memory_) {
      buffer_.resize(static_cast<size_t>(size.QuadPart), 0);
      return S_OK;
    }
    if (size.QuadPart > static_cast<uint64_t>(INT64_MAX)) return STG_E_SEEKERROR;
    if (::ftruncate(fd_.get(), static_cast<off_t>(size.QuadPart)) != 0) return STG_E_WRITEFAULT;
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (!target) return STG_E_INVALIDPOINTER;
    char chunk[4096];
    uint64_t read = 0, written = 0;
    HRESULT hr = S_OK;
    while (read < cb.QuadPart) {
      ULONG want = static_cast<ULONG>(std::min<uint64_t>(sizeof chunk, cb.QuadPart - read)), got = 0, put = 0;
      hr = Read(chunk, want, &got);
      if (FAILED(hr)) break;
      read += got;
      if (got) {
        hr = target->Write(chunk, got, &put);
        written += put;
        if (FAILED(hr)) break;
        if (put < got) {
          hr = STG_E_MEDIUMFULL;
          break;
        }
      }
      // A short read is taken as the source's end, so cb may exceed what is left: with 10000 bytes
      // left the reads give 4096, 4096 and 1808, and the third stops the copy.
      if (got < want) break;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return hr;
  }

  HRESULT Commit(DWORD flags) override {
    // Even a cache-only commit moves memory content to a file first; from then on Clone works,
    // since it needs a descriptor to duplicate.
    if (memory_ && FAILED(Spill())) return STG_E_WRITEFAULT;
    if (flags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE) return S_OK;
    if ((mode_ & STGM_READWRITE) && ::fsync(fd_.get()) != 0) return STG_E_WRITEFAULT;
    return S_OK;
  }
  HRESULT Revert() override { return STG_E_INVALIDFUNCTION; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    std::memset(st, 0, sizeof *st);
    uint64_t size = 0;
    if (FAILED(CurrentSize(size))) return STG_E_INVALIDHEADER;
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = size;
    st->grfMode = mode_ & ~ZY_STGM_NONAME;
    return S_OK;
  }

  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (memory_) return E_FAIL;  // no file yet to open a second handle on
    // Duplicating the descriptor also works for a temporary file whose name is already gone, which
    // opening by path could not.
    zy::UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return zy::StorageFromErrno(errno, zy::FileCall::kOpen, E_FAIL);
    zy::ComPtr<VirtualFileStream> c(new (std::nothrow) VirtualFileStream(mode_));
    if (!c) return E_OUTOFMEMORY;
    c->AddRef();
    c->fd_ = std::move(fd);
    c->pos_ = pos_;
    c->name_ = name_;
    // A clone of a clone points at the first stream, so parents never form a chain and the file's
    // owner outlives all its clones.
    c->parent_ = zy::ComPtr<VirtualFileStream>::Share(parent_ ? parent_.get() : this);
    *out = c.release();
    return S_OK;
  }

 private:
  void MarkWritten() { (parent_ ? parent_.get() : this)->written_ = true; }

  HRESULT CurrentSize(uint64_t& size) {
    if (memory_) {
      size = buffer_.size();
      return S_OK;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return zy::HResultFromErrno(errno);
    size = static_cast<uint64_t>(st.st_size);
    return S_OK;
  }

  // An unnamed file in the kept folder; unlinked at once so it goes with its last handle.
  HRESULT MakeTemporaryFile() {
    std::string dir = folder_.empty() ? TempFolder() : folder_;
    std::string templ = dir + "/" + prefix_ + "XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return zy::StorageFromErrno(errno, zy::FileCall::kCreate);
    if ((mode_ & STGM_DELETEONRELEASE) && !(mode_ & ZY_STGM_KEEPONCLOSE)) {
      ::unlink(name.data());
    } else {
      name_ = name.data();
    }
    fd_.reset(fd);
    return S_OK;
  }

  // Moves the buffer to a temporary file, starting at offset 0, and leaves pos_ alone so that the
  // caller goes on at the same place. memory_ is cleared only after the last byte is written: on
  // failure the buffer still holds the content and a later call can try again with a new file.
  HRESULT Spill() {
    if (!memory_) return S_OK;
    HRESULT hr = MakeTemporaryFile();
    if (FAILED(hr)) return hr;
    size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t w = ::pwrite(fd_.get(), buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      // A result of 0 counts as failure, since repeating it could loop for ever. Closing the
      // descriptor also frees the file, whose name was unlinked at creation.
      if (w <= 0) {
        fd_.reset();
        return STG_E_WRITEFAULT;
      }
      done += static_cast<size_t>(w);
    }
    memory_ = false;
    std::vector<BYTE>().swap(buffer_);
    return S_OK;
  }

  std::atomic<ULONG> refs_{0};
  DWORD mode_;
  zy::UniqueFd fd_;
  bool memory_ = false;
  bool written_ = false;
  std::vector<BYTE> buffer_;
  uint64_t pos_ = 0;
  std::string name_, folder_, prefix_;
  zy::ComPtr<VirtualFileStream> parent_;  // the stream a clone shares its file with
};

}  // namespace

HRESULT HrQeOpenVirtualFileStream(DWORD mode, const WCHAR* path, const WCHAR* prefix, IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  zy::ComPtr<VirtualFileStream> s(new (std::nothrow) VirtualFileStream(mode));
  if (!s) return E_OUTOFMEMORY;
  s->AddRef();
  HRESULT hr = s->Open(path, prefix != nullptr ? prefix : u"VSF");
  if (FAILED(hr)) return hr;
  *stream = s.release();
  return S_OK;
}

// Gives path back, or the temporary folder when path is null. length counts units with the closing
// zero, so "/tmp" needs 5; a buffer too small is refused and left unwritten, not filled with a cut
// text.
HRESULT ScGetVSOFFilename(const WCHAR* path, DWORD length, WCHAR* out) {
  if (out == nullptr || length < 2) return E_INVALIDARG;
  std::u16string value = path != nullptr ? std::u16string(path) : zy::ToU16(TempFolder());
  if (value.size() + 1 > length) return E_INVALIDARG;
  std::memcpy(out, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
  return S_OK;
}
