// The IMAP access time-out of one case, set through the settings (their cache too, which an UPDATE of
// the configuration table does not reach); the default is put back at the case's end.
#pragma once

#include <gtest/gtest.h>

#include "settings/settara.h"

namespace zy::jov::imaptest {

inline constexpr int kDefaultAccessTimeoutMs = 4000;

class AccessTimeout {
 public:
  explicit AccessTimeout(int ms) {
    EXPECT_EQ(CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", ms), S_OK);
  }
  ~AccessTimeout() { CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", kDefaultAccessTimeoutMs); }
  AccessTimeout(const AccessTimeout&) = delete;
  AccessTimeout& operator=(const AccessTimeout&) = delete;
};

}  // namespace zy::jov::imaptest
