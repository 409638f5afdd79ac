// Publishing a file: on the real file system for what it can show (a taken name, a planted link, a
// read-only folder), and with the file services' system calls replaced for what it cannot (a write,
// a sync, a close or a rename that fails). After every failure the target is as it was, no staging
// file is left, and the error names the step and its cause.
#include "platform/os/publish_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/internal/file_ops.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_owners.h"
#include "testsupport/permissions.h"
#include "testsupport/scoped.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zy::Placing;
using zy::PublishOptions;
using zy::PublishResult;
using zy::PublishStep;

// ---- the replaced system calls ----

enum class Op { kNone, kOpen, kRead, kWrite, kFsync, kClose, kRename, kLink };

// Which call fails (its n-th use, from 1) and with what; writes may be cut short and interrupted.
struct Faults {
  Op op = Op::kNone;
  int nth = 1;
  int err = 0;
  size_t writeAtMost = 0;  // 0: as asked
  int interruptFirst = 0;  // this many writes fail with EINTR first
  int calls[8] = {};
};
Faults g_faults;

bool Hit(Op op) {
  const int n = ++g_faults.calls[static_cast<int>(op)];
  if (g_faults.op != op || n != g_faults.nth) return false;
  errno = g_faults.err;
  return true;
}

const zy::internal::FileOps kFaulty = {
    [](const char* path, int flags, mode_t mode) { return Hit(Op::kOpen) ? -1 : ::open(path, flags, mode); },
    [](int fd, void* buffer, size_t size) -> ssize_t { return Hit(Op::kRead) ? -1 : ::read(fd, buffer, size); },
    [](int fd, const void* data, size_t size) -> ssize_t {
      if (g_faults.interruptFirst > 0) {
        --g_faults.interruptFirst;
        errno = EINTR;
        return -1;
      }
      if (Hit(Op::kWrite)) return -1;
      return ::write(fd, data, g_faults.writeAtMost != 0 ? std::min(size, g_faults.writeAtMost) : size);
    },
    [](int fd) { return Hit(Op::kFsync) ? -1 : ::fsync(fd); },
    [](int fd) {
      const bool fail = Hit(Op::kClose);
      ::close(fd);  // gone either way, as on Linux
      return fail ? -1 : 0;
    },
    [](const char* from, const char* to) { return Hit(Op::kRename) ? -1 : ::rename(from, to); },
    [](const char* from, const char* to) { return Hit(Op::kLink) ? -1 : ::link(from, to); },
    ::unlink,
    [](const char* from, const char* to) { return zy::internal::SystemFileOps().renameNoReplace(from, to); },
};

// The faulty calls in place for one scope, with a fresh count.
struct WithFaults {
  explicit WithFaults(const Faults& f) : restore(zy::internal::SetFileOpsForTest(kFaulty)) { g_faults = f; }
  zy::internal::FileOpsRestorer restore;
};

// ---- the folder ----

