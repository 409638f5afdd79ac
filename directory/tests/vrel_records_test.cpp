// Every statement-bearing member of the query interface (each chooser once per object type it takes,
// the DTMF name search in each mode, the counts and single values) gives what its statement gives when
// SQLite itself runs it, records compared attribute by attribute through the attribute ids. The
// statements, the column/get id pairs and the keys come from record_types/, written from the record
// types' own descriptions apart from the layer's tables, so a wrong statement or get id in those tables
// fails here; the values on the direct side are converted from SQLite's own storage, not by the layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "directory/tests/record_types.h"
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

// One key of a member's call, as the testbed's view holds it.
struct Key {
  // Set from SQLite's storage class, not the declared type. It decides whether n or text is used
  // when the key is converted for a member or bound to a statement.
  bool number = false;
  int64_t n = 0;
  // Filled for integer keys too, as their digits, so that a "%" can be appended to any key.
  std::string text;
};

// A DATE from SQLite's stored form 'YYYY-MM-DD HH:MM:SS.fff'.
double DateOf(const std::string& text) {
  SYSTEMTIME st{};
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // Year, month and day must be there; a missing time leaves zeros, so '2024-01-02' is midnight.
  // The last field is read as a whole number of milliseconds, which relies on three digits: .050
  // gives 50. Text that does not parse gives -12345.0, a value meant to match no date from the
  // record side.
  if (sscanf(text.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &ms) < 3) return -12345.0;
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s, st.wMilliseconds = ms;
  double date = 0;
  SystemTimeToVariantTime(&st, &date);
  return date;
}

// Two lower-case digits a byte, so the bytes 0a ff give "0aff". The cast to unsigned matters: a
// plain char above 7f could be negative and would print as eight digits.
std::string Hex(const void* data, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += FormatA("%02x", static_cast<const unsigned char*>(data)[i]);
  return out;
}

// One attribute's value as text, from SQLite's column (or the kind's default when the statement
// has no such column).
std::string Direct(sqlite3_stmt* st, int column, Kind kind) {
  // A column of -1 comes from DirectRecords when no result column has the attribute's name. It is
  // treated as NULL, so each kind below has one default for both cases: empty text, the zero id,
  // 0, -1 or date 0.
  bool null = column < 0 || sqlite3_column_type(st, column) == SQLITE_NULL;
  switch (kind) {
    case Kind::kString:
      if (null) return "";
      // The test is on the storage of this value, not on the column's type, so one column may give
      // hex in one row and plain text in another. The record's string must be the same lower-case
      // hex to match.
      if (sqlite3_column_type(st, column) == SQLITE_BLOB)
        return Hex(sqlite3_column_blob(st, column), sqlite3_column_bytes(st, column));
      return reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    case Kind::kId: {
      if (null) return "{00000000-0000-0000-0000-000000000000}";
      std::string t = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      // The texts are compared exactly, so the hex letters are brought to the upper case that the
      // record's id text has to use; the case in which the testbed stores an id then makes no
      // difference.
      std::transform(t.begin(), t.end(), t.begin(), ::toupper);
      return t;
    }
    // Any stored value but zero becomes "1", so a 5 in the column matches a record that gives
    // true.
    case Kind::kBool: return null ? "0" : std::to_string(sqlite3_column_int64(st, column) != 0);
    case Kind::kLong:
    case Kind::kShort: return null ? "-1" : std::to_string(sqlite3_column_int64(st, column));
    case Kind::kDate:
      // Nine decimals of a day are finer than a millisecond, which is about 0.0000000116 of a day,
      // so two times one millisecond apart still differ as text.
      return null ? FormatA("%.9f", 0.0)
                  : FormatA("%.9f", DateOf(reinterpret_cast<const char*>(sqlite3_column_text(st, column))));
  }
  return "?";
}

// The counterpart of Direct: for each kind the two must give the same text for the same value, so
// a change of format in one needs the same change in the other.
template <class T>
std::string Through(const T& record, Kind kind, int32_t getId) {
  // The getters belong to the Record, but each call also passes the address of the whole object
  // that holds the values.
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
    // Shorts are read through GetLong as well; both integer kinds print as plain decimal, as in
    // Direct.
    case Kind::kShort: return std::to_string(r.GetLong(getId, &record));
    case Kind::kDate: return FormatA("%.9f", r.GetDate(getId, &record));
  }
  return "?";
}

// The declared types whose VARIANT a reader of the kind accepts.
bool Accepts(Kind kind, std::string declared) {
  // Drops a length, so nvarchar(64) is compared as nvarchar. Without a parenthesis find gives npos
  // and the whole text is kept.
  declared = declared.substr(0, declared.find('('));
  std::transform(declared.begin(), declared.end(), declared.begin(), ::tolower);
  switch (kind) {
    case Kind::kString:
      // The binary types are in the list because a string attribute can hold a blob, shown as hex.
      return declared == "nvarchar" || declared == "varchar" || declared == "nchar" || declared == "char" ||
             declared == "ntext" || declared == "text" || declared == "varbinary" || declared == "image" ||
             declared == "uniqueidentifier";
    case Kind::kId: return true;
    // A bool may be read from a smallint, but an int attribute is not accepted over a smallint
    // column nor a short over an int: the integer widths have to agree exactly.
    case Kind::kBool: return declared == "bit" || declared == "smallint";
    case Kind::kLong: return declared == "int";
    case Kind::kShort: return declared == "smallint";
    case Kind::kDate: return declared == "datetime";
  }
  return false;
}

