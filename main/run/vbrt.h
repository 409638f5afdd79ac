// The small pieces of the runtime the main program was written against: its error object, the
// conversions of text to numbers and the date texts of its log.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zy::mainrun {

// A failure as the program reports it: a number, a description and where it came from.
struct RunError {
  int32_t number = 0;
  std::string description;
  std::string source;
};

// Thrown by the program's own operations; the procedure guards turn it into their failure lines.
class RunFailure {
 public:
  explicit RunFailure(RunError e) : error_(std::move(e)) {}
  RunFailure(int32_t number, std::string description, std::string source = "PelvastExportZem12")
      : error_{number, std::move(description), std::move(source)} {}
  const RunError& error() const { return error_; }

 private:
  RunError error_;
};

constexpr int32_t kErrOverflow = 6;
constexpr int32_t kErrTypeMismatch = 13;
constexpr int32_t kErrFileNotFound = 53;
constexpr int32_t kErrDiskFull = 61;
constexpr int32_t kErrPathNotFound = 76;
constexpr int32_t kErrPermissionDenied = 70;
constexpr int32_t kErrDaoDiskFull = 3026;  // the database engine's "Not enough space on disk."
constexpr int32_t kErrDaoDamaged = 3049;     // "Cannot open database ... It may not be a database ..."
constexpr int32_t kErrDaoUnrecognizedFormat = 3343;
constexpr int32_t kErrDaoTableNotFound = 3078;  // the database has no table of that name

// The number a text begins with: leading blanks skipped, an optional sign, digits, a fraction after
// ".", an exponent after E or D; anything else ends the number. Text that does not begin with one is 0.
// Locale-independent: "." is the decimal point whatever the user's locale (the windows set it).
double Val(std::string_view text);
// The shortest decimal text that reads back as v, "." as its decimal point whatever the locale.
std::string NumberText(double v);

// Round half to even, then check the range: 16-bit and 32-bit signed. Overflow throws error 6.
int16_t CInt(double v);
int32_t CLng(double v);

// "yymmdd_hh_mm_ss" of a local time.
std::string TimeStamp(const std::tm& local);
// The general date form of the log lines: short date and long time ("12/14/2026 1:05:09 PM").
std::string GeneralDate(const std::tm& local);
// The local time the run's names and rules take. A test puts a clock of its own in its place
// (nullptr puts the system's back).
std::tm LocalNow();
void SetLocalClockForTest(std::tm (*clock)());
// The same local time one second later (a day, month or year boundary crossed as the calendar does).
void AddOneSecond(std::tm& local);

// Whole calendar days from one local time to a later one, times of day ignored.
int64_t CalendarDaysBetween(const std::tm& from, const std::tm& to);

// Case-insensitive (ASCII) search and comparison, as the program compares its markers and prefixes.
bool ContainsNoCase(std::string_view text, std::string_view what);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
int CompareNoCase(std::string_view a, std::string_view b);

// The command line holds "Silent" anywhere, in any case.
bool IsSilentCommandLine(const std::vector<std::string>& commandLine);

// "Error 5 (Access denied) in procedure X of Module Y" style pieces.
std::string ErrorText(const RunError& e);  // "<number> (<description>)"

}  // namespace zy::mainrun
