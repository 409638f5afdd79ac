/*
 * Keeps size_ bytes at the front of a heap block of capacity_ bytes that the array owns. Growth
 * goes through SetSize, which allocates or replaces the block; appending, copying and inserting
 * call it before they move bytes. Because the block may be replaced, a pointer from GetData must
 * not be kept across a size change.
 */
#include "common/qebytearray.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
[[noreturn]] void ThrowInvalid() { throw static_cast<HRESULT>(E_INVALIDARG); }
}  // namespace

void CQeByteArray::CheckIndex(int i) const {
  if (i < 0 || i >= size_) ThrowInvalid();
}

void CQeByteArray::SetSize(int newSize, int growBy) {
  if (newSize < 0) ThrowInvalid();
  if (growBy != -1) growBy_ = growBy;
  if (newSize == 0) {
    delete[] data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return;
  }
  if (data_ == nullptr) {
    data_ = new BYTE[newSize]();
    size_ = capacity_ = newSize;
    return;
  }
  if (newSize > capacity_) {
    // With growBy_ 0 and a full block of 100 bytes, SetSize(101) takes a step of 12 and allocates
    // 112. Where adding the step would overflow an int, the exact size is used.
    int step = growBy_ != 0 ? growBy_ : std::clamp(size_ / 8, 4, 1024);
    int capacity = capacity_ > std::numeric_limits<int>::max() - step ? newSize : std::max(capacity_ + step, newSize);
    BYTE* fresh = new BYTE[capacity];
    std::memcpy(fresh, data_, static_cast<size_t>(size_));
    std::memset(fresh + size_, 0, static_cast<size_t>(capacity - size_));
    delete[] data_;
    data_ = fresh;
    capacity_ = capacity;
  } else if (newSize > size_) {
    // Shrinking leaves old bytes beyond size_, so they are cleared here to make regrown bytes read
    // as zero.
    std::memset(data_ + size_, 0, static_cast<size_t>(newSize - size_));
  }
  size_ = newSize;
}

BYTE CQeByteArray::GetAt(int i) const {
  CheckIndex(i);
  return data_[i];
}

void CQeByteArray::SetAt(int i, BYTE b) {
  CheckIndex(i);
  data_[i] = b;
}

void CQeByteArray::SetAtGrow(int i, BYTE b) {
  if (i < 0) ThrowInvalid();
  if (i >= size_) SetSize(i + 1);
  data_[i] = b;
}

int CQeByteArray::Append(const CQeByteArray& src) {
  int old = size_;
  int n = src.size_;  // read first: src may be this array
  SetSize(old + n);
  // src.data_ is read after SetSize, so appending an array to itself copies from the new block:
  // [1, 2] becomes [1, 2, 1, 2].
  if (n > 0) std::memmove(data_ + old, src.data_, static_cast<size_t>(n));
  return old;
}

void CQeByteArray::Copy(const CQeByteArray& src) {
  if (&src == this) return;
  SetSize(src.size_);
  if (size_ > 0) std::memcpy(data_, src.data_, static_cast<size_t>(size_));
}

void CQeByteArray::InsertAt(int i, BYTE b, int count) {
  if (i < 0 || count < 0) ThrowInvalid();
  if (count == 0) return;
  if (i < size_) {
    int old = size_;
    SetSize(size_ + count);
    std::memmove(data_ + i + count, data_ + i, static_cast<size_t>(old - i));
  } else {
    // Inserting past the end leaves a zeroed gap: at index 5 of a 3-byte array, bytes 3 and 4
    // become 0.
    SetSize(i + count);
  }
  std::memset(data_ + i, b, static_cast<size_t>(count));
}

void CQeByteArray::InsertAt(int i, const CQeByteArray* src) {
  if (src == nullptr || src->size_ == 0) return;
  // Opening the gap would change the source's own bytes and length, so a copy is inserted instead.
  if (src == this) {
    CQeByteArray copy;
    copy.Copy(*src);
    InsertAt(i, &copy);
    return;
  }
  InsertAt(i, 0, src->size_);
  std::memcpy(data_ + i, src->data_, static_cast<size_t>(src->size_));
}

void CQeByteArray::RemoveAt(int i, int count) {
  // Comparing count with size_ - i avoids the overflow that i + count could have.
  if (count < 0 || i < 0 || i > size_ || count > size_ - i) ThrowInvalid();
  std::memmove(data_ + i, data_ + i + count, static_cast<size_t>(size_ - i - count));
  size_ -= count;
}
