// The reference-counted object interface that VT_UNKNOWN and VT_DISPATCH values point at.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

struct ZY_PLATFORM_API IUnknown {
  virtual HRESULT QueryInterface(const IID& riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go away through Release
};
