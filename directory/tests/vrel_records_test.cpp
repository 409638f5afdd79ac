// Every record type read through one of its Find members equals the rows that the same statement
// gives when SQLite itself runs it, compared attribute by attribute through the attribute ids; the
// values on the direct side are converted here from SQLite's own storage, not by the layer's readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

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
std::string Through(const T& record, const AttributeDef& a) {
  const vrel::Record& r = record.VrelRecord();
  switch (a.kind) {
    case Kind::kString: return ToU8(r.GetString(a.getId, &record));
    case Kind::kId: {
      std::u16string s;
      r.GetId(a.getId, &record).AsWstring(s);
      return ToU8(s);
    }
    case Kind::kBool: return std::to_string(r.GetBool(a.getId, &record));
    case Kind::kLong:
    case Kind::kShort: return std::to_string(r.GetLong(a.getId, &record));
    case Kind::kDate: return FormatA("%.9f", r.GetDate(a.getId, &record));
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

const std::u16string& Statement(const std::string& slot) {
  size_t n = 0;
  const std::u16string* table = vrel::StatementTable(slot[0] == 'S' || slot[0] == 'U' ? slot[0] : 'M', &n);
  size_t index = std::stoul(slot[0] == 'S' || slot[0] == 'U' ? slot.substr(1) : slot);
  return table[index];
}

std::string SqliteText(const std::u16string& statement) {
  std::string s = ToU8(statement);
  for (size_t p; (p = s.find("OrvaneDirDb.dbo.")) != std::string::npos;) s.erase(p, 16);
  return s;
}

// Runs `find` for every key value of the view's key column and compares its records with the rows
// of the same statement run by SQLite.
template <class T, class K>
ClassCase Case(const char* view, const char* keyColumn, const char* slot, HRESULT (*find)(K, std::vector<T>&)) {
  ClassCase c{std::string(ToU8(T::VrelClass().name)), view, keyColumn, nullptr, &T::VrelClass()};
  std::string slotText = slot;
  c.run = [find, slotText](const ClassCase& self) {
    const ClassDef& def = T::VrelClass();
    std::string keySql = "select distinct [" + self.keyColumn + "] from " + self.view + " where [" + self.keyColumn +
                         "] is not null limit 40";
    zy::sql::Stmt keys(Db(), keySql);
    ASSERT_TRUE(keys.ok()) << keySql;
    std::string direct = SqliteText(Statement(slotText));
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
        for (uint16_t i = 0; i < def.count; ++i) {
          const AttributeDef& a = def.attributes[i];
          if (a.column == nullptr || a.getId < 0) continue;
          int column = -1;
          for (int k = 0; k < st.columns(); ++k)
            if (strcasecmp(sqlite3_column_name(st.get(), k), ToU8(a.column).c_str()) == 0) column = k;
          row.push_back(ToU8(a.column) + "=" + Direct(st.get(), column, a.kind));
        }
        want.push_back(row);
      }
      for (const T& r : found) {
        std::vector<std::string> row;
        for (uint16_t i = 0; i < def.count; ++i) {
          const AttributeDef& a = def.attributes[i];
          if (a.column == nullptr || a.getId < 0) continue;
          row.push_back(ToU8(a.column) + "=" + Through(r, a));
        }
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

std::vector<ClassCase> AllCases() {
  return {
      Case("vw_Subscriber", "ObjectId", "S0", &DA::FindSubscriberByObjectId),
      Case("vw_User", "ObjectId", "U0", &DA::FindUserByObjectId),
      Case("vw_MailboxMap", "UserObjectId", "U2", &DA::FindMailboxMapByUserObjectId),
      Case("vw_UserMailboxMap", "UserObjectId", "U4", &DA::FindUserMailboxMapByUserObjectId),
      Case("vw_Credential", "UserObjectId", "14", &DA::FindCredentialByUserObjectId),
      Case("vw_CredentialPolicy", "ObjectId", "17", &DA::FindCredentialPolicyByObjectId),
      Case("vw_Cos", "ObjectId", "13", &DA::FindCosByObjectId),
      Case("vw_SmtpAddress", "Alias", "57", &DA::FindSmtpAddressByAlias),
      Case("vw_DtmfAccessId", "ObjectId", "19", &DA::FindDtmfAccessIdByObjectId),
      Case("vw_PhoneNumber", "Owner_UserObjectId", "119", &DA::FindPhoneNumberByUserObjectId),
      Case("vw_VmsCertificate", "ObjectId", "156", &DA::FindVmsCertificateByObjectId),
      Case("vw_Agency", "ObjectId", "142", &DA::FindAgencyByObjectId),
      Case("vw_AgencyExtensionRange", "AgencyObjectId", "144", &DA::FindAgencyExtensionRangeByAgencyObjectId),
      Case("vw_LocationVms", "ObjectId", "157", &DA::FindLocationVmsByObjectId),
      Case("vw_MediaSwitch", "ObjectId", "148", &DA::FindMediaSwitchByObjectId),
      Case("vw_MediaRemoteService", "ObjectId", "150", &DA::FindMediaRemoteServiceByObjectId),
      Case("vw_SMPPProvider", "ObjectId", "153", &DA::FindSMPPProviderByObjectId),
      Case("vw_RestrictionTable", "ObjectId", "135", &DA::FindRestrictionTableByObjectId),
      Case("vw_RestrictionPattern", "RestrictionTableObjectId", "138",
           &DA::FindRestrictionPatternByRestrictionTableObjectId),
      Case("vw_CallAction", "ObjectId", "72", &DA::FindCallActionByObjectId),
      Case("vw_CallHandler", "ObjectId", "0", &DA::FindCallHandlerByObjectId),
      Case("vw_Greeting", "CallHandlerObjectId", "73", &DA::FindGreetingByCallHandlerObjectId),
      Case("vw_GreetingStreamFile", "CallHandlerObjectId", "76", &DA::FindGreetingStreamFileByCallHandlerObjectId),
      Case("vw_MenuEntry", "CallHandlerObjectId", "70", &DA::FindMenuEntryByCallHandlerObjectId),
      Case("vw_TransferOption", "CallHandlerObjectId", "69", &DA::FindTransferOptionByCallHandlerObjectId),
      Case("vw_InterviewHandler", "ObjectId", "8", &DA::FindInterviewHandlerByObjectId),
      Case("vw_InterviewHandlerQuestion", "InterviewHandlerObjectId", "11",
           &DA::FindInterviewHandlerQuestionByInterviewHandlerObjectId),
      Case("vw_DirectoryHandler", "ObjectId", "5", &DA::FindDirectoryHandlerByObjectId),
      Case("vw_DistributionList", "ObjectId", "26", &DA::FindDistributionListByObjectId),
      Case("vw_DistributionListMember", "DistributionListObjectId", "30",
           &DA::FindDistributionListMemberByDistributionListObjectId),
      Case("vw_Contact", "ObjectId", "79", &DA::FindContactByObjectId),
      Case("vw_PersonalGroup", "ObjectId", "33", &DA::FindPersonalGroupByObjectId),
      Case("vw_PersonalVoiceMailList", "ObjectId", "39", &DA::FindPersonalVoiceMailListByObjectId),
      Case("vw_PersonalGroupMember", "PersonalGroupObjectId", "45", &DA::FindPersonalGroupMemberByPersonalGroupObjectId),
      Case("vw_PersonalVoiceMailListMember", "PersonalVoiceMailListObjectId", "52",
           &DA::FindPersonalVoiceMailListMemberByPersonalVoiceMailListObjectId),
      Case("vw_PersonalContact", "ObjectId", "84", &DA::FindPersonalContactByObjectId),
      Case("vw_PersonalContactPhone", "PersonalContactObjectId", "88",
           &DA::FindPersonalContactPhoneByPersonalContactObjectId),
      Case("vw_PersonalContactPhoneNumber", "PersonalContactObjectId", "90",
           &DA::FindPersonalContactPhoneNumberByPersonalContactObjectId),
      Case("vw_NotificationDevice", "ObjectId", "123", &DA::FindNotificationDeviceByObjectId),
      Case("vw_PersonalRuleSet", "ObjectId", "116", &DA::FindPersonalRuleSetByObjectId),
      Case("vw_PersonalRule", "SubscriberObjectId", "95", &DA::FindPersonalRuleBySubscriberObjectId),
      Case("vw_PersonalRuleCaller", "SubscriberObjectId", "98", &DA::FindPersonalRuleCallerBySubscriberObjectId),
      Case("vw_PersonalDestination", "SubscriberObjectId", "102", &DA::FindPersonalDestinationBySubscriberObjectId),
      Case("vw_PersonalDestinationGroup", "SubscriberObjectId", "107",
           &DA::FindPersonalDestinationGroupBySubscriberObjectId),
      Case("vw_PersonalDestinationGroupItem", "ObjectId", "112", &DA::FindPersonalDestinationGroupItemByObjectId),
      Case("vw_Schedule", "ObjectId", "128", &DA::FindScheduleByObjectId),
      Case("vw_ScheduleDetail", "ScheduleObjectId", "131", &DA::FindScheduleDetailByScheduleObjectId),
      Case("vw_ScheduleSet", "ObjectId", "132", &DA::FindScheduleSetByObjectId),
      Case("vw_ScheduleSetMemberMap", "ScheduleSetObjectId", "134", &DA::FindScheduleSetMemberMapByScheduleSetObjectId),
      Case("vw_TimeZone", "TimeZoneId", "146", &DA::FindTimeZoneByTimeZoneId),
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
