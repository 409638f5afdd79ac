// The directory-handler search against the testbed: the handler's scope picks the statement and its
// keys, the caller's text is bound as a prefix pattern (its wildcards kept), and a handler that is missing or unreadable gives
// its code and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/record_types.h"
#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;

// Returns the first column of each row the statement gives, read past the layer as the tests' own
// source of expected values. Throws with the SQL as its message when the statement does not
// prepare. No rows give an empty vector, so a caller that takes [0] needs a query sure to find
// something.
std::vector<std::string> Column(const std::string& sql, const std::vector<std::string>& binds = {}) {
  zy::sql::Stmt st(Db(), sql);
  if (!st.ok()) throw std::runtime_error(sql);
  // SQLite numbers its placeholders from 1, so binds[0] goes to the first "?".
  for (size_t i = 0; i < binds.size(); ++i) st.bind(static_cast<int>(i + 1), binds[i]);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// Makes an SQL text literal by doubling each single quote: 7%_[2]'9 becomes '7%_[2]''9'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A directory handler of the test's own, gone when the test ends.
class OwnHandler {
 public:
  // An empty scopeId is stored as NULL, which is how the cases make a handler without a scope id.
  OwnHandler(const std::string& id, int scope, const std::string& scopeId, bool byFirstName) : id_(id) {
    Exec("INSERT INTO tbl_DirectoryHandler (ObjectId, DisplayName, SearchScope, SearchScopeObjectId, SearchByFirstName) "
         "VALUES (" + Quoted(id) + ", 'Search test', " + std::to_string(scope) + ", " +
         (scopeId.empty() ? std::string("NULL") : Quoted(scopeId)) + ", " + (byFirstName ? "1" : "0") + ")");
  }
  // Runs on an early return from a failed ASSERT too, so the row does not stay in the database
  // that the process's tests share.
  ~OwnHandler() { Exec("DELETE FROM tbl_DirectoryHandler WHERE ObjectId = " + Quoted(id_)); }

 private:
  std::string id_;
};

std::vector<std::string> Ids(const std::vector<CZyVrelSubscriber>& subs) {
  std::vector<std::string> out;
  for (const auto& s : subs) {
    std::u16string id;
    s.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).AsWstring(id);
    out.push_back(ToU8(id));
  }
  return out;
}

// Keeps the order of the search's result, so that the caller can check the statement's "order by".
std::vector<std::string> Names(const std::vector<CZyVrelSubscriber>& subs, bool byFirstName) {
  std::vector<std::string> out;
  for (const auto& s : subs)
    out.push_back(ToU8(s.GetStringAttribute(byFirstName ? CZyVrelSubscriber::SUB_STR_FIRST_NAME
                                                        : CZyVrelSubscriber::SUB_STR_LAST_NAME)));
  return out;
}

// Makes id lists comparable whatever their order or letter case. Upper-casing has to come before
// sorting: {"a", "B"} sorted first would stay "B", "a" and end as B, A.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::transform(v.begin(), v.end(), v.begin(), [](std::string s) {
    // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
    // which it does not accept.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  });
  std::sort(v.begin(), v.end());
  return v;
}