// A column the record reads, its kind and its get id.
struct Column {
  std::u16string name;
  Kind kind;
  int32_t getId;
};

// The order of the rows in columns.tsv becomes the order of the values in a compared row. Both
// sides build their rows from this list, so they line up whatever order the statement selects its
// columns in.
std::vector<Column> Columns(const std::string& recordClass) {
  static const auto rows = RecordTypesTable("columns.tsv");
  static const std::map<std::string, Kind> kinds = {{"string", Kind::kString}, {"object id", Kind::kId},
                                                    {"bool", Kind::kBool},     {"long", Kind::kLong},
                                                    {"short", Kind::kShort},   {"date", Kind::kDate}};
  std::vector<Column> out;
  // A "-" in the fourth field marks a column without a get id; it is left out of the comparison.
  // An unknown kind name makes at() throw rather than pass unnoticed.
  for (const auto& r : rows)
    if (r[0] == recordClass && r[3] != "-") out.push_back({ToU16(r[1]), kinds.at(r[2]), std::stoi(r[3])});
  // With no columns each row would be an empty list, and two results would be equal as soon as
  // they had the same number of rows.
  EXPECT_FALSE(out.empty()) << recordClass;
  return out;
}

// Turns a statement into what SQLite can run against the testbed, by removing the database and
// schema qualifier wherever it stands.
std::string SqliteText(const std::u16string& statement) {
  std::string s = ToU8(statement);
  // 16 is the length of the qualifier with its final dot. The two have to change together, or part
  // of a view's name is cut off or part of the qualifier left.
  for (size_t p; (p = s.find("OrvaneDirDb.dbo.")) != std::string::npos;) s.erase(p, 16);
  return s;
}

// Takes the word after the first "from", in any case. It expects text that has been through
// SqliteText; with the qualifier still there it would give the database's name instead of the
// view's. No match gives an empty string.
std::string View(const std::string& sql) {
  std::smatch m;
  return std::regex_search(sql, m, std::regex(R"(from\s+(\w+))", std::regex::icase)) ? m[1].str() : "";
}

using Rows = std::vector<std::vector<std::string>>;

// What a member gave: its result and its rows, each as "name=value" texts.
struct Outcome {
  // Starts as a failure, so a call that never sets it cannot pass the S_OK check.
  HRESULT hr = E_FAIL;
  Rows rows;
};

// A statement-bearing member: how to call it with keys (and the object type or mode of its row), and
// how to read the same answer from SQLite's rows of its statement.
struct Member {
  // Must equal the name used in statements.tsv, since Find looks the member up by it.
  std::string name;
  // The type is -1 for a row that names none; members without an object type or mode ignore it.
  std::function<Outcome(const std::vector<Key>& keys, int type)> call;
  // Takes the statement with its keys bound but not yet stepped, and does the stepping itself.
  std::function<Rows(zy::sql::Stmt& st)> direct;
  const vrel::ClassDef* def = nullptr;  // the record class, or nullptr for a count or a value
};

// The direct side of a record member: each row's columns that the record reads.
Rows DirectRecords(const std::string& recordClass, zy::sql::Stmt& st) {
  // Looked up once for the whole result; which result column belongs to an attribute is then
  // searched by name in each row.
  const std::vector<Column> columns = Columns(recordClass);
  Rows out;
  while (st.step()) {
    std::vector<std::string> row;
    for (const Column& a : columns) {
      int column = -1;
      // Names are matched without regard to case, as SQL does. There is no break, so if two result
      // columns share a name the last one is taken.
      for (int k = 0; k < st.columns(); ++k)
        if (strcasecmp(sqlite3_column_name(st.get(), k), ToU8(a.name).c_str()) == 0) column = k;
      row.push_back(ToU8(a.name) + "=" + Direct(st.get(), column, a.kind));
    }
    out.push_back(row);
  }
  return out;
}

// Uses the record class's own name as the key into columns.tsv, the same name that Records gives
// DirectRecords, so both sides read the same attributes in the same order.
template <class T>
Rows Through(const std::vector<T>& found) {
  const std::vector<Column> columns = Columns(ToU8(T::VrelClass().name));
  Rows out;
  for (const T& r : found) {
    std::vector<std::string> row;
    for (const Column& a : columns) row.push_back(ToU8(a.name) + "=" + Through(r, a.kind, a.getId));
    out.push_back(row);
  }
  return out;
}

