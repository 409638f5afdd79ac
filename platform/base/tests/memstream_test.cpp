#include <gtest/gtest.h>

#include <string>

#include "platform/base/memstream_room.h"
#include "platform/base/stream.h"

namespace {

std::string Bytes(IStream* s) {
  const BYTE* bytes = nullptr;
  SIZE_T size = 0;
  EXPECT_EQ(GetMemoryStreamBytes(s, &bytes, &size), S_OK);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// A write overwrites what lies at the position and appends the rest; one past the end leaves zeros
// between.
TEST(MemoryStream, WritesOverwriteThenAppend) {
  struct Case {
    LONGLONG at;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {0, "xy", std::string("xycdef")},
      {4, "XYZ", std::string("abcdXYZ")},
      {6, "gh", std::string("abcdefgh")},
      {8, "!", std::string("abcdef\0\0!", 9)},
      {2, "", std::string("abcdef")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
    LARGE_INTEGER move{};
    move.QuadPart = c.at;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    const ULONG length = static_cast<ULONG>(std::char_traits<char>::length(c.text));
    ASSERT_EQ(s->Write(c.text, length, &n), S_OK);
    EXPECT_EQ(n, length);
    EXPECT_EQ(Bytes(s), c.expected);
    ULARGE_INTEGER pos{};
    ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, static_cast<ULONGLONG>(c.at) + length);
    s->Release();
  }
}

// Room taken ahead: the writes up to it leave the bytes where they are (nothing is moved) and the
// stream holds only what was written; room that cannot be had, or a stream of another kind, is refused.
TEST(MemoryStream, RoomAheadKeepsTheBytesInPlace) {
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(s->Write("ab", 2, nullptr), S_OK);
  ASSERT_EQ(ReserveMemoryStream(s, 1 << 20), S_OK);
  const BYTE* before = nullptr;
  SIZE_T size = 0;
  ASSERT_EQ(GetMemoryStreamBytes(s, &before, &size), S_OK);
  const std::string chunk(4096, 'c');
  for (int i = 0; i < 200; ++i) ASSERT_EQ(s->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr), S_OK);
  const BYTE* after = nullptr;
  ASSERT_EQ(GetMemoryStreamBytes(s, &after, &size), S_OK);
  EXPECT_EQ(after, before);
  EXPECT_EQ(size, 2u + 200u * 4096u);
  EXPECT_EQ(Bytes(s).substr(0, 3), "abc");
  EXPECT_EQ(ReserveMemoryStream(s, ~SIZE_T{0}), E_OUTOFMEMORY);
  EXPECT_EQ(Bytes(s).size(), 2u + 200u * 4096u);
  EXPECT_EQ(ReserveMemoryStream(nullptr, 10), E_INVALIDARG);
  s->Release();
}

}  // namespace
