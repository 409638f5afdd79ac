/*
 * Checks how a stream file's name is trimmed and joined to its folder, which names are refused,
 * and that the existence test accepts a file but not a folder.
 */
#include "main/run/steps/step_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zy::mainrun::steps {
namespace {

TEST(StreamFilePath, JoinsTheTrimmedNameToTheFolder) {
  EXPECT_EQ(StreamFilePath("/srv/streams/", "  greet_1.wav "), "/srv/streams/greet_1.wav");
  EXPECT_EQ(StreamFilePath("/srv/streams/", "sub/greet_1.wav"), "/srv/streams/sub/greet_1.wav");
  // Two dots inside a longer name are plain characters, unlike a part that is just two dots.
  EXPECT_EQ(StreamFilePath("/srv/streams/", "a..b.wav"), "/srv/streams/a..b.wav");
  // Blanks only: the folder alone, which the existence test then refuses.
  EXPECT_EQ(StreamFilePath("/srv/streams/", "   "), "/srv/streams/");
  // No folder (the server's setting is missing): the name alone.
  EXPECT_EQ(StreamFilePath("", " greet_1.wav"), "greet_1.wav");
}

TEST(StreamFilePath, RefusesNamesThatLeaveTheFolder) {
  // Backslashes count as separators and a letter with a colon as a drive, even where the system
  // treats them as ordinary characters; the blank before the second name's dots does not hide the
  // climb.
  for (const char* name : {"../etc/passwd", " ..", "sub/../../x.wav", "..\\x.wav", "sub\\..\\..\\x.wav", "/etc/passwd",
                           "\\x.wav", "C:\\x.wav", "c:x.wav"}) {
    EXPECT_EQ(StreamFilePath("/srv/streams/", name), std::nullopt) << name;
  }
}

TEST(StreamFilePath, TrimsBlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(StreamFilePath, FileExistsOnlyForFiles) {
  // The process id keeps test processes that run at once out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zy-step-support-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.wav") << "x";
  EXPECT_TRUE(FileExists((dir / "f.wav").string()));
  EXPECT_FALSE(FileExists(dir.string()));
  EXPECT_FALSE(FileExists((dir / "missing.wav").string()));
  EXPECT_FALSE(FileExists(""));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zy::mainrun::steps
