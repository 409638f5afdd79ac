#include "diagnostics/logger/tests/logger_fixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qelog::test {
namespace {

// Guards g_local and g_step together, so that a reading and the step after it are one action.
std::mutex g_clockLock;
SYSTEMTIME g_local{};
// Milliseconds added after each reading; at 0 the clock stands still.
int g_step = 0;
// Atomic because a test changes them while the engine's background thread may be asking for the
// free space.
std::atomic<bool> g_full{false};
std::atomic<bool> g_unreadable{false};

// Adds milliseconds to a calendar time through time_t (the test zone is irrelevant: it is all fields).
SYSTEMTIME AddMs(const SYSTEMTIME& t, long long ms) {
  struct tm tm{};
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  // Working in total milliseconds carries into seconds, hours and days: 16.999 s plus 2 ms becomes
  // 17.001 s. The remainder below is a valid millisecond only for times from 1970 on.
  long long total = static_cast<long long>(timegm(&tm)) * 1000 + t.wMilliseconds + ms;
  const time_t secs = static_cast<time_t>(total / 1000);
  struct tm out{};
  gmtime_r(&secs, &out);
  return ToSystemTime(out, static_cast<long>(total % 1000));
}

bool TestFreeSpace(const std::string&, ULONGLONG* units, DWORD* bytes) {
  // Stands for a query that fails; neither output is written.
  if (g_unreadable.load()) return false;
  *bytes = 4096;
  *units = g_full.load() ? 1 : 1000000;
  return true;
}

DWORD TestThreadId() { return kThread; }

}  // namespace

void TestClock::Set(int year, int month, int day, int hour, int minute, int second, int ms) {
  std::lock_guard<std::mutex> guard(g_clockLock);
  g_local = SYSTEMTIME{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                       static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second),
                       static_cast<WORD>(ms)};
  // Adding 0 ms normalises the fields, so second 75 becomes second 15 of the next minute.
  g_local = AddMs(g_local, 0);
}

void TestClock::Step(int ms) {
  std::lock_guard<std::mutex> guard(g_clockLock);
  g_step = ms;
}

void TestClock::Advance(int ms) {
  std::lock_guard<std::mutex> guard(g_clockLock);
  g_local = AddMs(g_local, ms);
}

Clock TestClock::Read() {
  std::lock_guard<std::mutex> guard(g_clockLock);
  // Local time and, one hour behind it, universal time, both taken from the same instant.
  Clock c{g_local, AddMs(g_local, -3600 * 1000)};
  // Steps only after the reading is taken, so the first reading is exactly the time that was set.
  if (g_step != 0) g_local = AddMs(g_local, g_step);
  return c;
}

void TestDisk::SetFull(bool full) { g_full.store(full); }
void TestDisk::SetUnreadable(bool unreadable) { g_unreadable.store(unreadable); }

void LoggerTest::SetUp() {
  // These values are global and outlast a test, so each test starts by setting them again.
  TestClock::Set(2006, 11, 1, 1, 15, 16, 250);
  TestClock::Step(0);
  TestDisk::SetFull(false);
  TestDisk::SetUnreadable(false);
  Env env;
  env.now = TestClock::Read;
  env.freeSpace = TestFreeSpace;
  env.threadId = TestThreadId;
  SetEnv(env);
  // The slash at the end matters: file names are appended to this path directly.
  out_ = root_.path() + "/out/";
  RegKey key;
  ASSERT_EQ(key.Create(kSettingsKey), ERROR_SUCCESS);
  key.WriteString(u"Output Path", U(out_.c_str()));
}

void LoggerTest::TearDown() {
  // Goes first, so that whatever the engine does while closing still sees the test clock.
  engine_.reset();
  SetEnv(SystemEnv());
}

void LoggerTest::SetSetting(const char16_t* name, DWORD value) {
  RegKey key;
  ASSERT_EQ(key.Create(kSettingsKey), ERROR_SUCCESS);
  key.WriteDword(name, value);
}

void LoggerTest::SetGridComponent(const std::u16string& name, std::optional<DWORD> flags,
                                  std::optional<DWORD> defaults) {
  RegKey key;
  ASSERT_EQ(key.Create(std::u16string(kGridKey) + u"\\" + name), ERROR_SUCCESS);
  // Without a value nothing is written, which is not the same as writing 0: the logger then looks
  // to DefaultFlags.
  if (flags) key.WriteDword(u"Flags", *flags);
  if (defaults) key.WriteDword(u"DefaultFlags", *defaults);
}

CQeLogMgr& LoggerTest::MakeEngine() {
  // The assignment below would build the new engine before destroying the old one; this keeps the
  // two from being alive together. References from an earlier call end here.
  engine_.reset();
  engine_ = std::make_unique<CQeLogMgr>();
  engine_->SetAppName(u"JovExport");
  return *engine_;
}

std::vector<std::string> LoggerTest::Files() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(out_, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, and tests compare the list as a whole.
  std::sort(names.begin(), names.end());
  return names;
}

std::string LoggerTest::Read(const std::string& name) const {
  // A name with a slash is taken as a path, which lets the fallback file be read too. Binary mode
  // keeps CR LF as written. A missing file reads as empty.
  std::ifstream in(name.find('/') == std::string::npos ? out_ + name : name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LoggerTest::Lines(const std::string& name) const {
  std::vector<std::string> lines;
  const std::string text = Read(name);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // Text after the last CR LF is kept as a line, while a file that ends in CR LF gets no empty
      // line at its end.
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<zy::EventRecord> LoggerTest::Events() const {
  std::vector<zy::EventRecord> out;
  HANDLE log = OpenEventLogW(nullptr, u"Application");
  if (log == nullptr) return out;
  std::vector<BYTE> buf(1 << 16);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed)) {
      break;
    }
    for (DWORD at = 0; at < read;) {
      zy::EventRecord r;
      // A record that cannot be decoded ends this buffer only; the outer loop goes on to read the
      // next.
      if (!zy::DecodeEventRecord(buf.data() + at, read - at, r)) break;
      out.push_back(r);
      // Records vary in size, and each one's Length leads to the next.
      at += reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + at)->Length;
    }
  }
  CloseEventLog(log);
  return out;
}

// The caller owns the array and its strings, and frees both with VariantClear.
VARIANT LoggerTest::Strings(const std::vector<std::u16string>& texts) {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i)
    static_cast<BSTR*>(a->pvData)[i] = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = a;
  return v;
}

std::string LoggerTest::OnlyFile(const char* prefix) const {
  std::string found;
  for (const auto& name : Files()) {
    // Searching back from position 0 matches only at the start of the name.
    if (name.rfind(prefix, 0) == 0) {
      EXPECT_TRUE(found.empty()) << "more than one file " << prefix << ": " << found << ", " << name;
      found = name;
    }
  }
  // Neither check stops the test: with no match the caller gets an empty name, with several the
  // last one in order.
  EXPECT_FALSE(found.empty()) << "no file " << prefix;
  return found;
}

}  // namespace qelog::test
