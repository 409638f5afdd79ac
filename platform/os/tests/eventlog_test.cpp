/*
 * Drives the event log through its API against a temporary machine root: events are reported here
 * or by helper processes, then read back and decoded. ReadAll drains a log in one direction, while
 * the seek test calls ReadEventLogW itself to check positions and buffer sizes. The other tests
 * cover clearing with a backup, opening a store that is still being made, and registered sources
 * with change notification.
 */
#include "platform/os/eventlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/eventually.h"
#include "testsupport/files.h"
#include "platform/os/tests/os_test_util.h"

namespace {

// Reads the whole log with one direction, in blocks of `bufferSize` bytes.
std::vector<zy::EventRecord> ReadAll(HANDLE log, DWORD flags, DWORD bufferSize = 512) {
  std::vector<zy::EventRecord> out;
  std::vector<BYTE> buf(bufferSize);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, flags, 0, buf.data(), bufferSize, &read, &needed)) {
      // The end of the log arrives as a failed read with ERROR_HANDLE_EOF. Another error, such as
      // a record too large for the buffer, fails the test but still ends the loop.
      EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
      break;
    }
    // One read may return several records back to back; the Length of one gives the step to the
    // next.
    for (DWORD at = 0; at < read;) {
      zy::EventRecord r;
      EXPECT_TRUE(zy::DecodeEventRecord(buf.data() + at, read - at, r));
      out.push_back(r);
      at += reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + at)->Length;
    }
  }
  return out;
}

// gtest builds a new fixture for each test, so the logs start empty; the exact counts and record
// numbers below depend on that.
class EventLogTest : public ::testing::Test {
 protected:
  zy::TempMachineRoot root_;
};

TEST_F(EventLogTest, TwoProcessesWriteAndTheLogReadsBothWays) {
  // Both helpers start before either is waited for, so their writes may interleave, and the checks
  // assume no order between them. Expected from the first are ids 1000 to 1059 with strings a0 to
  // a59, from the second the same ids with b0 to b59.
  const zy::test::Helper a({"event", "ZyTestA", "60", "a"});
  const zy::test::Helper b({"event", "ZyTestB", "60", "b"});
  ASSERT_TRUE(a && b);
  HANDLE both[] = {a.get(), b.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, zy::test::kProcessLimitMs), WAIT_OBJECT_0);
  for (HANDLE h : both) {
    // Starts at 1 so that a failed query cannot pass for a clean exit.
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 0u);
  }

  HANDLE log = OpenEventLogW(nullptr, u"Application");
  ASSERT_NE(log, nullptr);
  DWORD count = 0, oldest = 0;
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_EQ(count, 120u);
  EXPECT_EQ(oldest, 1u);

  auto forwards = ReadAll(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
  ASSERT_EQ(forwards.size(), 120u);
  std::map<std::u16string, int> perSource;
  for (size_t i = 0; i < forwards.size(); ++i) {
    const auto& r = forwards[i];
    // Numbering is shared by both writers and has no gaps: index 0 holds record 1, index 119
    // record 120.
    EXPECT_EQ(r.recordNumber, i + 1);
    EXPECT_EQ(r.eventType, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(r.category, 1);
    ASSERT_EQ(r.strings.size(), 2u);
    EXPECT_EQ(r.strings[1], u"second");
    // Each process's own events keep their order.
    std::u16string expect = (r.source == u"ZyTestA" ? u"a" : u"b") + zy::ToU16(std::to_string(perSource[r.source]));
    EXPECT_EQ(r.strings[0], expect);
    // The count moves on only here, after the expected string was built from it, so string and id
    // are checked against the same value.
    EXPECT_EQ(r.eventId, 1000u + perSource[r.source]++);
    EXPECT_FALSE(r.computer.empty());
  }
  EXPECT_EQ(perSource[u"ZyTestA"], 60);
  EXPECT_EQ(perSource[u"ZyTestB"], 60);
  CloseEventLog(log);

  // An empty machine name means the local machine, as null does. The newly opened handle has no
  // read position yet, so reading backwards begins at record 120.
  log = OpenEventLogW(u"", u"Application");
  auto backwards = ReadAll(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 4096);
  ASSERT_EQ(backwards.size(), 120u);
  EXPECT_EQ(backwards.front().recordNumber, 120u);
  EXPECT_EQ(backwards.back().recordNumber, 1u);
  CloseEventLog(log);
}

TEST_F(EventLogTest, SeekReadsAndBufferSizes) {
  HANDLE src = RegisterEventSourceW(nullptr, u"ZyTest");
  ASSERT_NE(src, nullptr);
  std::u16string big(1500, u'x');  // 3000 bytes: larger than a 2048-byte read buffer
  for (int i = 0; i < 6; ++i) {
    // Record numbers are one above i, so the big string lands in record 4, with small records on
    // both sides.
    LPCWSTR s[] = {i == 3 ? big.c_str() : u"small"};
    BYTE data[] = {1, 2, 3};
    ASSERT_TRUE(ReportEventW(src, EVENTLOG_WARNING_TYPE, 2, 7, nullptr, 1, sizeof data, s, data));
  }
  ASSERT_TRUE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 8, nullptr, 0, 0, nullptr, nullptr));

  HANDLE log = OpenEventLogW(nullptr, u"ZyTest");  // an unregistered source reads its log, Application
  std::vector<BYTE> buf(2048);
  DWORD read = 0, needed = 0;
  // The seek also sets the position for the sequential read that follows, which is expected to go
  // on at record 4.
  ASSERT_TRUE(ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 3, buf.data(), 2048, &read, &needed));
  zy::EventRecord r;
  ASSERT_TRUE(zy::DecodeEventRecord(buf.data(), read, r));
  EXPECT_EQ(r.recordNumber, 3u);
  EXPECT_EQ(r.data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(read, reinterpret_cast<EVENTLOGRECORD*>(buf.data())->Length);  // record 4 does not fit after it

  // The string of record 4 alone takes 3000 bytes, so it cannot fit in 2048. The failed read must
  // report the size and leave the position alone, because the retry with the larger buffer expects
  // the same record.
  EXPECT_FALSE(ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(), 2048, &read,
                             &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(needed, 3000u);
  buf.resize(needed);
  ASSERT_TRUE(ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(), needed, &read,
                            &needed));
  ASSERT_TRUE(zy::DecodeEventRecord(buf.data(), read, r));
  EXPECT_EQ(r.recordNumber, 4u);
  EXPECT_EQ(r.strings.at(0), big);

  ASSERT_TRUE(ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 7, buf.data(),
                            static_cast<DWORD>(buf.size()), &read, &needed));
  ASSERT_TRUE(zy::DecodeEventRecord(buf.data(), read, r));
  EXPECT_EQ(r.recordNumber, 7u);
  // r held the long string of record 4 before this decode, so an empty list also shows that old
  // strings are cleared.
  EXPECT_TRUE(r.strings.empty());
  EXPECT_EQ(r.eventType, EVENTLOG_ERROR_TYPE);
  // Record 99 lies beyond the last one, 7. The next call fails for a different reason: seek and
  // sequential exclude each other.
  EXPECT_FALSE(ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 99, buf.data(),
                             static_cast<DWORD>(buf.size()), &read, &needed));
  EXPECT_FALSE(ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 1,
                             buf.data(), static_cast<DWORD>(buf.size()), &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseEventLog(log);
  DeregisterEventSource(src);
}