// A key as the member's parameter type takes it.
template <class D>
D Convert(const Key& k) {
  // The branches are chosen at compile time by the parameter's type, so each find gets just the
  // conversion it needs.
  if constexpr (std::is_same_v<D, CZyVrelID>) {
    return CZyVrelID(ToU16(k.text));
  } else if constexpr (std::is_same_v<D, std::u16string>) {
    // A column that holds digits may be stored as an integer; its decimal text is what a text
    // parameter gets.
    return ToU16(k.number ? std::to_string(k.n) : k.text);
  } else if constexpr (std::is_same_v<D, CZyVrelTransferOption::XROP_TYPE>) {
    // The option type's text, turned back into the value the member turns into it.
    static const std::map<std::string, int> types = {{"Alternate", 1}, {"Off Hours", 2}, {"Standard", 3}};
    // Text that is not in the map becomes 0 instead of failing here, and any difference it makes
    // then shows in the compared rows.
    auto it = types.find(k.text);
    return static_cast<D>(it == types.end() ? 0 : it->second);
  } else {
    // The condition depends on D, so it stops the build only when a find has a parameter type that
    // no branch handles. An enum is not integral and ends up here unless it has a branch of its
    // own.
    static_assert(std::is_integral_v<D>, "a key type without a conversion");
    // stoll throws on empty or non-numeric text, so a key for an integer parameter must be a
    // number in the testbed.
    return static_cast<D>(k.number ? k.n : std::stoll(k.text));
  }
}

// Takes a find's parameter list apart. The last parameter must be a reference to the vector that
// receives the records: for (const CZyVrelID&, std::vector<X>&) Vector is std::vector<X> and
// Record is X. The parameters before it are the keys and object types.
template <class... Args>
struct Signature {
  using Tuple = std::tuple<Args...>;
  using Vector = std::remove_reference_t<std::tuple_element_t<sizeof...(Args) - 1, Tuple>>;
  using Record = typename Vector::value_type;
};

// Calls a Find member: its key parameters from the keys in order, an object type from the row.
template <class... Args, size_t... I>
HRESULT CallFind(HRESULT (*find)(Args...), const std::vector<Key>& keys, int type,
                 typename Signature<Args...>::Vector& out, std::index_sequence<I...>) {
  // Counts only the keys taken. An object type comes from the row and uses none, so for an id
  // followed by an object type the id gets key 0 and next ends at 1. Too few keys make at() throw.
  size_t next = 0;
  // The tag carries the parameter's type without a value of it, so the types need not be default
  // constructible to be passed here.
  [[maybe_unused]] auto arg = [&](auto tag) {  // unused by a find of no parameters
    using D = typename decltype(tag)::type;
    if constexpr (std::is_same_v<D, OrvaneDirDb::eObjectType>) return static_cast<D>(type);
    else return Convert<D>(keys.at(next++));
  };
  // A braced list: the arguments are made left to right, taking the keys in order.
  std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<Args...>>>...> args{
      arg(std::type_identity<std::decay_t<std::tuple_element_t<I, std::tuple<Args...>>>>{})...};
  // The tuple owns the converted values, so parameters taken by reference stay valid during the
  // call. The output vector is not part of it and goes in last.
  return std::apply([&](auto&... a) { return find(a..., out); }, args);
}

// Builds the entry for a find from its signature alone: the record type gives the class
// description, the key conversions and the columns to compare.
template <class... Args>
Member Records(const char* name, HRESULT (*find)(Args...)) {
  using T = typename Signature<Args...>::Record;
  Member m;
  m.name = name;
  m.def = &T::VrelClass();
  m.call = [find](const std::vector<Key>& keys, int type) {
    // The one default record is there on purpose: a find that appended, or left the vector alone
    // when it found nothing, would show a row too many.
    std::vector<T> found(1);  // replaced by the Find
    Outcome o;
    // One index fewer than there are parameters, since the last is the output vector.
    o.hr = CallFind(find, keys, type, found, std::make_index_sequence<sizeof...(Args) - 1>{});
    o.rows = Through(found);
    return o;
  };
  m.direct = [](zy::sql::Stmt& st) { return DirectRecords(ToU8(T::VrelClass().name), st); };
  return m;
}

// A count: the number of the statement's rows.
Member Count(const char* name, HRESULT (*count)(const CZyVrelID&, uint32_t&)) {
  Member m;
  m.name = name;
  m.call = [count](const std::vector<Key>& keys, int) {
    // An odd starting value, so a member that reports success without setting the count is seen.
    uint32_t n = 12345;
    Outcome o;
    o.hr = count(Convert<CZyVrelID>(keys.at(0)), n);
    o.rows = {{"count=" + std::to_string(n)}};
    return o;
  };
  // Steps through the rows and counts them, so it does not depend on what the statement selects.
  m.direct = [](zy::sql::Stmt& st) {
    int n = 0;
    while (st.step()) ++n;
    return Rows{{"count=" + std::to_string(n)}};
  };
  return m;
}

using DA = CZyVrelDataAccess;
// A Find member by its name, under which its statement is listed, and itself.
#define FIND(member) Records(#member, &DA::member)

