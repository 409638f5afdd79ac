// Owners of the resolver's answers (platform/base/owner.h): an addrinfo list from getaddrinfo, freed
// exactly once, whole, with freeaddrinfo. The list is walked through get(); its entries belong to it.
#pragma once

#include <netdb.h>

#include "platform/base/owner.h"

namespace zy {

struct AddrInfoTraits {
  using Value = addrinfo*;
  static addrinfo* Invalid() noexcept { return nullptr; }
  static bool Valid(addrinfo* a) noexcept { return a != nullptr; }
  static void Close(addrinfo* a) noexcept { ::freeaddrinfo(a); }
};
// getaddrinfo(host, service, &hints, found.put())
using UniqueAddrInfo = Owner<AddrInfoTraits>;

}  // namespace zy
