// The data key and the blob encryptions, checked against the openssl command line as an independent
// implementation of the same cipher and encoding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "security/wyencrypt/tests/wy_test_util.h"
#include "security/wyencrypt/wy_base64.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testsupport/spawn.h"

namespace {

using Bytes = std::vector<BYTE>;
using wytest::StoreRoot;
using wytest::U16;
// Checks key generation, export and import, the text and binary blob encryptions with their Base64
// forms, and the Base64 codec below them. Each DataKey test starts with its own store root and a
// freshly generated key. Expected blobs come from openssl, run as a child process on files in that
// root, or from the rule that the same key and input give the same blob, which lets a test see
// whether the key changed. The Base64 tests call the codec directly and need no key.
constexpr HRESULT NTE_BAD_KEY = static_cast<HRESULT>(0x80090003u);
constexpr HRESULT NTE_BAD_DATA = static_cast<HRESULT>(0x80090005u);

// A file that cannot be opened gives an empty vector, so a missing output shows up as a wrong size
// or content in the caller.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
  // The stream is a temporary, closed at the end of this statement, so the data has left its
  // buffer before a child process or the library opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Runs a program (by PATH) with stdin and stdout from and to files; its exit code.
int RunTool(std::vector<std::string> args, const std::string& in, const std::string& out) {
  zy::testsupport::SpawnOptions options;
  options.input = in;
  options.output = out;
  return zy::testsupport::Run(args, options);
}

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  // Two digits and the terminating zero. Leading zeros are kept, so 24 key bytes give exactly 48
  // digits.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Writes the low byte first whatever the host's byte order: U+4E2D becomes 2D 4E.
Bytes Utf16Le(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// A text of exactly n UTF-16 units, with characters outside the Basic Multilingual Plane.
std::u16string Text(size_t n) {
  const std::u16string pattern = u"a\U0001F600\u00e9Z\U00010348\u4e2d9";
  std::u16string s;
  while (s.size() < n) s += pattern;
  // The pattern is 9 units long, with surrogate pairs at units 1-2 and 5-6. The lengths used here
  // (1, 7, 8, 9, and 1000, which is 111 patterns and one unit) do not cut a pair; a length of 2 or
  // 6 would.
  s.resize(n);
  return s;
}

class DataKey : public ::testing::Test {
 protected:
  // With FALSE an existing key is an error, so S_OK here also shows that the store began without
  // one.
  void SetUp() override { ASSERT_EQ(GenerateSessionKey(FALSE), S_OK); }
  std::string File(const std::string& name) const { return root_.path() + "/" + name; }
  // Constructed before SetUp runs, so the key is generated inside this root; googletest builds a
  // new fixture object for each test.
  StoreRoot root_;
};

TEST_F(DataKey, MatchesTheOpensslCommandLineByteForByte) {
  ASSERT_EQ(GetSessionKey(U16(File("key.bin")).c_str()), S_OK);
  Bytes keyBlob = ReadFile(File("key.bin"));
  ASSERT_EQ(keyBlob.size(), 36u);
  // The exported file is a 12-byte header followed by the 24 bytes of the triple DES key.
  const std::string key = Hex(keyBlob.data() + 12, 24);

  DWORD size = 0;
  EXPECT_EQ(EncryptDataBlobText(u"", nullptr, &size), E_INVALIDARG);  // an empty text cannot be encrypted
  // In bytes these are 2, 14, 16, 18 and 2000. The sizes 16 and 2000 are whole blocks, where
  // padding adds a full block: 16 becomes 24 and 2000 becomes 2008.
  for (size_t n : {1, 7, 8, 9, 1000}) {
    SCOPED_TRACE(n);
    std::u16string text = Text(n);
    WriteFile(File("plain"), Utf16Le(text));
    // Given -K and -iv, openssl derives no key and writes no salt header, so its output is the
    // bare ciphertext and can be compared byte for byte.
    ASSERT_EQ(RunTool({"openssl", "enc", "-des-ede3-cbc", "-K", key, "-iv", "0000000000000000"}, File("plain"),
                  File("oracle")),
              0);
    Bytes oracle = ReadFile(File("oracle"));

    // A null buffer only asks for the size; the second call does the work.
    ASSERT_EQ(EncryptDataBlobText(text.c_str(), nullptr, &size), S_OK);
    EXPECT_EQ(size, oracle.size());
    Bytes blob(size);
    ASSERT_EQ(EncryptDataBlobText(text.c_str(), blob.data(), &size), S_OK);
    EXPECT_EQ(blob, oracle);

    ASSERT_EQ(RunTool({"openssl", "base64", "-e"}, File("oracle"), File("oracle64")), 0);
    std::u16string expected;
    for (BYTE c : ReadFile(File("oracle64"))) {
      // openssl ends its lines with LF alone, while the library is expected to write CR LF.
      if (c == '\n') expected += u'\r';
      expected += static_cast<char16_t>(c);
    }
    ASSERT_EQ(EncryptTextBase64(text.c_str(), nullptr, &size), S_OK);
    // The size is in bytes and counts the terminating zero. One unit of text gives an 8-byte blob,
    // 12 Base64 characters and CR LF: 15 units with the zero, so 30 bytes.
    EXPECT_EQ(size, 2 * (expected.size() + 1));
    std::u16string base64(size / 2, u'#');
    ASSERT_EQ(EncryptTextBase64(text.c_str(), base64.data(), &size), S_OK);
    EXPECT_EQ(base64.back(), u'\0');
    base64.pop_back();
    EXPECT_EQ(base64, expected);

    // And back: both forms give the text.
    std::u16string back(blob.size() / 2 + 1, u'#');
    // The size comes back as the text's length in bytes without the terminating zero, although the
    // zero is written too; hence the extra unit in the buffer.
    ASSERT_EQ(DecryptDataBlobText(blob.data(), size = static_cast<DWORD>(blob.size()), back.data(), &size), S_OK);
    EXPECT_EQ(size, 2 * n);
    EXPECT_EQ(back.substr(0, n), text);
    EXPECT_EQ(back[n], u'\0');
    std::u16string fromBase64(base64.size(), u'#');
    ASSERT_EQ(DecryptTextBase64(base64.c_str(), fromBase64.data(), &size), S_OK);
    EXPECT_EQ(fromBase64.substr(0, n), text);
  }
}

TEST_F(DataKey, SizesAndTheSmallCases) {
  // The result is the next multiple of 8 above the input, since padding adds at least one byte: 5
  // becomes 8, but 8 becomes 16.
  for (auto [in, out] : {std::pair{5u, 8u}, {8u, 16u}, {16u, 24u}, {1u, 8u}}) {
    Bytes data(in, 0x42);
    DWORD size = 0;
    ASSERT_EQ(EncryptDataBlobBinary(data.data(), in, nullptr, &size), S_OK);
    EXPECT_EQ(size, out);
    Bytes a(size), b(size);
    ASSERT_EQ(EncryptDataBlobBinary(data.data(), in, a.data(), &size), S_OK);
    ASSERT_EQ(EncryptDataBlobBinary(data.data(), in, b.data(), &size), S_OK);
    EXPECT_EQ(a, b);  // no salt: the same input gives the same blob
    Bytes back(size, 0xEE);
    ASSERT_EQ(DecryptDataBlobBinary(a.data(), size, back.data(), &size), S_OK);
    EXPECT_EQ(size, in);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + in), data);
  }
  DWORD size = 0;
  Bytes abc(8);
  // The size is 0 here although a real buffer is passed, and the call must still succeed: its
  // value on entry is not taken as the buffer's capacity.
  ASSERT_EQ(EncryptDataBlobText(u"abc", abc.data(), &size), S_OK);
  EXPECT_EQ(size, 8u);
  // The 8-byte blob can hold at most 4 units, and the fifth leaves room for a terminating zero.
  WCHAR text[5] = {u'#', u'#', u'#', u'#', u'#'};
  ASSERT_EQ(DecryptDataBlobText(abc.data(), 8, text, &size), S_OK);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::u16string(text), u"abc");

  Bytes eight(8, 1);
  ASSERT_EQ(EncryptBinaryBase64(eight.data(), 8, nullptr, &size), S_OK);
  // 8 bytes are padded to 16, which make 24 Base64 characters; with CR LF and the terminating zero
  // that is 27 units, or 54 bytes.
  EXPECT_EQ(size, 54u);
  std::u16string b64(27, u'#');
  ASSERT_EQ(EncryptBinaryBase64Vb(eight.data(), 8, b64.data(), &size), S_OK);
  // The explicit length of 3 keeps the zero in the expected string; without it the literal would
  // end before the zero.
  EXPECT_EQ(b64.substr(24), std::u16string(u"\r\n\0", 3));
  Bytes back(16);
  ASSERT_EQ(DecryptBinaryBase64Vb(b64.c_str(), back.data(), &size), S_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), eight);
}