// Has to hold the same names as statements.tsv; the StatementsTable test compares the two. A
// member whose parameters are keys and object types followed by the output vector can use FIND.
// Others need an entry by hand, as at the end. FIND deduces the signature from the address, so it
// cannot take an overloaded name.
std::vector<Member> AllMembers() {
  std::vector<Member> all = {
      FIND(FindSubscriberByObjectId), FIND(FindSubscriberByAlias), FIND(FindSubscriberByAliasPattern),
      FIND(FindSubscriberByDtmfAccessId), FIND(FindSubscriberByPhoneNumberWithAutoLogon),
      FIND(FindUserByObjectId), FIND(FindUserByAlias), FIND(FindMailboxMapByUserObjectId),
      FIND(FindMailboxMapByMailboxId), FIND(FindUserMailboxMapByUserObjectId), FIND(FindUserMailboxMapByMailboxId),
      FIND(FindCallHandlerByObjectId), FIND(FindCallHandlerByDtmfAccessId), FIND(FindCallHandlerByAdministratorObjectId),
      FIND(FindDirectoryHandlerByObjectId), FIND(FindDirectoryHandlerByDisplayName),
      FIND(FindDirectoryHandlerByDtmfAccessId), FIND(FindInterviewHandlerByObjectId),
      FIND(FindInterviewHandlerByDisplayName), FIND(FindInterviewHandlerByDtmfAccessId),
      FIND(FindInterviewHandlerQuestionByInterviewHandlerObjectId),
      FIND(FindInterviewHandlerQuestionByIHObjectIdAndQNumber), FIND(FindCosByObjectId),
      FIND(FindCredentialByUserObjectId), FIND(FindCredentialByUserObjectIdAndCredentialType),
      FIND(FindCredentialByObjectId), FIND(FindCredentialByAlias), FIND(FindCredentialPolicyByObjectId),
      FIND(FindCredentialPolicyByDisplayName), FIND(FindDtmfAccessIdByObjectId), FIND(FindDtmfAccessIdByDtmfAccessId),
      FIND(FindDtmfAccessIdByParentObjectId), FIND(FindDistributionListByObjectId),
      FIND(FindDistributionListByDtmfNamePrefix), FIND(FindDistributionListByDtmfAccessId),
      FIND(FindDistributionListByAlias), FIND(FindDistributionListMemberByDistributionListObjectId),
      FIND(FindDistributionListMemberByMemberObjectId), FIND(FindDistributionListMemberByMemberUserObjectId),
      FIND(FindPersonalGroupByObjectId), FIND(FindPersonalGroupByUserObjectId),
      FIND(FindPersonalGroupByUserObjectIdAndNumericId), FIND(FindPersonalGroupByDtmfNamePrefix),
      FIND(FindPersonalGroupByAlias), FIND(FindPersonalVoiceMailListByObjectId),
      FIND(FindPersonalVoiceMailListByUserObjectId), FIND(FindPersonalVoiceMailListByUserObjectIdAndNumericId),
      FIND(FindPersonalVoiceMailListByDtmfNamePrefix), FIND(FindPersonalVoiceMailListByAlias),
      FIND(FindPersonalGroupMemberByPersonalGroupObjectId), FIND(FindPersonalGroupMemberByMemberObjectId),
      FIND(FindPersonalGroupMemberByObjectId), FIND(FindPersonalVoiceMailListMemberByPersonalVoiceMailListObjectId),
      FIND(FindPersonalVoiceMailListMemberByMemberObjectId), FIND(FindPersonalVoiceMailListMemberByObjectId),
      FIND(FindSmtpAddressByAlias), FIND(FindSmtpAddressBySmtpAddress), FIND(FindSmtpAddressByObjectId),
      FIND(FindPrimarySmtpAddressByObjectId), FIND(FindSmtpAddressByDistributionListObjectId),
      FIND(FindSmtpAddressByUserObjectId), FIND(FindSmtpAddressByOwnerObjectId),
      FIND(FindTransferOptionByCHObjectIdAndXOType), FIND(FindTransferOptionByCallHandlerObjectId),
      FIND(FindTransferOptionByCHObjectIdAndXferOptionType), FIND(FindMenuEntryByCallHandlerObjectId),
      FIND(FindMenuEntryByCHObjectIdAndTouchtoneKey), FIND(FindCallActionByObjectId),
      FIND(FindGreetingByCallHandlerObjectId), FIND(FindGreetingByCHObjectIdAndGreetingType), FIND(FindAllGreeting),
      FIND(FindGreetingStreamFileByCallHandlerObjectId), FIND(FindGreetingStreamFileByCHObjectIdAndGreetingType),
      FIND(FindGreetingStreamFileByCHIdAndGrtnTypeAndLangCode), FIND(FindContactByObjectId),
      FIND(FindContactByLocationObjectId), FIND(FindContactByDisplayName), FIND(FindContactByAlias),
      FIND(FindContactByDtmfAccessId), FIND(FindPersonalContactByObjectId), FIND(FindPersonalContactByUserObjectId),
      FIND(FindPersonalContactByDisplayName), FIND(FindPersonalContactByUserObjectIdAndDisplayName),
      FIND(FindPersonalContactPhoneByPersonalContactObjectId), FIND(FindPersonalContactPhoneByPhoneNumber),
      FIND(FindPersonalContactPhoneNumberByPersonalContactObjectId), FIND(FindPersonalContactPhoneNumberByPhoneNumber),
      FIND(FindPersonalContactPhoneNumberByUserObjectId), FIND(FindPersonalContactPhoneNumberByDisplayName),
      FIND(FindPersonalContactPhoneNumberByUserObjectIdAndPhoneNumber), FIND(FindPersonalRuleBySubscriberObjectId),
      FIND(FindPersonalRuleByPersonalRuleSetObjectId), FIND(FindPersonalRuleByObjectId),
      FIND(FindPersonalRuleCallerBySubscriberObjectId), FIND(FindPersonalRuleCallerByPersonalRuleObjectId),
      FIND(FindPersonalRuleCallerByObjectId), FIND(FindPersonalRuleCallerByCallerAni),
      FIND(FindPersonalDestinationBySubscriberObjectId), FIND(FindPersonalDestinationByObjectId),
      FIND(FindPersonalDestinationByName), FIND(FindPersonalDestinationBySubObjectIdAndName),
      FIND(FindPersonalDestinationBySubObjectIdAndPhoneNumber), FIND(FindPersonalDestinationGroupBySubscriberObjectId),
      FIND(FindPersonalDestinationGroupByObjectId), FIND(FindPersonalDestinationGroupByName),
      FIND(FindPersonalDestinationGroupBySubObjectIdAndName),
      FIND(FindPersonalDestinationGroupItemByPersonalDestinationGroupObjectId),
      FIND(FindPersonalDestinationGroupItemByObjectId),
      FIND(FindPersonalDestinationGroupItemByPersonalDestinationGroupObjectIdAndItemIndex),
      FIND(FindPersonalRuleSetBySubscriberObjectId), FIND(FindEnabledPersonalRuleSetBySubscriberObjectId),
      FIND(FindPersonalRuleSetByObjectId), FIND(FindPersonalRuleSetByName), FIND(FindPersonalRuleSetBySubObjectIdAndName),
      FIND(FindPhoneNumberByUserObjectId), FIND(FindPhoneNumberByObjectId), FIND(FindPhoneNumberByPhoneNumber),
      FIND(FindPhoneNumberByContactObjectId), FIND(FindNotificationDeviceByObjectId),
      FIND(FindNotificationDeviceByPhoneNumber), FIND(FindNotificationDeviceBySmtpAddress),
      FIND(FindNotificationDeviceBySubscriberObjectIdAndType), FIND(FindNotificationDeviceBySubscriberIdAndDeviceName),
      FIND(FindScheduleByObjectId), FIND(FindScheduleByDisplayName), FIND(FindScheduleDetailByScheduleObjectId),
      FIND(FindScheduleDetailByObjectId), FIND(FindScheduleSetByObjectId), FIND(FindScheduleSetByDisplayName),
      FIND(FindScheduleSetMemberMapByScheduleSetObjectId), FIND(FindRestrictionTableByObjectId),
      FIND(FindRestrictionTableByLocationObjectId), FIND(FindRestrictionTableByDisplayName),
      FIND(FindRestrictionPatternByRestrictionTableObjectId), FIND(FindRestrictionPatternByRTObjectIdAndSeqNumber),
      FIND(FindRestrictionPatternByObjectId), FIND(FindAgencyByClientCosObjectId), FIND(FindAgencyByObjectId),
      FIND(FindAgencyByAdminUserObjectId), FIND(FindAgencyExtensionRangeByAgencyObjectId),
      FIND(FindAgencyExtensionRangeByObjectId), FIND(FindTimeZoneByTimeZoneId),
      FIND(FindTimeZoneByTimeZoneIdAndLanguageCode), FIND(FindMediaSwitchByObjectId),
      FIND(FindMediaSwitchBySubscriberDtmfAccessId), FIND(FindMediaRemoteServiceByObjectId),
      FIND(FindMediaRemoteServiceByMediaSwitchObjectId), FIND(FindMediaRemoteServiceBySubscriberDtmfAccessId),
      FIND(FindSMPPProviderByObjectId), FIND(FindSMPPProviderByTextName), FIND(FindVmsCertificateByUserObjectId),
      FIND(FindVmsCertificateByObjectId), FIND(FindLocationVmsByObjectId),
      Count("GetApplicationCallHandlerCountBySubscriberObjectId", &DA::GetApplicationCallHandlerCountBySubscriberObjectId),
      Count("GetApplicationCallHandlerCountByGreetingsAdminObjectId",
            &DA::GetApplicationCallHandlerCountByGreetingsAdminObjectId),
      Count("GetNonEmptyPersonalGroupCountBySubscriberObjectId", &DA::GetNonEmptyPersonalGroupCountBySubscriberObjectId),
      Count("GetNonEmptyPersonalVoiceMailListCountBySubscriberObjectId",
            &DA::GetNonEmptyPersonalVoiceMailListCountBySubscriberObjectId),
  };
  // The DTMF name search: the mode chooses the statement, the prefix gets its "%", no limit.
  Member dtmf;
  dtmf.name = "FindSubscriberByDtmfNamePrefix";
  dtmf.def = &CZyVrelSubscriber::VrelClass();
  dtmf.call = [](const std::vector<Key>& keys, int mode) {
    std::vector<CZyVrelSubscriber> found(1);
    Outcome o;
    // The key is passed without a "%", because the member adds it. On the direct side the mark in
    // keys.tsv adds it when binding, so for a key 23 the statement runs with "23%". The -1 after
    // the vector is why FIND does not fit here.
    o.hr = DA::FindSubscriberByDtmfNamePrefix(static_cast<CZyVrelSubscriber::SUB_DTMF_NAME_MODE>(mode),
                                              Convert<std::u16string>(keys.at(0)), found, -1);
    o.rows = Through(found);
    return o;
  };
  dtmf.direct = [](zy::sql::Stmt& st) { return DirectRecords("CZyVrelSubscriber", st); };
  all.push_back(dtmf);
  // The single values: the first row's column, or the member's value for none.
  Member type;
  type.name = "GetHandlerObjectTypeByObjectId";
  type.call = [](const std::vector<Key>& keys, int) {
    // Neither an answer for "none", which is -1, nor a likely type, so an output left unset is
    // noticed.
    int16_t value = 77;
    Outcome o;
    o.hr = DA::GetHandlerObjectTypeByObjectId(Convert<CZyVrelID>(keys.at(0)), value);
    o.rows = {{"ObjectType=" + std::to_string(value)}};
    return o;
  };
  type.direct = [](zy::sql::Stmt& st) {
    // Only the first row is read. No row and a NULL both give -1.
    return Rows{{"ObjectType=" + (st.step() && !st.isNull(0) ? std::to_string(st.i64(0)) : std::string("-1"))}};
  };
  all.push_back(type);
  Member server;
  server.name = "FindServerNameByAlias";
  server.call = [](const std::vector<Key>& keys, int) {
    // Differs from the empty string expected when there is no server, so a value that was never
    // written is noticed.
    std::u16string value = u"unset";
    Outcome o;
    o.hr = DA::FindServerNameByAlias(Convert<std::u16string>(keys.at(0)), value);
    o.rows = {{"Server=" + ToU8(value)}};
    return o;
  };
  server.direct = [](zy::sql::Stmt& st) {
    // No row and a NULL both give empty text.
    return Rows{{"Server=" + (st.step() && !st.isNull(0) ? st.text(0) : std::string())}};
  };
  all.push_back(server);
  return all;
}

