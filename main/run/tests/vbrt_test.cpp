/*
 * Checks the runtime helpers against worked values: number parsing and rounding, date texts, the
 * silent switch and comparison without regard to case. Times are built field by field, so no
 * result depends on the clock or the time zone. The tests share no data, but the last one changes
 * the process's locale and has to put it back before it ends.
 */
#include "main/run/vbrt.h"

#include <gtest/gtest.h>

#include "main/run/tests/german_locale.h"

namespace zy::mainrun {
namespace {

// "1E" has no digits after its exponent letter, so the letter is dropped and 1 remains; "01D2"
// counts D as E and gives 100; "000A" ends at the A and gives 0.
TEST(Val, ReadsTheNumberATextBeginsWith) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"30", 30},      {"  5", 5},     {"12abc", 12},  {"abc", 0},     {"", 0},        {"2.5", 2.5},
      {"-3", -3},      {"01E2", 100},  {"01D2", 100},  {"000A", 0},    {"1E", 1},      {" +7x", 7},
      {".5", 0.5},     {"-", 0},       {"0040", 40},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text;
}

TEST(CInt, RoundsHalvesToEvenAndChecksTheRange) {
  EXPECT_EQ(CInt(2.5), 2);
  EXPECT_EQ(CInt(3.5), 4);
  EXPECT_EQ(CInt(-2.5), -2);
  EXPECT_EQ(CInt(32767), 32767);
  EXPECT_EQ(CInt(-32768), -32768);
  // 32767.5 belongs here because rounding comes before the range check: it becomes 32768, one too
  // many.
  for (double bad : {32767.5, 40000.0, -32769.0, 1e300}) {
    try {
      CInt(bad);
      ADD_FAILURE() << bad;
    } catch (const RunFailure& f) {
      EXPECT_EQ(f.error().number, kErrOverflow);
      EXPECT_EQ(f.error().description, "Overflow");
    }
  }
  EXPECT_EQ(CLng(2147483647.0), 2147483647);
  EXPECT_THROW(CLng(2147483648.0), RunFailure);
}

// std::tm counts years from 1900 and months from 0. The weekday, day of year and daylight flag
// stay zero, as the functions under test do not read them.
std::tm At(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(Dates, StampGeneralDateAndCalendarDays) {
  EXPECT_EQ(TimeStamp(At(2026, 12, 4, 7, 5, 9)), "261204_07_05_09");
  EXPECT_EQ(TimeStamp(At(2000, 1, 1, 23, 59, 58)), "000101_23_59_58");
  EXPECT_EQ(GeneralDate(At(2026, 12, 4, 13, 5, 9)), "12/4/2026 1:05:09 PM");
  EXPECT_EQ(GeneralDate(At(2026, 1, 14, 0, 0, 0)), "1/14/2026 12:00:00 AM");
  // Times of day do not count, only the date boundaries crossed.
  EXPECT_EQ(CalendarDaysBetween(At(2026, 11, 3, 23, 59, 0), At(2026, 12, 3, 0, 1, 0)), 30);
  EXPECT_EQ(CalendarDaysBetween(At(2026, 11, 2, 0, 0, 0), At(2026, 12, 3, 23, 0, 0)), 31);
  // 2024 is a leap year, so February 29 lies between the two dates.
  EXPECT_EQ(CalendarDaysBetween(At(2024, 2, 28, 12, 0, 0), At(2024, 3, 1, 12, 0, 0)), 2);
}

TEST(CommandLine, SilentAnywhereInAnyCase) {
  EXPECT_TRUE(IsSilentCommandLine({"Silent"}));
  EXPECT_TRUE(IsSilentCommandLine({"/silent"}));
  EXPECT_TRUE(IsSilentCommandLine({"-SILENT"}));
  EXPECT_TRUE(IsSilentCommandLine({"xSilentx"}));
  EXPECT_TRUE(IsSilentCommandLine({"a", "b", "sIlEnT"}));
  EXPECT_FALSE(IsSilentCommandLine({"Silen"}));
  // The arguments are joined with a space between them, so a word split over two of them does not
  // match.
  EXPECT_FALSE(IsSilentCommandLine({"Sil", "ent"}));
  EXPECT_FALSE(IsSilentCommandLine({}));
}

TEST(Markers, CaseInsensitiveSearchAndOrder) {
  EXPECT_TRUE(ContainsNoCase("x (ERROR) y", "(error)"));
  EXPECT_FALSE(ContainsNoCase("(err or)", "(error)"));
  EXPECT_TRUE(StartsWithNoCase("pelvast_backup_abc", "PELVAST_Backup_"));
  EXPECT_LT(CompareNoCase("PELVAST_Backup_261201", "pelvast_backup_261202"), 0);
  // Digits sort before letters in ASCII, so a dated name comes before a lettered one.
  EXPECT_LT(CompareNoCase("PELVAST_Backup_991231", "pelvast_backup_abc"), 0);
}

// The windows give the process the user's locale; a German one reads "3.5" as 3 with strtod and
// writes 2.5 as "2,5" with printf. The run's numbers keep "." whatever the locale.
TEST(Val, NumbersKeepTheirPointUnderAGermanLocale) {
  // Without the German locale in force the checks below would prove nothing.
  ASSERT_TRUE(testing::UseGermanLocale());
  EXPECT_DOUBLE_EQ(Val("3.5"), 3.5);
  EXPECT_DOUBLE_EQ(Val(" 2.5E1 days"), 25);
  EXPECT_DOUBLE_EQ(Val("3,5"), 3);
  EXPECT_EQ(CInt(Val("3.5")), 4);
  EXPECT_EQ(NumberText(2.5), "2.5");
  EXPECT_EQ(NumberText(30), "30");
  EXPECT_EQ(NumberText(-0.125), "-0.125");
  // The locale belongs to the whole process, so tests that run later would inherit it.
  testing::UseCLocale();
  EXPECT_DOUBLE_EQ(Val("3.5"), 3.5);
  EXPECT_EQ(NumberText(2.5), "2.5");
}

}  // namespace
}  // namespace zy::mainrun
