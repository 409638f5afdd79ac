// The stream helper, the file stream and its spill buffer, over real files in the test's root.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailstore/tests/store_fixture.h"
#include "mailstore/zymal_config.h"
#include "mailstore/streams/zymal_file_stream.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/base/text.h"
#include "platform/os/disk_space.h"
#include "testsupport/scoped.h"
#include "testsupport/files.h"

namespace {

namespace fs = std::filesystem;

// Exercises the stream helper over memory, files and attached streams, and the raw file stream
// beneath it, checking contents, positions and result codes. Fill loads a helper and rewinds it,
// the test acts on it, and Contents rewinds it again and drains it for comparison. Base64 output
// is held against OpensslBase64Lines, and TrickleStream plays a source that reads short or fails
// midway. SetUp gives each test a directory of its own. Raw IStream pointers taken through
// Reference, Clone or the open function have to be released by the test itself.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zymaltest::Server();
    // Naming the directory after the running test keeps the tests' files apart. create_directories
    // leaves an existing directory as it is, and the spill buffer test needs an empty one, since
    // it asserts that no file shows up there.
    dir_ = zymaltest::Server().root() / "streams" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  // Returned by value, so a c_str() taken from it inside a call lasts only until that statement
  // ends. Folders inside a name such as no/such/file are not created.
  std::u16string Path(const char* name) const { return zy::ToU16((dir_ / name).string()); }
  fs::path dir_;
};

// 131 is odd, so i * 131 alone would repeat every 256 bytes; the i >> 7 term makes neighbouring
// blocks of 256 differ. With the default seed, byte 0 is 119 and byte 256 is 121.
std::string Bytes(size_t n, unsigned seed = 7) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
  return s;
}

std::string Contents(CZyMalStreamHelper& h) {
  EXPECT_EQ(h.Seek(0), S_OK);
  std::string out;
  char buf[4096];
  for (;;) {
    ULONG n = 0;
    HRESULT hr = h.Read(buf, sizeof buf, &n);
    // Appended before the result is looked at, so bytes that come with S_FALSE are kept. A failed
    // read ends the loop quietly with what was read so far, and the caller's comparison has to
    // catch it.
    out.append(buf, n);
    if (hr == S_FALSE || FAILED(hr) || n == 0) break;
  }
  return out;
}

void Fill(CZyMalStreamHelper& h, const std::string& data) {
  ASSERT_EQ(h.InitializeOnMemory(), S_OK);
  ULONG put = 0;
  if (!data.empty()) {
    ASSERT_EQ(h.Write(data.data(), static_cast<ULONG>(data.size()), &put), S_OK);
  }
  ASSERT_EQ(h.Seek(0), S_OK);
}

// Lines of 57 bytes, each encoded by OpenSSL and ended by CR LF: the independent reference.
std::string OpensslBase64Lines(const std::string& in) {
  std::string out;
  for (size_t at = 0; at < in.size(); at += 57) {
    size_t n = std::min<size_t>(57, in.size() - at);
    // 57 bytes become 76 characters, and EVP_EncodeBlock adds a terminating NUL that its result
    // does not count, so a full line needs 77 bytes.
    unsigned char line[80];
    int len = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(in.data() + at), static_cast<int>(n));
    out.append(reinterpret_cast<char*>(line), static_cast<size_t>(len));
    out += "\r\n";
  }
  return out;
}

// A source that gives at most `step` bytes a read (as a slow network does), or fails after `failAt`.
class TrickleStream final : public IStream {
 public:
  TrickleStream(std::string data, ULONG step, size_t failAt = SIZE_MAX) : data_(std::move(data)), step_(step), failAt_(failAt) {}
  virtual ~TrickleStream() = default;
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
    // The check comes before the copy, so the failure falls on a read that starts at or past
    // failAt_. With a step of 4096 and a limit of 20000, five full reads reach 20480 and the sixth
    // fails.
    if (pos_ >= failAt_) return E_FAIL;
    // At the end n is 0 and the result is still S_OK, not S_FALSE, so a reader has to take zero
    // bytes as the end.
    size_t n = std::min<size_t>({cb, step_, data_.size() - pos_});
    std::memcpy(pv, data_.data() + pos_, n);
    pos_ += n;
    *got = static_cast<ULONG>(n);
    return S_OK;
  }
  // Not implemented from here down to Clone, so a copy from this source can rely on Read alone.
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string data_;
  ULONG step_;
  size_t failAt_;
  size_t pos_ = 0;
  // Starts at 0, so a holder must AddRef before it releases. The matching last Release deletes the
  // object, which therefore has to come from new.
  ULONG refs_ = 0;
};

