#include "main/ui/language_file.h"

#include <gtest/gtest.h>

#include "platform/base/text.h"

using zy::mainui::LanguageFile;

TEST(LanguageFile, ParsesIdsTextsAndEscapes) {
  const LanguageFile f = LanguageFile::Parse(
      "\xEF\xBB\xBF# German\n1001\tBeenden\r\n2011\tZeile eins\\nZeile zwei\\t\\\\\n\nabc\tno id\n1006\t\n7\n");
  EXPECT_EQ(f.Text(1001), "Beenden");
  EXPECT_EQ(f.Text(2011), "Zeile eins\nZeile zwei\t\\");
  EXPECT_TRUE(f.Has(1006));
  EXPECT_EQ(f.Text(1006), "");
  EXPECT_FALSE(f.Has(7));
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(LanguageFile::Parse(LanguageFile::Render({{1, "a\tb\\n"}, {2, "x\ny"}})).Text(1), "a\tb\\n");
}

TEST(LanguageFile, LongTextIsCutTo1199Units) {
  std::string longText(1300, 'x');
  EXPECT_EQ(LanguageFile::Parse("5\t" + longText).Text(5).size(), 1199u);
  // Counted in UTF-16 units: a character outside the BMP takes two.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(zy::ToU16(LanguageFile::Parse("5\t" + wide).Text(5)).size(), 1198u);
}

TEST(LanguageFile, MissingFileIsNoFile) {
  EXPECT_FALSE(LanguageFile::Load("/nonexistent/PelvastExportZem12_DEU.dll").has_value());
  EXPECT_EQ(zy::mainui::LanguageFileName("PelvastExportZem12", "DEU"), "PelvastExportZem12_DEU.dll");
}