// One row of record_types/statements.tsv: the member, the object type or mode that chooses its
// statement (-1 none), the statement and the keys to run it with.
struct StatementRun {
  // The first field as it stands, such as "FindSubscriberByDtmfNamePrefix 3", which is split into
  // the member and type 3. It also names the test and appears in its messages.
  std::string row;
  std::string member;
  int type = -1;
  std::u16string statement;
  // Its result columns are the keys, in the order in which the member takes them. It must have no
  // limit clause, since the test appends one.
  std::string keySql;
  std::vector<std::pair<int, bool>> binds;  // per ?: the key's column, and whether "%" is appended
};
// gtest finds this by the argument's type and uses it to print the parameter; without it the
// parameter would be shown as raw bytes.
void PrintTo(const StatementRun& r, std::ostream* os) { *os << r.row; }

// The keys of a statement without a select of its own: the distinct values of the columns its ?
// compare, from its view.
void DeriveKeys(StatementRun& r) {
  const std::string sql = SqliteText(r.statement);
  std::vector<std::string> columns;
  // Captures the name in front of "= ?" or "like ?", with or without an alias and square brackets.
  // A ? used in another way is not found here, and the test's check of the parameter count then
  // fails.
  static const std::regex compared(R"((?:\w+\.)?\[?(\w+)\]?\s*(?:=|like)\s*\?)", std::regex::icase);
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), compared); it != std::sregex_iterator(); ++it)
    columns.push_back((*it)[1].str());
  std::string select, where;
  for (size_t i = 0; i < columns.size(); ++i) {
    select += (i ? ", [" : "[") + columns[i] + "]";
    where += (i ? " and [" : " where [") + columns[i] + "] is not null";
  }
  // For "where a = ? and b = ?" over a view V this gives: select distinct [a], [b] from V where
  // [a] is not null and [b] is not null. The pairs come from real rows, so they find something
  // together. A statement with no ? selects a constant 1, which runs the member once if the view
  // has any row.
  r.keySql = "select distinct " + (select.empty() ? std::string("1") : select) + " from " + View(sql) + where;
  // The key columns were collected in the order of the ?s, so each ? takes the column of its own
  // position.
  for (size_t i = 0; i < columns.size(); ++i) r.binds.emplace_back(static_cast<int>(i), false);
}

