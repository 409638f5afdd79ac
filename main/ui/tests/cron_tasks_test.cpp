/*
 * Checks the storage of scheduled tasks as cron files: the names allowed, the text written for a
 * task and read back from it, the computed run times, and the folder that holds the files. The
 * text tests call Render, Parse and IsTaskFile directly and touch no disk, while the folder tests
 * work on real directories. Most cases start from the same sample task and change one field. A
 * rule running through them is that a file without the task marker is foreign and must stay
 * untouched.
 */
#include "main/ui/cron_tasks.h"
#include "testsupport/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zy::mainui::CronTaskFolder;
using zy::mainui::ScheduledTask;
using zy::mainui::TaskError;

namespace {

// A fresh directory for one test, removed with its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/zy_cron_XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The sample runs daily at 14:05; its begin day is a moment at 22:13:20 UTC, later in the day than
// that start, and the run time test depends on this.
ScheduledTask Nightly(std::string name = "Nightly") {
  ScheduledTask t;
  t.name = std::move(name);
  t.applicationName = "/opt/pelvast/bin/PelvastExportZem12";
  t.arguments = {"/Silent"};
  t.creator = "PELVAST Backup";
  t.daily = true;
  t.hour = 14;
  t.minute = 5;
  t.beginDay = 1700000000;
  return t;
}

}  // namespace

TEST(CronTaskName, OnlyNamesCronDRuns) {
  for (const char* good : {"Nightly", "PELVAST_Backup", "a-b_c9", "X"}) EXPECT_TRUE(CronTaskFolder::IsValidTaskName(good)) << good;
  for (const char* bad : {"", "PELVAST Backup", "../x", "a/b", ".hidden", "x.bak", "a~", "tab\tname", "ü"})
    EXPECT_FALSE(CronTaskFolder::IsValidTaskName(bad)) << bad;
  // Every character here is allowed, so only the length of 65 can cause the refusal.
  EXPECT_FALSE(CronTaskFolder::IsValidTaskName(std::string(65, 'a')));
}

TEST(CronTaskFile, RenderQuotesTheCommandAndParsesBack) {
  ScheduledTask t = Nightly();
  t.applicationName = "/opt/it's here/PelvastExportZem12";
  const std::string text = CronTaskFolder::Render(t, "/var/zy root", "backup");
  EXPECT_NE(text.find("ZY_MACHINE_ROOT=\"/var/zy root\"\n"), std::string::npos) << text;
  // Cron puts the minute before the hour, so 14:05 becomes "5 14". Inside single quotes the shell
  // has no escape, so the apostrophe in it's is written by closing the quote, adding \' and
  // opening it again.
  EXPECT_NE(text.find("\n5 14 * * * backup '/opt/it'\\''s here/PelvastExportZem12' '/Silent'\n"), std::string::npos)
      << text;
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the marker.
  EXPECT_EQ(text.rfind("# PelvastExportZem12 scheduled backup task Nightly\n", 0), 0u) << text;
  const ScheduledTask back = CronTaskFolder::Parse("Nightly", text);
  EXPECT_EQ(back.applicationName, t.applicationName);
  EXPECT_EQ(back.arguments, t.arguments);
  EXPECT_EQ(back.CommandLine(), "/Silent");
  EXPECT_EQ(back.creator, "PELVAST Backup");
  EXPECT_TRUE(back.daily);
  EXPECT_EQ(back.hour, 14);
  EXPECT_EQ(back.minute, 5);
  EXPECT_EQ(back.beginDay, t.beginDay);
  EXPECT_FALSE(back.disabled);
}

TEST(CronTaskFile, DisabledTaskHasItsJobLineCommentedOut) {
  ScheduledTask t = Nightly();
  t.disabled = true;
  const std::string text = CronTaskFolder::Render(t, "", "backup");
  // The schedule stays readable behind the comment sign, so Parse can still recognise the job and
  // report it as disabled.
  EXPECT_NE(text.find("\n# 5 14 * * * backup "), std::string::npos) << text;
  EXPECT_EQ(text.find("ZY_MACHINE_ROOT"), std::string::npos);
  EXPECT_TRUE(CronTaskFolder::Parse("Nightly", text).disabled);
  EXPECT_FALSE(CronTaskFolder::Parse("Nightly", text).NextRunTime(1700000000).has_value());
}

TEST(CronTaskFile, RefusesWhatCannotStayOnItsLine) {
  ScheduledTask t = Nightly();
  // Written out as it is, the line break would put a second job for root into the file.
  t.arguments = {"/Silent\n* * * * * root rm -rf /"};
  EXPECT_THROW(CronTaskFolder::Render(t, "", "backup"), TaskError);
  t = Nightly();
  t.applicationName = "/opt/50%/prog";  // cron makes % a line break
  EXPECT_THROW(CronTaskFolder::Render(t, "", "backup"), TaskError);
  t = Nightly("bad name");
  EXPECT_THROW(CronTaskFolder::Render(t, "", "backup"), TaskError);
}