TEST_F(StreamTest, AppendBase64MatchesOpensslLineByLine) {
  struct Case {
    size_t size;
    // A last partial line counts: 100000 bytes are 1754 full lines and 22 bytes more, so 1755.
    size_t lines;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {57, 1}, {58, 2}, {59, 2}, {28500, 500}, {28501, 501}, {100000, 1755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CZyMalStreamHelper source, target;
    const std::string data = Bytes(c.size);
    Fill(source, data);
    ASSERT_EQ(target.InitializeOnMemory(), S_OK);
    EXPECT_EQ(target.Append(source, 0, 1), S_OK);
    const std::string out = Contents(target);
    EXPECT_EQ(out, OpensslBase64Lines(data));
    size_t lines = 0;
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, c.lines);
  }
}

// Every length up to four lines (each way a line can end, and blocks cut at every point) and
// every byte value at every position of a group of three, against OpenSSL.
TEST(Base64LinesTest, EveryLengthAndByteMatchesOpenssl) {
  // 97 is odd, so b * 97 takes each of the 256 byte values once per round, in a shuffled order
  // that starts 0, 97, 194, 35. Three rounds give 768 bytes, enough for the furthest slice, which
  // ends at 500 + 229.
  std::string data;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) data += static_cast<char>((b * 97 + round) & 0xFF);
  for (size_t n = 0; n <= 4 * 57 + 1; ++n) {
    for (size_t from : {size_t{0}, size_t{1}, size_t{2}, size_t{500}}) {
      const std::string part = data.substr(from, n);
      std::string out;
      zy::mal::Base64Lines(reinterpret_cast<const unsigned char*>(part.data()), part.size(), out);
      ASSERT_EQ(out, OpensslBase64Lines(part)) << n << " bytes from " << from;
    }
  }
  std::string out;
  zy::mal::Base64Lines(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  EXPECT_EQ(out, OpensslBase64Lines(data));
}

// 70000 bytes take at least 70 reads here, and 1000 is 17 lines of 57 plus 31 bytes, so the
// encoder has to carry a remainder from one read to the next. Stopping at the first short read
// would lose most of the data, and closing a line at each read would break the comparison.
// Encodings 0 and 2 both copy the bytes unchanged.
TEST_F(StreamTest, AppendCopiesUntilTheSourceEndsNotUntilAShortRead) {
  for (short encoding : {0, 1, 2}) {
    SCOPED_TRACE(encoding);
    const std::string data = Bytes(70000);
    CZyMalStreamHelper source, target;
    ASSERT_EQ(source.Attach(new TrickleStream(data, 1000)), S_OK);
    ASSERT_EQ(target.InitializeOnMemory(), S_OK);
    EXPECT_EQ(target.Append(source, 0, encoding), S_OK);
    EXPECT_EQ(Contents(target), encoding == 1 ? OpensslBase64Lines(data) : data);
  }
}

TEST_F(StreamTest, AppendFromStartReplacesLongerContent) {
  CZyMalStreamHelper source, target;
  Fill(source, "short");
  Fill(target, std::string(100, 'o'));
  ASSERT_EQ(target.Seek(50), S_OK);
  // The flag makes the copy start at 0 whatever the position, and cuts the target to what was
  // copied; without the cut, 95 old letters would follow.
  EXPECT_EQ(target.Append(source, 1, 0), S_OK);
  EXPECT_EQ(Contents(target), "short");
  // Without the flag the copy lands at the position.
  Fill(source, "AB");
  ASSERT_EQ(target.Seek(2), S_OK);
  EXPECT_EQ(target.Append(source, 0, 2), S_OK);
  EXPECT_EQ(Contents(target), "shABt");
}

TEST_F(StreamTest, AppendFailures) {
  CZyMalStreamHelper source, target, none;
  Fill(source, "data");
  ASSERT_EQ(target.InitializeOnMemory(), S_OK);
  for (short bad : {-1, 3, 77}) EXPECT_EQ(target.Append(source, 0, bad), E_INVALIDARG);
  EXPECT_EQ(Contents(target), "");
  EXPECT_EQ(none.Append(source, 0, 0), E_ZYMAL_STM_NOT_INIT);
  EXPECT_EQ(target.Append(none, 0, 0), E_ZYMAL_STM_NOT_INIT);
  CZyMalStreamHelper failing;
  ASSERT_EQ(failing.Attach(new TrickleStream(Bytes(50000), 4096, 20000)), S_OK);
  EXPECT_EQ(target.Append(failing, 0, 0), E_FAIL);  // the read's own code
}