class Publish : public ::testing::Test {
 protected:
  std::string Target() const { return dir_.File("target"); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  zy::testsupport::TempDir dir_{"publish"};
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Each failing step: the step and its code, the old target (or none) left as it was, no staging file.
TEST_F(Publish, AFailedStepLeavesTheTargetAsItWasAndNoStagingFile) {
  struct Case {
    const char* name;
    Placing placing;
    Faults faults;
    PublishStep step;
    DWORD error;
  } cases[] = {
      {"the staging file cannot be made", Placing::kReplace, {Op::kOpen, 1, EMFILE}, PublishStep::kStage,
       ERROR_TOO_MANY_OPEN_FILES},
      {"the disk is full at the first write", Placing::kReplace, {Op::kWrite, 1, ENOSPC}, PublishStep::kWrite,
       ERROR_DISK_FULL},
      {"a write fails halfway", Placing::kNewOnly, {Op::kWrite, 3, EIO, 1000}, PublishStep::kWrite, ERROR_WRITE_FAULT},
      {"the sync fails", Placing::kReplace, {Op::kFsync, 1, EIO}, PublishStep::kSync, ERROR_WRITE_FAULT},
      {"the quota runs out at the sync", Placing::kNewOnly, {Op::kFsync, 1, EDQUOT}, PublishStep::kSync,
       ERROR_DISK_FULL},
      {"the close reports a lost write", Placing::kReplace, {Op::kClose, 1, EIO}, PublishStep::kWrite,
       ERROR_WRITE_FAULT},
      {"the rename is refused", Placing::kReplace, {Op::kRename, 1, EACCES}, PublishStep::kPlace, ERROR_ACCESS_DENIED},
      {"the rename crosses file systems", Placing::kReplace, {Op::kRename, 1, EXDEV}, PublishStep::kPlace,
       ERROR_NOT_SAME_DEVICE},
      {"the file system has no links", Placing::kNewOnly, {Op::kLink, 1, EPERM}, PublishStep::kPlace,
       ERROR_ACCESS_DENIED},
  };
  const std::string content = Bytes(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Target());
    const bool hadOld = c.placing == Placing::kReplace;
    if (hadOld) Put(Target(), "old");
    const auto before = Names();
    PublishResult r;
    {
      WithFaults faults(c.faults);
      PublishOptions options;
      options.placing = c.placing;
      r = zy::PublishFile(Target(), content, options);
    }
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.sysError, c.faults.err);
    EXPECT_EQ(Names(), before);
    if (hadOld) {
      EXPECT_EQ(Slurp(Target()), "old");
    }
  }
}

// Interrupted and short writes go on until every byte is written.
TEST_F(Publish, InterruptedAndShortWritesWriteEverything) {
  const std::string content = Bytes(100000);
  Faults f;
  f.writeAtMost = 777;
  f.interruptFirst = 3;
  {
    WithFaults faults(f);
    EXPECT_TRUE(zy::PublishFile(Target(), content).ok());
  }
  EXPECT_EQ(Slurp(Target()), content);
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
}

// With the folder synced as asked: a failure there comes after the name is placed, and says so.
TEST_F(Publish, TheFolderIsSyncedAfterTheNameIsPlaced) {
  PublishOptions options;
  options.syncFolder = true;
  Faults f{Op::kFsync, 2, EIO};  // the file's sync first, then the folder's
  PublishResult r;
  {
    WithFaults faults(f);
    r = zy::PublishFile(Target(), "new", options);
    EXPECT_EQ(g_faults.calls[static_cast<int>(Op::kFsync)], 2);
  }
  EXPECT_EQ(r.step, PublishStep::kSyncFolder);
  EXPECT_EQ(r.error, ERROR_WRITE_FAULT);
  EXPECT_EQ(Slurp(Target()), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});

  options.syncFile = false;
  {
    WithFaults faults(Faults{});
    EXPECT_TRUE(zy::PublishFile(Target(), "again", options).ok());
    EXPECT_EQ(g_faults.calls[static_cast<int>(Op::kFsync)], 1);  // the folder's alone
  }
}

// A name that is taken, a planted link and a read-only folder, on the real file system.
TEST_F(Publish, ANewOnlyTargetNeverReplacesWhatHasItsName) {
  PublishOptions once;
  once.placing = Placing::kNewOnly;
  Put(Target(), "old");
  PublishResult r = zy::PublishFile(Target(), "new", once);
  EXPECT_EQ(r.step, PublishStep::kPlace);
  EXPECT_EQ(r.error, ERROR_FILE_EXISTS);
  EXPECT_EQ(Slurp(Target()), "old");

  // A link at the name, dangling: refused, and nothing is made where it points.
  const std::string link = dir_.File("link"), away = dir_.File("away");
  fs::create_symlink(away, link);
  EXPECT_EQ(zy::PublishFile(link, "new", once).error, ERROR_FILE_EXISTS);
  EXPECT_FALSE(fs::exists(away));
  EXPECT_EQ(Names(), (std::vector<std::string>{"link", "target"}));

  EXPECT_TRUE(zy::PublishFile(dir_.File("fresh"), "new", once).ok());
  EXPECT_EQ(Slurp(dir_.File("fresh")), "new");
}

