// Byte data that feeds byte-vector variants: CQeByteArray, a growable byte buffer, and
// CQeLongBinary, a block of memory with its length. Indexes outside the array throw E_INVALIDARG.
#pragma once

#include <memory>

#include "platform/base/hresult.h"

class CQeByteArray {
 public:
  CQeByteArray() = default;
  CQeByteArray(const CQeByteArray&) = delete;
  CQeByteArray& operator=(const CQeByteArray&) = delete;
  ~CQeByteArray() { delete[] data_; }

  // growBy -1 keeps the step; a step of 0 is chosen by the size (size / 8, from 4 to 1024).
  void SetSize(int newSize, int growBy = -1);
  int GetSize() const { return size_; }
  int GetCapacity() const { return capacity_; }
  const BYTE* GetData() const { return data_; }
  BYTE GetAt(int i) const;
  void SetAt(int i, BYTE b);
  void SetAtGrow(int i, BYTE b);
  // Returns the old size.
  int Append(const CQeByteArray& src);
  void Copy(const CQeByteArray& src);
  void InsertAt(int i, BYTE b, int count = 1);
  void InsertAt(int i, const CQeByteArray* src);
  void RemoveAt(int i, int count = 1);

 private:
  void CheckIndex(int i) const;

  BYTE* data_ = nullptr;
  int size_ = 0;
  int capacity_ = 0;
  int growBy_ = 0;
};

// The block and the number of bytes of data in it.
class CQeLongBinary {
 public:
  CQeLongBinary() = default;
  virtual ~CQeLongBinary() = default;

  std::unique_ptr<BYTE[]> memory;
  DWORD length = 0;
};
