// The query interface against the testbed: every fixed statement runs, bad input gets its codes,
// a view column of a near type gives the reader's lines and the attribute's default, and the
// diagnostic lines come out as the layer writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <set>

#include "common/zydbhelper.h"
#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "support/sqlite_stmt.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;

// Runs the layer's lookups against the test server's database and checks three things together:
// the result code, what happens to the caller's vector, and the diagnostic lines. Expected values
// are fetched with plain SQL, so they do not pass through the code under test. Several tests alter
// shared state, replacing views or editing configuration rows, and must put it back before they
// end, because the fixture hands the same server to the next test. Settings are also held outside
// the database, so an edit to their rows counts only after ForgetSettings().
class VrelQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
};

// SQLite keeps the full CREATE text of a view in sqlite_master, which is enough to build the view
// again later. An unknown name gives an empty string.
std::string ViewSql(const std::string& view) {
  zy::sql::Stmt st(Db(), "select sql from sqlite_master where name = ?");
  return st.bind(1, view).step() ? st.text(0) : "";
}

// Replaces a view for one test and puts the testbed's own back afterwards.
class ViewSwap {
 public:
  // The old text is read in the initializer list, before the drop, since SQLite removes it from
  // sqlite_master along with the view. An empty replacement leaves the view missing for the
  // lifetime of this object.
  ViewSwap(const std::string& view, const std::string& replacement) : view_(view), old_(ViewSql(view)) {
    Exec("DROP VIEW " + view_);
    if (!replacement.empty()) Exec(replacement);
  }
  // IF EXISTS is needed for the case where no replacement was created and there is nothing to
  // drop. Running this in the destructor restores the view also when an ASSERT leaves the test
  // early.
  ~ViewSwap() {
    Exec("DROP VIEW IF EXISTS " + view_);
    Exec(old_);
  }

 private:
  std::string view_, old_;
};

// No row gives an empty string, so callers that need a value check for that first; an empty id
// would make the later lookups pass or fail for the wrong reason.
std::string FirstText(const std::string& sql) {
  zy::sql::Stmt st(Db(), sql);
  return st.step() ? st.text(0) : "";
}

TEST_F(VrelQueries, EveryFixedStatementRuns) {
  int ran = 0;
  for (char which : {'S', 'U', 'M'}) {
    size_t count = 0;
    const std::u16string* table = vrel::StatementTable(which, &count);
    for (size_t i = 0; i < count; ++i) {
      const std::u16string& statement = table[i];
      // A new helper for each statement, so that parameters added for one do not remain bound for
      // the next.
      CZyDbHelper db;
      ASSERT_EQ(db.Connect(), S_OK);
      // One parameter is bound for each question mark in the text, and the same GUID text serves
      // for all. The aim is that the statement executes against the present views, not that it
      // finds a row.
      for (size_t marks = std::count(statement.begin(), statement.end(), u'?'); marks > 0; --marks)
        ASSERT_EQ(db.AddStringParameter(u"{00000000-0000-0000-0000-000000000001}", nullptr), S_OK);
      ZyRecordsetPtr rs;
      zy::ado::ComError error(S_OK, u"");
      LONG rows = -1;
      EXPECT_EQ(db.ExecuteQuery(statement.c_str(), rs, error, &rows), S_OK)
          << which << i << ": " << ToU8(statement) << " " << ToU8(error.Description());
      ++ran;
    }
  }
  // The sum, 182, guards against a table that comes back short or empty, which would make the
  // loops pass without testing much. Adding or removing a fixed statement means changing this
  // number.
  EXPECT_EQ(ran, 16 + 7 + 159);
}

