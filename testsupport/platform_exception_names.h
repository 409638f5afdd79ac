// For the tests of what links the platform: the platform's exceptions named with their codes when one
// ends a test body (exception_names.h). The test helpers of the layers include it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/ado/comerror.h"
#include "platform/jet/types.h"
#include "testsupport/exception_names.h"

namespace zy::testsupport {

inline const bool kComErrorNamed = DescribeExceptionsOf<zy::ado::ComError>([](const zy::ado::ComError& e) {
  char code[64];
  std::snprintf(code, sizeof code, "zy::ado::ComError 0x%08X (native error %d): ", static_cast<unsigned>(e.Error()),
                static_cast<int>(e.NativeError()));
  return code + std::string(e.what());
});

inline const bool kJetErrorNamed = DescribeExceptionsOf<zy::jet::JetError>([](const zy::jet::JetError& e) {
  return "zy::jet::JetError (code " + std::to_string(static_cast<int>(e.code())) + "): " + e.what();
});

}  // namespace zy::testsupport
