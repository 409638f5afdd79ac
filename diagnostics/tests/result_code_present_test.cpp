// The result-code text of a module whose folder holds the result-code library: codes of the table
// come out as their names and descriptions; the rest falls back as without the library.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/base/hresult.h"

namespace {

using Probe = int (*)(HRESULT, WCHAR*, int);

TEST(QeHResultWithLibrary, TableCodesAreNamed) {
  void* module = dlopen(ZY_RC_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto probe = reinterpret_cast<Probe>(dlsym(module, "QeProbeFormatHResult"));
  ASSERT_NE(probe, nullptr);
  const struct {
    uint32_t code;
    const char16_t* bracketed;
  } cases[] = {
      {0x80046506, u"[0x80046506; E_VREL_CAUGHT_EXCEPTION: Vrel encountered an exception while performing the "
                   u"database operation.]"},
      {0x80046600, u"[0x80046600; E_NODE_NOT_FOUND: The Node does not exist.]"},
      {0x8004250A, u"[0x8004250A; E_LOGMGR_NAMENOTFOUND]"},
      {0x8004FFFF, u"[0x8004FFFF; ??]"},  // the interface facility, but not in the table
      {0x80070002, u"[0x80070002; The system cannot find the file specified.]"},
      {0x00000000, u"[0x00000000; S_OK]"},
  };
  for (const auto& c : cases) {
    WCHAR text[256];
    const int n = probe(static_cast<HRESULT>(c.code), text, 256);
    EXPECT_EQ(std::u16string(text, n), c.bracketed) << std::hex << c.code;
  }
  dlclose(module);
}

}  // namespace
