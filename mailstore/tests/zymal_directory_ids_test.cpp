// The store's mailbox ids and the directory's MailboxId values are one id in two forms: the form that
// CAST(CAST(id AS uniqueidentifier) AS nvarchar(256)) gives of a store id finds the directory's row
// through the directory layer's own reader.
#include <gtest/gtest.h>

#include "directory/vrel_records.h"
#include "mailstore/tests/store_fixture.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"

namespace {

using namespace zymaltest;

TEST(ZyMalDirectoryIds, TheCastFormOfAStoreIdFindsTheDirectoryRow) {
  Server();
  CZyMalDb directory(u"localhost", u"OrvaneDirDb", kAccount, kPassword, zy::mal::kFlagMailbox);
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) {
    const auto ids = Rows(store, "SELECT MailboxObjectId FROM tbl_Mailbox WHERE Description NOT LIKE 'Two rows%' AND Mounted = 1");
    ASSERT_FALSE(ids.empty());
    for (const auto& row : ids) {
      CQeVariant bytes = Bytes(row[0]), text;
      ASSERT_EQ(directory.DoAdHocOne(u"SELECT CAST(CAST((?) AS uniqueidentifier) AS nvarchar(256)) AS MailboxId",
                                     zy::mal::Params({&bytes}), u"MailboxId", &text), S_OK);
      ASSERT_EQ(text.vt, VT_BSTR);
      const std::u16string id(text.bstrVal);
      EXPECT_EQ(id.size(), 36u);
      std::vector<CZyVrelMailboxMap> maps;
      ASSERT_EQ(CZyVrelDataAccess::FindMailboxMapByMailboxId(id, maps), S_OK);
      EXPECT_EQ(maps.size(), 1u) << row[0];
    }
  }
}

}  // namespace
