/*
 * Writes events with CQeEventLog under a temporary machine root and reads them back through
 * CQeEventRecord, which holds a copy of one record at a time. The tests cover moving through a log
 * in both directions, records larger than the read buffer, message texts looked up through the
 * registry, a log cleared while it is being read, and damaged record bytes. Reads hand back a
 * code, and the end of the log is a code of its own, kQeNoMoreItems.
 */
#include "common/qeeventlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "common/qemessagemodule.h"
#include "common/zyregistry.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"

namespace {

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }

// Each test gets its own root, so its logs start empty and their record numbers start at 1.
class QeEventLogTest : public ::testing::Test {
 protected:
  // Writes events 1..n of the source, each with its number as its one string.
  void Write(const char16_t* source, int n) {
    CQeEventLog log(source);
    ASSERT_EQ(log.GetLastOpenError(), 0);
    for (int i = 1; i <= n; ++i) {
      std::u16string s = zy::ToU16(std::to_string(i));
      // The array only points into s, which therefore has to live until ReportEvent returns.
      const WCHAR* strings[] = {s.c_str()};
      ASSERT_EQ(log.ReportEvent(EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(i), nullptr, 1, 0, strings, nullptr),
                0);
    }
  }
  zy::TempMachineRoot root_;
};

// Enough records for several 2048-byte blocks, read both ways.
TEST_F(QeEventLogTest, ReadsForwardsAndBackwards) {
  Write(u"Walker", 60);
  CQeEventLog log(u"Walker", u"");
  CQeEventRecord r;
  std::vector<DWORD> forwards, backwards;
  HRESULT hr;
  // The code is kept after the loop, so that a read that failed half-way is not taken for the end
  // of the log.
  for (hr = log.GetFirst(r); hr == 0; hr = log.GetNext(r)) forwards.push_back(r.GetEventId());
  EXPECT_EQ(hr, kQeNoMoreItems);
  for (hr = log.GetLast(r); hr == 0; hr = log.GetPrevious(r)) backwards.push_back(r.GetEventId());
  EXPECT_EQ(hr, kQeNoMoreItems);
  ASSERT_EQ(forwards.size(), 60u);
  ASSERT_EQ(backwards.size(), 60u);
  for (DWORD i = 0; i < 60; ++i) {
    EXPECT_EQ(forwards[i], i + 1);
    EXPECT_EQ(backwards[i], 60 - i);
  }
  // After the last record, the next read goes past the end.
  ASSERT_EQ(log.GetLast(r), 0);
  EXPECT_EQ(r.GetEventId(), 60u);
  EXPECT_EQ(Text(CQeString(r.GetString(0))), u"60");
  EXPECT_EQ(log.GetNext(r), kQeNoMoreItems);
  // SeekTo takes a record number; it matches the event ID only because Write numbered the events
  // from 1 in a fresh log.
  ASSERT_EQ(log.SeekTo(30), 0);
  ASSERT_EQ(log.GetCurrent(r), 0);
  EXPECT_EQ(r.GetEventId(), 30u);
  DWORD count = 0, oldest = 0;
  EXPECT_EQ(log.GetNumberOfRecords(&count), 0);
  EXPECT_EQ(log.GetOldestRecord(&oldest), 0);
  EXPECT_EQ(count, 60u);
  EXPECT_EQ(oldest, 1u);
}