std::vector<StatementRun> AllRuns() {
  std::map<std::string, std::pair<std::string, std::string>> keys;
  // The third field, the list of bindings, may be missing; it is then kept as empty text and
  // filled in below.
  for (const auto& r : RecordTypesTable("keys.tsv")) keys[r[0]] = {r.at(1), r.size() > 2 ? r[2] : ""};
  std::vector<StatementRun> runs;
  for (const auto& r : RecordTypesTable("statements.tsv")) {
    StatementRun run;
    run.row = r[0];
    run.statement = RecordTypeStatement(r[0]);
    const size_t blank = r[0].find(' ');
    run.member = r[0].substr(0, blank);
    if (run.member == "FindSubscriberByDHObjectIdAndSearchString") continue;  // vrel_dh_search_test.cpp
    // The number after the blank is the object type or mode, used both to call the member and to
    // check the choosers.
    if (blank != std::string::npos) run.type = std::stoi(r[0].substr(blank + 1));
    auto k = keys.find(r[0]);
    // A row with a type can have its own keys; otherwise it shares those listed under the member's
    // name alone.
    if (k == keys.end()) k = keys.find(run.member);
    if (k == keys.end()) {
      // The search starts at position 1 to pass over the leading select. With a select inside, the
      // compared columns may belong to another view than the first one named, so keys derived from
      // that view could be wrong.
      EXPECT_EQ(SqliteText(run.statement).find("select", 1), std::string::npos)
          << r[0] << ": a statement with a select inside needs its keys in keys.tsv";
      DeriveKeys(run);
    } else {
      run.keySql = k->second.first;
      std::string binds = k->second.second;
      if (binds.empty()) {  // one key per ?, in order
        const std::string sql = SqliteText(run.statement);
        for (size_t i = 0, n = std::count(sql.begin(), sql.end(), '?'); i < n; ++i)
          binds += (i ? ", " : "") + std::to_string(i + 1);
      }
      // Reads a list such as "1, 2%": the first ? gets key column 0 as it is, the second gets
      // column 1 with "%" appended. The file counts columns from 1. stoi skips the blank before a
      // number and stops at the percent sign. A column may be listed twice if two ?s need the same
      // key.
      for (std::string item; !binds.empty();) {
        const size_t comma = binds.find(',');
        item = binds.substr(0, comma);
        binds = comma == std::string::npos ? "" : binds.substr(comma + 1);
        const bool percent = item.find('%') != std::string::npos;
        run.binds.emplace_back(std::stoi(item) - 1, percent);
      }
    }
    runs.push_back(run);
  }
  return runs;
}

