// CSettara against a simulated server's settings tree: every value type read and written, the
// name rules, the failure codes, children and descendants, the registry texts, and the node cache
// (one database read per setting, removals that win over a read under way, any letter case).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "common/tests/dbhelper_fixture.h"
#include "common/zydbhelper.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "settings/settara_cache.h"

namespace {

using zy::dbtest::ReadOne;
using zy::dbtest::Server;

std::string StoredValue(const std::string& fullName) {
  return ReadOne("SELECT Value FROM tbl_Configuration WHERE FullName = '" + fullName + "'").value_or("<null>");
}

void Exec(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Server().layout().directoryDb.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

void Store(const std::string& fullName, const std::string& value) {
  Exec("UPDATE tbl_Configuration SET Value = '" + value + "' WHERE FullName = '" + fullName + "'");
}

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText()); }

class Settings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  // Each case starts from an empty cache, so that what it reads comes from the database.
  void SetUp() override { CConfigNodeCache::Instance().Clear(); }
};

TEST_F(Settings, EachValueTypeReadsAsItsOwnType) {
  CSettara s;
  LONG l = 0;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", &l), S_OK);
  EXPECT_EQ(l, -42);
  float f = 0;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Float", &f), S_OK);
  EXPECT_EQ(f, 2.5f);
  CQeDateTime date;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Date", date), S_OK);
  EXPECT_EQ(date.GetTime(), 1582982055) << "2020-02-29 13:14:15";
  CQeString text;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.String", text), S_OK);
  EXPECT_EQ(Text(text), u"  padded text") << "trailing blanks go, leading ones stay";
  EXPECT_EQ(s.GetValue(u"Testbed.Values.NullString", text), S_OK) << "a NULL string is an empty value";
  EXPECT_EQ(Text(text), u"");
  bool b = false;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Bool", &b), S_OK);
  EXPECT_TRUE(b);
  b = true;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.BoolTwo", &b), S_OK);
  EXPECT_FALSE(b) << "true is exactly 1";
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Guid", text), S_OK);
  EXPECT_EQ(Text(text), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  WCHAR buffer[5];
  EXPECT_EQ(s.GetValue(u"Testbed.Values.String", buffer, 5), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"  pa");
  int type = 0;
  EXPECT_EQ(s.GetType(u"System", &type), S_OK) << "the root is looked up as it is";
  EXPECT_EQ(type, kSettaraBranch);
}

TEST_F(Settings, NamesGetTheRootUnlessTheyStartWithIt) {
  CSettara s;
  LONG shortName = -1, fullName = -2;
  ASSERT_EQ(s.GetValue(u"Conversations.ImapAccessTimeout", &shortName), S_OK);
  ASSERT_EQ(s.GetValue(u"System.Conversations.ImapAccessTimeout", &fullName), S_OK);
  EXPECT_EQ(shortName, 4000);
  EXPECT_EQ(fullName, 4000);
  LONG untouched = 99;
  EXPECT_EQ(s.GetValue(u"system.Conversations.ImapAccessTimeout", &untouched), E_NODE_NOT_FOUND)
      << "another letter case of the root is no root";
  EXPECT_EQ(s.GetValue(u"Testbed.System.Conversations.ImapAccessTimeout", &untouched), E_NODE_NOT_FOUND);
  EXPECT_EQ(untouched, 99);

  // Sections: the given one, else the object's default; an empty one leaves the name as it is.
  CSettara values(u"System.Testbed.Values");
  LONG l = 0;
  EXPECT_EQ(values.GetValue(u"Long", nullptr, &l), S_OK);
  EXPECT_EQ(l, -42);
  EXPECT_EQ(values.GetValue(u"Conversations.ImapAccessTimeout", u"", &l), S_OK);
  EXPECT_EQ(l, 4000);
  EXPECT_EQ(s.GetValue(u"ImapAccessTimeout", u"Conversations", &l), S_OK);
  EXPECT_EQ(s.GetValue(u"Conversations.ImapAccessTimeout", nullptr, &l), S_OK);
}

TEST_F(Settings, FailuresGiveTheirCodesAndLeaveTheOutputAlone) {
  CSettara s;
  struct Case {
    const char* what;
    const WCHAR* name;
    HRESULT expected;
  } cases[] = {
      {"missing node", u"Testbed.NoSuchNode", E_NODE_NOT_FOUND},
      {"a string read as a long", u"Testbed.Values.String", E_NODE_TYPE_MISMATCH},
      {"a bool read as a long", u"Testbed.Values.Bool", E_NODE_TYPE_MISMATCH},
      {"a branch read as a long", u"Testbed.Values", E_NODE_TYPE_MISMATCH},
      {"a node without a value", u"Testbed.NodeWithoutValue", E_NODE_VALUE_NOT_SET},
  };
  for (const Case& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {  // from the database, then from the cache
      LONG value = 1234;
      EXPECT_EQ(s.GetValue(c.name, &value), c.expected) << c.what << " pass " << pass;
      EXPECT_EQ(value, 1234) << c.what;
    }
  }
  float f = 1;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", &f), E_NODE_TYPE_MISMATCH);
  CQeString text(u"kept");
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", text), E_NODE_TYPE_MISMATCH);
  EXPECT_EQ(Text(text), u"kept");

  // A stored value that its type cannot hold fails; it is never read as some other number.
  LONG l = 1234;
  EXPECT_TRUE(FAILED(s.GetValue(u"Testbed.Broken.LongNotANumber", &l)));
  EXPECT_EQ(l, 1234);
  EXPECT_EQ(s.GetValue(u"Testbed.Broken.FloatTooBig", &f), DISP_E_OVERFLOW);

  // The type and the children flag come with E_NODE_VALUE_NOT_SET, from the cache as well.
  for (int pass = 0; pass < 2; ++pass) {
    int type = 0;
    bool children = true;
    EXPECT_EQ(s.GetType(u"Testbed.NodeWithoutValue", &type), E_NODE_VALUE_NOT_SET);
    EXPECT_EQ(type, kSettaraLong);
    EXPECT_EQ(s.HasChildNodes(u"Testbed.NodeWithoutValue", &children), E_NODE_VALUE_NOT_SET);
    EXPECT_FALSE(children);
  }
  WCHAR buffer[4];
  EXPECT_EQ(s.GetValue(u"Testbed.Values.String", buffer, 0), E_INVALIDARG);
}

TEST_F(Settings, EachValueTypeWrittenReadsBackTheSame) {
  CSettara s;
  ASSERT_EQ(s.SetValue(u"Testbed.Values.Long", LONG{2147483647}), S_OK);
  LONG l = 0;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", &l), S_OK);
  EXPECT_EQ(l, 2147483647);

  // A float keeps every bit: it is written as a float, not as the integer a number variant makes.
  for (float value : {0.1f, -3.4028235e38f, 1.17549435e-38f, 16777217.0f, 2.5f}) {
    ASSERT_EQ(s.SetValue(u"Testbed.Values.Float", value), S_OK) << value;
    float back = 0;
    EXPECT_EQ(s.GetValue(u"Testbed.Values.Float", &back), S_OK);
    EXPECT_EQ(back, value);
  }

  ASSERT_EQ(s.SetValue(u"Testbed.Values.Bool", false), S_OK);
  EXPECT_EQ(StoredValue("System.Testbed.Values.Bool"), "0");
  ASSERT_EQ(s.SetValue(u"Testbed.Values.Bool", true), S_OK);
  EXPECT_EQ(StoredValue("System.Testbed.Values.Bool"), "1");
  bool b = false;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Bool", &b), S_OK);
  EXPECT_TRUE(b);

  const WCHAR* const text = u"  it's a \"text\"; DROP TABLE tbl_Configuration --  ";
  ASSERT_EQ(s.SetValue(u"Testbed.Values.String", text), S_OK);
  CQeString read;
  EXPECT_EQ(s.GetValue(u"Testbed.Values.String", read), S_OK);
  EXPECT_EQ(Text(read), u"  it's a \"text\"; DROP TABLE tbl_Configuration --");

  ASSERT_EQ(s.SetValue(u"Testbed.Values.Guid", u"{00000000-1111-2222-3333-444444444444}"), S_OK);
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Guid", read), S_OK);
  EXPECT_EQ(Text(read), u"{00000000-1111-2222-3333-444444444444}");
  EXPECT_EQ(s.SetValue(u"Testbed.Values.Guid", u"not a guid"), E_INVALIDARG);

  // Writes of the wrong kind, to missing nodes or to nodes without a value change nothing.
  EXPECT_EQ(s.SetValue(u"Testbed.Values.Long", true), E_NODE_TYPE_MISMATCH);
  EXPECT_EQ(s.SetValue(u"Testbed.Values.Long", 1.5f), E_NODE_TYPE_MISMATCH);
  EXPECT_EQ(s.SetValue(u"Testbed.Values.Bool", u"1"), E_NODE_TYPE_MISMATCH);
  EXPECT_EQ(s.SetValue(u"Testbed.NoSuchNode", LONG{1}), E_NODE_NOT_FOUND);
  EXPECT_EQ(s.SetValue(u"Testbed.NodeWithoutValue", LONG{1}), E_NODE_VALUE_NOT_SET);
  EXPECT_EQ(StoredValue("System.Testbed.NodeWithoutValue"), "<null>");
  EXPECT_EQ(StoredValue("System.Testbed.Values.Long"), "2147483647");

  // Section forms write the same node.
  CSettara values(u"System.Testbed.Values");
  ASSERT_EQ(values.SetValue(u"Long", nullptr, LONG{-42}), S_OK);
  EXPECT_EQ(StoredValue("System.Testbed.Values.Long"), "-42");
  ASSERT_EQ(s.SetValue(u"Testbed.Values.String", u"  padded text  "), S_OK);
}

TEST_F(Settings, TheDatabaseRefusesAValueOfAnotherType) {
  // Straight to the procedure, as another client could: native 50009 for the wrong parameter,
  // 50004 for a missing node, read back through the settings codes.
  CZyDbHelper db;
  ASSERT_EQ(db.AddStringParameter(u"System.Testbed.Values.Long", u"@FullName"), S_OK);
  ASSERT_EQ(db.AddStringParameter(u"12", u"@ValueString"), S_OK);
  EXPECT_TRUE(FAILED(db.ExecuteStoredProc(u"zyp_ConfigurationModify")));
  EXPECT_EQ(db.GetFirstNativeError(), 50009);
  ASSERT_EQ(db.ClearParameters(), S_OK);
  ASSERT_EQ(db.AddStringParameter(u"System.NoSuchNode", u"@FullName"), S_OK);
  ASSERT_EQ(db.AddLongParameter(12, u"@ValueLong"), S_OK);
  EXPECT_TRUE(FAILED(db.ExecuteStoredProc(u"zyp_ConfigurationModify")));
  EXPECT_EQ(db.GetFirstNativeError(), 50004);
  EXPECT_EQ(StoredValue("System.Testbed.Values.Long"), "-42");
}

TEST_F(Settings, ChildrenAndDescendants) {
  CSettara s;
  CSettaraNameSet names{CQeString(u"already there")};
  ASSERT_EQ(s.GetChildNodes(u"Testbed.Values", &names), S_OK);
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(names.count(CQeString(u"already there")), 1u);
  EXPECT_EQ(names.count(CQeString(u"System.Testbed.Values.Guid")), 1u);

  CSettaraNameSet leaf;
  EXPECT_EQ(s.GetChildNodes(u"Testbed.Values.Long", &leaf), E_CHILD_NODE_NOT_FOUND);
  EXPECT_TRUE(leaf.empty());
  EXPECT_EQ(s.GetChildNodes(u"Testbed.NoSuchNode", &leaf), E_NODE_NOT_FOUND);

  CSettaraNameSet below;
  ASSERT_EQ(s.GetDescendentNodes(u"Testbed.Values", &below), S_OK);
  EXPECT_EQ(below.size(), 8u);
  // A node whose value cannot be read fails its lookup: the walk names every node and reports it.
  below.clear();
  const HRESULT hr = s.GetDescendentNodes(u"Testbed", &below);
  EXPECT_TRUE(hr == DISP_E_OVERFLOW || hr == zy::ado::DB_E_CANTCONVERTVALUE) << std::hex << hr;
  EXPECT_EQ(below.size(), 14u) << "two branches, ten values, NodeWithoutValue and LongestValue";
  EXPECT_EQ(below.count(CQeString(u"System.Testbed.Broken.FloatTooBig")), 1u);
  bool children = false;
  EXPECT_EQ(s.HasChildNodes(u"Testbed", &children), S_OK);
  EXPECT_TRUE(children);
}

// One update makes a branch the child of its own child: the walk meets the branch again and stops
// with an error, keeping the names it found, where it used to recurse until the stack ran out.
TEST_F(Settings, ADescentThatMeetsANodeTwiceStops) {
  auto idOf = [](const std::string& name) {
    return "(SELECT ObjectId FROM tbl_Configuration WHERE FullName = '" + name + "')";
  };
  Exec("UPDATE tbl_Configuration SET ParentId = " + idOf("System.Testbed.Values.Long") +
       " WHERE FullName = 'System.Testbed.Values'");
  CSettara s;
  CSettaraNameSet below;
  EXPECT_EQ(s.GetDescendentNodes(u"Testbed.Values", &below), static_cast<HRESULT>(0x8007000D));
  EXPECT_EQ(below.count(CQeString(u"System.Testbed.Values.Long")), 1u);
  EXPECT_EQ(below.count(CQeString(u"System.Testbed.Values")), 1u) << "the branch, as its child's child";
  CSettaraNameSet children;
  EXPECT_EQ(s.GetChildNodes(u"Testbed.Values.Long", &children), S_OK) << "one level is no walk";
  EXPECT_EQ(children.size(), 1u);

  Exec("UPDATE tbl_Configuration SET ParentId = " + idOf("System.Testbed") + " WHERE FullName = 'System.Testbed.Values'");
  CConfigNodeCache::Instance().Clear();
  below.clear();
  EXPECT_EQ(s.GetDescendentNodes(u"Testbed.Values", &below), S_OK);
  EXPECT_EQ(below.size(), 8u);
}

TEST_F(Settings, FixedTextsAndTheDirectoryDatabaseLocation) {
  CSettara s;
  WCHAR buffer[64];
  EXPECT_EQ(s.GetSettaraRoot(buffer, 64), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"System");
  EXPECT_EQ(s.GetSettaraRoot(buffer, 4), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"Sys");
  EXPECT_EQ(s.GetDirDbServer(buffer, 64), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"localhost");
  {
    zy::dbtest::ProductValue none(CZyDbHelper::kDatabaseValue, nullptr);
    EXPECT_EQ(s.GetDirDbName(buffer, 4), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"Orv");
    zy::dbtest::ProductValue none2(CZyDbHelper::kServerValue, nullptr);
    EXPECT_EQ(s.GetDirDbServer(buffer, 64), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"LocalHost");
  }
  {
    // A name longer than the 260 characters the read takes falls back too.
    const std::u16string longName(300, u'n');
    zy::dbtest::ProductValue tooLong(CZyDbHelper::kDatabaseValue, longName.c_str());
    EXPECT_EQ(s.GetDirDbName(buffer, 64), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"OrvaneDirDb");
  }
  EXPECT_EQ(s.GetDirDbName(buffer, 0), E_INVALIDARG);
  EXPECT_EQ(s.GetDirDbName(nullptr, 4), E_INVALIDARG);
}

TEST_F(Settings, TheCacheServesUntilTheSettingIsRemoved) {
  CSettara s;
  LONG l = 0;
  ASSERT_EQ(s.GetValue(u"Testbed.Values.Long", &l), S_OK);
  // Changed behind the cache's back: the next read still comes from the cache.
  Store("System.Testbed.Values.Long", "5");
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", &l), S_OK);
  EXPECT_EQ(l, -42);
  EXPECT_EQ(CSettara().GetValue(u"System.Testbed.Values.Long", &l), S_OK) << "another object, the same cache";
  EXPECT_EQ(l, -42);
  // What a change event does: the next read goes to the database.
  EXPECT_EQ(CConfigNodeCache::Instance().RemoveAnyCase(u"System.Testbed.Values.Long"), 1);
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", &l), S_OK);
  EXPECT_EQ(l, 5);
  ASSERT_EQ(s.SetValue(u"Testbed.Values.Long", LONG{-42}), S_OK);
  EXPECT_EQ(s.GetValue(u"Testbed.Values.Long", &l), S_OK) << "a write of this process drops its record";
  EXPECT_EQ(l, -42);
}

TEST_F(Settings, ARemovalInAnyLetterCaseReachesTheRecord) {
  // The database finds the node whatever the case of the name, so the record is cached under the
  // caller's spelling; the event names the node as the database spells it.
  CSettara s;
  LONG l = 0;
  ASSERT_EQ(s.GetValue(u"Testbed.VALUES.long", &l), S_OK);
  EXPECT_EQ(l, -42);
  Store("System.Testbed.Values.Long", "6");
  EXPECT_EQ(CConfigNodeCache::Instance().RemoveAnyCase(u"System.Testbed.Values.Long"), 1);
  EXPECT_EQ(s.GetValue(u"Testbed.VALUES.long", &l), S_OK);
  EXPECT_EQ(l, 6);
  Store("System.Testbed.Values.Long", "-42");
}

TEST(SettingsCache, AReadUnderWayDoesNotUndoARemoval) {
  CConfigNodeCache cache(false);
  CSettaraValue old;
  old.m_type = kSettaraLong;
  old.m_hasValue = true;
  old.m_longValue = 1;
  // A read begins, the setting changes and is removed, then the read's (old) record arrives.
  const uint64_t ticket = cache.Ticket();
  EXPECT_FALSE(cache.Remove(u"System.X"));
  EXPECT_FALSE(cache.StoreIfCurrent(u"System.X", old, ticket));
  CSettaraValue got;
  EXPECT_FALSE(cache.Get(u"System.X", got));
  // A read that began after the removal is kept.
  EXPECT_TRUE(cache.StoreIfCurrent(u"System.X", old, cache.Ticket()));
  EXPECT_TRUE(cache.Get(u"System.X", got));
  EXPECT_EQ(got.m_longValue, 1);
  // Names are case-sensitive keys; an event removes every spelling.
  cache.Set(u"System.x", old);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_FALSE(cache.Get(u"SYSTEM.X", got));
  EXPECT_EQ(cache.RemoveAnyCase(u"SYSTEM.X"), 2);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(SettingsValue, CopiesAreDeep) {
  CSettaraValue a;
  a.m_stringValue = u"text";
  a.m_id = u"";
  CSettaraValue b(a);
  a.m_stringValue = u"changed";
  EXPECT_EQ(Text(b.m_stringValue), u"text");
  EXPECT_EQ(b.m_id.GetBSTR(), nullptr) << "an empty source gives a NULL string";
}

}  // namespace
