// Stream files found in the stream-files folder: what is opened, what is refused as outside the
// folder, and the size limits of the backup database.
#include "main/run/steps/stream_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "main/run/field_readers.h"

namespace fs = std::filesystem;

namespace zy::mainrun::steps {
namespace {

class StreamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zy_stream_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "streams" / "sub");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "streams" / "a.wav") << "inside";
    std::ofstream(root_ / "streams" / "sub" / "b.wav") << "x";
    std::ofstream(root_ / "outside" / "secret.wav") << "secret";
    fs::create_symlink(root_ / "outside" / "secret.wav", root_ / "streams" / "link.wav");
    fs::create_directory_symlink(root_ / "outside", root_ / "streams" / "linkdir");
    fs::create_symlink(root_ / "streams" / "a.wav", root_ / "streams" / "inlink.wav");
    fs::create_symlink(root_ / "nowhere.wav", root_ / "streams" / "dangling.wav");
    ASSERT_EQ(::mkfifo((root_ / "streams" / "fifo.wav").c_str(), 0600), 0);
    folder_ = (root_ / "streams").string() + "/";
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string Read(const StreamFile& f) {
    std::string s(64, '\0');
    const ssize_t n = ::pread(f.fd(), s.data(), s.size(), 0);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
  }

  fs::path root_;
  std::string folder_;
};

TEST_F(StreamFileTest, OnlyFilesThatResolveInsideTheFolderAreOpened) {
  using W = StreamFile::Where;
  struct Case {
    const char* name;
    W where;
  } cases[] = {
      {"a.wav", W::Inside},
      {"  a.wav ", W::Inside},
      {"sub/b.wav", W::Inside},
      {"sub/../a.wav", W::Inside},
      {"inlink.wav", W::Inside},  // a link that stays inside
      {"missing.wav", W::Missing},
      {"", W::Missing},
      {"   ", W::Missing},  // the folder itself
      {"sub", W::Missing},
      {"fifo.wav", W::Missing},  // not a regular file, and opening it does not block
      {"dangling.wav", W::Missing},
      {"/etc/passwd", W::Missing},  // joined to the folder, so no such file
      {"../outside/secret.wav", W::Outside},
      {"sub/../../outside/secret.wav", W::Outside},
      {"link.wav", W::Outside},
      {"linkdir/secret.wav", W::Outside},
      {"..", W::Outside},
  };
  // The run's folder, resolved once with a handle names are opened beneath, answers the same.
  const std::shared_ptr<const StreamFolder> resolved = StreamFolder::Resolve(folder_);
  ASSERT_NE(resolved, nullptr);
  for (const Case& c : cases) {
    for (const StreamFile& f : {StreamFile::Open(folder_, c.name), StreamFile::Open(*resolved, c.name)}) {
      EXPECT_EQ(f.where(), c.where) << "'" << c.name << "'";
      EXPECT_EQ(f.path(), folder_ + TrimBlanks(c.name)) << "the lines show the joined path";
      EXPECT_EQ(f.fd() >= 0, c.where == W::Inside) << c.name;
    }
  }
  EXPECT_EQ(Read(StreamFile::Open(folder_, "inlink.wav")), "inside");
  EXPECT_EQ(Read(StreamFile::Open(*resolved, "inlink.wav")), "inside");
  // A folder text without its separator joins names to its last part, beneath or not.
  const std::string bare = folder_.substr(0, folder_.size() - 1);
  EXPECT_EQ(StreamFile::Open(*StreamFolder::Resolve(bare), "a.wav").where(), W::Missing);
  EXPECT_EQ(StreamFolder::Resolve((root_ / "nowhere").string() + "/"), nullptr);
}

// The folder named through a link: the files are checked against where it leads, and the run's
// already resolved folder gives the same answers as resolving it for each file.
TEST_F(StreamFileTest, AFolderNamedThroughALinkIsCheckedWhereItLeads) {
  fs::create_directory_symlink(root_ / "streams", root_ / "streamlink");
  const std::string folder = (root_ / "streamlink").string() + "/";
  const std::optional<std::string> resolved = fs::canonical(root_ / "streams").string();
  for (const auto& [name, where] : {std::pair{"a.wav", StreamFile::Where::Inside},
                                    std::pair{"link.wav", StreamFile::Where::Outside},
                                    std::pair{"missing.wav", StreamFile::Where::Missing}}) {
    EXPECT_EQ(StreamFile::Open(folder, name).where(), where) << name;
    EXPECT_EQ(StreamFile::Open(folder, resolved, name).where(), where) << name;
    EXPECT_EQ(StreamFile::Open(*StreamFolder::Resolve(folder), name).where(), where) << name;
  }
  EXPECT_EQ(StreamFile::Open(folder, std::nullopt, "a.wav").where(), StreamFile::Where::Missing)
      << "a folder that could not be resolved gives no file";
}

// Without a folder a name would be looked up in the working folder: nothing is opened.
TEST_F(StreamFileTest, WithoutAFolderNothingIsOpened) {
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "streams");
  const StreamFile f = StreamFile::Open("", " a.wav ");
  fs::current_path(before);
  EXPECT_EQ(f.where(), StreamFile::Where::Missing);
  EXPECT_EQ(f.path(), "a.wav");
  EXPECT_LT(f.fd(), 0);
}

// The file checked is the file read: a link put in its place afterwards changes nothing.
TEST_F(StreamFileTest, TheOpenFileIsReadNotTheNameAgain) {
  const StreamFile f = StreamFile::Open(folder_, "a.wav");
  ASSERT_EQ(f.where(), StreamFile::Where::Inside);
  fs::remove(root_ / "streams" / "a.wav");
  fs::create_symlink(root_ / "outside" / "secret.wav", root_ / "streams" / "a.wav");
  EXPECT_EQ(Read(f), "inside");
}

TEST(StreamFileText, TrimsBlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks(""), "");
}

TEST(PackLimits, AFileTheBackupCannotHoldIsRefusedWithTheLimitAndTheFile) {
  using Module1::SizeRefusal;
  const uint64_t gb = 1073741824;
  EXPECT_EQ(SizeRefusal(100, 1 << 20, "/s/a.wav"), "");
  EXPECT_EQ(SizeRefusal(gb - 1, 1 << 20, "/s/a.wav"), "");
  const std::string value = SizeRefusal(gb, 1 << 20, "/s/big.wav");
  EXPECT_EQ(value.rfind("(error) ", 0), 0u) << value;
  EXPECT_NE(value.find("1 GB (1073741823 bytes)"), std::string::npos) << value;
  EXPECT_NE(value.find("/s/big.wav"), std::string::npos) << value;
  // A file that fits a value but not the room left in the database file.
  const std::string file = SizeRefusal(600u << 20, 1600u << 20, "/s/long.wav");
  EXPECT_EQ(file.rfind("(error) ", 0), 0u) << file;
  EXPECT_NE(file.find("2 GB (2147483648 bytes)"), std::string::npos) << file;
  EXPECT_NE(file.find("/s/long.wav"), std::string::npos) << file;
  EXPECT_EQ(SizeRefusal(400u << 20, 1600u << 20, "/s/fits.wav"), "");
}

}  // namespace
}  // namespace zy::mainrun::steps