TEST_F(VrelQueries, BadInputGivesTheCodes) {
  // The vector starts with two records so that finding it empty proves the call cleared it. A
  // lookup without a match is a success with no records, not an error.
  std::vector<CZyVrelSubscriber> subs(2);
  // Not a GUID text: parsed as far as it goes, all zero here, and no row.
  EXPECT_EQ(DA::FindSubscriberByObjectId(CZyVrelID(std::u16string(u"not a guid")), subs), S_OK);
  EXPECT_TRUE(subs.empty());

  // Quotes and "%" are values, never SQL.
  subs.resize(3);
  // Pasted into the SQL text, this value would close the quotes and match every row. Bound as a
  // parameter it is an odd alias that nobody has.
  EXPECT_EQ(DA::FindSubscriberByAlias(u"x' or '1'='1", subs), S_OK);
  EXPECT_TRUE(subs.empty());
  // After C++ unescaping the pattern is %\%% with a backslash as escape, so it selects an alias
  // that holds a real percent sign. Finding exactly one subscriber with it shows that the equality
  // lookup does not treat the sign as a wildcard.
  std::string odd = FirstText("select Alias from vw_Subscriber where Alias like '%\\%%' escape '\\'");
  ASSERT_FALSE(odd.empty());
  EXPECT_EQ(DA::FindSubscriberByAlias(ToU16(odd), subs), S_OK);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(ToU8(subs[0].GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS)), odd);

  // An object type outside the table: the line, the code, the vector as it was.
  CaptureSink sink({vrel::kFlagQueryError});
  // One record is put in beforehand to tell a refusal from an empty result: refused input leaves
  // the vector alone, where the unmatched lookups above emptied it.
  std::vector<CZyVrelDtmfAccessId> ids(1);
  EXPECT_EQ(DA::FindDtmfAccessIdByParentObjectId(CZyVrelID(), static_cast<OrvaneDirDb::eObjectType>(4), ids),
            E_VREL_INVALID_INPUT_DATA);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(sink.Has("CZyVrelDataAccess::FindDtmfAccessIdByParentObjectId: Invalid Parent Object Type: 4\n on line"));
  std::vector<CZyVrelTransferOption> options(1);
  EXPECT_EQ(DA::FindTransferOptionByCHObjectIdAndXferOptionType(CZyVrelID(), static_cast<CZyVrelTransferOption::XROP_TYPE>(7), options), E_VREL_INVALID_INPUT_DATA);
}