TEST_F(StreamTest, HelperBasics) {
  CZyMalStreamHelper h;
  // The non-null start value shows that Reference clears the pointer even when the helper holds no
  // stream, and still returns S_OK. Detach treats the same state as an error.
  IStream* s = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(h.Reference(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(h.Detach(&s), E_ZYMAL_STM_NOT_INIT);
  ULONG n = 0;
  char buf[8];
  EXPECT_EQ(h.Read(buf, 8, &n), E_ZYMAL_STM_NOT_INIT);
  EXPECT_EQ(h.Read(nullptr, 8, &n), E_INVALIDARG);
  EXPECT_EQ(h.Close(), E_ZYMAL_STM_NOT_INIT);

  Fill(h, "0123456789");
  LONG size = 0;
  EXPECT_EQ(h.Size(&size), S_OK);
  EXPECT_EQ(size, 10);
  ASSERT_EQ(h.Seek(10), S_OK);
  EXPECT_EQ(h.Read(buf, 8, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  CZyMalStreamHelper copy(h);  // its own reference to the same stream
  EXPECT_EQ(h.Close(), S_OK);
  EXPECT_EQ(Contents(copy), "0123456789");
  // Clear empties the stream but leaves the helper initialized: Size still succeeds afterwards,
  // with 0.
  EXPECT_EQ(copy.Clear(), S_OK);
  EXPECT_EQ(copy.Size(&size), S_OK);
  EXPECT_EQ(size, 0);
}

TEST_F(StreamTest, FileOpenCasesAndSizeLimit) {
  CZyMalStreamHelper h;
  EXPECT_EQ(h.InitializeOnFile(nullptr, 1, 1, 1), S_OK);
  EXPECT_EQ(h.InitializeOnFile(nullptr, 1, 1, 0), E_INVALIDARG);
  EXPECT_EQ(h.InitializeOnFile(Path("no/such/file").c_str(), 0, 0, 0), E_ZYMAL_NOT_FOUND);
  EXPECT_EQ(h.InitializeOnFile(Path("missing").c_str(), 0, 0, 0), E_ZYMAL_NOT_FOUND);
  // Written into a folder that is not there: the same cause, not a full disk.
  EXPECT_EQ(h.InitializeOnFile(Path("no/such/file").c_str(), 1, 1, 0), E_ZYMAL_NOT_FOUND);

  ASSERT_EQ(h.InitializeOnFile(Path("big").c_str(), 1, 1, 0), S_OK);
  IStream* s = nullptr;
  ASSERT_EQ(h.Reference(&s), S_OK);
  // Exactly 2^32 has all its low 32 bits zero, so a size cut down to a LONG would read 0 instead
  // of failing.
  ASSERT_EQ(s->SetSize(MakeULargeInteger(0x100000000ull)), S_OK);  // sparse
  s->Release();
  LONG size = 0;
  EXPECT_EQ(h.Size(&size), E_ZYMAL_STREAM_TOO_LARGE);
  EXPECT_EQ(h.Close(), S_OK);

  // 40 bytes before the end, 100 asked: S_OK with 40 at the stream's level.
  {
    std::ofstream(dir_ / "forty", std::ios::binary) << Bytes(140);
  }
  ASSERT_EQ(h.InitializeOnFile(Path("forty").c_str(), 0, 0, 0), S_OK);
  ASSERT_EQ(h.Reference(&s), S_OK);
  char buf[100];
  ULONG n = 0;
  ASSERT_EQ(s->Seek(MakeLargeInteger(100), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s->Read(buf, 100, &n), S_OK);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(s->Revert(), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->LockRegion(MakeULargeInteger(0), MakeULargeInteger(1), 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->UnlockRegion(MakeULargeInteger(0), MakeULargeInteger(1), 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Write(buf, 1, &n), STG_E_ACCESSDENIED);  // opened read-only
  s->Release();
}

TEST_F(StreamTest, FullDiskRefusesBeforeTheFileIsTouched) {
  const zy::testsupport::Scoped realDisk([] {}, [] { zy::SetDiskSpaceProbeForTest({}); });  // statvfs again on every way out
  {
    std::ofstream(dir_ / "kept", std::ios::binary) << "old contents";
  }
  zy::SetDiskSpaceProbeForTest([](const std::string&, zy::DiskSpace& space) {
    space.total = 1000;
    space.free = 10;  // 1 % free; the root's threshold is 90
    return true;
  });
  CZyMalStreamHelper h;
  // Opening for creation would truncate the file, so the disk check has to come first; the old
  // contents read back below show that it did.
  EXPECT_EQ(h.InitializeOnFile(Path("kept").c_str(), 1, 1, 0), E_ZYMAL_OVER_DISK_THRESHOLD);
  EXPECT_EQ(h.InitializeOnFile(Path("new").c_str(), 1, 1, 0), E_ZYMAL_OVER_DISK_THRESHOLD);
  EXPECT_EQ(h.InitializeOnFile(nullptr, 1, 1, 1), E_ZYMAL_OVER_DISK_THRESHOLD);
  EXPECT_EQ(h.InitializeOnFile(Path("kept").c_str(), 0, 0, 0), S_OK);  // reading needs no room
  zy::SetDiskSpaceProbeForTest({});
  EXPECT_EQ(zy::testsupport::ReadWholeFile(dir_ / "kept"), "old contents");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

// A write the disk has no room for says so, in the storage facility (the kernel's full device).
TEST_F(StreamTest, AWriteToAFullDeviceIsMediumFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  IStream* s = nullptr;
  ASSERT_EQ(HrQeOpenVirtualFileStream(STGM_READWRITE, u"/dev/full", nullptr, &s), S_OK);
  // Starts at 1, so the 0 expected below must have been set by the failed write.
  ULONG n = 1;
  EXPECT_EQ(s->Write("x", 1, &n), STG_E_MEDIUMFULL);
  EXPECT_EQ(n, 0u);
  s->Release();
}

TEST_F(StreamTest, SpillBufferMemoryThenFile) {
  IStream* s = nullptr;
  ASSERT_EQ(HrQeOpenVirtualFileStream(STGM_READWRITE | STGM_CREATE | STGM_DELETEONRELEASE | ZY_STGM_NONAME,
                                      zy::ToU16(dir_.string()).c_str(), u"ZYMSOM_", &s),
            S_OK);
  const std::string data = Bytes(16384);
  ULONG n = 0;
  // One byte short of the 16,384-byte block, so the data stays in memory until the next write, of
  // a single byte, fills it.
  ASSERT_EQ(s->Write(data.data(), 16383, &n), S_OK);
  IStream* clone = nullptr;
  EXPECT_EQ(s->Clone(&clone), E_FAIL);  // still in memory: no file to clone
  EXPECT_TRUE(fs::is_empty(dir_));
  ASSERT_EQ(s->Write(data.data() + 16383, 1, &n), S_OK);  // spills all 16,384 bytes
  ULARGE_INTEGER at{};
  ASSERT_EQ(s->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 16384u);
  EXPECT_TRUE(fs::is_empty(dir_));  // the temporary file has no name

  // A clone has its own position over the same file.
  ASSERT_EQ(s->Seek(MakeLargeInteger(100), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Clone(&clone), S_OK);
  char buf[16];
  ASSERT_EQ(clone->Read(buf, 16, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), data.substr(100, 16));
  ASSERT_EQ(s->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 100u);
  s->Release();  // the clone keeps the file alive
  // Only 4 bytes lie from 16380 on, the last of them being the byte that caused the spill.
  ASSERT_EQ(clone->Seek(MakeLargeInteger(16380), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(clone->Read(buf, 16, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), data.substr(16380));
  clone->Release();

  // A seek past the block spills even with nothing written; a commit spills a small stream.
  for (bool commit : {false, true}) {
    ASSERT_EQ(HrQeOpenVirtualFileStream(STGM_READWRITE | STGM_CREATE | STGM_DELETEONRELEASE | ZY_STGM_NONAME, nullptr,
                                        nullptr, &s),
              S_OK);
    ASSERT_EQ(s->Write("0123456789", 10, &n), S_OK);
    if (commit) {
      EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    } else {
      EXPECT_EQ(s->Seek(MakeLargeInteger(20000), STREAM_SEEK_SET, nullptr), S_OK);
    }
    // A clone that succeeds is the sign of the spill, since a stream still in memory refuses one.
    // Getting 10 bytes back out of 16 asked shows that the seek to 20000 did not lengthen the
    // file.
    ASSERT_EQ(s->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Seek(MakeLargeInteger(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(clone->Read(buf, 16, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "0123456789");
    clone->Release();
    s->Release();
  }
}

}  // namespace
