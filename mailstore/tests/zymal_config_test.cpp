// The layer's settings against the testbed's settings tree: typed getters, the back-end answer, the
// events of a path setting that keeps failing, and the retry-queue folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "mailstore/tests/store_fixture.h"
#include "common/zydbhelper.h"
#include "mailstore/db/zymal_disk.h"
#include "mailstore/zymal_config.h"
#include "mailstore/zymal_log.h"
#include "platform/base/text.h"
#include "platform/os/disk_space.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "testsupport/permissions.h"
#include "testsupport/scoped.h"

namespace {

using namespace zymaltest;

// Captures the layer's events; lines are off.
struct EventSink : zy::mal::DiagnosticSink {
  std::vector<LONG> ids;
  std::vector<std::vector<std::u16string>> strings;
  bool IsEnabled(int32_t) override { return false; }
  void Write(int32_t, const std::u16string&) override {}
  void Event(LONG type, LONG category, LONG id, const std::vector<std::u16string>& s) override {
    EXPECT_EQ(type, 1);
    EXPECT_EQ(category, 5);
    ids.push_back(id);
    strings.push_back(s);
  }
};

class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  void SetUp() override {
    ResetConfigForTest();
    sinkSet_.emplace(zy::mal::SetDiagnosticSink(&sink_));
  }
  void TearDown() override { sinkSet_.reset(); }
  EventSink sink_;
  std::optional<zy::mal::SeamRestorer> sinkSet_;
};

TEST_F(ConfigTest, GettersGiveTheTreesValuesOrTheirDefaults) {
  CZyMalConfig config(zy::mal::kFlagMailbox);
  LONG n = -1;
  EXPECT_EQ(config.GetDiskThreshold(n), S_OK);
  EXPECT_EQ(n, 90);
  EXPECT_EQ(config.GetRetryAge(n), S_OK);
  EXPECT_EQ(n, 60000);
  EXPECT_EQ(config.GetDeliveryRetryThreadPeriod(n), S_OK);
  EXPECT_EQ(n, 15000);
  bool b = true;
  EXPECT_EQ(config.GetAllowRetryInTestApps(b), S_OK);
  EXPECT_FALSE(b);
  std::u16string text;
  EXPECT_EQ(config.GetTuiStreamUrlPrefix(text), S_OK);
  EXPECT_EQ(text, u"/TUIStreams");
  EXPECT_EQ(config.GetDirDbName(text), S_OK);
  EXPECT_EQ(text, u"OrvaneDirDb");
  bool backend = false;
  EXPECT_EQ(IsBackendServer(backend), S_OK);
  EXPECT_TRUE(backend);  // the testbed's directory server is "localhost"
}

// A setting that does not exist: event 1001, then 1002, then nothing, then it starts over.
TEST_F(ConfigTest, APathThatKeepsFailingWritesItsEventsInTurn) {
  CZyMalConfig config(zy::mal::kFlagMailbox);
  std::u16string path;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(config.GetPath(u"System.Testbed.NoSuchPath", path, CZyMalConfig::kDropDirectory), static_cast<HRESULT>(0x80046600));
  EXPECT_EQ(sink_.ids, (std::vector<LONG>{1001, 1002, 1001}));
  ASSERT_FALSE(sink_.strings.empty());
  EXPECT_EQ(sink_.strings[0][0], u"System.Testbed.NoSuchPath");
  EXPECT_EQ(sink_.strings[0].back().front(), u'(');  // "(<process>:<thread>)"
}