// The link, the rename that refuses a taken name and the removal of the name "from", each failing
// with its error when one is set; after a link that was made, what another process does before the
// old name is removed.
enum class AfterLink { kNothing, kOldNameRemoved, kNewNameReplaced };
int g_linkError = 0, g_renameError = 0, g_unlinkFromError = 0;
AfterLink g_afterLink = AfterLink::kNothing;
zy::internal::FileOps RenameOps() {
  zy::internal::FileOps ops = zy::internal::SystemFileOps();
  ops.unlink = [](const char* path) {
    return g_unlinkFromError != 0 && fs::path(path).filename() == "from" ? (errno = g_unlinkFromError, -1)
                                                                       : ::unlink(path);
  };
  ops.link = [](const char* from, const char* to) {
    if (g_linkError != 0) return errno = g_linkError, -1;
    if (::link(from, to) != 0) return -1;
    if (g_afterLink == AfterLink::kOldNameRemoved) ::unlink(from);
    if (g_afterLink == AfterLink::kNewNameReplaced) {
      const std::string other = std::string(to) + ".other";
      std::ofstream(other, std::ios::binary) << "theirs";
      ::rename(other.c_str(), to);
    }
    return 0;
  };
  ops.renameNoReplace = [](const char* from, const char* to) {
    return g_renameError != 0 ? (errno = g_renameError, -1) : zy::internal::SystemFileOps().renameNoReplace(from, to);
  };
  return ops;
}

// A file renamed in place: by a link where the file system has them, by a rename that refuses a taken
// name where it refuses links; a taken name is never replaced either way, and a refused rename leaves
// the file as it was.
TEST_F(Publish, ARenameToANewNameNeverReplacesWhatHasItsName) {
  struct Case {
    const char* name;
    int linkError;
    int renameError;
    int unlinkError;
    bool taken;
    AfterLink after;
    int result;
  } cases[] = {
      {"with links", 0, 0, 0, false, AfterLink::kNothing, 0},
      {"with links, the name taken", 0, 0, 0, true, AfterLink::kNothing, EEXIST},
      {"with links, the old name cannot be removed", 0, 0, EROFS, false, AfterLink::kNothing, EROFS},
      {"with links, the old name removed by another process in between", 0, 0, 0, false, AfterLink::kOldNameRemoved, 0},
      {"with links, the old name cannot be removed and the new one is another's by then", 0, 0, EROFS, false,
       AfterLink::kNewNameReplaced, EROFS},
      {"the file system has no links", EPERM, 0, 0, false, AfterLink::kNothing, 0},
      {"no links, the name taken", EPERM, 0, 0, true, AfterLink::kNothing, EEXIST},
      {"no links and the rename refused", EPERM, EXDEV, 0, false, AfterLink::kNothing, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir_.File("from"), to = dir_.File("to");
    fs::remove(from);
    fs::remove(to);
    Put(from, "mine");
    if (c.taken) Put(to, "theirs");
    g_linkError = c.linkError;
    g_renameError = c.renameError;
    g_unlinkFromError = c.unlinkError;
    g_afterLink = c.after;
    const zy::internal::FileOps ops = RenameOps();
    int result;
    {
      const zy::internal::FileOpsRestorer restore = zy::internal::SetFileOpsForTest(ops);
      result = zy::RenameNewOnly(from, to);
    }
    EXPECT_EQ(result, c.result);
    if (result == 0) {
      EXPECT_EQ(Names(), (std::vector<std::string>{"to"}));
      EXPECT_EQ(Slurp(to), "mine");
    } else {
      const bool theirs = c.taken || c.after == AfterLink::kNewNameReplaced;
      EXPECT_EQ(Slurp(from), "mine");
      EXPECT_EQ(Names(), (theirs ? std::vector<std::string>{"from", "to"} : std::vector<std::string>{"from"}));
      if (theirs) {
        EXPECT_EQ(Slurp(to), "theirs");
      }
    }
  }
}

TEST_F(Publish, AReplacedLinkIsReplacedNotWrittenThrough) {
  const std::string link = dir_.File("link"), victim = dir_.File("victim");
  Put(victim, "keep");
  fs::create_symlink(victim, link);
  ASSERT_TRUE(zy::PublishFile(link, "new").ok());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(link), "new");
  EXPECT_EQ(Slurp(victim), "keep");
}