TEST_F(QeEventLogTest, RecordsStringsAndBigRecords) {
  CQeEventLog empty(u"Quiet");
  CQeEventRecord r;
  EXPECT_EQ(empty.GetCurrent(r), kQeNoMoreItems);
  EXPECT_EQ(empty.Open(), 0);  // already open: unchanged
  // A failed open does not throw: the object keeps the error for GetLastOpenError, and later calls
  // fail for want of a handle.
  CQeEventLog remote(u"Quiet", u"\\\\ELSEWHERE");
  EXPECT_FALSE(remote.IsOpen());
  EXPECT_EQ(remote.GetLastOpenError(), HRESULT_FROM_WIN32(1722));  // the server is unavailable
  EXPECT_EQ(remote.ReportEvent(EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr),
            HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));

  CQeEventLog log(u"Big");
  // 3000 characters of two bytes each make 6000 bytes, well past one 2048-byte block, so the
  // reader has to enlarge its buffer to get the record at all.
  std::u16string big(3000, u'b');
  const WCHAR* strings[] = {big.c_str(), u"second"};
  BYTE data[] = {1, 2, 3};
  ASSERT_EQ(log.ReportEvent(EVENTLOG_WARNING_TYPE, 3, 7, nullptr, 2, 3, strings, data), 0);
  ASSERT_EQ(log.ReportEvent(EVENTLOG_ERROR_TYPE, 0, 8, nullptr, 0, 0, nullptr, nullptr), 0);
  CQeEventLog reader(u"Big");
  ASSERT_EQ(reader.GetFirst(r), 0);
  EXPECT_GT(reader.GetBufferSize(), 6000u);  // grown to the record's size, and kept
  EXPECT_EQ(r.GetEventType(), EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(r.GetCategory(), 3);
  EXPECT_EQ(Text(r.GetSourceName()), u"Big");
  ASSERT_EQ(r.GetStringCount(), 2u);
  EXPECT_EQ(std::u16string(r.GetString(0)), big);
  // An index past the last string gives this fixed text, not a null pointer or an exception.
  EXPECT_EQ(std::u16string(r.GetString(2)), u"String index out of bounds");
  EXPECT_EQ(r.GetData(), std::vector<BYTE>({1, 2, 3}));
  ASSERT_EQ(reader.GetNext(r), 0);
  EXPECT_EQ(r.GetStringCount(), 0u);
  EXPECT_EQ(reader.GetBufferSize() > 6000u, true);
}