TEST(CronTaskFile, OnlyAFileThatBeginsWithItsOwnMarkerIsATask) {
  const std::string ours = CronTaskFolder::Render(Nightly(), "", "backup");
  EXPECT_TRUE(CronTaskFolder::IsTaskFile("Nightly", ours));
  EXPECT_FALSE(CronTaskFolder::IsTaskFile("Other", ours));  // the marker names another file
  // Even one empty line ahead of the marker disqualifies the file.
  EXPECT_FALSE(CronTaskFolder::IsTaskFile("Nightly", "\n" + ours));
  EXPECT_FALSE(CronTaskFolder::IsTaskFile("Night", ours));
  EXPECT_FALSE(CronTaskFolder::IsTaskFile("e2scrub_all", "30 3 * * 0 root /sbin/e2scrub_all\n"));
  EXPECT_THROW(CronTaskFolder::Parse("e2scrub_all", "30 3 * * 0 root /sbin/e2scrub_all\n"), TaskError);
}

TEST(CronTaskFile, NextRunIsTheNextDailyStartNotBeforeTheBeginDay) {
  // The expected epoch seconds are worked out for UTC, so the zone is pinned for the length of
  // this test.
  zy::testsupport::ScopedEnv tz("TZ", "UTC");
  ScheduledTask t = Nightly();
  t.beginDay = 1700000000;  // 2023-11-14 22:13:20 UTC
  // Before the begin day: the first start is the day after it (14:05 of the begin day has passed).
  EXPECT_EQ(t.NextRunTime(1699000000), 1700057100);  // 2023-11-15 14:05
  // Asked at the exact second of a start, the answer is the following day's start, 86400 seconds
  // later.
  EXPECT_EQ(t.NextRunTime(1700057100), 1700057100 + 86400);
  EXPECT_EQ(zy::mainui::FormatRunTime(1236434709), "14:05:09 07-Mar-2009");
  ASSERT_EQ(t.TriggerTexts().size(), 1u);
  EXPECT_EQ(t.TriggerTexts()[0], "At 14:05 every day, starting 11/14/2023");
}

TEST(CronTaskFolder, SaveListReadDelete) {
  TempDir dir;
  CronTaskFolder folder(dir.path());
  folder.Refresh();
  EXPECT_TRUE(folder.Names().empty());
  std::ofstream(dir.path() + "/.ignored") << "x";
  std::ofstream(dir.path() + "/backup.dpkg-old") << "x";
  fs::create_directory(dir.path() + "/subdir");
  // The machine's own jobs share the folder: never listed, read, replaced or deleted.
  const std::string system = "17 * * * * root cd / && run-parts --report /etc/cron.hourly\n";
  std::ofstream(dir.path() + "/0hourly") << system;

  folder.Save(Nightly("Nightly"));
  folder.Save(Nightly("Alpha"));
  folder.Refresh();
  // Alpha was saved second but is listed first, and the dot file, the dotted name, the
  // subdirectory and the system job are all left out.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Alpha", "Nightly"}));
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/Nightly").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Positions count from 1: with two tasks 2 is the last one, and 3 throws.
  EXPECT_EQ(folder.TaskAt(2).name, "Nightly");
  EXPECT_EQ(folder.Task("Alpha").applicationName, "/opt/pelvast/bin/PelvastExportZem12");
  EXPECT_THROW(folder.TaskAt(3), TaskError);
  EXPECT_THROW(folder.Task("../etc"), TaskError);

  folder.Delete("Alpha");
  folder.Refresh();
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Nightly"}));
  EXPECT_THROW(folder.Delete("Alpha"), TaskError);
  EXPECT_THROW(folder.Delete("../Nightly"), TaskError);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().rfind(".Nightly", 0), 0u) << "a staging file left";
  // The foreign file counts as existing although reading, deleting or overwriting it as a task is
  // refused.
  EXPECT_TRUE(folder.FileExists("0hourly"));
  EXPECT_THROW(folder.Task("0hourly"), TaskError);
  EXPECT_THROW(folder.Delete("0hourly"), TaskError);
  EXPECT_THROW(folder.Save(Nightly("0hourly")), TaskError);
  // Compares the whole content, so a refused Save that had already truncated or changed the file
  // would show here.
  std::ifstream in(dir.path() + "/0hourly");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), system);
}

TEST(CronTaskFolder, MissingFolderIsAnErrorOnSave) {
  CronTaskFolder folder("/nonexistent/zy/cron.d");
  // Listing a missing folder gives an empty list without an error; only the save throws.
  folder.Refresh();
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_THROW(folder.Save(Nightly()), TaskError);
}