TEST_F(Publish, AFolderThatCannotBeWrittenOrIsMissingIsRefusedAtTheStart) {
  const std::string locked = dir_.File("locked");
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  PublishResult r;
  {
    zy::testsupport::ObeyFilePermissions asUser;
    r = zy::PublishFile(locked + "/target", "new");
  }
  EXPECT_EQ(r.step, PublishStep::kStage);
  EXPECT_EQ(r.error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_empty(locked));
  fs::permissions(locked, fs::perms::owner_all);

  r = zy::PublishFile(dir_.File("missing/target"), "new");
  EXPECT_EQ(r.step, PublishStep::kStage);
  EXPECT_EQ(r.error, ERROR_PATH_NOT_FOUND);
  for (const std::string& name : {std::string(), dir_.File("folder/"), dir_.File("."), dir_.File("tar") + std::string("\0get", 4)})
    EXPECT_EQ(zy::PublishFile(name, "new").error, ERROR_INVALID_NAME) << name;
  EXPECT_EQ(Names(), std::vector<std::string>{"locked"});
}

// The streamed form: a staging file in a folder of its own, written in parts and from a descriptor,
// hidden from the target's readers until it is whole, with exactly the mode asked.
TEST_F(Publish, AStagedFileIsHiddenUntilPublishedWithItsModeExactly) {
  const std::string staging = dir_.File("staging"), source = dir_.File("source");
  fs::create_directory(staging);
  Put(source, Bytes(200000));
  PublishOptions options;
  options.placing = Placing::kNewOnly;
  options.stagingFolder = staging;
  options.mode = 0640;
  const mode_t umask = 077;
  zy::testsupport::Scoped tightUmask([&] { ::umask(umask); }, [old = ::umask(umask)] { ::umask(old); });
  zy::StagedFile file;
  ASSERT_TRUE(file.Stage(Target(), options).ok());
  EXPECT_EQ(fs::path(file.path()).parent_path(), fs::path(staging));
  EXPECT_EQ(fs::path(file.path()).filename().string().substr(0, 8), ".target.");
  ASSERT_TRUE(file.Write("head\n").ok());
  zy::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.CopyFrom(in.get()).ok());
  EXPECT_FALSE(fs::exists(Target()));
  ASSERT_TRUE(file.Publish().ok());
  EXPECT_FALSE(file.staged());
  EXPECT_EQ(Slurp(Target()), "head\n" + Bytes(200000));
  EXPECT_TRUE(fs::is_empty(staging));
  struct stat st {};
  ASSERT_EQ(::stat(Target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A read that fails, and a staged file abandoned or moved: the staging file goes exactly once.
TEST_F(Publish, AStagedFileThatIsNotPublishedGoes) {
  const std::string source = dir_.File("source");
  Put(source, "bytes");
  zy::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  {
    zy::StagedFile file;
    ASSERT_TRUE(file.Stage(Target()).ok());
    WithFaults faults(Faults{Op::kRead, 1, EIO});
    const PublishResult r = file.CopyFrom(in.get());
    EXPECT_EQ(r.step, PublishStep::kRead);
    EXPECT_EQ(r.error, ERROR_READ_FAULT);
    EXPECT_FALSE(file.staged());
    EXPECT_EQ(file.Publish().error, ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"source"});
  {
    zy::StagedFile first;
    ASSERT_TRUE(first.Stage(Target()).ok());
    zy::StagedFile second(std::move(first));
    EXPECT_FALSE(first.staged());
    zy::StagedFile third;
    third = std::move(second);
    EXPECT_EQ(Names().size(), 2u);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"source"});
}

}  // namespace