TEST_F(DataKey, BadInputFailsWithItsCode) {
  DWORD size = 0;
  BYTE one = 1;
  Bytes out(64);
  WCHAR wout[64];
  EXPECT_EQ(EncryptDataBlobBinary(nullptr, 1, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(EncryptDataBlobBinary(&one, 0, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(EncryptDataBlobBinary(&one, 1, nullptr, nullptr), E_INVALIDARG);
  // Decryption has no size query like the one of encryption: a null output is an invalid argument.
  EXPECT_EQ(DecryptDataBlobBinary(&one, 1, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(DecryptTextBase64(nullptr, wout, &size), E_INVALIDARG);

  Bytes blob(16);
  Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Nine bytes and seven of padding fill two blocks. Byte 15, changed below, lies in the second,
  // so the altered block decrypts to a different ninth byte and padding while the first block
  // stays intact.
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 9, blob.data(), &size), S_OK);
  // An altered block decrypts to bytes whose padding checks out only by chance (about 1 in 256): of
  // every change of its last byte almost all fail, a failure leaves the size alone, and none gives the
  // data back.
  int refused = 0;
  for (int change = 1; change < 256; ++change) {
    Bytes altered = blob;
    altered[15] ^= static_cast<BYTE>(change);
    size = 0xDEAD;
    const HRESULT hr = DecryptDataBlobBinary(altered.data(), 16, out.data(), &size);
    if (hr == NTE_BAD_DATA) {
      ++refused;
      EXPECT_EQ(size, 0xDEADu);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_FALSE(size == data.size() && std::equal(data.begin(), data.end(), out.begin())) << change;
    }
  }
  // Of 255 changes about one should pass by chance; the bound leaves room for 15, as the key
  // differs from run to run.
  EXPECT_GE(refused, 240);
  EXPECT_EQ(DecryptDataBlobBinary(blob.data(), 15, out.data(), &size), NTE_BAD_DATA);  // not whole blocks

  // In turn: characters outside the alphabet, data after the padding, an incomplete group of four,
  // and padding without data.
  for (const char16_t* text : {u"not base64!", u"QUJD=A==", u"QUJ", u"===="}) {
    EXPECT_EQ(DecryptBinaryBase64(text, out.data(), &size), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << wytest::U8(text);
  }
  // An empty text is valid Base64 for no bytes, so the code expected is the one of the decryption,
  // not the one for bad Base64.
  EXPECT_EQ(DecryptBinaryBase64(u"", out.data(), &size), NTE_BAD_DATA);
}

TEST_F(DataKey, GenerateKeepsOrReplacesTheKey) {
  Bytes data = {1, 2, 3};
  Bytes first(8), second(8);
  DWORD size = 0;
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 3, first.data(), &size), S_OK);
  EXPECT_EQ(GenerateSessionKey(FALSE), E_WYENCRYPT_KEY_EXISTS);
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 3, second.data(), &size), S_OK);
  // Equal blobs for equal input show that the refused call left the key as it was; the forced call
  // below must change the blob.
  EXPECT_EQ(first, second);
  ASSERT_EQ(GenerateSessionKey(TRUE), S_OK);
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 3, second.data(), &size), S_OK);
  EXPECT_NE(first, second);
  auto events = wytest::AuditEvents();
  // The encryptions add no events of their own, so the last two entries are the refused generation
  // and the forced one.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2].eventId, 2001u);  // the refused generation
  EXPECT_EQ(events.back().eventId, 2000u);
}

