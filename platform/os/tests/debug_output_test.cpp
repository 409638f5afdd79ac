// The debugger output: standard error, the text as given, wide text as UTF-8.
#include "platform/os/debug_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "testsupport/scoped.h"

TEST(DebugOutput, WritesTheTextAsGivenToStandardError) {
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"Grüße 'wide'\n");
  OutputDebugStringA("narrow, no line end");
  OutputDebugStringW(nullptr);
  OutputDebugStringA(nullptr);
  OutputDebugStringW(u"\U0001F600\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Grüße 'wide'\nnarrow, no line end\U0001F600\n");
}

// A standard error nobody reads: the text is dropped, the process goes on, and no SIGPIPE is left.
TEST(DebugOutput, ABrokenPipeDropsTheText) {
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