TEST_F(VrelQueries, MissingViewFailsAndKeepsTheVector) {
  std::string id = FirstText("select ObjectId from vw_Cos limit 1");
  std::vector<CZyVrelCos> found(1);
  // The same id is looked up once while the view exists, so the failure that follows can be put
  // down to the missing view.
  ASSERT_EQ(DA::FindCosByObjectId(CZyVrelID(ToU16(id)), found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  CaptureSink sink({vrel::kFlagQueryError});
  {
    // The inner block ends the swap, and so restores the view, before the captured lines are
    // examined. The two records in the vector must survive, since a failed query does not touch
    // the caller's data.
    ViewSwap gone("vw_Cos", "");
    std::vector<CZyVrelCos> kept(2);
    HRESULT hr = DA::FindCosByObjectId(CZyVrelID(ToU16(id)), kept);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(kept.size(), 2u);
  }
  EXPECT_TRUE(sink.Has("CZyVrelCommon::DbQuery: Error in executing query"));
}

TEST_F(VrelQueries, NearTypesGiveTheLinesAndTheDefault) {
  struct Case {
    const char* view;
    const char* table;
    const char* line;
  } cases[] = {
      {"vw_CallAction",
       "CREATE TABLE tbl_NearCallAction (Action int, ObjectId uniqueidentifier, TargetConversation int, "
       "TargetHandlerObjectId uniqueidentifier)",
       "CZyVrelCommon::GetShortData: Type Mismatch in retrieving column: Action from recordset; Expected: 2; Actual: 3"},
      {"vw_SMPPProvider",
       "CREATE TABLE tbl_NearSMPPProvider (IsEnabled int, local_addr nvarchar(64), ObjectId uniqueidentifier, "
       "TextName nvarchar(64))",
       "CZyVrelCommon::GetBoolData: Type Mismatch in retrieving column: IsEnabled from recordset; Expected: 11; "
       "Actual: 3"},
  };
  const std::string id = "{0000000A-0000-0000-0000-00000000000A}";
  for (const auto& c : cases) {
    // Swaps the three characters "vw_" for the new prefix: "vw_CallAction" becomes
    // "tbl_NearCallAction", the name used in the CREATE TABLE text of the case. The two have to
    // agree, or the view below selects from a table that does not exist.
    std::string table = std::string(c.view).replace(0, 3, "tbl_Near");
    Exec(std::string("DROP TABLE IF EXISTS ") + table);
    Exec(c.table);
    CaptureSink sink({vrel::kFlagQueryError});
    ViewSwap swap(c.view, "CREATE VIEW " + std::string(c.view) + " AS SELECT * FROM " + table);
    if (std::string(c.view) == "vw_CallAction") {
      Exec("INSERT INTO " + table + " VALUES (5, '" + id + "', 7, NULL)");
      std::vector<CZyVrelCallAction> found;
      ASSERT_EQ(DA::FindCallActionByObjectId(CZyVrelID(ToU16(id)), found), S_OK);
      ASSERT_EQ(found.size(), 1u);
      // The row holds 5, but the column is a wider integer than the layer expects, so the value is
      // not converted and the attribute keeps -1. The 7 in the text attribute's column is lost in
      // the same way. The call still succeeds and the object id is read: a mismatch costs one
      // attribute, not the row.
      EXPECT_EQ(found[0].GetLongAttribute(CZyVrelCallAction::CLAC_LONG_ACTION), -1);
      EXPECT_EQ(found[0].GetStringAttribute(CZyVrelCallAction::CLAC_STR_TARGET_CONVERSATION), u"");
      EXPECT_TRUE(found[0].GetIdAttribute(CZyVrelCallAction::CLAC_ID_OBJECT_ID).IsValid());
      EXPECT_TRUE(sink.Has("CZyVrelCommon::GetStringData: Type Mismatch in retrieving column: TargetConversation from "
                           "recordset; Expected: 8; Actual: 3"));
    } else {
      Exec("INSERT INTO " + table + " VALUES (1, 'here', '" + id + "', 'name')");
      std::vector<CZyVrelSMPPProvider> found;
      ASSERT_EQ(DA::FindSMPPProviderByObjectId(CZyVrelID(ToU16(id)), found), S_OK);
      ASSERT_EQ(found.size(), 1u);
      // The stored 1 reads as false because the column is declared int, while the text column
      // after it is still read as usual.
      EXPECT_FALSE(found[0].GetBoolAttribute(CZyVrelSMPPProvider::SMPP_BOOL_IS_ENABLED));
      EXPECT_EQ(found[0].GetStringAttribute(CZyVrelSMPPProvider::SMPP_STR_TEXT_NAME), u"name");
    }
    EXPECT_TRUE(sink.Has(c.line)) << c.view;
    EXPECT_TRUE(sink.Has("Error: 0x80046501 Description: E_VREL_DATA_TYPE_MISMATCH: Column data type does not match"))
        << c.view;
    EXPECT_TRUE(sink.Has("::init")) << "the check line names the record's init";
  }
}

// The same class read again after its view changed the order of its columns: each attribute still
// comes from its own column.
TEST_F(VrelQueries, AViewWithItsColumnsReorderedIsReadByName) {
  const std::string id = FirstText("SELECT ObjectId FROM vw_Subscriber WHERE Alias IS NOT NULL AND FirstName IS NOT NULL "
                                   "AND FirstName <> Alias LIMIT 1");
  // The chosen row has a first name that differs from its alias, so reading one column in place of
  // the other cannot go unnoticed. The first lookup runs on the original view, so that a column
  // order remembered from it would do harm in the second.
  ASSERT_FALSE(id.empty());
  std::vector<CZyVrelSubscriber> before, after;
  ASSERT_EQ(DA::FindSubscriberByObjectId(CZyVrelID(ToU16(id)), before), S_OK);
  ASSERT_EQ(before.size(), 1u);

  std::string copy = ViewSql("vw_Subscriber");
  // The new vw_Subscriber needs something to select from and cannot select from itself, so the
  // original definition is first created again under another name. Only the first occurrence is
  // replaced, the one that names the view.
  copy.replace(copy.find("vw_Subscriber"), std::string("vw_Subscriber").size(), "vw_SubscriberCopy");
  Exec(copy);
  // Each name is inserted at the front, which reverses the order: a, b, c becomes [c], [b], [a].
  // The brackets keep a column name that is also an SQL keyword valid.
  std::vector<std::string> columns;
  {
    zy::sql::Stmt info(Db(), "SELECT name FROM pragma_table_info('vw_Subscriber')");
    while (info.step()) columns.insert(columns.begin(), "[" + info.text(0) + "]");
  }
  std::string select;
  for (const auto& c : columns) select += (select.empty() ? "" : ", ") + c;
  {
    ViewSwap swap("vw_Subscriber", "CREATE VIEW vw_Subscriber AS SELECT " + select + " FROM vw_SubscriberCopy");
    ASSERT_EQ(DA::FindSubscriberByObjectId(CZyVrelID(ToU16(id)), after), S_OK);
  }
  // The copy can go only now: until the swap ended, vw_Subscriber was reading from it.
  Exec("DROP VIEW vw_SubscriberCopy");
  ASSERT_EQ(after.size(), 1u);
  using S = CZyVrelSubscriber;
  // Strings, the id, numbers, flags and a date are compared in turn, because each kind is fetched
  // by its own getter.
  for (auto attr : {S::SUB_STR_ALIAS, S::SUB_STR_FIRST_NAME, S::SUB_STR_LAST_NAME, S::SUB_STR_DISPLAY_NAME})
    EXPECT_EQ(after[0].GetStringAttribute(attr), before[0].GetStringAttribute(attr)) << attr;
  EXPECT_EQ(ZyVrelIDAccess::Text(after[0].GetIdAttribute(S::SUB_ID_OBJECT_ID)),
            ZyVrelIDAccess::Text(before[0].GetIdAttribute(S::SUB_ID_OBJECT_ID)));
  for (auto attr : {S::SUB_LONG_LANGUAGE, S::SUB_LONG_TIME_ZONE, S::SUB_LONG_VOLUME})
    EXPECT_EQ(after[0].GetLongAttribute(attr), before[0].GetLongAttribute(attr)) << attr;
  for (auto attr : {S::SUB_BOOL_LIST_IN_DIRECTORY, S::SUB_BOOL_UNDELETABLE, S::SUB_BOOL_IS_TEMPLATE})
    EXPECT_EQ(after[0].GetBoolAttribute(attr), before[0].GetBoolAttribute(attr)) << attr;
  EXPECT_EQ(after[0].GetDateAttribute(S::SUB_DATE_CREATION_TIME), before[0].GetDateAttribute(S::SUB_DATE_CREATION_TIME));
}

// A sink that throws from the first line holding `trigger`: an exception inside a row read.
class ThrowingSink : public CaptureSink {
 public:
  ThrowingSink(std::set<int32_t> flags, std::string trigger) : CaptureSink(std::move(flags)), trigger_(std::move(trigger)) {}
  // The flag is set before the throw, so the sink throws just once and the line reporting the
  // caught exception can still be recorded. The triggering line itself is not kept, as the throw
  // comes before the base class stores it.
  void Write(int32_t flag, const std::u16string& text) override {
    if (!thrown_ && ToU8(text).find(trigger_) != std::string::npos) {
      thrown_ = true;
      throw std::runtime_error("thrown inside the read");
    }
    CaptureSink::Write(flag, text);
  }

 private:
  std::string trigger_;
  bool thrown_ = false;
};

// The lines of a row read: the entry trace names init(ZyRecordsetPtr), the check line and the caught
// exception name init; a class with an init() of default values starts the read with it.
TEST_F(VrelQueries, RowReadLinesNameTheMember) {
  const std::string list = FirstText("SELECT ObjectId FROM vw_DistributionList LIMIT 1");
  ASSERT_FALSE(list.empty());
  {
    // A view without the column AltName.
    std::string columns;
    zy::sql::Stmt st(Db(), "pragma table_info(vw_DistributionList)");
    // Field 1 of a table_info row is the column's name. Leaving out AltName makes the reader ask
    // for a column that the row does not have.
    while (st.step())
      if (st.text(1) != "AltName") columns += (columns.empty() ? "" : ", ") + std::string("[") + st.text(1) + "]";
    // Everything after the first " AS " is the original SELECT; the 4 skips those four characters.
    // It becomes a subquery, so the outer list can drop the one column without rewriting the rest.
    ViewSwap swap("vw_DistributionList", "CREATE VIEW vw_DistributionList AS SELECT " + columns +
                                             " FROM (" + ViewSql("vw_DistributionList").substr(
                                                             ViewSql("vw_DistributionList").find(" AS ") + 4) + ")");
    CaptureSink sink({vrel::kFlagTrace, vrel::kFlagQueryError});
    std::vector<CZyVrelDistributionList> found;
    ASSERT_EQ(DA::FindDistributionListByObjectId(CZyVrelID(ToU16(list)), found), S_OK);
    ASSERT_EQ(found.size(), 1u);
    const std::vector<std::string> lines = sink.Lines();
    auto starting = [&](const std::string& head) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    };
    // The prefix is the address of the record in the result vector, so the match holds only if the
    // row was read into that very element. Reading into a temporary and copying it over would
    // trace a different address.
    const std::string self = FormatA("%08x ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&found[0])));
    EXPECT_EQ(starting(self + "CZyVrelDistributionList::init(ZyRecordsetPtr) Enter\n"), 1);
    EXPECT_EQ(starting("CZyVrelCommon::CheckForError: Problem Encountered in CZyVrelDistributionList::init\n on line "),
              1);
    EXPECT_EQ(starting(self + "CZyVrelDistributionList::init() Enter"), 0) << "no init() of default values";
  }
  // A subscriber's read starts with its init(); an exception stops it with its own line.
  const std::string user = FirstText("SELECT ObjectId FROM vw_Subscriber WHERE City IS NOT NULL AND Alias IS NOT NULL "
                                     "AND DisplayName IS NOT NULL LIMIT 1");
  // Alias and DisplayName are both required to be set in this row, so an empty attribute after the
  // read can only mean that reading stopped before its column.
  ASSERT_FALSE(user.empty());
  // The blank after "City" ends the column name, so a longer name starting the same way does not
  // set off the exception.
  ThrowingSink sink({vrel::kFlagTrace, vrel::kFlagQueryTrace, vrel::kFlagQueryError}, "Retrieved Column: City ");
  std::vector<CZyVrelSubscriber> found;
  ASSERT_EQ(DA::FindSubscriberByObjectId(CZyVrelID(ToU16(user)), found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  const std::vector<std::string> lines = sink.Lines();
  const std::string self = FormatA("%08x ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&found[0])));
  // Gives the index of the first line with this start, or lines.size() when there is none. That is
  // why the caught line is first checked to be within the list before it is used as an index.
  auto at = [&](const std::string& head) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }) -
           lines.begin();
  };
  const auto read = at(self + "CZyVrelSubscriber::init(ZyRecordsetPtr) Enter\n");
  const auto init = at(self + "CZyVrelSubscriber::init() Enter\n");
  const auto caught = at("CZyVrelSubscriber::init: Caught exception while reading data from the record set.\n on line ");
  ASSERT_LT(caught, static_cast<long>(lines.size())) << "the caught exception's line";
  EXPECT_LT(read, init);
  EXPECT_LT(at(self + "CZyVrelSubscriber::init() Exit\n"), at("cdfacade CZyVrelCommon::GetStringData Enter\n"))
      << "init() is the first step, before any column";
  EXPECT_LT(init, caught);
  EXPECT_NE(lines[static_cast<size_t>(caught)].find("Error: 0x80046506 Description: E_VREL_CAUGHT_EXCEPTION"),
            std::string::npos);
  // The exception is swallowed by the read: the lookup answers S_OK and the record stays in the
  // result, half filled. What was read before City is kept, and the later attributes have the
  // defaults set by the init() at the start.
  EXPECT_FALSE(found[0].GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS).empty()) << "read before the throw";
  EXPECT_TRUE(found[0].GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME).empty()) << "after it: default";
}