// The list is built once and never changed, so the pointers stay valid for the whole run, and one
// can be held across tests.
const Member* Find(const std::string& name) {
  static const std::vector<Member> all = AllMembers();
  for (const Member& m : all)
    if (m.name == name) return &m;
  return nullptr;
}

class Statements : public ::testing::TestWithParam<StatementRun> {
 protected:
  // Runs once before the first test of the suite.
  static void SetUpTestSuite() { Server(); }
};

// The member, run with each key tuple of the testbed, gives the rows of its statement run directly.
TEST_P(Statements, MemberGivesItsStatementsRows) {
  const StatementRun& run = GetParam();
  const Member* member = Find(run.member);
  ASSERT_NE(member, nullptr) << run.member << " is not among the members this test calls";
  // The limit keeps the run short on large views; up to 40 key tuples are tried for each row of
  // statements.tsv.
  zy::sql::Stmt keys(Db(), run.keySql + " limit 40");
  ASSERT_TRUE(keys.ok()) << run.keySql;
  const std::string direct = SqliteText(run.statement);
  int tuples = 0, answered = 0;
  while (keys.step()) {
    std::vector<Key> tuple;
    for (int c = 0; c < keys.columns(); ++c) {
      Key k;
      // The storage class is asked for before the value is read, because SQLite leaves it
      // undefined once a read has converted the value.
      k.number = sqlite3_column_type(keys.get(), c) == SQLITE_INTEGER;
      k.n = keys.i64(c);
      k.text = keys.isNull(c) ? "" : keys.text(c);
      tuple.push_back(k);
    }
    ++tuples;
    std::string shown;
    for (const Key& k : tuple) shown += " '" + (k.number ? std::to_string(k.n) : k.text) + "'";
    const Outcome got = member->call(tuple, run.type);
    // Success is required for every tuple, also for one that finds no rows.
    ASSERT_EQ(got.hr, S_OK) << run.row << " with the keys" << shown;

    // Prepared anew for each tuple, so no binding or position is left from the one before.
    zy::sql::Stmt st(Db(), direct);
    ASSERT_TRUE(st.ok()) << direct;
    // SQLite treats an unbound ? as NULL, which equals nothing, so a missed one would just look
    // like an empty result.
    ASSERT_EQ(sqlite3_bind_parameter_count(st.get()), static_cast<int>(run.binds.size())) << direct;
    for (size_t i = 0; i < run.binds.size(); ++i) {
      const Key& k = tuple.at(static_cast<size_t>(run.binds[i].first));
      // SQLite numbers parameters from 1. An integer key without "%" is bound as an integer, so
      // that it also compares equal where no column affinity would convert text.
      if (run.binds[i].second) st.bind(static_cast<int>(i + 1), k.text + "%");
      else if (k.number) st.bind(static_cast<int>(i + 1), k.n);
      else st.bind(static_cast<int>(i + 1), k.text);
    }
    Rows want = member->direct(st);
    Rows have = got.rows;
    // Row order is not compared, but duplicates are: sorting keeps them, so a row given twice on
    // one side only still fails.
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    ASSERT_EQ(have, want) << run.row << " with the keys" << shown;
    // Tells whether this tuple found anything. For records one row is enough. A count or value
    // member gives a single text, and "count=0", "ObjectType=-1" and "Server=" are its forms for
    // nothing found.
    const bool something = member->def != nullptr ? !have.empty()
                                                  : have[0][0].find("=0") == std::string::npos &&
                                                        have[0][0].find("=-1") == std::string::npos &&
                                                        have[0][0].back() != '=';
    answered += something;
  }
  // Without these two checks a row with no keys, or with keys that find nothing, would pass by
  // comparing empty results. One tuple with an answer is enough; the others may be empty.
  EXPECT_GT(tuples, 0) << run.row << ": no key in the testbed";
  EXPECT_GT(answered, 0) << run.row << ": the testbed holds no row it finds";
}