TEST_F(EventLogTest, ClearBackupAndReopen) {
  HANDLE src = RegisterEventSourceW(nullptr, u"ZyTest");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ReportEventW(src, EVENTLOG_SUCCESS, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  // This handle stays idle across the clear, to show how a handle opened earlier learns of it.
  HANDLE reader = OpenEventLogW(nullptr, u"Application");
  HANDLE log = OpenEventLogW(nullptr, u"Application");
  std::string backup = root_.path() + "/app.evt";
  // Clearing saves the records to the named file first. That file then exists, which is why the
  // backup to the same name is refused.
  ASSERT_TRUE(ClearEventLogA(log, backup.c_str()));
  EXPECT_FALSE(BackupEventLogA(log, backup.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // Both start at 9, so the zeros checked below must come from the calls.
  DWORD count = 9, oldest = 9;
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(oldest, 0u);
  BYTE buf[512];
  DWORD read = 0, needed = 0;
  // The change is reported once. The second read finds the emptied log at its end, and the handle
  // then reads new events without being reopened.
  EXPECT_FALSE(ReadEventLogW(reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf, sizeof buf, &read,
                             &needed));
  EXPECT_EQ(GetLastError(), ERROR_EVENTLOG_FILE_CHANGED);
  EXPECT_FALSE(ReadEventLogW(reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf, sizeof buf, &read,
                             &needed));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  ASSERT_TRUE(ReportEventW(src, EVENTLOG_SUCCESS, 0, 2, nullptr, 0, 0, nullptr, nullptr));
  auto after = ReadAll(reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].recordNumber, 1u);  // numbering starts again

  std::u16string file = zy::ToU16(backup);
  HANDLE saved = OpenBackupEventLogW(nullptr, file.c_str());
  ASSERT_NE(saved, nullptr);
  ASSERT_TRUE(GetNumberOfEventLogRecords(saved, &count));
  // The backup holds the three records from before the clear, not the one reported after it.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ReadAll(saved, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ).size(), 3u);
  for (HANDLE h : {saved, reader, log}) CloseEventLog(h);
  DeregisterEventSource(src);
}

// A read-only open of a store another process is making (its file there, its tables not yet, the
// folder's creation lock held) waits for the maker rather than take the store for a damaged one, and
// reads the store once it is whole.
TEST_F(EventLogTest, AReadOnlyOpenOfAStoreBeingMadeWaitsForIt) {
  HANDLE src = RegisterEventSourceW(nullptr, u"ZyTest");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ReportEventW(src, EVENTLOG_SUCCESS, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(src);
  HANDLE log = OpenEventLogW(nullptr, u"Application");
  // The unfinished store gets a folder of its own, because the creation lock is taken on the
  // folder.
  const std::string whole = root_.path() + "/whole.evt", making = root_.path() + "/making";
  ASSERT_TRUE(BackupEventLogA(log, whole.c_str()));
  CloseEventLog(log);
  std::filesystem::create_directories(making);
  const std::string file = making + "/app.evt";
  std::ofstream(file).close();
  zy::UniqueFd maker(::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(maker.get(), LOCK_EX), 0);

  // The test thread polls these two while the reader runs. The plain handle below is read only
  // after the join.
  std::atomic<pid_t> readerThread{0};
  std::atomic<bool> opened{false};
  HANDLE saved = nullptr;
  std::thread reader([&] {
    readerThread = ::gettid();
    saved = OpenBackupEventLogW(nullptr, zy::ToU16(file).c_str());
    opened = true;
  });
  // The reader waits: asleep between its looks at the lock (clock_nanosleep), not done.
  const auto waiting = [&] {
    // The file begins with the number of the system call the thread is blocked in; 230 is
    // clock_nanosleep on x86-64.
    const std::string call = zy::testsupport::ReadWholeFile("/proc/self/task/" + std::to_string(readerThread.load()) + "/syscall");
    return call.rfind("230 ", 0) == 0;
  };
  // A finished open also ends the polling, so a reader that did not wait is caught by the next
  // check instead of by the time limit.
  EXPECT_TRUE(zy::testsupport::Eventually([&] { return opened || (readerThread != 0 && waiting()); }));
  EXPECT_FALSE(opened) << "read before the store was whole";
  {
    // The inner block closes the stream, and so flushes it, before the lock is released; otherwise
    // the reader could find a partly written store.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << zy::testsupport::ReadWholeFile(whole);
  }
  maker.reset();
  reader.join();
  ASSERT_NE(saved, nullptr);
  DWORD count = 0;
  ASSERT_TRUE(GetNumberOfEventLogRecords(saved, &count));
  EXPECT_EQ(count, 2u);
  CloseEventLog(saved);
}

TEST_F(EventLogTest, RegisteredSourceWritesToItsLogAndNotifies) {
  zy::EventSourceInfo info;
  info.eventMessageFile = u"/opt/zy/EVT_Test.dll";
  ASSERT_EQ(zy::InstallEventSource(u"ZyLog", u"ZyOwnSource", info), ERROR_SUCCESS);
  // Sources are found whatever their case. A name that is a log's own resolves to that log, in the
  // spelling the caller gave.
  EXPECT_EQ(zy::EventLogOfSource(u"ZYOWNSOURCE"), u"ZyLog");
  EXPECT_EQ(zy::EventLogOfSource(u"zylog"), u"zylog");

  HANDLE log = OpenEventLogW(nullptr, u"ZyLog");
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(log, event));
  // Nothing has been written yet, so registering for changes must not signal by itself.
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  // The events come from another process, so the notification has to cross the process boundary.
  ASSERT_EQ(zy::test::RunHelper({"event", "ZyOwnSource", "2", "x"}), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  DWORD count = 0;
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 2u);
  HANDLE app = OpenEventLogW(nullptr, u"Application");
  ASSERT_TRUE(GetNumberOfEventLogRecords(app, &count));
  // Events of a registered source go to its own log and leave Application empty.
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(zy::RemoveEventSource(u"ZyLog", u"ZyOwnSource"), ERROR_SUCCESS);
  // Once its registration is gone, the source falls back to Application.
  EXPECT_EQ(zy::EventLogOfSource(u"ZyOwnSource"), u"Application");
  EXPECT_EQ(RegisterEventSourceW(u"\\\\ELSEWHERE", u"ZyTest"), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  for (HANDLE h : {log, app}) CloseEventLog(h);
  CloseHandle(event);
}

}  // namespace
