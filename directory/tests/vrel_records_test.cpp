// Every record type read through one of its Find members equals the rows that the member's statement
// gives when SQLite itself runs it, compared attribute by attribute through the attribute ids. The
// statements and the column/get id pairs come from record_types/, written from the record types' own
// descriptions apart from the layer's tables, so a wrong statement or get id in those tables fails
// here; the values on the direct side are converted from SQLite's own storage, not by the layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"

namespace zy::vreltest {
namespace {

using vrel::AttributeDef;
using vrel::ClassDef;
using vrel::Kind;

struct KeyValue {
  std::u16string text;
  int32_t number = 0;
};

// A DATE from SQLite's stored form 'YYYY-MM-DD HH:MM:SS.fff'.
double DateOf(const std::string& text) {
  SYSTEMTIME st{};
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (sscanf(text.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &ms) < 3) return -12345.0;
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s, st.wMilliseconds = ms;
  double date = 0;
  SystemTimeToVariantTime(&st, &date);
  return date;
}

std::string Hex(const void* data, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += FormatA("%02x", static_cast<const unsigned char*>(data)[i]);
  return out;
}

// One attribute's value as text, from SQLite's column (or the kind's default when the statement
// has no such column).
std::string Direct(sqlite3_stmt* st, int column, Kind kind) {
  bool null = column < 0 || sqlite3_column_type(st, column) == SQLITE_NULL;
  switch (kind) {
    case Kind::kString:
      if (null) return "";
      if (sqlite3_column_type(st, column) == SQLITE_BLOB)
        return Hex(sqlite3_column_blob(st, column), sqlite3_column_bytes(st, column));
      return reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    case Kind::kId: {
      if (null) return "{00000000-0000-0000-0000-000000000000}";
      std::string t = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      std::transform(t.begin(), t.end(), t.begin(), ::toupper);
      return t;
    }
    case Kind::kBool: return null ? "0" : std::to_string(sqlite3_column_int64(st, column) != 0);
    case Kind::kLong:
    case Kind::kShort: return null ? "-1" : std::to_string(sqlite3_column_int64(st, column));
    case Kind::kDate:
      return null ? FormatA("%.9f", 0.0)
                  : FormatA("%.9f", DateOf(reinterpret_cast<const char*>(sqlite3_column_text(st, column))));
  }
  return "?";
}

template <class T>
std::string Through(const T& record, Kind kind, int32_t getId) {
  const vrel::Record& r = record.VrelRecord();
  switch (kind) {
    case Kind::kString: return ToU8(r.GetString(getId, &record));
    case Kind::kId: {
      std::u16string s;
      r.GetId(getId, &record).AsWstring(s);
      return ToU8(s);
    }
    case Kind::kBool: return std::to_string(r.GetBool(getId, &record));
    case Kind::kLong:
    case Kind::kShort: return std::to_string(r.GetLong(getId, &record));
    case Kind::kDate: return FormatA("%.9f", r.GetDate(getId, &record));
  }
  return "?";
}

struct ClassCase {
  std::string name;
  std::string view;
  std::string keyColumn;
  std::function<void(const ClassCase&)> run;
  const ClassDef* def;
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// The declared types whose VARIANT a reader of the kind accepts.
bool Accepts(Kind kind, std::string declared) {
  declared = declared.substr(0, declared.find('('));
  std::transform(declared.begin(), declared.end(), declared.begin(), ::tolower);
  switch (kind) {
    case Kind::kString:
      return declared == "nvarchar" || declared == "varchar" || declared == "nchar" || declared == "char" ||
             declared == "ntext" || declared == "text" || declared == "varbinary" || declared == "image" ||
             declared == "uniqueidentifier";
    case Kind::kId: return true;
    case Kind::kBool: return declared == "bit" || declared == "smallint";
    case Kind::kLong: return declared == "int";
    case Kind::kShort: return declared == "smallint";
    case Kind::kDate: return declared == "datetime";
  }
  return false;
}

std::vector<std::vector<std::string>> Table(const char* file) {
  std::ifstream in(std::string(ZY_VREL_RECORD_TYPES) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> row;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

// The member's statement, with "\t" made a tab.
std::u16string Statement(const std::string& member) {
  static const auto rows = Table("statements.tsv");
  for (const auto& r : rows) {
    if (r[0] != member) continue;
    std::string text = r[1];
    for (size_t p; (p = text.find("\\t")) != std::string::npos;) text.replace(p, 2, "\t");
    return ToU16(text);
  }
  ADD_FAILURE() << "no statement for " << member;
  return u"";
}

// A column the record reads, its kind and its get id.
struct Column {
  std::u16string name;
  Kind kind;
  int32_t getId;
};

std::vector<Column> Columns(const std::string& recordClass) {
  static const auto rows = Table("columns.tsv");
  static const std::map<std::string, Kind> kinds = {{"string", Kind::kString}, {"object id", Kind::kId},
                                                    {"bool", Kind::kBool},     {"long", Kind::kLong},
                                                    {"short", Kind::kShort},   {"date", Kind::kDate}};
  std::vector<Column> out;
  for (const auto& r : rows)
    if (r[0] == recordClass && r[3] != "-") out.push_back({ToU16(r[1]), kinds.at(r[2]), std::stoi(r[3])});
  EXPECT_FALSE(out.empty()) << recordClass;
  return out;
}

std::string SqliteText(const std::u16string& statement) {
  std::string s = ToU8(statement);
  for (size_t p; (p = s.find("OrvaneDirDb.dbo.")) != std::string::npos;) s.erase(p, 16);
  return s;
}

// Runs `find` for every key value of the view's key column and compares its records with the rows
// of the same statement run by SQLite.
template <class T, class K>
ClassCase Case(const char* view, const char* keyColumn, const char* member, HRESULT (*find)(K, std::vector<T>&)) {
  ClassCase c{std::string(ToU8(T::VrelClass().name)), view, keyColumn, nullptr, &T::VrelClass()};
  std::string memberName = member;
  c.run = [find, memberName](const ClassCase& self) {
    const std::vector<Column> columns = Columns(self.name);
    std::string keySql = "select distinct [" + self.keyColumn + "] from " + self.view + " where [" + self.keyColumn +
                         "] is not null limit 40";
    zy::sql::Stmt keys(Db(), keySql);
    ASSERT_TRUE(keys.ok()) << keySql;
    std::string direct = SqliteText(Statement(memberName));
    int records = 0;
    while (keys.step()) {
      KeyValue key{ToU16(keys.text(0)), static_cast<int32_t>(keys.i64(0))};
      std::vector<T> found(1);  // replaced by the Find
      HRESULT hr;
      if constexpr (std::is_same_v<K, int32_t>)
        hr = find(key.number, found);
      else if constexpr (std::is_same_v<std::decay_t<K>, CZyVrelID>)
        hr = find(CZyVrelID(key.text), found);
      else
        hr = find(key.text, found);
      ASSERT_EQ(hr, S_OK) << self.name;

      zy::sql::Stmt st(Db(), direct);
      ASSERT_TRUE(st.ok()) << direct;
      if constexpr (std::is_same_v<K, int32_t>)
        st.bind(1, key.number);
      else
        st.bind(1, ToU8(key.text));
      std::vector<std::vector<std::string>> want, got;
      while (st.step()) {
        std::vector<std::string> row;
        for (const Column& a : columns) {
          int column = -1;
          for (int k = 0; k < st.columns(); ++k)
            if (strcasecmp(sqlite3_column_name(st.get(), k), ToU8(a.name).c_str()) == 0) column = k;
          row.push_back(ToU8(a.name) + "=" + Direct(st.get(), column, a.kind));
        }
        want.push_back(row);
      }
      for (const T& r : found) {
        std::vector<std::string> row;
        for (const Column& a : columns) row.push_back(ToU8(a.name) + "=" + Through(r, a.kind, a.getId));
        got.push_back(row);
      }
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << self.name << " key " << ToU8(key.text);
      records += static_cast<int>(found.size());
    }
    EXPECT_GT(records, 0) << self.name << ": the testbed holds no row for it";
  };
  return c;
}

using DA = CZyVrelDataAccess;
// A Find member by its name, under which its statement is listed, and itself.
#define FIND(member) #member, &DA::member

std::vector<ClassCase> AllCases() {
  return {
      Case("vw_Subscriber", "ObjectId", FIND(FindSubscriberByObjectId)),
      Case("vw_User", "ObjectId", FIND(FindUserByObjectId)),
      Case("vw_MailboxMap", "UserObjectId", FIND(FindMailboxMapByUserObjectId)),
      Case("vw_UserMailboxMap", "UserObjectId", FIND(FindUserMailboxMapByUserObjectId)),
      Case("vw_Credential", "UserObjectId", FIND(FindCredentialByUserObjectId)),
      Case("vw_CredentialPolicy", "ObjectId", FIND(FindCredentialPolicyByObjectId)),
      Case("vw_Cos", "ObjectId", FIND(FindCosByObjectId)),
      Case("vw_SmtpAddress", "Alias", FIND(FindSmtpAddressByAlias)),
      Case("vw_DtmfAccessId", "ObjectId", FIND(FindDtmfAccessIdByObjectId)),
      Case("vw_PhoneNumber", "Owner_UserObjectId", FIND(FindPhoneNumberByUserObjectId)),
      Case("vw_VmsCertificate", "ObjectId", FIND(FindVmsCertificateByObjectId)),
      Case("vw_Agency", "ObjectId", FIND(FindAgencyByObjectId)),
      Case("vw_AgencyExtensionRange", "AgencyObjectId", FIND(FindAgencyExtensionRangeByAgencyObjectId)),
      Case("vw_LocationVms", "ObjectId", FIND(FindLocationVmsByObjectId)),
      Case("vw_MediaSwitch", "ObjectId", FIND(FindMediaSwitchByObjectId)),
      Case("vw_MediaRemoteService", "ObjectId", FIND(FindMediaRemoteServiceByObjectId)),
      Case("vw_SMPPProvider", "ObjectId", FIND(FindSMPPProviderByObjectId)),
      Case("vw_RestrictionTable", "ObjectId", FIND(FindRestrictionTableByObjectId)),
      Case("vw_RestrictionPattern", "RestrictionTableObjectId", FIND(FindRestrictionPatternByRestrictionTableObjectId)),
      Case("vw_CallAction", "ObjectId", FIND(FindCallActionByObjectId)),
      Case("vw_CallHandler", "ObjectId", FIND(FindCallHandlerByObjectId)),
      Case("vw_Greeting", "CallHandlerObjectId", FIND(FindGreetingByCallHandlerObjectId)),
      Case("vw_GreetingStreamFile", "CallHandlerObjectId", FIND(FindGreetingStreamFileByCallHandlerObjectId)),
      Case("vw_MenuEntry", "CallHandlerObjectId", FIND(FindMenuEntryByCallHandlerObjectId)),
      Case("vw_TransferOption", "CallHandlerObjectId", FIND(FindTransferOptionByCallHandlerObjectId)),
      Case("vw_InterviewHandler", "ObjectId", FIND(FindInterviewHandlerByObjectId)),
      Case("vw_InterviewHandlerQuestion", "InterviewHandlerObjectId", FIND(FindInterviewHandlerQuestionByInterviewHandlerObjectId)),
      Case("vw_DirectoryHandler", "ObjectId", FIND(FindDirectoryHandlerByObjectId)),
      Case("vw_DistributionList", "ObjectId", FIND(FindDistributionListByObjectId)),
      Case("vw_DistributionListMember", "DistributionListObjectId", FIND(FindDistributionListMemberByDistributionListObjectId)),
      Case("vw_Contact", "ObjectId", FIND(FindContactByObjectId)),
      Case("vw_PersonalGroup", "ObjectId", FIND(FindPersonalGroupByObjectId)),
      Case("vw_PersonalVoiceMailList", "ObjectId", FIND(FindPersonalVoiceMailListByObjectId)),
      Case("vw_PersonalGroupMember", "PersonalGroupObjectId", FIND(FindPersonalGroupMemberByPersonalGroupObjectId)),
      Case("vw_PersonalVoiceMailListMember", "PersonalVoiceMailListObjectId", FIND(FindPersonalVoiceMailListMemberByPersonalVoiceMailListObjectId)),
      Case("vw_PersonalContact", "ObjectId", FIND(FindPersonalContactByObjectId)),
      Case("vw_PersonalContactPhone", "PersonalContactObjectId", FIND(FindPersonalContactPhoneByPersonalContactObjectId)),
      Case("vw_PersonalContactPhoneNumber", "PersonalContactObjectId", FIND(FindPersonalContactPhoneNumberByPersonalContactObjectId)),
      Case("vw_NotificationDevice", "ObjectId", FIND(FindNotificationDeviceByObjectId)),
      Case("vw_PersonalRuleSet", "ObjectId", FIND(FindPersonalRuleSetByObjectId)),
      Case("vw_PersonalRule", "SubscriberObjectId", FIND(FindPersonalRuleBySubscriberObjectId)),
      Case("vw_PersonalRuleCaller", "SubscriberObjectId", FIND(FindPersonalRuleCallerBySubscriberObjectId)),
      Case("vw_PersonalDestination", "SubscriberObjectId", FIND(FindPersonalDestinationBySubscriberObjectId)),
      Case("vw_PersonalDestinationGroup", "SubscriberObjectId", FIND(FindPersonalDestinationGroupBySubscriberObjectId)),
      Case("vw_PersonalDestinationGroupItem", "ObjectId", FIND(FindPersonalDestinationGroupItemByObjectId)),
      Case("vw_Schedule", "ObjectId", FIND(FindScheduleByObjectId)),
      Case("vw_ScheduleDetail", "ScheduleObjectId", FIND(FindScheduleDetailByScheduleObjectId)),
      Case("vw_ScheduleSet", "ObjectId", FIND(FindScheduleSetByObjectId)),
      Case("vw_ScheduleSetMemberMap", "ScheduleSetObjectId", FIND(FindScheduleSetMemberMapByScheduleSetObjectId)),
      Case("vw_TimeZone", "TimeZoneId", FIND(FindTimeZoneByTimeZoneId)),
  };
}

class RecordTypes : public ::testing::TestWithParam<ClassCase> {
 protected:
  static void SetUpTestSuite() { Server(); }
};

TEST_P(RecordTypes, FindGivesTheViewsRows) { GetParam().run(GetParam()); }

// Every column the record reads is in its view, of a declared type its reader accepts (a column that
// is NULL in every row would hide a wrong type from the row comparison).
TEST_P(RecordTypes, ViewColumnsHaveTheReadersTypes) {
  const ClassDef& def = *GetParam().def;
  std::map<std::string, std::string> declared;
  zy::sql::Stmt st(Db(), "pragma table_info(" + GetParam().view + ")");
  ASSERT_TRUE(st.ok());
  while (st.step()) {
    std::string name = st.text(1);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    declared[name] = st.text(2);
  }
  for (uint16_t i = 0; i < def.count; ++i) {
    const vrel::AttributeDef& a = def.attributes[i];
    if (a.column == nullptr) continue;
    std::string column = ToU8(a.column);
    std::transform(column.begin(), column.end(), column.begin(), ::tolower);
    auto it = declared.find(column);
    ASSERT_NE(it, declared.end()) << GetParam().view << " lacks " << ToU8(a.column);
    EXPECT_TRUE(Accepts(a.kind, it->second)) << GetParam().view << "." << ToU8(a.column) << " is " << it->second;
  }
}

TEST(RecordTypesTable, CoversEveryRecordClass) { EXPECT_EQ(AllCases().size(), 50u); }

INSTANTIATE_TEST_SUITE_P(All, RecordTypes, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zy::vreltest