TEST_F(DataKey, TheKeyFileCarriesTheKeyToAnotherMachine) {
  Bytes data = {'s', 'e', 'c', 'r', 'e', 't'};
  Bytes blob(8);
  DWORD size = 0;
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 6, blob.data(), &size), S_OK);
  // Lies outside the store root, with the process id in its name so that test runs side by side do
  // not meet on one file.
  std::string keyFile = std::filesystem::temp_directory_path() / ("wy-key-" + std::to_string(getpid()));
  ASSERT_EQ(GetSessionKey(U16(keyFile).c_str()), S_OK);
  struct stat st {};
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 36);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // Plays the second machine: while it lives the calls use its store, which has no key yet, so
    // decryption reports a missing file.
    StoreRoot other;
    Bytes out(8);
    EXPECT_EQ(DecryptDataBlobBinary(blob.data(), 8, out.data(), &size), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SetSessionKey(u"/nonexistent/key.bin"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A file that is no key blob would leave the machine with an unusable key: refused.
    WriteFile(other.path() + "/junk", Bytes(36, 7));
    EXPECT_EQ(SetSessionKey(U16(other.path() + "/junk").c_str()), NTE_BAD_DATA);
    // The same error as before the two failed imports: neither of them left a key behind.
    EXPECT_EQ(DecryptDataBlobBinary(blob.data(), 8, out.data(), &size), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(SetSessionKey(U16(keyFile).c_str()), S_OK);
    ASSERT_EQ(DecryptDataBlobBinary(blob.data(), 8, out.data(), &size), S_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), data);
  }
  std::filesystem::remove(keyFile);
  EXPECT_EQ(GetSessionKey(u""), E_INVALIDARG);
  EXPECT_EQ(GetSessionKey(std::u16string(256, u'a').c_str()), E_INVALIDARG);
}