// gtest allows only letters, digits and underscores in a test name, so the blank before the type
// is replaced: "FindSmtpAddressByObjectId 21" becomes "FindSmtpAddressByObjectId_21".
INSTANTIATE_TEST_SUITE_P(All, Statements, ::testing::ValuesIn(AllRuns()), [](const auto& info) {
  std::string name = info.param.row;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

// Every member is run, every chooser with each type it takes, the DTMF name search in each mode.
TEST(StatementsTable, CoversEveryStatementBearingMember) {
  std::set<std::string> rows;
  std::map<std::string, std::set<int>> types;
  for (const StatementRun& r : AllRuns()) {
    rows.insert(r.member);
    types[r.member].insert(r.type);
  }
  for (const Member& m : AllMembers()) EXPECT_EQ(rows.count(m.name), 1u) << m.name << " has no statement row";
  // Together with the loop above this makes the two sets equal: a statement row for a member that
  // is not in AllMembers raises the count.
  EXPECT_EQ(rows.size(), AllMembers().size());
  EXPECT_EQ(rows.size(), 160u) << "and the directory-handler search in vrel_dh_search_test.cpp";
  // The sets are compared whole, so a missing type and an extra one both fail. A new type in a
  // chooser needs its row in statements.tsv and its number here.
  const std::map<std::string, std::set<int>> choosers = {
      {"FindCallHandlerByAdministratorObjectId", {1, 21}},
      {"FindDtmfAccessIdByParentObjectId", {1, 21, 2, 3, 9, 22}},
      {"FindDistributionListMemberByMemberObjectId", {1, 21, 2}},
      {"FindPersonalGroupMemberByMemberObjectId", {1, 21, 2, 22, 100, 102}},
      {"FindPersonalVoiceMailListMemberByMemberObjectId", {1, 21, 2, 100}},
      {"FindSmtpAddressByObjectId", {1, 21, 2, 22, 100}},
      {"FindPrimarySmtpAddressByObjectId", {1, 21, 2, 22, 100}},
      {"FindSubscriberByDtmfNamePrefix", {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& [member, taken] : choosers) EXPECT_EQ(types[member], taken) << member;
}

// Each record class's columns are in its view, of a declared type its reader accepts (a column that
// is NULL in every row would hide a wrong type from the row comparison).
TEST(RecordTypes, ViewColumnsHaveTheReadersTypes) {
  // A plain TEST does not run the set-up of the Statements suite, so this one calls Server()
  // itself.
  Server();
  std::map<const vrel::ClassDef*, std::string> views;
  for (const StatementRun& r : AllRuns()) {
    const Member* m = Find(r.member);
    // The first statement that returns a class decides which view is checked for it; later
    // statements of the same class are passed over.
    if (m != nullptr && m->def != nullptr && !views.count(m->def)) views[m->def] = View(SqliteText(r.statement));
  }
  EXPECT_EQ(views.size(), 50u) << "every record class";
  for (const auto& [def, view] : views) {
    std::map<std::string, std::string> declared;
    // table_info works for views too and gives the column's name in field 1 and its declared type
    // in field 2. An unknown view gives no rows rather than an error, and is then reported below
    // as lacking its first column.
    zy::sql::Stmt st(Db(), "pragma table_info(" + view + ")");
    ASSERT_TRUE(st.ok());
    while (st.step()) {
      std::string name = st.text(1);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      declared[name] = st.text(2);
    }
    for (uint16_t i = 0; i < def->count; ++i) {
      const vrel::AttributeDef& a = def->attributes[i];
      // Attributes with no column of their own have nothing to look up in the view.
      if (a.column == nullptr) continue;
      std::string column = ToU8(a.column);
      std::transform(column.begin(), column.end(), column.begin(), ::tolower);
      auto it = declared.find(column);
      // Has to stop the test, because the next line reads through the iterator. A wrong type is
      // only an EXPECT, so one run lists all of them up to a missing column.
      ASSERT_NE(it, declared.end()) << view << " lacks " << ToU8(a.column);
      EXPECT_TRUE(Accepts(a.kind, it->second)) << view << "." << ToU8(a.column) << " is " << it->second;
    }
  }
}

}  // namespace

// Splits on tabs, keeping an empty field in the middle of a line but not one at its end: getline
// yields nothing after a last tab. Callers therefore check the size before reading an optional
// last field. A file that cannot be opened fails the test and gives an empty table.
std::vector<std::vector<std::string>> RecordTypesTable(const char* file) {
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

// Takes the whole first field, type included, so each type of a chooser has its own statement. The
// table is read once, on first use.
std::u16string RecordTypeStatement(const std::string& row) {
  static const auto rows = RecordTypesTable("statements.tsv");
  for (const auto& r : rows) {
    if (r[0] != row) continue;
    std::string text = r[1];
    // A real tab would end the field, so the file writes a tab inside a statement as a backslash
    // and a t. The replacement holds no backslash, so the loop ends.
    for (size_t p; (p = text.find("\\t")) != std::string::npos;) text.replace(p, 2, "\t");
    return ToU16(text);
  }
  ADD_FAILURE() << "no statement for " << row;
  return u"";
}

}  // namespace zy::vreltest
