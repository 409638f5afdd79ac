// An owner of one reference to a reference-counted object (IUnknown, IStream, ...): released exactly
// once with Release, when the owner goes, is reset or is assigned another (platform/base/owner.h).
// Constructing one takes over a reference the caller already holds (what a call that hands out an
// object returns, or what put() received); Share adds a reference of its own with AddRef. Like the
// other owners it moves and never copies: a second reference is made on purpose, with Share.
#pragma once

#include "platform/base/owner.h"

namespace zy {

template <class T>
struct ComTraits {
  using Value = T*;
  static T* Invalid() noexcept { return nullptr; }
  static bool Valid(T* p) noexcept { return p != nullptr; }
  static void Close(T* p) noexcept { p->Release(); }
};

template <class T>
class ComPtr : public Owner<ComTraits<T>> {
 public:
  using Owner<ComTraits<T>>::Owner;

  // A reference of its own to an object the caller only borrows (an argument, a member of another).
  static ComPtr Share(T* p) noexcept {
    if (p != nullptr) p->AddRef();
    return ComPtr(p);
  }
  // A second reference to the object held here; empty when this is.
  ComPtr Share() const noexcept { return Share(this->get()); }

  T* operator->() const noexcept { return this->get(); }
};

}  // namespace zy