// The clear key goes to a new file only: an existing name, a planted link (to a file, or dangling)
// and a FIFO are refused and left as they were, and no temporary file stays behind.
TEST_F(DataKey, TheKeyFileGoesToANewNameOnly) {
  namespace fs = std::filesystem;
  const std::string dir = File("shared");
  fs::create_directory(dir);
  WriteFile(dir + "/victim", Bytes{'k', 'e', 'e', 'p'});
  fs::create_symlink(dir + "/victim", dir + "/link");
  fs::create_symlink(dir + "/absent", dir + "/dangling");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"victim", "link", "dangling", "fifo"})
    EXPECT_EQ(GetSessionKey(U16(dir + "/" + name).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) << name;
  EXPECT_EQ(ReadFile(dir + "/victim"), (Bytes{'k', 'e', 'e', 'p'}));
  // A create that followed the dangling link would have made this file.
  EXPECT_FALSE(fs::exists(dir + "/absent"));

  ASSERT_EQ(GetSessionKey(U16(dir + "/key.bin").c_str()), S_OK);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the key file would fail the check
  // for a regular file.
  ASSERT_EQ(lstat((dir + "/key.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 36);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t entries = 0;
  // A name with a leading dot counts as 100, so a hidden leftover cannot pass for an expected
  // entry. The five are victim, link, dangling, fifo and key.bin.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename().string()[0] == '.' ? 100 : 1;
  EXPECT_EQ(entries, 5u) << "no temporary file left";

  // Reading a key never waits on a FIFO either.
  EXPECT_EQ(SetSessionKey(U16(dir + "/fifo").c_str()), NTE_BAD_DATA);
}

// A key file whose key triple DES would weaken is refused, and the machine keeps its key.
TEST_F(DataKey, WeakKeysAreRefused) {
  const Bytes head = {8, 2, 0, 0, 0x03, 0x66, 0, 0, 24, 0, 0, 0};
  const Bytes a = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}, b = {0x20, 0x45, 0x67, 0x8A, 0xAB, 0xCD, 0xEF, 0x10},
              c = {0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88, 0x97, 0xA6};
  auto key = [&](const Bytes& k1, const Bytes& k2, const Bytes& k3) {
    Bytes blob = head;
    for (const Bytes* k : {&k1, &k2, &k3}) blob.insert(blob.end(), k->begin(), k->end());
    return blob;
  };
  Bytes flipped = a;  // the same DES key as a: only the parity bits differ
  // DES ignores the lowest bit of each key byte, so 0x13 and 0x12 mean the same there. A plain
  // byte comparison of the thirds would miss this case.
  for (BYTE& x : flipped) x ^= 1;
  const struct {
    const char* name;
    Bytes blob;
  } cases[] = {
      {"24 zero bytes", Bytes(head.begin(), head.end())},
      {"first and second third alike", key(a, a, c)},
      {"second and third alike", key(a, b, b)},
      {"outer thirds alike", key(a, b, a)},
      {"alike but for parity", key(a, flipped, c)},
      {"a weak third", key(a, Bytes{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, c)},
      {"a semi-weak third", key(a, b, Bytes{0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1})},
  };
  const Bytes data = {1, 2, 3};
  Bytes before(8), after(8);
  DWORD size = 0;
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 3, before.data(), &size), S_OK);
  for (const auto& t : cases) {
    Bytes blob = t.blob;
    // The first case holds only the 12-byte header; it is filled up with zeros to the full 36
    // bytes here.
    if (blob.size() == 12) blob.resize(36, 0);
    WriteFile(File("weak.bin"), blob);
    EXPECT_EQ(SetSessionKey(U16(File("weak.bin")).c_str()), NTE_BAD_KEY) << t.name;
  }
  ASSERT_EQ(EncryptDataBlobBinary(data.data(), 3, after.data(), &size), S_OK);
  EXPECT_EQ(before, after);
  // The counter-check: three different thirds behind the same header are accepted, so the refusals
  // above are due to the keys and not to the form of the file.
  WriteFile(File("good.bin"), key(a, b, c));
  EXPECT_EQ(SetSessionKey(U16(File("good.bin")).c_str()), S_OK);
}

TEST(Base64, LinesOf64AndStrictDecoding) {
  // 48 bytes make exactly one line of 64 characters, so 47, 48 and 49 test both sides of the line
  // break; 0 must give an empty text.
  for (size_t n : {0, 1, 2, 3, 47, 48, 49, 96, 1000}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(i * 7);
    // Base64Chars has to count the line ends as well: the loop below finishes only if the last CR
    // LF ends exactly at the end of the text.
    std::u16string text(wy::Base64Chars(n), u'#');
    wy::Base64Encode(data.data(), n, text.data());
    for (size_t at = 0; at < text.size();) {  // every line: up to 64 characters, then CR LF
      size_t end = text.find(u"\r\n", at);
      ASSERT_NE(end, std::u16string::npos);
      EXPECT_LE(end - at, 64u);
      at = end + 2;
    }
    // The extra byte keeps the vector from being empty when n is 0.
    Bytes back(text.size() * 3 / 4 + 1);
    size_t written = 0;
    ASSERT_TRUE(wy::Base64Decode(text.data(), text.size(), back.data(), written));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(written)), data);
  }
}

// Random texts of Base64 characters, line ends and junk (fixed seed): decoded into exactly three
// quarters of their length, never past it.
TEST(Base64, FuzzedTextsStayInTheirBuffer) {
  const std::u16string alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n -!\u00e9";
  std::mt19937 rng(24);
  for (int i = 0; i < 20000; ++i) {
    std::u16string text(rng() % 40, u' ');
    for (auto& c : text) c = alphabet[rng() % alphabet.size()];
    // Sized without any slack, so that a write past three quarters is out of bounds for a memory
    // checker to catch; 39 characters get 29 bytes.
    std::vector<BYTE> out(text.size() * 3 / 4);
    size_t written = 0;
    // Refusing a text is fine here: only the number of bytes written by an accepted one is
    // checked.
    if (wy::Base64Decode(text.data(), text.size(), out.data(), written)) {
      EXPECT_LE(written, out.size());
    }
  }
}

}  // namespace
