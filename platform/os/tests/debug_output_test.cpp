// The debugger output: standard error, the text as given, wide text as UTF-8.
#include "platform/os/debug_output.h"

#include <gtest/gtest.h>

#include <string>

TEST(DebugOutput, WritesTheTextAsGivenToStandardError) {
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"Grüße 'wide'\n");
  OutputDebugStringA("narrow, no line end");
  OutputDebugStringW(nullptr);
  OutputDebugStringA(nullptr);
  OutputDebugStringW(u"\U0001F600\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Grüße 'wide'\nnarrow, no line end\U0001F600\n");
}
