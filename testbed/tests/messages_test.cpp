// The stand-in export script: what it copies for a user, and the aliases it refuses.
#include "testbed/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/os/temp_machine_root.h"
#include "testsupport/env.h"
#include "testsupport/spawn.h"

namespace fs = std::filesystem;

namespace zy::testbed {
namespace {

int RunScript(const std::vector<std::string>& argv) { return zy::testsupport::Run(argv); }

// File names without their folder, in a set, so the order in which the directory lists them
// doesn't matter.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(StandInExport, CopiesOneUsersMessagesAndRefusesPathsAsAliases) {
  TempMachineRoot root;
  const fs::path script = zy::testsupport::BuildDir() / "stage" / "testbed" / "CallExportStandIn.sh";
  const fs::path exportFolder = fs::path(root.path()) / "JovExport";
  fs::create_directories(exportFolder);
  // The script runs from a copy inside the temporary root, and its diagnostic file is later read
  // from beside that copy.
  fs::copy_file(script, exportFolder / "CallExport.sh");
  const std::string standIn = (exportFolder / "CallExport.sh").string();
  const fs::path work = fs::path(root.path()) / "work";
  fs::create_directories(work);

  std::set<std::string> expected;
  for (const std::string alias : {"user.one", "user.two"}) {
    fs::create_directories(MessageFolder(root.path(), alias));
    for (uint64_t k = 0; k < 3; ++k) {
      const auto m = MakeMessage(alias, "{OBJ}", k, 100, 1);
      // The stream is a temporary, so the file is written out and closed at the end of this
      // statement, before the script runs.
      std::ofstream(MessageFolder(root.path(), alias) / (m.id + ".eml"), std::ios::binary) << m.bytes;
      // Only the first user's files are expected; the second user's are there to show that they
      // stay behind.
      if (alias == "user.one") expected.insert("user.one_" + m.id + ".eml");
    }
  }
  // Something an alias might reach by its path.
  std::ofstream(fs::path(root.path()) / "secret.eml") << "x";

  EXPECT_EQ(RunScript({standIn, "user.one", work.string()}), 0);
  EXPECT_EQ(Names(work), expected);
  for (const auto& name : expected) {
    // Cuts the 9 characters of "user.one_" from the front and the 4 of ".eml" from the end, 13 in
    // all, to get back the message id.
    const std::string id = name.substr(9, name.size() - 13);
    std::ifstream a(work / name, std::ios::binary), b(MessageFolder(root.path(), "user.one") / (id + ".eml"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
  }
  // Read before the script runs again, so the text is that of a single run.
  std::ifstream diag(exportFolder / "JovExportDiag.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(diag), {}),
            "Exporting messages for subscriber user.one...\nExport completed successfully.\n\n");

  // The folder is emptied so that the checks below can show that a run copied nothing.
  fs::remove_all(work);
  fs::create_directories(work);
  // Aliases that would step to another folder, and the empty one: each must give a non-zero exit
  // and leave the work folder empty.
  for (const std::string alias : {"..", ".", "../..", "user.one/..", ""}) {
    EXPECT_NE(RunScript({standIn, alias, work.string()}), 0) << alias;
    EXPECT_TRUE(fs::is_empty(work)) << alias;
  }
  // A user without message files: nothing to copy, and no failure.
  EXPECT_EQ(RunScript({standIn, "nobody", work.string()}), 0);
  EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
}  // namespace zy::testbed