// Runs one search per case and checks it three ways: the logged statement, the set of rows, and
// their order. The expected rows come from direct SQL.
TEST(VrelDirectoryHandlerSearch, ScopePicksTheStatementAndKeys) {
  Server();
  const std::string wholeHandler =
      Column("select ObjectId from vw_DirectoryHandler where SearchScopeObjectId is null and SearchScope = 1")[0];
  const std::string listHandler = Column("select ObjectId from vw_DirectoryHandler where SearchScope = 4")[0];
  const std::string list = Column("select SearchScopeObjectId from vw_DirectoryHandler where SearchScope = 4")[0];
  const bool listByFirst = Column("select SearchByFirstName from vw_DirectoryHandler where SearchScope = 4")[0] == "1";
  // The class of service with the most listed users, so the scope 5 case has rows to find.
  const std::string cos = Column("select CosObjectId from vw_Subscriber where VoiceName is not null and ListInDirectory = 1 "
                                 "group by CosObjectId order by count(*) desc")[0];
  OwnHandler cosHandler("{5EA4C000-0000-0000-0000-000000000005}", 5, cos, true);
  OwnHandler otherScope("{5EA4C000-0000-0000-0000-000000000007}", 7, cos, false);
  OwnHandler cosWithoutId("{5EA4C000-0000-0000-0000-000000000008}", 5, "", true);

  // The base statements as the record types' own descriptions give them, by slot.
  std::map<int, std::u16string> s;
  // Slot 5 takes no scope key, slot 6 is keyed by class of service and slot 7 by distribution
  // list.
  for (int slot : {5, 6, 7})
    s[slot] = RecordTypeStatement("FindSubscriberByDHObjectIdAndSearchString S" + std::to_string(slot));
  // The tail expected after the base statement. The name order picks both the matched column and
  // the sort column, and the search text shows only as "?".
  const std::string byLast = " and ( S.[DtmfNameLastFirst] like ? ) order by S.[LastName] ";
  const std::string byFirst = " and ( S.[DtmfNameFirstLast] like ? ) order by S.[FirstName] ";
  auto listed = [](const std::string& column) {
    return "select " + column + " from vw_Subscriber where VoiceName is not null and ListInDirectory = 1";
  };
  // Prefixes that some listed users have.
  const std::string lastPrefix = Column(listed("substr(DtmfNameLastFirst, 1, 1)"))[0];
  // Taken from a user inside the chosen class of service; a prefix from elsewhere could leave the
  // scope 5 case without rows.
  const std::string firstPrefix = Column(listed("substr(DtmfNameFirstLast, 1, 1)") + " and CosObjectId = ?", {cos})[0];

  // The expected rows use substr instead of like, so they do not depend on the pattern under test.
  // A prefix stands twice in binds because the SQL has two placeholders for it, one in length(?)
  // and one in the comparison; a scope key comes before them, as in the SQL.
  struct Case {
    const char* name;
    std::string handler, search, statement;
    bool byFirstName;
    std::string where;  // the expected rows, read directly
    std::vector<std::string> binds;
  } cases[] = {
      {"no scope id: S5", wholeHandler, lastPrefix, ToU8(s[5]) + byLast, false,
       " and substr(DtmfNameLastFirst, 1, length(?)) = ?", {lastPrefix, lastPrefix}},
      {"scope 4: S7, list key first", listHandler, "", ToU8(s[7]) + (listByFirst ? byFirst : byLast), listByFirst,
       " and ObjectId in (select MemberUserObjectId from tbl_DistributionListMember where DistributionListObjectId = ?)",
       {list}},
      {"scope 5: S6, class of service key first", "{5EA4C000-0000-0000-0000-000000000005}", firstPrefix,
       ToU8(s[6]) + byFirst, true, " and CosObjectId = ? and substr(DtmfNameFirstLast, 1, length(?)) = ?",
       {cos, firstPrefix, firstPrefix}},
      {"scope 7 with an id: S5, the id dropped", "{5EA4C000-0000-0000-0000-000000000007}", "", ToU8(s[5]) + byLast,
       false, "", {}},
      {"scope 5 without an id: S5", "{5EA4C000-0000-0000-0000-000000000008}", firstPrefix, ToU8(s[5]) + byFirst,
       true, " and substr(DtmfNameFirstLast, 1, length(?)) = ?", {firstPrefix, firstPrefix}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each case, so a statement logged by an earlier case cannot satisfy this one.
    CaptureSink sink({vrel::kFlagQueryTrace});
    std::vector<CZyVrelSubscriber> found;
    ASSERT_EQ(DA::FindSubscriberByDHObjectIdAndSearchString(CZyVrelID(ToU16(c.handler)), ToU16(c.search), found), S_OK);
    // Has looks for a substring; the label in front and the newline behind pin both ends, so extra
    // text in the statement would fail.
    EXPECT_TRUE(sink.Has("CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString: Query String: " + c.statement +
                         "\n"));
    const auto expected = Column(listed("ObjectId") + c.where, c.binds);
    // Without this, a case whose prefix or scope matched nobody would pass by comparing two empty
    // lists.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Sorted(Ids(found)), Sorted(expected));
    // In the statement's order.
    const char* order = c.byFirstName ? "FirstName" : "LastName";
    // Compares names rather than ids: users with equal names may come in either order without
    // failing the test.
    EXPECT_EQ(Names(found, c.byFirstName), Column(listed(order) + c.where + " order by " + order, c.binds));
  }
}

TEST(VrelDirectoryHandlerSearch, TheTextIsABoundPrefixPattern) {
  Server();
  const std::string handler =
      Column("select ObjectId from vw_DirectoryHandler where SearchScopeObjectId is null and SearchScope = 1")[0];
  const CZyVrelID dh(ToU16(handler));
  const std::string user = Column("select ObjectId from vw_Subscriber where VoiceName is not null and ListInDirectory = 1")[0];
  const std::string old = Column("select DtmfNameLastFirst from tbl_User where ObjectId = ?", {user})[0];
  // The new name holds each wildcard character and a quote as plain text, so a pattern has to
  // bracket them to match them literally.
  Exec("UPDATE tbl_User SET DtmfNameLastFirst = " + Quoted("7%_[2]'9") + " WHERE ObjectId = " + Quoted(user));
  // Declared after the update so that its destructor puts the old name back however the test ends.
  struct Restore {
    std::string sql;
    ~Restore() { Exec(sql); }
  } restore{"UPDATE tbl_User SET DtmfNameLastFirst = " + Quoted(old) + " WHERE ObjectId = " + Quoted(user)};

  // Traced against 7%_[2]'9: in the first pattern [%] matches the percent sign, _ the underscore
  // and [[] the bracket, then 2]' matches itself and the 9 is left to the prefix match. 7[_] fails
  // because the second character is a percent sign, not an underscore.
  struct Case {
    std::u16string search;
    bool matchesTheUser;
  } cases[] = {
      {u"7[%]_[[]2]'", true}, {u"7%", true}, {u"7[%]", true},
      // The caller's wildcards stay wildcards: these match the other users' names too.
      {u"%", true}, {u"_", true}, {u"[0-9]", true}, {u"7_", true},
      {u"8[%]", false}, {u"7[_]", false},
      // Bound, so never part of the statement.
      {u"' or 1=1 --", false}, {u"x') or (1=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToU8(c.search));
    CaptureSink sink({vrel::kFlagQueryTrace});
    std::vector<CZyVrelSubscriber> found(1);
    ASSERT_EQ(DA::FindSubscriberByDHObjectIdAndSearchString(dh, c.search, found), S_OK);
    const auto ids = Ids(found);
    // A count of 1 also rules out a duplicate row. The ids are compared without upper-casing, so
    // this relies on AsWstring writing them in the database's letter case.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), user), c.matchesTheUser ? 1 : 0);
    // Only texts with a quote are looked for: one such as "_" occurs in the statement's own names
    // and would fail for no reason.
    if (c.search.find(u'\'') != std::u16string::npos) {
      for (const auto& line : sink.Lines()) {
        if (line.find("Query String:") != std::string::npos) {
          EXPECT_EQ(line.find(ToU8(c.search)), std::string::npos);
        }
      }
    }
  }
}

// Tells apart two failures: a handler that is not there, and a lookup that cannot run. Both must
// leave the caller's vector as it was, which the two records in it show.
TEST(VrelDirectoryHandlerSearch, MissingOrUnreadableHandler) {
  Server();
  CaptureSink sink({vrel::kFlagQueryError});
  // Not a GUID text: parsed to the all-zero id, which names no handler.
  std::vector<CZyVrelSubscriber> kept(2);
  EXPECT_EQ(DA::FindSubscriberByDHObjectIdAndSearchString(CZyVrelID(std::u16string(u"not a guid")), u"", kept),
            E_VREL_INVALID_OBJECT);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(sink.Has("CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString: No Directory Handler found with "
                       "ID: {00000000-0000-0000-0000-000000000000}\n on line"));
  // A subscriber's id is no handler's.
  const std::string user = Column("select ObjectId from vw_Subscriber")[0];
  EXPECT_EQ(DA::FindSubscriberByDHObjectIdAndSearchString(CZyVrelID(ToU16(user)), u"2", kept), E_VREL_INVALID_OBJECT);

  // The handler's view gone: the lookup's own failure, with its line.
  const std::string view = Column("select sql from sqlite_master where name = 'vw_DirectoryHandler'")[0];
  // Read before the view is dropped, since the query goes through that view.
  const std::string handler = Column("select ObjectId from vw_DirectoryHandler")[0];
  Exec("DROP VIEW vw_DirectoryHandler");
  HRESULT hr = DA::FindSubscriberByDHObjectIdAndSearchString(CZyVrelID(ToU16(handler)), u"2", kept);
  // The view is made again from its saved text before the checks, so that later tests find it
  // whatever their outcome.
  Exec(view);
  EXPECT_TRUE(FAILED(hr));
  // A lookup that fails must not be reported as a handler that does not exist.
  EXPECT_NE(hr, E_VREL_INVALID_OBJECT);
  EXPECT_EQ(kept.size(), 2u);
  std::u16string text;
  CZyVrelID(ToU16(handler)).AsWstring(text);
  EXPECT_TRUE(sink.Has("CZyVrelDataAccess::FindSubscriberByDHObjectIdAndSearchString: Error in finding Directory "
                       "Handler with ID: " + ToU8(text)));
}

}  // namespace
}  // namespace zy::vreltest
