// Built as a release build is (see CMakeLists.txt): a plain memset before memory is freed or goes
// out of scope is a dead store the compiler may remove there, and only there does this test show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/secret.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZY_ASAN 1
#endif
#endif
#if defined(ZY_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// Reading freed memory is the point of these tests.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

constexpr size_t kLen = 200;

// Reads memory that was freed a moment ago, on purpose. The allocator keeps its own bookkeeping in
// the first bytes of a freed block, so only what lies past them is looked at.
bool FreedMemoryHolds(const volatile unsigned char* p, size_t bytes, unsigned char marker) {
#if defined(ZY_ASAN)
  __asan_unpoison_memory_region(const_cast<unsigned char*>(p), bytes);
#endif
  size_t found = 0;
  for (size_t i = 32; i < bytes; ++i) found += p[i] == marker ? 1 : 0;
  return found > 0;
}

TEST(SecretBuffer, ItsMemoryIsWipedWhenReleased) {
  const std::string secret(kLen, 'S');
  auto buffer = std::make_optional<zy::SecretText>(std::string_view(secret));
  const volatile unsigned char* p = reinterpret_cast<const unsigned char*>(buffer->data());
  ASSERT_EQ(p[kLen - 1], 'S');
  buffer.reset();
  EXPECT_FALSE(FreedMemoryHolds(p, kLen, 'S'));
}

TEST(SecretBuffer, GrowingWipesTheRoomItLeaves) {
  zy::SecretText16 text;
  text.append(std::u16string(kLen / 2, u'S').data(), kLen / 2);
  const volatile unsigned char* before = reinterpret_cast<const unsigned char*>(text.data());
  text.append(std::u16string(4 * kLen, u'x').data(), 4 * kLen);  // moves to a larger room
  ASSERT_NE(reinterpret_cast<const void*>(text.data()), const_cast<const unsigned char*>(before));
  EXPECT_FALSE(FreedMemoryHolds(before, kLen, 'S'));
  EXPECT_EQ(text.view().substr(0, 3), u"SSS");
}

TEST(SecretBuffer, CutWipesTheTailAndKeepsTheTerminator) {
  zy::SecretText text(std::string_view("password"));
  EXPECT_STREQ(text.c_str(), "password");
  text.resize(4);
  EXPECT_STREQ(text.c_str(), "pass");
  EXPECT_TRUE(std::all_of(text.data() + 4, text.data() + 8, [](char c) { return c == '\0'; }));
  text.clear();
  EXPECT_STREQ(text.c_str(), "");
  text.push_back('a');
  zy::SecretText moved(std::move(text));
  EXPECT_TRUE(text.empty());
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_EQ(moved.view(), "a");
  zy::SecretBytes bytes(3);
  EXPECT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes[2], 0);
}

TEST(SecureWipe, ZeroesTheGivenBytesOnly) {
  unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  zy::SecureWipe(b + 2, 4);
  const unsigned char want[8] = {1, 2, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::memcmp(b, want, 8), 0);
  zy::SecureWipe(nullptr, 0);
}

}  // namespace
