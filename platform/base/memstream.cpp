/*
 * Implements IStream over a growing byte vector with one read and write position.
 * CreateStreamOnHGlobal hands out a stream with one reference, and the object deletes itself when
 * the last one is released. ReserveMemoryStream and GetMemoryStreamBytes reach the vector through
 * a dynamic_cast, so they accept only streams of this class. Only the reference count is atomic;
 * threads that share a stream must serialize their other calls.
 */
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <cstring>
#include <new>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/memstream_room.h"
#include "platform/base/stream.h"

const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

class MemoryStream final : public IStream {
 public:
  MemoryStream() = default;
  MemoryStream(const std::vector<BYTE>& data, size_t pos) : data_(data), pos_(pos) {}
  virtual ~MemoryStream() = default;

  HRESULT QueryInterface(const IID& riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IStream)) {
      // The returned pointer carries its own reference, which the caller must release.
      AddRef();
      *ppv = static_cast<IStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the members are gone after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv) return STG_E_INVALIDPOINTER;
    // At or past the end this gives 0 bytes and still S_OK, so a reader sees the end only in the
    // count. The comparison also keeps the unsigned subtraction from wrapping.
    size_t n = pos_ < data_.size() ? std::min<size_t>(cb, data_.size() - pos_) : 0;
    if (n) std::memcpy(pv, data_.data() + pos_, n);
    pos_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (!pv) return STG_E_INVALIDPOINTER;
    const auto* bytes = static_cast<const unsigned char*>(pv);
    // What lies in the stream is overwritten; the rest is appended, never zeroed first.
    const size_t over = pos_ < data_.size() ? std::min<size_t>(cb, data_.size() - pos_) : 0;
    try {
      // Room first (doubling), so a failure changes nothing.
      if (pos_ + cb > data_.capacity()) data_.reserve(std::max<size_t>(pos_ + cb, data_.capacity() * 2));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    } catch (const std::length_error&) {
      return STG_E_MEDIUMFULL;
    }
    if (pos_ > data_.size()) data_.resize(pos_);  // a seek past the end leaves zeros between
    // The reserve above already made the room, so neither the resize nor this insert has to
    // allocate.
    data_.insert(data_.end(), bytes + over, bytes + cb);
    if (over) std::memcpy(data_.data() + pos_, bytes, over);
    pos_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(data_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = base + move.QuadPart;
    // Positions run from 0 to 2^40 inclusive; a refused seek leaves the old position in place.
    if (target < 0 || target > (LONGLONG{1} << 40)) return STG_E_SEEKERROR;
    // Moving past the end does not grow the data; only a later Write fills the gap.
    pos_ = static_cast<size_t>(target);
    if (newPosition) newPosition->QuadPart = pos_;
    return S_OK;
  }
  // Growing adds zeros and shrinking drops the tail. The position does not move, so it may end up
  // beyond the new end.
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > (ULONGLONG{1} << 40)) return STG_E_MEDIUMFULL;
    try {
      data_.resize(size.QuadPart);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (!target) return STG_E_INVALIDPOINTER;
    size_t n = pos_ < data_.size() ? static_cast<size_t>(std::min<ULONGLONG>(cb.QuadPart, data_.size() - pos_)) : 0;
    ULONGLONG written = 0;
    HRESULT hr = S_OK;
    while (written < n) {
      // Write takes a 32-bit count, so the data goes out in pieces of at most 1 MiB. w starts at 0
      // each round, so a target that leaves it unset counts as having written nothing.
      ULONG chunk = static_cast<ULONG>(std::min<ULONGLONG>(n - written, 1u << 20)), w = 0;
      hr = target->Write(data_.data() + pos_ + written, chunk, &w);
      written += w;
      // A short write ends the copy even when the target reports success; the caller sees it in
      // pcbWritten.
      if (FAILED(hr) || w < chunk) break;
    }
    pos_ += n;
    if (pcbRead) pcbRead->QuadPart = n;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return hr;
  }
  // Writes take effect at once, so there is nothing to commit, and Revert undoes nothing.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    // Clearing the structure also leaves the name pointer null, so a caller finds no name to free.
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = data_.size();
    st->grfMode = STGM_READWRITE;
    return S_OK;
  }
  // The clone gets its own copy of the bytes and the current position; later writes to one stream
  // do not show in the other.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    auto* c = new (std::nothrow) MemoryStream();
    if (!c) return E_OUTOFMEMORY;
    try {
      c->data_ = data_;
    } catch (const std::bad_alloc&) {
      // No reference has been given out yet, so the object is deleted directly rather than
      // released.
      delete c;
      return E_OUTOFMEMORY;
    }
    c->pos_ = pos_;
    c->AddRef();
    *out = c;
    return S_OK;
  }

  const std::vector<BYTE>& data() const { return data_; }
  // Raises the capacity only; size, content and position stay as they are. A request beyond what a
  // vector can hold throws length_error and also ends as false.
  bool Reserve(size_t bytes) {
    try {
      data_.reserve(bytes);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  }

 private:
  // Starts at 0, so whoever creates a stream must call AddRef before handing it out.
  std::atomic<ULONG> refs_{0};
  std::vector<BYTE> data_;
  size_t pos_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Existing memory cannot be adopted: the stream always starts empty and owns its bytes.
  if (hGlobal) return E_INVALIDARG;
  auto* s = new (std::nothrow) MemoryStream();
  if (!s) return E_OUTOFMEMORY;
  s->AddRef();
  *out = s;
  return S_OK;
}

HRESULT ReserveMemoryStream(IStream* stream, SIZE_T bytes) {
  // The cast gives null for a null stream as well as for a foreign one, so both end as
  // E_INVALIDARG.
  auto* m = dynamic_cast<MemoryStream*>(stream);
  if (!m) return E_INVALIDARG;
  return m->Reserve(bytes) ? S_OK : E_OUTOFMEMORY;
}

// The pointer is borrowed from the stream: it holds only until a write, resize or reserve moves
// the data, or the last reference is released.
HRESULT GetMemoryStreamBytes(IStream* stream, const BYTE** bytes, SIZE_T* size) {
  auto* m = dynamic_cast<MemoryStream*>(stream);
  if (!m || !bytes || !size) return E_INVALIDARG;
  *bytes = m->data().data();
  *size = m->data().size();
  return S_OK;
}
