// The debugger output: nothing without a debugger; with one (the environment variable), standard
// error, the text as given, wide text as UTF-8.
#include "platform/os/debug_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "testsupport/env.h"
#include "testsupport/scoped.h"

using zy::testsupport::ScopedEnv;

TEST(DebugOutput, WritesTheTextAsGivenToStandardErrorWhileADebuggerIsAttached) {
  ScopedEnv attached(kZyDebuggerOutputVariable, "1");
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"Grüße 'wide'\n");
  OutputDebugStringA("narrow, no line end");
  OutputDebugStringW(nullptr);
  OutputDebugStringA(nullptr);
  OutputDebugStringW(u"\U0001F600\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Grüße 'wide'\nnarrow, no line end\U0001F600\n");
}

// No debugger (the variable unset, or empty): the lines reach nobody, standard error included.
TEST(DebugOutput, WithoutADebuggerNothingIsWritten) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv detached(kZyDebuggerOutputVariable, value);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("narrow\n");
    OutputDebugStringW(u"wide\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << (value ? "empty" : "unset");
  }
}

// A standard error nobody reads: the text is dropped, the process goes on, and no SIGPIPE is left.
TEST(DebugOutput, ABrokenPipeDropsTheText) {
  ScopedEnv attached(kZyDebuggerOutputVariable, "1");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  int saved = -1;
  zy::testsupport::Scoped redirected([&] { saved = dup(STDERR_FILENO), dup2(pipeFds[1], STDERR_FILENO); },
                                     [&] { dup2(saved, STDERR_FILENO), close(saved), close(pipeFds[1]); });
  OutputDebugStringA("nobody reads this\n");
  OutputDebugStringW(u"nor this\n");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}