TEST_F(QeEventLogTest, MessageTextsFromTheSourcesCatalogue) {
  std::string file = root_.path() + "/texts.msg";
  // Entry 7 is the event's message and entry 2 the name of its category; %n becomes a carriage
  // return and line feed.
  std::ofstream(file) << "ZY-MESSAGES 1\nLANGUAGE 1033\n7 Disk %1 is %2 full%n(%3)\n2 Storage\nEND\n";
  // The source's key leads from a record to its catalogue. Without it the lookup ends in
  // ERROR_FILE_NOT_FOUND, as for the unregistered source at the end of this test.
  CZyRegistry reg(HKEY_LOCAL_MACHINE, (std::u16string(kQeEventSourceKey) + u"Texts").c_str(), true);
  reg.SetStringValue(u"EventMessageFile", zy::ToU16(file).c_str());
  CQeEventLog log(u"Texts");
  const WCHAR* two[] = {u"C:", u"90%"};  // fewer strings than the message has inserts
  ASSERT_EQ(log.ReportEvent(EVENTLOG_WARNING_TYPE, 2, 7, nullptr, 2, 0, two, nullptr), 0);
  const WCHAR* three[] = {u"D:", u"10%", u"fine"};
  const WCHAR* four[] = {u"E:", u"50%", u"ok", u"extra"};  // more strings than the message has inserts
  ASSERT_EQ(log.ReportEvent(EVENTLOG_WARNING_TYPE, 2, 7, nullptr, 3, 0, three, nullptr), 0);
  ASSERT_EQ(log.ReportEvent(EVENTLOG_WARNING_TYPE, 2, 7, nullptr, 4, 0, four, nullptr), 0);
  ASSERT_EQ(log.ReportEvent(EVENTLOG_WARNING_TYPE, 2, 8, nullptr, 0, 0, nullptr, nullptr), 0);
  CQeEventRecord r;
  CQeString text;
  ASSERT_EQ(log.GetFirst(r), 0);
  EXPECT_EQ(Text(r.GetMessageText()), u"Disk C: is 90% full\r\n(%3)");
  // A count of strings that does not fit the inserts is reported, yet the text is still delivered:
  // a missing string leaves its insert as %3, and a surplus one is ignored. Callers can thus show
  // the text despite the failure code.
  EXPECT_EQ(r.GetMessageText(text), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Text(text), u"Disk C: is 90% full\r\n(%3)");
  EXPECT_EQ(Text(r.GetCategoryText()), u"Storage");
  ASSERT_EQ(log.GetNext(r), 0);
  EXPECT_EQ(r.GetMessageText(text), S_OK);
  EXPECT_EQ(Text(text), u"Disk D: is 10% full\r\n(fine)");
  ASSERT_EQ(log.GetNext(r), 0);
  EXPECT_EQ(r.GetMessageText(text), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Text(text), u"Disk E: is 50% full\r\n(ok)");
  ASSERT_EQ(log.GetNext(r), 0);
  // The catalogue was found but has no entry 8. The text is emptied, so the message of the record
  // before does not linger.
  EXPECT_EQ(r.GetMessageText(text), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_TRUE(text.IsEmpty());
  CQeEventLog other(u"Unregistered");
  ASSERT_EQ(other.ReportEvent(EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(other.GetLast(r), 0);
  EXPECT_EQ(Text(r.GetSourceName()), u"Unregistered");
  EXPECT_EQ(r.GetMessageText(text), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A log cleared under its reader: the read says so once and the reader starts afresh.
TEST_F(QeEventLogTest, ClearedUnderTheReader) {
  Write(u"Cleared", 3);
  CQeEventLog reader(u"Cleared");
  CQeEventRecord r;
  ASSERT_EQ(reader.GetFirst(r), 0);
  std::u16string backup = zy::ToU16(root_.path() + "/cleared.evt");
  EXPECT_EQ(reader.Backup(backup.c_str()), 0);
  // A backup never overwrites an existing file.
  EXPECT_EQ(reader.Backup(backup.c_str()), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  CQeEventLog writer(u"Cleared");
  // Cleared through a second object, so the reader still holds its old position and buffer.
  ASSERT_EQ(writer.Clear(), 0);
  Write(u"Cleared", 1);
  // ReadBlock is called directly to see the code itself; the GetLast after it works without
  // reopening the log.
  EXPECT_EQ(reader.ReadBlock(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0), static_cast<HRESULT>(0x800705DF));
  ASSERT_EQ(reader.GetLast(r), 0);
  EXPECT_EQ(r.GetEventId(), 1u);
}

// A record block is outside bytes: cuts and flips of a real record are refused, never followed.
TEST_F(QeEventLogTest, MalformedRecordsAreRefused) {
  Write(u"Raw", 1);
  // The system calls are used here to get the plain bytes of a record, which the checks below can
  // then damage.
  HANDLE h = OpenEventLogW(nullptr, u"Raw");
  std::vector<BYTE> block(4096);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, block.data(), 4096, &read,
                            &needed));
  CloseEventLog(h);
  // Cut to the bytes really read, so that the length given to Assign is exact and one byte less
  // must be refused.
  block.resize(read);
  CQeEventRecord r;
  ASSERT_TRUE(r.Assign(reinterpret_cast<const EVENTLOGRECORD*>(block.data()), read));
  EXPECT_FALSE(r.Assign(reinterpret_cast<const EVENTLOGRECORD*>(block.data()), read - 1));
  // Where Assign returns false, the constructor throws.
  EXPECT_THROW(CQeEventRecord(reinterpret_cast<const EVENTLOGRECORD*>(block.data()), 20), HRESULT);
  std::vector<BYTE> bad = block;
  // An offset near the top of the 32-bit range: adding 0x20 to it wraps round to 0x10, so a bounds
  // check on a plain 32-bit sum would let it through.
  DWORD huge = 0xFFFFFFF0;
  std::memcpy(bad.data() + offsetof(EVENTLOGRECORD, StringOffset), &huge, 4);
  EXPECT_FALSE(r.Assign(reinterpret_cast<const EVENTLOGRECORD*>(bad.data()), read));
  bad = block;
  std::memcpy(bad.data() + offsetof(EVENTLOGRECORD, DataOffset), &huge, 4);
  std::memcpy(bad.data() + offsetof(EVENTLOGRECORD, DataLength), &huge, 4);
  EXPECT_FALSE(r.Assign(reinterpret_cast<const EVENTLOGRECORD*>(bad.data()), read));
  // The fixed seed makes each run try the same blocks, so a failure can be repeated.
  std::mt19937 rng(19);
  for (int i = 0; i < 20000; ++i) {
    std::vector<BYTE> s = block;
    for (int k = 0; k < 4; ++k) s[rng() % s.size()] = static_cast<BYTE>(rng());
    // The result is not checked, since a changed byte may well leave a valid record; what counts
    // is that Assign returns without a crash or an exception. The length runs from 0 up to the
    // full size.
    r.Assign(reinterpret_cast<const EVENTLOGRECORD*>(s.data()), static_cast<DWORD>(rng() % (s.size() + 1)));
  }
}

}  // namespace