// Every alias finds its own subscriber and no neighbour, as stored and in another case, by equality
// and by a pattern that names it: "_" beside letters, and case pairs beyond ASCII.
TEST_F(VrelQueries, AnAliasFindsItsOwnSubscriber) {
  auto aliases = [](const std::vector<CZyVrelSubscriber>& found) {
    std::vector<std::u16string> out;
    for (const auto& s : found) out.push_back(s.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS));
    return out;
  };
  using Aliases = std::vector<std::u16string>;
  struct Case {
    std::u16string asked, pattern;
    Aliases found;
  };
  // In a pattern a bare "_" stands for any one character, so the brackets are needed to mean the
  // underscore itself. The expected aliases are in their stored case even where the question is in
  // capitals, and the Greek rows require case folding that goes beyond A to Z.
  const Case cases[] = {
      {u"john_smith", u"john[_]smith", {u"john_smith"}},
      {u"JOHN_SMITH", u"JOHN[_]%", {u"john_smith"}},
      {u"johnathan", u"johnathan", {u"johnathan"}},
      {u"JohnAthan", u"JOHNA%", {u"johnathan"}},
      {u"δημήτρης", u"δημήτρης", {u"δημήτρης"}},
      {u"ΔΗΜΉΤΡΗΣ", u"ΔΗΜ%", {u"δημήτρης"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToU8(c.asked));
    std::vector<CZyVrelSubscriber> found;
    EXPECT_EQ(DA::FindSubscriberByAlias(c.asked, found), S_OK);
    EXPECT_EQ(aliases(found), c.found);
    // Emptied so that the second check sees the pattern lookup's own result and not what the
    // equality lookup left.
    found.clear();
    EXPECT_EQ(DA::FindSubscriberByAliasPattern(c.pattern, found), S_OK);
    EXPECT_EQ(aliases(found), c.found);
  }
  // Every alias of the directory, as the testbed wrote it.
  zy::sql::Stmt st(Db(), "select Alias from vw_Subscriber where Alias is not null");
  int checked = 0;
  while (st.step()) {
    const std::u16string alias = ToU16(st.text(0));
    SCOPED_TRACE(st.text(0));
    std::vector<CZyVrelSubscriber> found;
    EXPECT_EQ(DA::FindSubscriberByAlias(alias, found), S_OK);
    const Aliases got = aliases(found);
    // The exact alias must be among the results, and anything else found may differ from it in
    // case alone.
    EXPECT_NE(std::find(got.begin(), got.end(), alias), got.end());
    for (const auto& a : got) EXPECT_TRUE(zy::EqualNoCase(a, alias)) << ToU8(a);
    ++checked;
  }
  // Three aliases are already named in the cases above, so more than three shows that the loop
  // really went through the directory and did not end at once.
  EXPECT_GT(checked, 3);
}

