// TQeAutoUnknown<T>: the owning holder of one interface reference (an IStream, ...). Copying adds a
// reference, assignment adds one to the new reference before it releases the old one (so
// self-assignment is safe), ReleaseForOutput gives the address a callee fills, and the destructor releases.
#pragma once

#include <cstddef>

template <class T>
class TQeAutoUnknown {
 public:
  TQeAutoUnknown() = default;
  // Takes a new reference to `p`.
  explicit TQeAutoUnknown(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  TQeAutoUnknown(const TQeAutoUnknown& other) : TQeAutoUnknown(other.p_) {}
  TQeAutoUnknown& operator=(const TQeAutoUnknown& other) {
    Assign(other.p_);
    return *this;
  }
  // Takes a new reference to `p`, releasing the held one.
  TQeAutoUnknown& operator=(T* p) {
    Assign(p);
    return *this;
  }
  ~TQeAutoUnknown() { Release(); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }
  bool IsNull() const { return p_ == nullptr; }

  void Release() {
    T* old = p_;
    p_ = nullptr;
    if (old != nullptr) old->Release();
  }
  // Releases the held reference and gives the slot for a callee that hands out a new reference.
  T** ReleaseForOutput() {
    Release();
    return &p_;
  }
  // Gives the held reference to the caller without releasing it.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  void Assign(T* p) {
    if (p != nullptr) p->AddRef();
    T* old = p_;
    p_ = p;
    if (old != nullptr) old->Release();
  }

  T* p_ = nullptr;
};
