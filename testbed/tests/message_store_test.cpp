// The message store the testbed makes: the views, columns and procedures the message path reads at
// both schema versions, and messages whose top headers say what their rows hold.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testbed/message_store.h"
#include "testbed/sqlite_db.h"
#include "testbed/temp_server.h"

namespace zy::testbed {
namespace {

// A store database read as the tests read it: its views name the provider's zy_raise.
SqliteDb OpenStore(const TempServer& server, const std::string& store) {
  SqliteDb db = SqliteDb::OpenReadOnly(server.layout().instanceFolder / (store + ".sqlite"));
  // SQLite resolves function names when a statement is prepared, so a query on a view that names
  // zy_raise would fail without this, even if the function were never called. The stub must
  // therefore be registered before the first query. It takes two arguments, as the views pass, and
  // answers 1.
  sqlite3_create_function_v2(db.get(), "zy_raise", 2, SQLITE_UTF8, nullptr,
                             [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr,
                             nullptr, nullptr);
  return db;
}

using Row = std::map<std::string, std::optional<std::string>>;
// Runs a query to its end and keeps each value as text, with SQL NULL as nullopt, so a test can
// tell NULL from an empty string. Columns are keyed by name: if a query yields two of the same
// name, the later one wins.
std::vector<Row> Rows(const SqliteDb& db, const std::string& sql) {
  SqliteStmt s(db, sql);
  std::vector<Row> out;
  while (s.Step()) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(s.get()); ++c) {
      // SQLite owns this text and may drop it at the next step, so it is copied into the row at
      // once.
      const auto* t = sqlite3_column_text(s.get(), c);
      row[sqlite3_column_name(s.get(), c)] =
          t != nullptr ? std::optional<std::string>(reinterpret_cast<const char*>(t)) : std::nullopt;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Only prepares the query and never steps it: SQLite looks up the view and column names while
// preparing, so an unknown one already fails here, and an empty view still passes. The names go in
// unquoted, since SQLite may take an unknown double-quoted name for a string literal.
bool HasColumn(const SqliteDb& db, const std::string& view, const std::string& column) {
  sqlite3_stmt* st = nullptr;
  const bool ok = sqlite3_prepare_v2(db.get(), ("SELECT " + column + " FROM " + view).c_str(), -1, &st, nullptr) == SQLITE_OK;
  // After a failed prepare st is null, and finalizing null does nothing.
  sqlite3_finalize(st);
  return ok;
}

// Every view and column the message path names, in the store's databases and the directory's, at
// both schema versions; the sender's display name only at the newer one.
TEST(MessageStore, HoldsWhatTheMessagePathReadsAtBothSchemaVersions) {
  const std::map<std::string, std::vector<std::string>> store = {
      {"vw_Mailbox", {"MailboxObjectId", "Description", "Mounted", "Notify", "NotificationType", "ByteSize", "Warning",
                      "Send", "Receive"}},
      {"vw_Folder", {"FolderObjectId", "MailboxObjectId", "Name", "UnseenNDRCnt", "UnseenUrgVoiceCnt", "UnseenVoiceCnt"}},
      {"vw_Message", {"MessageObjectId", "MailboxObjectId", "FolderObjectId", "Uid", "ByteSize", "Subject", "Sender",
                      "Priority", "Sensitivity", "CallerAni", "Type", "ArrivalTime", "CreationTime",
                      "ReadReceiptRequested", "DeliveryReceiptRequested", "Recent", "Seen", "Saved", "Deleted",
                      "Answered", "HandlerId", "Secure"}},
      {"vw_EmbeddedMessage", {"MessageObjectId", "Position", "ByteSize", "Subject", "Sender", "Priority", "Sensitivity",
                              "CallerAni", "Type", "CreationTime", "ReadReceiptRequested", "Secure"}},
      {"vw_BodyPart", {"MessageObjectId", "SequenceNumber", "Position", "HEADER", "FileName", "MIMEBOUNDARY", "Type",
                       "Encoding", "REPORTDATA", "ByteSize"}},
  };
  const std::map<std::string, std::vector<std::string>> directory = {
      {"vw_SmtpAddress", {"SmtpAddress", "IsPrimary", "Object_UserObjectId"}},
      {"vw_Mailbox", {"mailboxid", "UserObjectId"}},
      {"vw_MailboxStoreMap", {"MailDatabase", "Mounted", "ObjectId"}},
  };
  const std::vector<std::string> procedures = {
      "zyp_MessageSetRecentStatus", "zyp_MessageSetDeletedStatus", "zyp_MessageSetAnsweredStatus",
      "zyp_MessageSetReadStatus", "zyp_MessageModify", "zyp_MessagesDelete", "zyp_FolderPurge", "zyp_MailboxModify",
      "zyp_MailboxSetQuota", "zyp_QuotaGetDefault", "zyp_QuotaSetDefault", "zyp_ParameterGetStr", "zyp_ParameterGetBool",
      "zyp_ParameterSetStr", "zyp_ParameterSetBool"};
  // A new server is made for each schema build, so neither pass sees the other's databases.
  for (const int build : {kSchemaBuild, kSenderNameSchemaBuild}) {
    SCOPED_TRACE(build);
    ServerOptions options{2, 5, false};
    options.schemaBuild = build;
    TempServer server(options);
    SqliteDb dir = SqliteDb::OpenReadOnly(server.layout().directoryDb);
    const auto version = Rows(dir, "SELECT SchemaMajorVersion, SchemaMinorVersion, SchemaBuild FROM vw_localvms");
    // The next check reads version[0], so the test stops here unless there is exactly one row.
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(*version[0].at("SchemaMajorVersion") + "." + *version[0].at("SchemaMinorVersion") + "." +
                  *version[0].at("SchemaBuild"),
              "1.2." + std::to_string(build));
    for (const auto& [view, columns] : directory)
      for (const auto& c : columns) EXPECT_TRUE(HasColumn(dir, view, c)) << view << "." << c;
    for (const char* name : {"OrvaneMbxDb1", "OrvaneMbxDb2", "OrvaneMbxDb3"}) {
      SqliteDb db = OpenStore(server, name);
      for (const auto& [view, columns] : store)
        for (const auto& c : columns) EXPECT_TRUE(HasColumn(db, view, c)) << name << " " << view << "." << c;
      // An equality, so the test also fails if the older schema already has the column.
      EXPECT_EQ(HasColumn(db, "vw_Message", "SenderDisplayName"), build >= kSenderNameSchemaBuild) << name;
      // Procedures are looked up as rows of zy_procedures. A count of exactly one catches a
      // missing name as well as a doubled one.
      for (const auto& p : procedures)
        EXPECT_EQ(Rows(db, "SELECT name FROM zy_procedures WHERE name = '" + p + "'").size(), 1u) << name << " " << p;
    }
  }
}

// The header fields of a header block, unfolded, by lower-case name (the first of each).
std::map<std::string, std::string> Fields(const std::string& header) {
  std::map<std::string, std::string> out;
  // The field that folded lines are added to. It is empty before the first field and after a
  // repeated one, so the continuation lines of a repeat are dropped along with it.
  std::string last;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find("\r\n", at);
    // A last line without CRLF runs to the end of the block; at then lands past the end and the
    // loop stops.
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(at, end - at);
    at = end + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // Only the line break goes and the leading blank stays: "Subject: a", CRLF, " b" gives "a
      // b".
      if (!last.empty()) out[last] += line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    last = out.count(name) ? std::string() : name;
    // Skips the colon and the one blank after it: in "Subject: Hi" the colon is at 7 and the value
    // starts at 9.
    if (!last.empty()) out[name] = line.substr(colon + 2);
  }
  return out;
}

// Gathers six bits per character and emits a byte whenever eight are there. Characters outside the
// alphabet, the "=" padding among them, are skipped. "SGk=" gives 12 bits after "SG", so "H" comes
// out and 4 bits stay; "k" makes them 10, "i" comes out, and the 2 left over are dropped.
std::string DecodeBase64(const std::string& in) {
  static const std::string k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : in) {
    const size_t i = k.find(c);
    if (i == std::string::npos) continue;
    v = (v << 6) | static_cast<uint32_t>(i);
    if ((bits += 6) >= 8) out += static_cast<char>((v >> (bits -= 8)) & 0xFF);
  }
  return out;
}

// A header value with its encoded words decoded (the blanks between two words dropped).
std::string Decoded(const std::string& value) {
  std::string out;
  size_t at = 0;
  bool afterWord = false;
  while (at < value.size()) {
    // Only this exact spelling, UTF-8 with Base64, counts as an encoded word; anything else is
    // copied as it stands. The prefix is 10 characters long, hence the 10 below.
    const size_t word = value.find("=?UTF-8?B?", at);
    if (word == std::string::npos) {
      out += value.substr(at);
      break;
    }
    const std::string between = value.substr(at, word - at);
    // Blanks are dropped only between two encoded words, so a text split over several words joins
    // up again. Blanks before the first word, or next to plain text, are kept.
    if (!(afterWord && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    const size_t end = value.find("?=", word + 10);
    out += DecodeBase64(value.substr(word + 10, end - word - 10));
    at = end + 2;
    afterWord = true;
  }
  return out;
}

// A From value as display name and address: a quoted name unescaped, encoded words decoded.
std::pair<std::string, std::string> Mailbox(const std::string& value) {
  // Searches from the end, so a " <" inside the display name is not taken for the start of the
  // address. A value without one is a bare address with an empty name.
  const size_t open = value.rfind(" <");
  if (open == std::string::npos) return {"", value};
  std::string name = value.substr(0, open), plain;
  if (!name.empty() && name[0] == '"') {
    // Runs between the outer quotes; a backslash is dropped and the character after it taken as it
    // is, so an escaped quote stays in the name.
    for (size_t i = 1; i + 1 < name.size(); ++i) plain += name[i] == '\\' ? name[++i] : name[i];
  } else {
    plain = Decoded(name);
  }
  // Drops " <" in front and ">" at the end: "Al <a@b>" has 8 characters and open is 2, so 3
  // characters from 4 on give "a@b".
  return {plain, value.substr(open + 2, value.size() - open - 3)};
}

// Turns a row's time, read as UTC, into the form of a Date header: "2024-01-02 03:04:05" becomes
// "Tue, 02 Jan 2024 03:04:05 +0000". Going through timegm and gmtime_r fills in the weekday, which
// the input lacks.
std::string DateOf(const std::string& datetime) {
  std::tm tm{};
  strptime(datetime.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  const std::time_t t = timegm(&tm);
  gmtime_r(&t, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return out;
}

// Each message's top header says what its row holds: the sender (users of the directory with their
// display names among them), subject, date, importance, sensitivity, caller number and secure flag.
// A report's returned message has its header at "3.0", named so by its vw_EmbeddedMessage row, and its
// recording at "3.1"; each content row's ByteSize is its file's size.
TEST(MessageStore, MessagesSayInTheirHeadersWhatTheirRowsHold) {
  ServerOptions options{6, 9, true};
  options.schemaBuild = kSenderNameSchemaBuild;
  TempServer server(options);
  SqliteDb dir = SqliteDb::OpenReadOnly(server.layout().directoryDb);
  std::map<std::string, std::string> userNames;
  for (const auto& r : Rows(dir, "SELECT a.SmtpAddress, u.DisplayName FROM vw_SmtpAddress a JOIN vw_User u ON u.ObjectId ="
                                 " a.Object_UserObjectId WHERE a.IsPrimary = 1"))
    if (r.at("SmtpAddress") && r.at("DisplayName")) userNames[*r.at("SmtpAddress")] = *r.at("DisplayName");
  // These three tables are indexed by the row's own numbers, so Priority must be 0 to 2 and
  // Sensitivity 0 to 3. Priority 2, for example, expects "High" and "1".
  static const char* const kImportance[] = {"Normal", "Low", "High"};
  static const char* const kPriority[] = {"3", "5", "1"};
  static const char* const kSensitivity[] = {"None", "Personal", "Private", "Company-Confidential"};
  int messages = 0, fromUsers = 0, reports = 0, secure = 0, withoutCaller = 0;
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) {
    SqliteDb db = OpenStore(server, store);
    const std::string content = (server.root() / "content" / store).string() + "/";
    // The part at position '0' carries the top header. The join leaves out a message without one,
    // so the counts at the end matter too.
    for (const Row& m : Rows(db, "SELECT m.*, b.HEADER FROM vw_Message m JOIN vw_BodyPart b ON b.MessageObjectId ="
                                 " m.MessageObjectId AND b.Position = '0'")) {
      const std::string id = *m.at("MessageObjectId");
      SCOPED_TRACE(id);
      ++messages;
      // Not const, because operator[] is used below: a missing field then reads as an empty string
      // and fails its comparison instead of throwing.
      auto f = Fields(*m.at("HEADER"));
      EXPECT_EQ(Decoded(f["subject"]), *m.at("Subject"));
      const auto [name, address] = Mailbox(f["from"]);
      EXPECT_EQ(address, *m.at("Sender"));
      EXPECT_EQ(name, m.at("SenderDisplayName").value_or(""));
      // A sender who isn't in the directory is checked only against the row.
      if (userNames.count(address)) {
        ++fromUsers;
        EXPECT_EQ(name, userNames[address]);
      }
      EXPECT_EQ(f["date"], DateOf(*m.at("ArrivalTime")));
      const int priority = std::stoi(*m.at("Priority")), sensitivity = std::stoi(*m.at("Sensitivity"));
      EXPECT_EQ(f["importance"], kImportance[priority]);
      EXPECT_EQ(f["x-priority"], kPriority[priority]);
      EXPECT_EQ(f["sensitivity"], kSensitivity[sensitivity]);
      // Asks count first so that a missing header becomes nullopt and matches a NULL CallerAni,
      // while a header with an empty value would not.
      EXPECT_EQ(f.count("x-quorvelorvane-callerani") ? std::optional<std::string>(f["x-quorvelorvane-callerani"])
                                                     : std::nullopt,
                m.at("CallerAni"));
      withoutCaller += !m.at("CallerAni");
      // A message without the header must have Secure 0 in its row.
      EXPECT_EQ(f.count("x-quorvelorvane-secure") ? f["x-quorvelorvane-secure"] : "0", *m.at("Secure"));
      secure += *m.at("Secure") == "1";
      for (const Row& part : Rows(db, "SELECT FileName, ByteSize FROM vw_BodyPart WHERE FileName IS NOT NULL AND"
                                      " MessageObjectId = '" + id + "'"))
        EXPECT_EQ(std::to_string(std::filesystem::file_size(content + *part.at("FileName"))), *part.at("ByteSize"));
      // The checks below are for reports, the rows of Type 8.
      if (*m.at("Type") != "8") continue;
      ++reports;
      // The pattern takes in "3" itself and the parts under it. Sorting by SequenceNumber makes
      // the indexes below check the order as well: the enclosing message, its header, its
      // recording.
      const auto parts = Rows(db, "SELECT Position, Type, HEADER FROM vw_BodyPart WHERE MessageObjectId = '" + id +
                                      "' AND Position LIKE '3%' ORDER BY SequenceNumber");
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(*parts[0].at("Type"), "message/rfc822");
      EXPECT_EQ(*parts[1].at("Position"), "3.0");
      EXPECT_EQ(*parts[2].at("Position"), "3.1");
      EXPECT_EQ(*parts[2].at("Type"), "audio/wav");
      const auto returned = Rows(db, "SELECT Subject, Sender FROM vw_EmbeddedMessage WHERE MessageObjectId = '" + id +
                                         "' AND Position = '3.0'");
      ASSERT_EQ(returned.size(), 1u);
      // From here f holds the returned message's fields, no longer those of the top header.
      f = Fields(*parts[1].at("HEADER"));
      EXPECT_EQ(f["subject"], *returned[0].at("Subject"));
      // Compared whole, without Mailbox: this From is expected to be the bare address.
      EXPECT_EQ(f["from"], *returned[0].at("Sender"));
    }
  }
  // The loops above would pass on empty results, so these lower bounds make sure that each kind of
  // message really came up.
  EXPECT_GT(messages, 100);
  EXPECT_GT(fromUsers, 20);
  EXPECT_GT(reports, 10);
  EXPECT_GT(secure, 10);
  EXPECT_GT(withoutCaller, 10);
}

}  // namespace
}  // namespace zy::testbed
