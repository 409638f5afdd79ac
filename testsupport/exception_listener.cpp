// Linked whole into every test program (zy_add_test): the listener of exception_names.h, installed
// before main, so that a program with a main of its own has it too.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "testsupport/exception_names.h"

namespace zy::testsupport {
namespace {

class ExceptionNames : public ::testing::EmptyTestEventListener {
  // GoogleTest reports an exception from inside its catch block, so the exception is still the one
  // being handled here.
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    if (const std::optional<std::string> line = ExceptionLine(result.message(), std::current_exception())) {
      std::printf("%s\n", line->c_str());
      std::fflush(stdout);
    }
  }
};

// The listeners own what they are given.
[[maybe_unused]] const bool kInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<ExceptionNames>().release()), true);

}  // namespace
}  // namespace zy::testsupport