TEST_F(VrelQueries, TraceLines) {
  CaptureSink sink({vrel::kFlagStaticTrace, vrel::kFlagQueryTrace});
  std::vector<CZyVrelSubscriber> subs;
  // The value contains a printf sequence on purpose. It has to appear unchanged in the line below;
  // used as a format string, "%s" would fetch an argument that is not there.
  EXPECT_EQ(DA::FindSubscriberByAlias(u"100%s", subs), S_OK);
  auto lines = sink.Lines();
  ASSERT_FALSE(lines.empty());
  // A static member has no object, so its trace starts with a fixed word where the record's lines
  // have an address. Enter and Exit must enclose all other captured lines of the lookup.
  EXPECT_EQ(lines.front(), "cdfacade CZyVrelDataAccess::FindSubscriberByAlias Enter\n");
  EXPECT_EQ(lines.back(), "cdfacade CZyVrelDataAccess::FindSubscriberByAlias Exit\n");
  EXPECT_TRUE(sink.Has("With Param: 100%s; Got 0 matches."));
}

}  // namespace
}  // namespace zy::vreltest

namespace zy::vreltest {
namespace {

TEST_F(VrelQueries, ConfigurationValuesAndDefaultHandlers) {
  CZyVrelSettara settings;
  EXPECT_TRUE(settings.GetBoolAttribute(static_cast<CZyVrelSettara::CFG_BOOL_PROP>(211)));
  EXPECT_EQ(settings.GetLongAttribute(static_cast<CZyVrelSettara::CFG_LONG_PROP>(304)),
            std::stoi(FirstText("select Value from vw_Configuration where FullName = "
                                "'System.Reports.DataCollection.WyZyMgr_LastDataFileLineNumber'")));
  SYSTEMTIME st{};
  st.wYear = 2019, st.wMonth = 1, st.wDay = 2;
  double date = 0;
  SystemTimeToVariantTime(&st, &date);
  // The conversion gives 43467.0, the day number of 2 January 2019 with no time of day.
  EXPECT_EQ(settings.GetDateAttribute(static_cast<CZyVrelSettara::CFG_DATE_PROP>(401)), date);

  CaptureSink sink({vrel::kFlagInvalidGet});
  EXPECT_EQ(settings.GetLongAttribute(static_cast<CZyVrelSettara::CFG_LONG_PROP>(323)), -1);
  EXPECT_TRUE(sink.Has("CZyVrelSettara::GetLongAttribute: Invalid long attribute: 323."));
  std::u16string text;
  settings.GetStringAttribute(static_cast<CZyVrelSettara::CFG_STR_PROP>(3), text);
  EXPECT_EQ(text, Server().layout().installFolder.u16string());
  // A missing node: the line with the settings tree's code, and the empty text.
  const std::string node = "'System.Reports.DataCollection.Notifier_LastDataFile'";
  // The row is renamed and not deleted, so that it can be put back by a second rename with its
  // value intact.
  Exec("UPDATE tbl_Configuration SET FullName = 'gone' WHERE FullName = " + node);
  ForgetSettings();  // the rows changed behind the settings tree's back
  // Filled beforehand to show that a failed get overwrites the caller's string with an empty one.
  // The row is restored before the checks, so a failing expectation leaves the configuration as it
  // was.
  text = u"left over";
  settings.GetStringAttribute(static_cast<CZyVrelSettara::CFG_STR_PROP>(2), text);
  Exec("UPDATE tbl_Configuration SET FullName = " + node + " WHERE FullName = 'gone'");
  ForgetSettings();
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(sink.Has("CZyVrelSettara::GetStringAttribute: Cannot get String Attribute: 2.\n on line"));
  EXPECT_TRUE(sink.Has("E_NODE_NOT_FOUND"));

  // The opening greeting handler as its setting names it; none once the setting is empty.
  std::string id = FirstText("select Value from vw_Configuration where FullName = "
                             "'System.Directory.DefaultObjects.CallHandlers.openingGreetingCH'");
  std::vector<CZyVrelCallHandler> handlers;
  ASSERT_EQ(DA::FindCallHandlerByAlias(CZyVrelCallHandler::CH_OPENING_GREETING_HANDLER, handlers), S_OK);
  ASSERT_EQ(handlers.size(), 1u);
  std::u16string found;
  handlers[0].GetIdAttribute(CZyVrelCallHandler::CH_ID_OBJECT_ID).AsWstring(found);
  // Compared as text, so the id must come back in the same notation as the setting stores it.
  EXPECT_EQ(ToU8(found), id);
  Exec("UPDATE tbl_Configuration SET Value = '' WHERE FullName = "
       "'System.Directory.DefaultObjects.CallHandlers.openingGreetingCH'");
  ForgetSettings();
  std::vector<CZyVrelCallHandler> none(1);
  // An empty setting and an unknown handler number are told apart by their codes: this one reports
  // the attribute, the last call of the test the input. The vector again keeps its one record.
  EXPECT_EQ(DA::FindCallHandlerByAlias(CZyVrelCallHandler::CH_OPENING_GREETING_HANDLER, none), E_VREL_INVALID_ATTRIBUTE);
  EXPECT_EQ(none.size(), 1u);
  // Puts back the value saved in id; the settings have to be forgotten once more, or the emptied
  // value could still be served afterwards.
  Exec("UPDATE tbl_Configuration SET Value = '" + id +
       "' WHERE FullName = 'System.Directory.DefaultObjects.CallHandlers.openingGreetingCH'");
  ForgetSettings();
  EXPECT_EQ(DA::FindCallHandlerByAlias(static_cast<CZyVrelCallHandler::CH_DEFAULT_HANDLERS>(4), none),
            E_VREL_INVALID_INPUT_DATA);
}

}  // namespace
}  // namespace zy::vreltest
