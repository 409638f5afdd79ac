// The mailbox map's update against the testbed's procedure: only the changed times are sent, the
// record's state decides whether anything is sent, a failed call keeps the change for the next
// one, and two processes stamping different times of one mailbox both land.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_write_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;
using MB = CZyVrelMailboxMap;
using ::testing::ElementsAre;
constexpr char kProc[] = "zyp_MailboxMapModify";

class VrelMailboxWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  void SetUp() override {
    mailboxId_ = Scalar("select MailboxId from tbl_Mailbox where MailboxStoreObjectId is not null order by MailboxId limit 1");
    ASSERT_FALSE(mailboxId_.empty());
    Exec("update tbl_Mailbox set LastGuiAccessTime = NULL, LastTuiAccessTime = NULL where MailboxId = '" + mailboxId_ + "'");
    ClearCalls();
  }

  MB Load() const {
    std::vector<MB> found;
    EXPECT_EQ(DA::FindMailboxMapByMailboxId(ToU16(mailboxId_), found), S_OK);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? MB() : found[0];
  }
  std::string Column(const std::string& column) const {
    return Scalar("select " + column + " from tbl_Mailbox where MailboxId = '" + mailboxId_ + "'");
  }

  std::string mailboxId_;
};

TEST_F(VrelMailboxWrite, UpdateSendsOnlyTheChangedTimeAndReadsBack) {
  CaptureSink sink({12, 13});
  MB m = Load();
  const double tui = 46006.25;  // 2025-12-15 06:00
  m.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_TUI_ACCESS_TIME, tui);
  ASSERT_EQ(m.Update(), S_OK);
  EXPECT_THAT(Calls(kProc), ElementsAre("@MailboxId,@MailboxStoreObjectId,@LastTuiAccessTime,@AuditComponent"));
  EXPECT_FALSE(m.CheckAttributeChanges());

  MB back = Load();
  EXPECT_EQ(back.GetDateAttribute(MB::MBMP_DATE_LAST_TUI_ACCESS_TIME), tui);
  EXPECT_EQ(back.GetDateAttribute(MB::MBMP_DATE_LAST_GUI_ACCESS_TIME), 0.0);

  // Nothing changed since: the no-change line with the mailbox id, and no call.
  EXPECT_EQ(m.Update(), S_OK);
  EXPECT_EQ(Calls(kProc).size(), 1u);
  EXPECT_TRUE(sink.Has("CZyVrelMailboxMap::Update: No changes in CZyVrelMailboxMap to perform the update, Mailbox Id: " +
                       mailboxId_));

  // Both times: both parameters.
  back.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_GUI_ACCESS_TIME, tui + 1);
  back.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_TUI_ACCESS_TIME, tui + 2);
  ASSERT_EQ(back.Update(), S_OK);
  EXPECT_EQ(Calls(kProc).back(), "@MailboxId,@MailboxStoreObjectId,@LastGuiAccessTime,@LastTuiAccessTime,@AuditComponent");
  EXPECT_EQ(Load().GetDateAttribute(MB::MBMP_DATE_LAST_GUI_ACCESS_TIME), tui + 1);

  // A time cleared to 0.0 is sent as NULL and clears the column.
  back.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_TUI_ACCESS_TIME, 0.0);
  ASSERT_EQ(back.Update(), S_OK);
  EXPECT_EQ(Column("LastTuiAccessTime"), "");
}

TEST_F(VrelMailboxWrite, StateRefusalsSendNothing) {
  CaptureSink sink({12, 13, 17});
  MB empty;
  empty.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_GUI_ACCESS_TIME, 46000.0);
  EXPECT_EQ(empty.Update(), E_VREL_INVALID_OBJECT);
  EXPECT_TRUE(sink.Has("CZyVrelMailboxMap::Update: Cannot update uninitialized CZyVrelMailboxMap data"));

  MB same = Load();
  same.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_GUI_ACCESS_TIME, 0.0);  // the value it holds
  EXPECT_FALSE(same.CheckAttributeChanges());
  EXPECT_EQ(same.Update(), S_OK);

  same.SetDateAttribute(static_cast<MB::MBMP_MOD_DATE_PROP>(903), 46000.0);
  EXPECT_FALSE(same.CheckAttributeChanges());
  EXPECT_TRUE(Calls(kProc).empty());
}

TEST_F(VrelMailboxWrite, FailedUpdateKeepsTheChangeForTheNextCall) {
  CaptureSink sink({13});
  MB m = Load();
  const double gui = 46001.5;
  m.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_GUI_ACCESS_TIME, gui);
  // The row moves away under the record: the procedure raises its error.
  Exec("update tbl_Mailbox set MailboxId = 'moved' where MailboxId = '" + mailboxId_ + "'");
  const HRESULT hr = m.Update();
  Exec("update tbl_Mailbox set MailboxId = '" + mailboxId_ + "' where MailboxId = 'moved'");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(sink.Has("CZyVrelCommon::ExecuteStoredProc: Error in executing SProc OrvaneDirDb.dbo.zyp_MailboxMapModify"));
  EXPECT_TRUE(m.CheckAttributeChanges());
  EXPECT_EQ(m.GetDateAttribute(MB::MBMP_DATE_LAST_GUI_ACCESS_TIME), gui);

  ASSERT_EQ(m.Update(), S_OK);
  EXPECT_EQ(Calls(kProc).size(), 2u);
  EXPECT_EQ(Calls(kProc)[0], Calls(kProc)[1]);
  EXPECT_EQ(Load().GetDateAttribute(MB::MBMP_DATE_LAST_GUI_ACCESS_TIME), gui);
}

// The other process of the next test: this test program again, run with the mailbox and the time in
// its environment and the server's machine root inherited. Skipped when run on its own.
TEST(VrelMailboxWriteChild, StampsGuiTime) {
  const char* mailbox = getenv("ZY_VREL_CHILD_MAILBOX");
  if (mailbox == nullptr) GTEST_SKIP() << "run by TwoProcessesStampingDifferentTimesKeepBoth";
  std::vector<MB> found;
  ASSERT_EQ(DA::FindMailboxMapByMailboxId(ToU16(mailbox), found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  found[0].SetDateAttribute(MB::MBMP_MOD_DATE_LAST_GUI_ACCESS_TIME, atof(getenv("ZY_VREL_CHILD_TIME")));
  ASSERT_EQ(found[0].Update(), S_OK);
}

TEST_F(VrelMailboxWrite, TwoProcessesStampingDifferentTimesKeepBoth) {
  // Both load the same row first; each then sends only its own change.
  MB mine = Load();
  const double gui = 46002.0, tui = 46003.0;
  ASSERT_EQ(RunChild("VrelMailboxWriteChild.*", {"ZY_VREL_CHILD_MAILBOX=" + mailboxId_, "ZY_VREL_CHILD_TIME=46002.0"}), 0);
  mine.SetDateAttribute(MB::MBMP_MOD_DATE_LAST_TUI_ACCESS_TIME, tui);
  ASSERT_EQ(mine.Update(), S_OK);

  MB back = Load();
  EXPECT_EQ(back.GetDateAttribute(MB::MBMP_DATE_LAST_GUI_ACCESS_TIME), gui);
  EXPECT_EQ(back.GetDateAttribute(MB::MBMP_DATE_LAST_TUI_ACCESS_TIME), tui);
}

}  // namespace
}  // namespace zy::vreltest
