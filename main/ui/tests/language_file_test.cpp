/*
 * Checks the reader of language files, which hold one numbered text per line with a tab after the
 * number. The parsing tests work on strings in memory, covering escapes, skipped lines and the
 * length limit; the last test goes through Load with real paths, where anything but a regular file
 * must give no result.
 */
#include "main/ui/language_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/base/text.h"

using zy::mainui::LanguageFile;

TEST(LanguageFile, ParsesIdsTextsAndEscapes) {
  const LanguageFile f = LanguageFile::Parse(
      "\xEF\xBB\xBF# German\n1001\tBeenden\r\n2011\tZeile eins\\nZeile zwei\\t\\\\\n\nabc\tno id\n1006\t\n7\n");
  // Neither the byte order mark nor the carriage return before the line break ends up in a text.
  EXPECT_EQ(f.Text(1001), "Beenden");
  EXPECT_EQ(f.Text(2011), "Zeile eins\nZeile zwei\t\\");
  EXPECT_TRUE(f.Has(1006));
  EXPECT_EQ(f.Text(1006), "");
  EXPECT_FALSE(f.Has(7));
  // The three entries are 1001, 2011 and 1006: an empty text counts, but a line without a numeric
  // id or without a tab does not.
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(LanguageFile::Parse(LanguageFile::Render({{1, "a\tb\\n"}, {2, "x\ny"}})).Text(1), "a\tb\\n");
}

TEST(LanguageFile, LongTextIsCutTo1199Units) {
  std::string longText(1300, 'x');
  EXPECT_EQ(LanguageFile::Parse("5\t" + longText).Text(5).size(), 1199u);
  // Counted in UTF-16 units: a character outside the BMP takes two.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "\xF0\x9F\x98\x80";
  // 700 characters would need 1400 units. The limit of 1199 is odd, so the cut falls back to 599
  // whole pairs, 1198 units, rather than splitting one.
  EXPECT_EQ(zy::ToU16(LanguageFile::Parse("5\t" + wide).Text(5)).size(), 1198u);
}

TEST(LanguageFile, MissingFileIsNoFile) {
  EXPECT_FALSE(LanguageFile::Load("/nonexistent/PelvastExportZem12_DEU.dll").has_value());
  // What is not a regular file is no language file, and reading it does not wait for a writer.
  char dir[] = "/tmp/langXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/PelvastExportZem12_DEU.dll";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LanguageFile::Load(fifo).has_value());
  EXPECT_FALSE(LanguageFile::Load(dir).has_value());
  EXPECT_FALSE(LanguageFile::Load("/dev/zero").has_value());
  const std::string file = std::string(dir) + "/PelvastExportZem12_ENU.dll";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("1001\tExit\n", f);
  std::fclose(f);
  EXPECT_EQ(LanguageFile::Load(file)->Text(1001), "Exit");
  unlink(fifo.c_str());
  unlink(file.c_str());
  rmdir(dir);
  EXPECT_EQ(zy::mainui::LanguageFileName("PelvastExportZem12", "DEU"), "PelvastExportZem12_DEU.dll");
}
