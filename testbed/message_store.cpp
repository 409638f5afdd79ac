/*
 * Generates the mail store databases and the content files their audio and text parts refer to.
 * MakeMessageStores reads mailboxes and possible senders from the directory database, then builds
 * one store after another: schema, mailboxes, messages with their body parts, and last Finish,
 * which fills the counters, adds the keys and commits. A single Rng runs through the stores in
 * sequence, so the number and order of its draws decide later ids. Values that vary between rows
 * mostly come from remainders of the mailbox index and the message number j, which makes each
 * row's content predictable.
 */
#include "testbed/message_store.h"

#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "testbed/rng.h"
#include "testbed/schema_sql.h"
#include "testbed/sqlite_db.h"
#include "testbed/store_messages.h"
#include "testbed/table_writer.h"

namespace zy::testbed {
namespace {

// The two markers cut the schema text into three sections: the base, the newer views, and the keys
// and indexes. They must match the schema's text exactly, or MakeMessageStores throws.
constexpr const char* kNewerMarker = "-- Schema 1.2.88 and later:";
constexpr const char* kKeysMarker = "-- Keys and indexes:";
// These names are compared with MailDatabase in the directory, and mailboxes of a database not
// listed here are left out. They also name the database file and the content and attachment
// folders.
constexpr const char* kStoreDbs[] = {"OrvaneMbxDb1", "OrvaneMbxDb2", "OrvaneMbxDb3"};

struct Mailbox {
  std::string id;  // braced
  std::string alias;
  std::string description;
  std::string address;  // the owner's primary SMTP address ("" when none)
};

// A directory user as a message's sender: the primary SMTP address and the display name.
struct Sender {
  std::string address, name;
};

// An open store with its prepared inserts. db must stay the first member: members are initialised
// in declaration order, so the statements are prepared on an open connection, and destroyed in
// reverse, so they go before it. The tables must exist before a Store is constructed, because
// SQLite resolves table names when it prepares a statement.
struct Store {
  SqliteDb db;
  SqliteStmt mailbox, folder, message, embedded, part;
  explicit Store(SqliteDb d)
      : db(std::move(d)),
        mailbox(db, "INSERT INTO tbl_Mailbox VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
        folder(db, "INSERT INTO tbl_Folder VALUES (?1, ?2, 'INBOX', 0, 0, 0)"),
        message(db, "INSERT INTO tbl_Message (MessageObjectId, FolderObjectId, MailboxObjectId, Uid, ByteSize, Subject,"
                    " Sender, SenderDisplayName, Priority, Sensitivity, CallerAni, Type, ArrivalTime, CreationTime,"
                    " ModificationTime, ReadReceiptRequested, DeliveryReceiptRequested, Recent, Seen, Saved, Deleted,"
                    " Answered, HandlerId, Secure) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,"
                    " ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)"),
        embedded(db, "INSERT INTO tbl_EmbeddedMessage (MessageObjectId, Position, ByteSize, Subject, Sender, Priority,"
                     " Sensitivity, CallerAni, Type, ArrivalTime, CreationTime, ReadReceiptRequested, Secure)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"),
        part(db, "INSERT INTO tbl_BodyPart (MessageObjectId, SequenceNumber, Position, HEADER, FileName, MIMEBOUNDARY,"
                 " Type, Encoding, REPORTDATA, ByteSize) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)") {}
};

// SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries. An empty
// string is bound as empty text, not as NULL; callers that want NULL use BindNull.
void BindText(SqliteStmt& s, int i, const std::string& v) { sqlite3_bind_text(s.get(), i, v.c_str(), -1, SQLITE_TRANSIENT); }
void BindInt(SqliteStmt& s, int i, int64_t v) { sqlite3_bind_int64(s.get(), i, v); }
void BindNull(SqliteStmt& s, int i) { sqlite3_bind_null(s.get(), i); }

// Runs an insert and readies it for the next row. sqlite3_reset keeps the bound values, so they
// are cleared separately; a parameter left unbound next time is then NULL, not the previous row's
// value.
void Run(SqliteStmt& s) {
  s.Step();
  s.Reset();
  sqlite3_clear_bindings(s.get());
}

// Spreads the column values by index so that neighbouring mailboxes differ, with -1 and -2 as
// special values in parameters 7 and 8. Index 5, for example, binds 1, 2, 25120, 4005, -2 and 6005
// to parameters 4 to 9. The id is not checked for duplicates, which the mailbox of two rows relies
// on.
void AddMailbox(Store& s, const std::string& id, const std::string& description, int mounted, int index) {
  BindText(s.mailbox, 1, id);
  BindText(s.mailbox, 2, description);
  BindInt(s.mailbox, 3, mounted);
  BindInt(s.mailbox, 4, index % 2);
  BindInt(s.mailbox, 5, index % 3);
  BindInt(s.mailbox, 6, 20000 + index * 1024);
  BindInt(s.mailbox, 7, index % 4 == 0 ? -1 : 4000 + index);
  BindInt(s.mailbox, 8, index % 4 == 1 ? -2 : 5000 + index);
  BindInt(s.mailbox, 9, 6000 + index);
  Run(s.mailbox);
}

// The message types in turn: voice mostly, and one of every other kind.
constexpr int kTypes[] = {2, 2, 1, 4, 8, 16, 32, 2, 2};

// Bytes of a content file, from its name (the generator's own sequence stays as it was).
std::string ContentBytes(const std::string& name, size_t n) {
  // The name is folded into a seed by xor and a multiplication that wraps at 64 bits, so equal
  // names give equal bytes. Reading the characters as unsigned keeps a high one from being
  // sign-extended into the upper bits.
  uint64_t seed = 1469598103934665603ull;
  for (unsigned char c : name) seed = (seed ^ c) * 1099511628211ull;
  Rng bytes(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(bytes.Below(256));
  return out;
}

// Adds one INBOX folder and its 9 to 12 messages to a mailbox whose row is already written. With
// at least nine messages the mailbox gets each entry of kTypes, and the single report (type 8) is
// at j = 4. The draws from rng are the folder id, then for each message its id and, when j is
// divisible by 4, a handler id; another draw in between would change the ids that follow.
void AddMessages(Store& s, Rng& rng, const Dates& dates, const std::filesystem::path& content, const Mailbox& m,
                 const std::vector<Sender>& senders, int index) {
  const std::string folder = rng.Guid();
  BindText(s.folder, 1, folder);
  BindText(s.folder, 2, m.id);
  Run(s.folder);
  const int count = 9 + index % 4;
  for (int j = 0; j < count; ++j) {
    const std::string id = rng.Guid();
    const int type = kTypes[j % 9];
    // The row's values, and the same in the message's top header. Every third sender is a user of
    // the directory (so a reader builds the "name" <address> form), the others outside callers.
    const std::string subject = "Message " + std::to_string(j + 1) + " for " + m.alias;
    RowValues row;
    if (j % 3 == 0 && !senders.empty()) {
      // Moves the starting sender by seven from mailbox to mailbox and by one at each third
      // message. With index 2, j = 6 and ten senders, 14 + 2 + 1 = 17 selects entry 7.
      const Sender& from = senders[static_cast<size_t>(index * 7 + j / 3 + 1) % senders.size()];
      row.sender = from.address;
      row.senderName = from.name;
    } else {
      row.sender = "caller" + std::to_string(j) + "@example.com";
    }
    // The first match wins: 2 for j = 1, 4, 7 and 10, 1 for j = 3 and 8, and 0 for the rest.
    // Finish counts unseen voice messages of priority 0 and 2 separately.
    row.priority = j % 3 == 1 ? 2 : j % 5 == 3 ? 1 : 0;
    row.sensitivity = j % 4;
    if (j % 5 != 4) row.callerAni = "55501" + std::to_string(10 + j);
    row.secure = j % 7 == 2;
    row.arrival = dates.At(index % 300, 3600 + 60 * j);  // in Uid order
    // c follows the 24 columns named in the insert of Store, so the binds must stay in that order.
    // Where a value may be NULL, both branches advance c; otherwise the later columns would shift.
    int c = 1;
    BindText(s.message, c++, id);
    BindText(s.message, c++, folder);
    BindText(s.message, c++, m.id);
    BindInt(s.message, c++, j + 1);
    // A made-up size that grows with j; it is not the sum of the body part sizes.
    BindInt(s.message, c++, 1000 + 37 * j);
    BindText(s.message, c++, subject);
    BindText(s.message, c++, row.sender);
    if (row.senderName.empty()) BindNull(s.message, c++); else BindText(s.message, c++, row.senderName);
    BindInt(s.message, c++, row.priority);
    BindInt(s.message, c++, row.sensitivity);
    if (row.callerAni) BindText(s.message, c++, *row.callerAni); else BindNull(s.message, c++);
    BindInt(s.message, c++, type);
    BindText(s.message, c++, row.arrival);
    BindText(s.message, c++, dates.At(index % 300, 3600 + 60 * j - 5));
    BindText(s.message, c++, row.arrival);
    BindInt(s.message, c++, j % 5 == 0);  // ReadReceiptRequested
    BindInt(s.message, c++, j % 5 == 1);  // DeliveryReceiptRequested
    BindInt(s.message, c++, j % 3 == 0);  // Recent
    BindInt(s.message, c++, j % 2);       // Seen
    BindInt(s.message, c++, j % 2);       // Saved
    BindInt(s.message, c++, j % 6 == 5);  // Deleted (soft)
    BindInt(s.message, c++, j % 4 == 1);  // Answered
    if (j % 4 == 0) BindText(s.message, c++, rng.Guid()); else BindNull(s.message, c++);
    BindInt(s.message, c++, row.secure);
    Run(s.message);

    // Body parts: a multipart holding an audio part; a report holds its delivery status and the
    // returned message: the part "3" of type message/rfc822, the returned message's own header at
    // "3.0" (its vw_EmbeddedMessage row is named by that position) and its recording at "3.1".
    const std::string boundary = "----=_Part_" + std::to_string(index) + "_" + std::to_string(j);
    int seq = 1;
    // Writes one tbl_BodyPart row of the current message, numbered by seq in call order. An empty
    // file name or report becomes NULL, while an empty boundary stays empty text. The arguments
    // are not in column order: the boundary goes to parameter 6 and the MIME type to 7.
    auto part = [&](const std::string& pos, const std::string& header, const std::string& file, const std::string& mime,
                    const std::string& encoding, const std::string& report, const std::string& partBoundary,
                    size_t bytes) {
      BindText(s.part, 1, id);
      BindInt(s.part, 2, seq++);
      BindText(s.part, 3, pos);
      BindText(s.part, 4, header);
      if (file.empty()) BindNull(s.part, 5); else BindText(s.part, 5, file);
      BindText(s.part, 6, partBoundary);
      BindText(s.part, 7, mime);
      BindText(s.part, 8, encoding);
      if (report.empty()) BindNull(s.part, 9); else BindText(s.part, 9, report);
      BindInt(s.part, 10, static_cast<int64_t>(bytes));
      Run(s.part);
    };
    // Plain names (the content server serves nothing else), each with its file.
    const std::string file = id.substr(1, 36) + "_";
    auto contentFile = [&](const std::string& name, const std::string& bytes) {
      std::ofstream(content / name, std::ios::binary) << bytes;
    };
    // The header lines both kinds of message share. Each branch below appends its own Content-Type
    // with the boundary, and the To line is left out when the owner has no address.
    const std::string top = HeaderLines(subject, row) + (m.address.empty() ? "" : "To: " + m.address + "\r\n") +
                            "Message-Id: <" + id.substr(1, 36) + "@testbed.local>\r\nMIME-Version: 1.0\r\n";
    const std::string audioHeader = "Content-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\n";
    // A report gets six rows, "0", "1", "2", "3", "3.0" and "3.1", of which "1" and "3.1" have
    // content files; the delivery status is kept in the row itself. The containers have size 0.
    if (type == 8) {
      const std::string text = "The message could not be delivered.";
      const std::string report = "Reporting-MTA: dns; localhost\r\n\r\nFinal-Recipient: rfc822; nobody@example.com\r\n"
                                 "Action: failed\r\nStatus: 5.1.1\r\n";
      const std::string returned = ContentBytes(file + "3.1.wav", 600);
      contentFile(file + "1.txt", text);
      contentFile(file + "3.1.wav", returned);
      part("0", top + "Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary=\"" + boundary + "\"\r\n",
           "", "multipart/report", "0", "", boundary, 0);
      part("1", "Content-Type: text/plain; charset=us-ascii\r\n", file + "1.txt", "text/plain", "0", "", "", text.size());
      part("2", "Content-Type: message/delivery-status\r\n", "", "message/delivery-status", "0", report, "", report.size());
      part("3", "Content-Type: message/rfc822\r\n", "", "message/rfc822", "0", "", "", 0);
      RowValues inner;
      // The returned message is one the mailbox owner had sent, so the owner is its sender, with
      // an address made from the alias when there is none. Its arrival offset of 3000 lies before
      // the report's, which is at least 3600.
      inner.sender = m.address.empty() ? m.alias + "@example.com" : m.address;
      inner.priority = index % 3;
      inner.callerAni = "55502" + std::to_string(10 + index % 90);
      inner.secure = index % 4 == 3;
      inner.arrival = dates.At(index % 300, 3000);
      const std::string innerSubject = "Returned message " + std::to_string(j + 1);
      const std::string innerBoundary = boundary + "_returned";
      part("3.0", HeaderLines(innerSubject, inner) + "To: nobody@example.com\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" +
                      innerBoundary + "\"\r\n",
           "", "multipart/mixed", "0", "", innerBoundary, 0);
      part("3.1", audioHeader, file + "3.1.wav", "audio/wav", "1", "", "", returned.size());
      int e = 1;
      BindText(s.embedded, e++, id);
      BindText(s.embedded, e++, "3.0");
      BindInt(s.embedded, e++, 500 + j);
      BindText(s.embedded, e++, innerSubject);
      BindText(s.embedded, e++, inner.sender);
      BindInt(s.embedded, e++, inner.priority);
      BindInt(s.embedded, e++, inner.sensitivity);
      BindText(s.embedded, e++, *inner.callerAni);
      BindInt(s.embedded, e++, 2);
      BindText(s.embedded, e++, inner.arrival);
      BindText(s.embedded, e++, dates.At(index % 300, 2990));
      BindInt(s.embedded, e++, index % 2);  // ReadReceiptRequested
      BindInt(s.embedded, e++, inner.secure);
      Run(s.embedded);
    } else {
      // Messages of the other types, not just voice, get this same shape: a multipart and one
      // 600-byte recording. The size stored is that of the raw bytes, not of their Base64 form.
      const std::string recording = ContentBytes(file + "1.wav", 600);
      contentFile(file + "1.wav", recording);
      part("0", top + "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n", "", "multipart/mixed", "0",
           "", boundary, 0);
      part("1", audioHeader, file + "1.wav", "audio/wav", "1", "", "", recording.size());
    }
  }
}

// Completes a store once its messages are in. Unseen messages have an even j: j = 0 counts as
// voice, j = 4 as the report and j = 10 as urgent, while j = 8 is voice of priority 1 and enters
// no counter. A folder of 11 messages therefore gets 1, 1 and 1, and one of 9 gets 1, 0 and 1. The
// keys and indexes follow the bulk inserts, so they are built once over finished tables.
void Finish(Store& s, const std::string& schemaRest) {
  // The unseen counts in one pass over the messages. A subquery per folder row (run before the
  // indexes exist) scanned every message once per folder: hours at 50,000 users. Folders are
  // inserted with 0, so only those with unseen messages need updating.
  s.db.Exec(
      "CREATE TEMP TABLE unseen AS SELECT FolderObjectId AS id,"
      " SUM(Type = 2 AND Priority = 0) AS voice, SUM(Type = 2 AND Priority = 2) AS urgent, SUM(Type = 8) AS ndr"
      " FROM tbl_Message WHERE Seen = 0 AND Deleted = 0 GROUP BY FolderObjectId;"
      "UPDATE tbl_Folder SET UnseenVoiceCnt = u.voice, UnseenUrgVoiceCnt = u.urgent, UnseenNDRCnt = u.ndr"
      " FROM unseen AS u WHERE u.id = tbl_Folder.FolderObjectId;"
      "DROP TABLE unseen;");
  s.db.Exec(schemaRest);
  SqliteStmt insert(s.db, "INSERT INTO zy_procedures (name, definition) VALUES (?1, ?2)");
  for (const StoredProcedureText* p = kStoreProcedures; p->name != nullptr; ++p) {
    insert.Reset();
    sqlite3_bind_text(insert.get(), 1, p->name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 2, p->definition, -1, SQLITE_STATIC);
    insert.Step();
  }
  // Ends the transaction that MakeMessageStores began. It must come before the switch to WAL,
  // since SQLite does not change to that journal mode inside a transaction.
  s.db.Exec("COMMIT");
  // Served with a write-ahead log, as a database server serves reads: a read takes no file lock
  // and no journal check of its own, and never waits on a writer.
  s.db.Exec("PRAGMA journal_mode=WAL");
}

}  // namespace

// Text that is not 38 characters long with a leading brace is returned unchanged; the closing
// brace is not checked.
std::string UnbracedGuid(const std::string& braced) {
  return braced.size() == 38 && braced.front() == '{' ? braced.substr(1, 36) : braced;
}

void MakeMessageStores(const ServerLayout& layout, const ServerOptions& options) {
  // The directory's store mailboxes, by store, in the directory's order.
  std::map<std::string, std::vector<Mailbox>> byStore;
  std::vector<Sender> senders;
  {
    SqliteDb dir = SqliteDb::OpenReadOnly(layout.directoryDb);
    SqliteStmt rows(dir,
                    "SELECT m.MailboxId, s.MailDatabase, u.Alias, u.DisplayName,"
                    " (SELECT a.SmtpAddress FROM tbl_SmtpAddress a WHERE a.Object_UserObjectId = u.ObjectId"
                    " AND a.IsPrimary = 1 ORDER BY a.rowid LIMIT 1) FROM tbl_Mailbox m"
                    " JOIN tbl_MailboxStore s ON s.ObjectId = m.MailboxStoreObjectId"
                    " LEFT JOIN tbl_User u ON u.ObjectId = m.UserObjectId"
                    " WHERE m.MailboxStoreType = 0 AND m.MailboxId IS NOT NULL ORDER BY m.rowid");
    // A NULL column becomes an empty string. The mailbox query relies on this, since its LEFT JOIN
    // leaves alias, display name and address NULL for a mailbox without a user.
    auto text = [&](int i) {
      const auto* p = sqlite3_column_text(rows.get(), i);
      return p != nullptr ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    while (rows.Step()) {
      std::string id = text(0);
      // Brings ids to one form, braced and in upper case, whichever way the directory writes them.
      // A missing alias becomes "mailbox", and a missing display name falls back to the alias.
      if (id.size() == 36) id = "{" + id + "}";
      for (auto& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const std::string alias = text(2).empty() ? "mailbox" : text(2);
      byStore[text(1)].push_back({id, alias, text(3).empty() ? alias : text(3), text(4)});
    }
    // The users a message can come from: those with a display name and a primary address.
    SqliteStmt users(dir,
                     "SELECT a.SmtpAddress, u.DisplayName FROM tbl_SmtpAddress a JOIN tbl_User u"
                     " ON u.ObjectId = a.Object_UserObjectId WHERE a.IsPrimary = 1 AND a.SmtpAddress IS NOT NULL"
                     " AND u.DisplayName IS NOT NULL AND u.DisplayName <> '' ORDER BY a.rowid");
    // The query excludes NULL in both columns, so the strings can be built without a check. A user
    // with two primary addresses would appear twice.
    while (users.Step())
      senders.push_back({reinterpret_cast<const char*>(sqlite3_column_text(users.get(), 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(users.get(), 1))});
  }
  const std::string schema = kMailStoreSchemaSql;
  const auto newer = schema.find(kNewerMarker);
  const auto keys = schema.find(kKeysMarker);
  // The order is checked too: with the keys section first, keys - newer would wrap round and take
  // far too much text.
  if (newer == std::string::npos || keys == std::string::npos || keys < newer)
    throw std::runtime_error("store schema without its sections");
  // The views of the schema the directory names: the newer section replaces some of the older ones.
  const std::string views =
      schema.substr(0, newer) + (options.schemaBuild >= kSenderNameSchemaBuild ? schema.substr(newer, keys - newer) : "");
  Rng rng(options.seed * 7919 + 17);  // apart from the directory's, so its rows stay as they were
  Dates dates(options.seed);
  for (const char* name : kStoreDbs) {
    SqliteDb db = SqliteDb::Create(layout.instanceFolder / (std::string(name) + ".sqlite"));
    // These settings must precede BEGIN and the first table: SQLite refuses to change synchronous
    // inside a transaction, and the encoding is fixed once the database has content. Without a
    // journal a failed build cannot be rolled back, so it may leave an unusable file.
    db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA encoding='UTF-8';");
    db.Exec("BEGIN");
    db.Exec(views);
    Store s(std::move(db));
    const bool mounted = std::string(name) != kUnmountedStoreDb;
    s.db.Exec(std::string("INSERT INTO tbl_Store VALUES (") + (mounted ? "1" : "0") + ", 8000, 9000, 10000)");
    const std::string attach = (layout.root / "mailattach" / name).string();
    std::string quoted;
    // Doubles single quotes because the path goes into an SQL literal: /tmp/it's becomes
    // /tmp/it''s.
    for (char ch : attach) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    s.db.Exec("INSERT INTO tbl_Parameter VALUES ('MailAttachDir', '" + quoted + "'), ('MailAttachEnabled', '1'),"
              " ('SchemaVersion', '" + std::string(kSchemaVersion) + "')");
    const std::filesystem::path content = layout.root / "content" / name;
    std::filesystem::create_directories(content);
    int index = 0;
    // A store without directory mailboxes yields an empty list here, and its database is still
    // made. index restarts at 0 in each store, unlike rng, which carries on.
    for (const Mailbox& m : byStore[name]) {
      AddMailbox(s, m.id, m.description, 1, index);
      AddMessages(s, rng, dates, content, m, senders, index);
      ++index;
    }
    // These rows get no folder and no messages. Two of them share an id, so a unique key on the
    // mailbox id would make the build fail.
    if (std::string(name) == "OrvaneMbxDb1") {
      AddMailbox(s, kUnmountedMailboxId, "Unmounted mailbox", 0, index++);
      AddMailbox(s, kTwoRowMailboxId, "Two rows, first", 1, index++);
      AddMailbox(s, kTwoRowMailboxId, "Two rows, second", 1, index++);
    }
    // The mailbox itself is marked mounted; the 0 is in the tbl_Store row, so the two cases of
    // being unmounted can be told apart.
    if (!mounted) {
      const Mailbox m{kUnmountedStoreMailboxId, "unmounted.store", "Mailbox of an unmounted store", ""};
      AddMailbox(s, m.id, m.description, 1, index);
      AddMessages(s, rng, dates, content, m, senders, index);
    }
    Finish(s, schema.substr(keys));
    std::filesystem::create_directories(attach);
  }
}

}  // namespace zy::testbed
