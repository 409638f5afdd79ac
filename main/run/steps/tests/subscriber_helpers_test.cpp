// The pieces of the user and list steps that stand on their own: the voice-name path kept inside
// the stream-files folder, the PIN hash text, the count text and the private member kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/run/steps/step_text.h"
#include "main/run/steps/subscriber_steps.h"
#include "main/run/steps/voice_name.h"

namespace fs = std::filesystem;
using namespace zy::mainrun;
using namespace zy::mainrun::steps;

namespace {

class StreamFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zy_voice_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "streams" / "sub");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "streams" / "a.wav") << "x";
    std::ofstream(root_ / "streams" / "sub" / "b.wav") << "x";
    std::ofstream(root_ / "outside" / "secret.wav") << "x";
    fs::create_symlink(root_ / "outside" / "secret.wav", root_ / "streams" / "link.wav");
    fs::create_directory_symlink(root_ / "outside", root_ / "streams" / "linkdir");
    folder_ = (root_ / "streams").string() + "/";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string folder_;
};

// An empty name or "." names the folder itself: not a way out, just no file (the step's not-found line).
TEST_F(StreamFolder, NamesInsideTheFolderAreJoinedAsTheyAre) {
  for (const char* name : {"a.wav", "sub/b.wav", "sub/../a.wav", "missing.wav", "sub/new/c.wav", "..a.wav", "", "."}) {
    const StreamFilePath p = JoinStreamFilePath(folder_, name);
    EXPECT_TRUE(p.contained) << name;
    EXPECT_EQ(p.path, folder_ + name) << name;
  }
}

TEST_F(StreamFolder, NamesThatLeaveTheFolderAreRefused) {
  const std::string abs = (root_ / "outside" / "secret.wav").string();
  for (const std::string& name : {std::string("../outside/secret.wav"), std::string("sub/../../outside/secret.wav"),
                                  abs, std::string(".."), std::string("sub/../.."),
                                  std::string("link.wav"), std::string("linkdir/secret.wav")}) {
    const StreamFilePath p = JoinStreamFilePath(folder_, name);
    EXPECT_FALSE(p.contained) << name;
    EXPECT_EQ(p.path, folder_ + name) << "the refusal line shows the joined path";
  }
}

TEST_F(StreamFolder, WithoutAFolderNothingIsContained) {
  EXPECT_FALSE(JoinStreamFilePath("", "a.wav").contained);
  EXPECT_EQ(JoinStreamFilePath("", "a.wav").path, "a.wav");
}

TEST_F(StreamFolder, ExistenceMeansARegularFile) {
  EXPECT_TRUE(StreamFileExists(folder_ + "a.wav"));
  EXPECT_FALSE(StreamFileExists(folder_ + "sub"));
  EXPECT_FALSE(StreamFileExists(folder_ + "missing.wav"));
  EXPECT_FALSE(StreamFileExists(""));
}

TEST(SubscriberHelpers, TrimRemovesBlanksOnly) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
}

TEST(SubscriberHelpers, CountTextHasTheSignPlace) {
  EXPECT_EQ(Str(12), " 12");
  EXPECT_EQ(Str(0), " 0");
  EXPECT_EQ(Str(-3), "-3");
  EXPECT_EQ("      " + Str(12) + " MWI device records found", "       12 MWI device records found");
}

TEST(SubscriberHelpers, HashTextIsTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(HashText({}), "");
  EXPECT_EQ(HashText({0x00, 0x0A, 0xAB, 0xFF, 0x10}), "000AABFF10");
  std::vector<uint8_t> twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(i * 13);
  EXPECT_EQ(HashText(twenty).size(), 40u);
  EXPECT_EQ(HashText(std::vector<uint8_t>(16, 1)).size(), 32u);
}

TEST(SubscriberHelpers, PrivateMemberKindsInTestOrder) {
  const std::pair<const char*, int16_t> expected[] = {{"MemberUserObjectID", 102},
                                                      {"MemberContactObjectID", 104},
                                                      {"MemberDistributionListObjectID", 2},
                                                      {"MemberPersonalContactObjectID", 103},
                                                      {"MemberPersonalGroupObjectID", 64}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(kPrivateMemberKinds[i].column, expected[i].first);
    EXPECT_EQ(kPrivateMemberKinds[i].code, expected[i].second);
    // Every lookup binds the id; none ends in a quote waiting for a pasted value.
    if (kPrivateMemberKinds[i].lookupSql) {
      EXPECT_NE(std::string(kPrivateMemberKinds[i].lookupSql).find("=?"), std::string::npos);
    }
  }
  EXPECT_EQ(kPrivateMemberKinds[3].lookupSql, nullptr);
}

}  // namespace