TEST_F(ConfigTest, QueueFoldersAreMadeForTheServiceAlone) {
  const std::filesystem::path mailroot = Server().root() / "mailroot";
  CZyMalConfig config(zy::mal::kFlagMailbox);
  std::u16string queue;
  // Without the mail root the folder cannot be made: event 1003 once, the name all the same.
  std::filesystem::remove_all(mailroot);
  EXPECT_EQ(config.GetQueueDirectory(queue), S_OK);
  EXPECT_EQ(config.GetQueueDirectory(queue), S_OK);
  EXPECT_EQ(sink_.ids, std::vector<LONG>{1003});
  std::filesystem::create_directories(mailroot);
  EXPECT_EQ(config.GetQueueDirectory(queue), S_OK);
  EXPECT_EQ(queue, zy::ToU16((mailroot / "KelpZyMalQueue").string()));
  std::u16string bad;
  EXPECT_EQ(config.GetBadMailDirectory(bad), S_OK);
  for (const auto& folder : {queue, bad}) {
    struct stat st {};
    ASSERT_EQ(stat(zy::ToU8(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::u16string drop;
  EXPECT_EQ(config.GetIISSMTPDropFileName(drop), S_OK);
  EXPECT_EQ(drop.substr(0, drop.size() - 41), zy::ToU16((mailroot / "Drop").string()));
  std::u16string draft;
  EXPECT_EQ(config.GetDraftFileName(draft), S_OK);
  EXPECT_EQ(draft.size(), queue.size() + 1 + 36 + 4);
  EXPECT_EQ(draft.substr(draft.size() - 4), u".tmp");
}

// A mail root the service may not write in: event 1003 says that access is denied.
TEST_F(ConfigTest, AMailRootThatCannotBeWrittenInIsReportedAsAccessDenied) {
  namespace fs = std::filesystem;
  const fs::path mailroot = Server().root() / "mailroot";
  fs::create_directories(mailroot);
  fs::remove_all(mailroot / "KelpZyMalBadMail");
  {
    zy::testsupport::Scoped readOnly([&] { fs::permissions(mailroot, fs::perms::owner_read | fs::perms::owner_exec); },
                                     [&] { fs::permissions(mailroot, fs::perms::owner_all); });
    zy::testsupport::ObeyFilePermissions asService;
    CZyMalConfig config(zy::mal::kFlagMailbox);
    std::u16string bad;
    EXPECT_EQ(config.GetBadMailDirectory(bad), S_OK);
  }
  ASSERT_EQ(sink_.ids, std::vector<LONG>{1003});
  ASSERT_GE(sink_.strings[0].size(), 2u);
  EXPECT_EQ(sink_.strings[0][0], zy::ToU16((mailroot / "KelpZyMalBadMail").string()));
  EXPECT_EQ(sink_.strings[0][1], u"[0x80070005; E_ACCESSDENIED]");  // not 0x8007000D, "the data is invalid"
}

// A plain file where a folder is wanted is no folder: the folder call fails as an existing name
// does, and the getter reports it with event 1003 (the name all the same).
TEST_F(ConfigTest, APlainFileInAFoldersPlaceIsNoFolder) {
  namespace fs = std::filesystem;
  const fs::path mailroot = Server().root() / "mailroot";
  fs::create_directories(mailroot);
  const fs::path file = mailroot / "KelpZyMalBadMail";
  fs::remove_all(file);
  { std::ofstream(file) << "not a folder"; }
  zy::testsupport::Scoped removed([] {}, [&] { fs::remove_all(file); });
  CZyMalConfig config(zy::mal::kFlagMailbox);
  EXPECT_EQ(config.EnsureDirectory(zy::ToU16(file.string())), static_cast<HRESULT>(0x800700B7));  // ERROR_ALREADY_EXISTS
  std::u16string bad;
  EXPECT_EQ(config.GetBadMailDirectory(bad), S_OK);
  EXPECT_EQ(bad, zy::ToU16(file.string()));
  EXPECT_EQ(sink_.ids, std::vector<LONG>{1003});
  EXPECT_TRUE(fs::is_regular_file(file));
}

// The back end is the directory database server "localhost" in any case, and no other name.
TEST_F(ConfigTest, TheBackEndNameIsComparedWithoutCase) {
  auto setServer = [](const char16_t* name) {
    zy::UniqueKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, CZyDbHelper::kProductKey, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    const std::u16string value(name);
    ASSERT_EQ(RegSetValueExW(key.get(), CZyDbHelper::kServerValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    ResetConfigForTest();
  };
  zy::testsupport::Scoped restore([] {}, [&] { setServer(u"localhost"); });
  const std::pair<const char16_t*, bool> cases[] = {
      {u"LOCALHOST", true}, {u"LocalHost", true}, {u"localhost", true}, {u"localhost2", false}, {u"dbhost", false}};
  for (const auto& [name, expected] : cases) {
    setServer(name);
    bool backend = !expected;
    EXPECT_EQ(IsBackendServer(backend), S_OK);
    EXPECT_EQ(backend, expected) << zy::ToU8(name);
  }
}

// A full disk writes event 1010 at most once in its interval, however often it is measured.
TEST_F(ConfigTest, DiskFullEventsAreThrottled) {
  zy::SetDiskSpaceProbeForTest([](const std::string&, zy::DiskSpace& s) {
    s.total = 100;
    s.free = 1;
    return true;
  });
  zy::testsupport::Scoped probe([] {}, [] { zy::SetDiskSpaceProbeForTest({}); });
  const std::u16string folder = zy::ToU16(Server().root().string()) + u"/";
  for (int i = 0; i < 3; ++i) {
    bool above = false;
    ASSERT_EQ(IsDiskAboveThreshold(zy::mal::kFlagMailbox, folder.c_str(), &above), S_OK);
    EXPECT_TRUE(above);
  }
  // An earlier test of this process may have written the interval's one event already.
  EXPECT_LE(std::count(sink_.ids.begin(), sink_.ids.end(), 1010), 1);
}

}  // namespace
