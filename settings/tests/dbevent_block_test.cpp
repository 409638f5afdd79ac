// The block and its wire form, byte for byte, and what Deserialize refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "settings/dbevent_block.h"

namespace {

// Reads two bytes, low byte first: 0x50 0x00 is 80.
uint16_t At16(const CDbEventBlock& b, unsigned offset) { return b.m_data[offset] | (b.m_data[offset + 1] << 8); }

std::vector<unsigned char> Image(const CDbEventBlock& b) { return {b.m_data, b.m_data + b.m_length}; }

TEST(DbEventBlock, ClearedBlockIsEightyBytesWithEveryOffsetAtEighty) {
  CDbEventBlock block;
  ASSERT_EQ(block.Serialize(), S_OK);
  ASSERT_EQ(block.m_length, 80u);
  std::vector<unsigned char> expected(80, 0);
  expected[52] = 1;  // control MESSAGE
  // The seven offsets sit at 64 to 76 in steps of two. With no parts, each start and the total
  // fall on the end of the header, 80.
  for (unsigned o = 64; o <= 76; o += 2) expected[o] = 80;
  EXPECT_EQ(Image(block), expected);
}

TEST(DbEventBlock, OneLetterStartRequest) {
  CDbEventBlock block;
  block.m_control = DBEVENT_CONTROL_START_REQUEST;
  std::memcpy(block.m_data1, "u", 2);
  // The length of a data part counts its NUL, which is sent. The client name below is sent without
  // one, so the image is 80 + 2 + 2 + 1 = 85 bytes.
  block.m_data1Length = 2;
  std::memcpy(block.m_data2, "p", 2);
  block.m_data2Length = 2;
  std::strcpy(block.m_clientName, "c");
  ASSERT_EQ(block.Serialize(), S_OK);
  const uint16_t offsets[] = {80, 80, 80, 80, 82, 84};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(At16(block, 64 + 2 * i), offsets[i]) << i;
  EXPECT_EQ(At16(block, 76), 85);
  ASSERT_EQ(block.m_length, 85u);
  EXPECT_EQ(std::memcmp(block.m_data + 80, "u\0p\0c", 5), 0);
  EXPECT_EQ(block.m_data[52], 4);
}

TEST(DbEventBlock, HeaderFieldsAtTheirOffsets) {
  CDbEventBlock block;
  // Four different bytes, so that a wrong byte order cannot pass: they must appear as 4, 3, 2, 1.
  block.m_eventId = 0x01020304;
  std::strcpy(block.m_tag, "tag");
  block.m_eventType = OrvaneDynDb::eDbEvent_Configuration_Modify;
  block.m_parameter = -2;
  std::strcpy(block.m_text3, "System.Conversations.ImapAccessTimeout");
  const unsigned char node[] = {0, 0, 0, 8};
  std::memcpy(block.m_data2, node, 4);
  block.m_data2Length = 4;
  ASSERT_EQ(block.Serialize(), S_OK);
  const unsigned char id[] = {4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(block.m_data, id, 4), 0);
  EXPECT_EQ(std::memcmp(block.m_data + 4, "tag\0\0", 5), 0);
  EXPECT_EQ(block.m_data[48], 0xE8);  // 1000
  EXPECT_EQ(block.m_data[49], 0x03);
  // -2 is 0xFFFFFFFE, so the low byte FE comes first and the sign fills the rest up to byte 59.
  EXPECT_EQ(block.m_data[56], 0xFE);
  EXPECT_EQ(block.m_data[59], 0xFF);
  // The text has 38 characters and is sent without a NUL, so it ends at 118. Data 1 is empty,
  // which makes data 2 start at 118 too.
  const unsigned len3 = 38;
  EXPECT_EQ(At16(block, 70), 80 + len3);  // data 1 follows text 3
  EXPECT_EQ(At16(block, 72), 80 + len3);
  EXPECT_EQ(std::memcmp(block.m_data + 80 + len3, node, 4), 0);  // the node type, big-endian

  CDbEventBlock back;
  ASSERT_TRUE(back.Deserialize(block.m_data, block.m_length));
  EXPECT_EQ(back.m_eventId, 0x01020304u);
  EXPECT_STREQ(back.m_tag, "tag");
  EXPECT_EQ(back.m_eventType, OrvaneDynDb::eDbEvent_Configuration_Modify);
  EXPECT_EQ(back.m_parameter, -2);
  EXPECT_STREQ(back.m_text3, block.m_text3);
  EXPECT_EQ(back.m_data2Length, 4u);
  EXPECT_EQ(std::memcmp(back.m_data2, node, 4), 0);
  // The received header is also kept as raw bytes, next to the fields decoded from it.
  EXPECT_EQ(std::memcmp(back.m_lastHeader, block.m_data, 80), 0);
}

TEST(DbEventBlock, SizeLimits) {
  CDbEventBlock full;
  std::memset(full.m_text3, 'x', 256);
  std::memset(full.m_text1, 'a', 32);
  std::memset(full.m_text2, 'b', 40);
  std::memset(full.m_clientName, 'c', 32);
  full.m_data1Length = full.m_data2Length = 256;
  ASSERT_EQ(full.Serialize(), S_OK);  // every part at its largest
  // The sum is 952, so even a block with full parts stays below the 1024 bytes of payload that the
  // receiver accepts.
  EXPECT_EQ(full.m_length, 80u + 32 + 40 + 256 + 256 + 256 + 32);

  // Each case catches a different shortcut. 300 is too long for its part although the image would
  // be small; 65546 cut to 16 bits would pass as 10; 0xFFFFFFFF added to 80 in 32 bits would wrap
  // to 79.
  struct Case {
    uint32_t data1, data2;
  } refused[] = {{500, 500}, {65536 + 10, 0}, {300, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : refused) {
    CDbEventBlock block;
    block.m_data1Length = c.data1;
    block.m_data2Length = c.data2;
    EXPECT_EQ(block.Serialize(), E_INVALIDARG) << c.data1;
    EXPECT_EQ(block.m_length, 0u) << "nothing written";
  }
}

TEST(DbEventBlock, DeserializeEdges) {
  CDbEventBlock source;
  source.m_eventType = OrvaneDynDb::eDbEvent_NotifyQ_Modify;
  ASSERT_EQ(source.Serialize(), S_OK);

  CDbEventBlock block;
  // One byte less than the header is refused; the header alone is a complete image with empty
  // parts.
  EXPECT_FALSE(block.Deserialize(source.m_data, 79));
  EXPECT_TRUE(block.Deserialize(source.m_data, 80));
  EXPECT_EQ(block.m_eventType, OrvaneDynDb::eDbEvent_NotifyQ_Modify);
  EXPECT_EQ(block.m_text1[0], '\0');

  unsigned char beyond[80];
  std::memcpy(beyond, source.m_data, 80);
  beyond[76] = 81;  // total beyond what arrived
  // A refused image must leave the decoded fields as they were. The raw header is the exception:
  // it is stored before the refusal, so byte 76 shows the 81.
  CDbEventBlock untouched;
  EXPECT_FALSE(untouched.Deserialize(beyond, 80));
  EXPECT_EQ(untouched.m_eventType, 0) << "only the last header changes";
  EXPECT_EQ(untouched.m_lastHeader[76], 81);
}

TEST(DbEventBlock, DataPartBeyondItsFieldIsCut) {
  // data 1 spans 300 bytes: taken as its 256 bytes.
  std::vector<unsigned char> image(80 + 300, 0);
  image[52] = 1;
  // Data 1 runs from 80 to 380; data 2 and the client name are empty at the end.
  const uint16_t offsets[] = {80, 80, 80, 80, 380, 380, 380};
  for (unsigned i = 0; i < 7; ++i) {
    image[64 + 2 * i] = offsets[i] & 0xFF;
    image[65 + 2 * i] = offsets[i] >> 8;
  }
  for (unsigned i = 0; i < 300; ++i) image[80 + i] = static_cast<unsigned char>(i);
  CDbEventBlock block;
  ASSERT_TRUE(block.Deserialize(image.data(), static_cast<unsigned>(image.size())));
  EXPECT_EQ(block.m_data1Length, 256u);
  // The last byte kept is number 255. The 44 bytes after it are dropped, and data 2 still starts
  // at its own offset and stays empty.
  EXPECT_EQ(block.m_data1[255], 255);
  EXPECT_EQ(block.m_data2Length, 0u);
}

TEST(DbEventBlock, LyingOffsetsAreRefused) {
  CDbEventBlock source;
  std::strcpy(source.m_text3, "System.Malformed");
  ASSERT_EQ(source.Serialize(), S_OK);
  // The 16-character text makes the image 96 bytes long. Against that, 90 lies after text 3's
  // start at 80, 1000 and 97 lie past the end, and a total of 20 is less than the header.
  const unsigned length = source.m_length;
  struct Case {
    const char* name;
    unsigned offset;
    uint16_t value;
  } cases[] = {
      {"text 1 inside the header", 64, 10},
      {"text 2 after text 3 (backwards)", 66, 90},
      {"data 1 beyond the image", 70, 1000},
      {"client name beyond the image", 74, static_cast<uint16_t>(length + 1)},
      {"total below the header", 76, 20},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that just one offset is wrong at a time.
    std::vector<unsigned char> image(source.m_data, source.m_data + length);
    image[c.offset] = c.value & 0xFF;
    image[c.offset + 1] = c.value >> 8;
    CDbEventBlock block;
    EXPECT_FALSE(block.Deserialize(image.data(), length)) << c.name;
  }
}

// Random flips and cuts of a real image: never a read outside it (the sanitizers watch).
TEST(DbEventBlock, FuzzedImages) {
  CDbEventBlock source;
  source.m_control = DBEVENT_CONTROL_START_REQUEST;
  std::strcpy(source.m_text1, "one");
  std::strcpy(source.m_text3, "System.A.B");
  std::memcpy(source.m_data1, "user", 5);
  source.m_data1Length = 5;
  std::memcpy(source.m_data2, "secret", 7);
  source.m_data2Length = 7;
  std::strcpy(source.m_clientName, "client");
  ASSERT_EQ(source.Serialize(), S_OK);
  // The fixed seed gives the same sequence on each run, so a failing image can be produced again.
  std::mt19937 rng(26);
  for (int i = 0; i < 20000; ++i) {
    std::vector<unsigned char> image(source.m_data, source.m_data + source.m_length);
    int flips = 1 + static_cast<int>(rng() % 4);
    // Flips one to four single bits. This happens before the cut, while the image cannot be empty,
    // since a remainder by zero is not allowed.
    for (int f = 0; f < flips; ++f) image[rng() % image.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
    // About one image in three is cut to a length from nothing up to its full size.
    if (rng() % 3 == 0) image.resize(rng() % (image.size() + 1));
    std::vector<unsigned char> exact(image);  // exactly the bytes received, so ASan sees any overread
    CDbEventBlock block;
    if (block.Deserialize(exact.empty() ? nullptr : exact.data(), static_cast<unsigned>(exact.size()))) {
      // Checked for accepted images only: a text must still end within its 256 characters, and a
      // data length must fit its field.
      EXPECT_LE(std::strlen(block.m_text3), 256u);
      EXPECT_LE(block.m_data1Length, 256u);
    }
  }
}

TEST(DbEventBlock, TraceNames) {
  EXPECT_EQ(std::u16string(DbEventName(1000)), u"eDbEvent_Configuration_Modify");
  // A number without a name gives a fixed text, not null, so a trace line can use the result
  // directly.
  EXPECT_EQ(std::u16string(DbEventName(5)), u"eDbEvent_UNKNOWN");
  EXPECT_EQ(std::u16string(DbEventName(112)), u"eDbEvent_TableModify_TaskPeriodic_Remove");
  EXPECT_EQ(std::u16string(DbEventControlName(8)), u"DBEVENT_CONTROL_CONNECTION_RESET");
  EXPECT_EQ(std::u16string(DbEventControlName(0)), u"DBEVENT_CONTROL_UNKNOWN");
}

TEST(DbEventBlock, FrameHeader) {
  unsigned char header[12];
  // 0x0385 needs both length bytes, so the order 85, 03 is visible.
  BuildFrameHeader(0x0385, header);
  const unsigned char expected[12] = {0x85, 0x03, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(header, expected, 12), 0);
}

}  // namespace
