// System strings: a 32-bit byte length, the UTF-16 text, then a NUL.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/oleauto.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* Header(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kPrefix); }

// Room for the prefix, `cb` bytes and a full wide NUL even when `cb` is odd.
BSTR Allocate(size_t cb) {
  if (cb > std::numeric_limits<uint32_t>::max() - 16) return nullptr;
  char* block = static_cast<char*>(std::malloc(kPrefix + cb + 3));
  if (!block) return nullptr;
  const uint32_t len = static_cast<uint32_t>(cb);
  std::memcpy(block, &len, kPrefix);
  std::memset(block + kPrefix + cb, 0, 3);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

// Whether the block of `s` has room for `cb` bytes without holding on to much more than it needs,
// so that a string reallocated row after row keeps its block, and a large one shrunk lets it go.
bool Fits(BSTR s, size_t cb) {
  const size_t need = kPrefix + cb + 3;
  const size_t room = malloc_usable_size(Header(s));
  return need <= room && room - need <= std::max<size_t>(need, 1024);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t n = 0;
  while (psz[n]) ++n;
  return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  const size_t cb = static_cast<size_t>(cch) * sizeof(OLECHAR);
  BSTR s = Allocate(cb);
  if (!s) return nullptr;
  if (pch)
    std::memcpy(s, pch, cb);
  else
    std::memset(s, 0, cb);
  return s;
}

BSTR SysAllocStringByteLen(const char* psz, UINT cb) {
  BSTR s = Allocate(cb);
  if (!s) return nullptr;
  if (psz)
    std::memcpy(s, psz, cb);
  else
    std::memset(s, 0, cb);
  return s;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  size_t n = 0;
  if (psz)
    while (psz[n]) ++n;
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* pch, UINT cch) {
  if (!pbstr) return FALSE;
  BSTR old = *pbstr;
  if (old && Fits(old, static_cast<size_t>(cch) * sizeof(OLECHAR))) {
    // The text goes into the block it already has, as a realloc that need not move.
    const size_t cb = static_cast<size_t>(cch) * sizeof(OLECHAR);
    const size_t had = SysStringByteLen(old);
    char* at = reinterpret_cast<char*>(old);
    if (pch && pch != old) std::memmove(at, pch, cb);  // the source may lie inside the old string
    else if (cb > had) std::memset(at + had, 0, cb - had);
    *Header(old) = static_cast<uint32_t>(cb);
    std::memset(at + cb, 0, 3);
    return TRUE;
  }
  BSTR s = Allocate(static_cast<size_t>(cch) * sizeof(OLECHAR));
  if (!s) return FALSE;
  const size_t cb = static_cast<size_t>(cch) * sizeof(OLECHAR);
  if (pch && pch != old) {
    // The source may lie inside the old string: copy before it is freed.
    std::memcpy(s, pch, cb);
  } else {
    // NULL or the string itself: keep what the old string held, zero the rest.
    const size_t keep = old ? std::min<size_t>(cb, SysStringByteLen(old)) : 0;
    if (keep) std::memcpy(s, old, keep);
    std::memset(reinterpret_cast<char*>(s) + keep, 0, cb - keep);
  }
  SysFreeString(old);
  *pbstr = s;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(Header(bstr));
}

UINT SysStringLen(BSTR bstr) { return bstr ? *Header(bstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? *Header(bstr) : 0; }
