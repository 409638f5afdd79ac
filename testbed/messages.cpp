/*
 * Makes test voice messages for the directory's users, writes each as an .eml file and puts the
 * same message into the user's store inbox. MakeMessages reads the users and calls MakeMessage
 * once per message with a running kind number, from which the header variants, the file text and
 * the store rows follow. PutIntoStores then finds the inboxes, empties them first if asked, and
 * hands the rows to PutMessages folder by folder. No clock or random source is used, so the same
 * users in the same order, with the same options, give the same messages.
 */
#include "testbed/messages.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "support/sqlite_stmt.h"

namespace zy::testbed {
namespace fs = std::filesystem;
namespace {

// Scrambles a number with the steps of Rng::Next but keeps no state. Each step can be undone (the
// multipliers are odd), so different inputs never give the same result; unsigned overflow wraps
// and is part of the calculation.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Xor first, then multiply, so the order of the bytes counts. Reading them as unsigned char gives
// the same value where plain char is signed.
uint64_t Hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Turns three bytes into a 24-bit number and that into four characters, with '=' for bytes missing
// at the end: "M" gives "TQ==". A line ends after 76 characters, or 57 input bytes, so 2000 bytes
// give 35 full lines and one of 8 characters.
std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
    if ((line += 4) == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  // A full last line got its line end in the loop, so only a shorter one gets it here; empty input
  // stays empty.
  if (line != 0) out += "\r\n";
  return out;
}

// Keeps the low `digits` hex digits, so callers may pass a number with higher bits still set:
// Hex(0x12345, 4) is "2345". Sixteen digits need their own mask because a shift by 64 is
// undefined.
std::string Hex(uint64_t v, int digits) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v & ((digits == 16) ? ~0ull : ((1ull << (4 * digits)) - 1))));
  return buf;
}

// Removes blanks only, not tabs; text of blanks alone becomes empty, which Served refuses.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// RFC 5322 date text of a moment, in a zone given in minutes east of UTC; the day of the week may
// be left out.
std::string DateText(std::time_t t, int zoneMinutes, bool withDay) {
  // Broken down as UTC, the shifted moment yields the wall clock of the zone, independent of the
  // process's own time zone.
  const std::time_t shifted = t + zoneMinutes * 60;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int z = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%s%02d %s %04d %02d:%02d:%02d %c%02d%02d", withDay ? days[tm.tm_wday] : "",
                withDay ? ", " : "", tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                zoneMinutes < 0 ? '-' : '+', z / 60, z % 60);
  return buf;
}

// Empties the store folders: their messages, body parts and embedded messages.
void EmptyFolders(const fs::path& instance, const std::map<std::string, std::vector<std::string>>& foldersByStore) {
  for (const auto& [store, folders] : foldersByStore) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2((instance / (store + ".sqlite")).c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite can hand out a handle even when the open fails, and it must be closed too.
      sqlite3_close(h);
      throw std::runtime_error("cannot open the store database " + store);
    }
    sqlite3_busy_timeout(h, 10000);
    // One transaction per store: after a failed prepare `ok` stays false, COMMIT is skipped and
    // closing the connection rolls the deletions back. Stores finished earlier stay emptied.
    bool ok = sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The first two statements find their rows through tbl_Message, so its rows must go last;
    // otherwise the parts would stay behind with nothing to find them by.
    for (const char* sql : {"DELETE FROM tbl_BodyPart WHERE MessageObjectId IN"
                            " (SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = ?1)",
                            "DELETE FROM tbl_EmbeddedMessage WHERE MessageObjectId IN"
                            " (SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = ?1)",
                            "DELETE FROM tbl_Message WHERE FolderObjectId = ?1"}) {
      for (const auto& folder : folders) {
        zy::sql::Stmt st(h, sql);
        ok = ok && st.ok();
        if (!ok) break;
        sqlite3_bind_text(st.get(), 1, folder.c_str(), -1, SQLITE_TRANSIENT);
        st.step();
      }
    }
    ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Copied before the close, since the text belongs to the connection.
    const std::string err = sqlite3_errmsg(h);
    sqlite3_close(h);
    if (!ok) throw std::runtime_error("cannot empty the inboxes of " + store + ": " + err);
  }
}

// Whether a user gets message files: a folder name must stay inside the messages folder.
bool Served(const std::string& alias) {
  return !alias.empty() && alias != "." && alias != ".." && alias.find('/') == std::string::npos;
}

// The store's row of a fixture: what its header says, read as the message backup reads it (so the
// backup's columns of the exported file equal the row's): urgent only for "Importance: High",
// private unless "Sensitivity: None", secure for a marker of 1.
StoreMessage StoreRowOf(const FixtureMessage& m) {
  StoreMessage row{"{" + m.id + "}", 2, m.read, m.subject, m.storeParts};
  row.row.sender = m.from;
  row.row.priority = m.priorityUrgent ? 2 : 0;
  row.row.sensitivity = m.sensitivityPrivate ? 2 : 0;
  row.row.callerAni = m.callerAni;
  row.row.secure = m.secure;
  // The arrival is written in UTC, whatever zone the Date field uses; the moment has whole
  // seconds, hence the fixed .000.
  std::tm tm{};
  gmtime_r(&m.date, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000", &tm);
  row.row.arrival = text;
  return row;
}

// Each message into its user's store mailbox (the INBOX), where the root has one. With
// `emptyInboxes` what the server made there before goes first, so that each user's export gives
// exactly the user's message files.
void PutIntoStores(const fs::path& root, const std::vector<std::string>& aliases,
                   const std::vector<FixtureMessage>& messages, bool emptyInboxes) {
  const fs::path instance = root / "sql" / "QUORVELORVANE";
  std::map<std::string, std::pair<std::string, std::string>> mailboxOf;  // alias -> store, mailbox id
  {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2((instance / "OrvaneDirDb.sqlite").c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(h);
      return;
    }
    {  // the statement goes before its connection closes
      zy::sql::Stmt st(h,
                       "SELECT u.Alias, s.MailDatabase, m.MailboxId FROM tbl_Mailbox m"
                       " JOIN tbl_MailboxStore s ON s.ObjectId = m.MailboxStoreObjectId"
                       " JOIN tbl_User u ON u.ObjectId = m.UserObjectId"
                       " WHERE m.MailboxStoreType = 0 AND m.MailboxId IS NOT NULL");
      while (st.ok() && st.step()) {
        if (st.isNull(0) || st.isNull(1)) continue;
        std::string id = st.text(2);
        // A bare id has 36 characters and gets its braces here; with upper case it then has the
        // form that inboxOf compares with MailboxObjectId.
        if (id.size() == 36) id = "{" + id + "}";
        for (auto& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // emplace keeps the first mailbox found for an alias and ignores later ones.
        mailboxOf.emplace(Trim(st.text(0)), std::make_pair(st.text(1), id));
      }
    }
    sqlite3_close(h);
  }
  std::map<std::pair<std::string, std::string>, std::vector<StoreMessage>> byFolder;  // (store, folder)
  std::map<std::string, std::string> folderOf;  // mailbox id -> its INBOX
  // Remembers the answer per mailbox, including the empty one for a store that cannot be opened or
  // a mailbox without an INBOX, so the database is opened once per mailbox and not once per
  // message.
  auto inboxOf = [&](const std::string& store, const std::string& mailbox) {
    if (!folderOf.count(mailbox)) {
      sqlite3* h = nullptr;
      std::string folder;
      if (sqlite3_open_v2((instance / (store + ".sqlite")).c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        zy::sql::Stmt st(h, "SELECT FolderObjectId FROM tbl_Folder WHERE MailboxObjectId = ?1 AND Name = 'INBOX'");
        if (st.ok()) {
          sqlite3_bind_text(st.get(), 1, mailbox.c_str(), -1, SQLITE_TRANSIENT);
          if (st.step() && !st.isNull(0)) folder = st.text(0);
        }
      }
      sqlite3_close(h);
      folderOf[mailbox] = folder;
    }
    return folderOf[mailbox];
  };
  std::map<std::string, std::vector<std::string>> served;  // store -> inboxes
  for (const auto& alias : aliases) {
    auto it = mailboxOf.find(alias);
    if (it == mailboxOf.end()) continue;
    const std::string folder = inboxOf(it->second.first, it->second.second);
    if (!folder.empty()) served[it->second.first].push_back(folder);
  }
  // Must come before PutMessages, or it would delete the rows just added.
  if (emptyInboxes) EmptyFolders(instance, served);
  // Grouped so that PutMessages runs once per inbox, with the messages in the order they were
  // made. A message whose user has no inbox is skipped here and keeps only its file.
  for (const auto& m : messages) {
    auto it = mailboxOf.find(m.alias);
    if (it == mailboxOf.end()) continue;
    const auto& [store, mailbox] = it->second;
    const std::string folder = inboxOf(store, mailbox);
    if (folder.empty()) continue;
    byFolder[{store, folder}].push_back(StoreRowOf(m));
  }
  for (const auto& [where, list] : byFolder) PutMessages(root, where.first, where.second, list);
}

}  // namespace

fs::path MessageFolder(const fs::path& root, const std::string& alias) { return root / "messages" / alias; }

std::set<std::string> StorePrimaryAliases(const fs::path& root) {
  const fs::path db = root / "sql" / "QUORVELORVANE" / "OrvaneDirDb.sqlite";
  sqlite3* h = nullptr;
  std::set<std::string> out;
  // A database that cannot be opened gives an empty set, not an exception.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The groups that pass have a single row, so each MAX is simply that row's value; a user with
    // two mailboxes drops out even if both are primary.
    zy::sql::Stmt st(h,
                     "SELECT s.Alias FROM vw_Subscriber s JOIN vw_UserMailboxMap m ON m.UserObjectId = s.ObjectID"
                     " WHERE s.Alias IS NOT NULL GROUP BY s.ObjectID HAVING COUNT(*) = 1 AND MAX(m.IsPrimary) = 1"
                     " AND MAX(m.MailboxStoreType) = 0 AND MAX(m.MailStoreMounted) = 1");
    while (st.ok() && st.step())
      if (Served(Trim(st.text(0)))) out.insert(Trim(st.text(0)));
  }
  sqlite3_close(h);
  return out;
}

// Swaps the first line and keeps the rest byte for byte: a file with status "new" comes back with
// "Read", as MakeMessage counts it as read. Text without a line end gives the status line alone.
std::string ExportedFile(const FixtureMessage& m) {
  const size_t end = m.bytes.find("\r\n");
  return std::string("X-QuorvelOrvane-Status: ") + (m.read ? "Read" : "NEW") + "\r\n" +
         (end == std::string::npos ? std::string() : m.bytes.substr(end + 2));
}

// Picks the variants by remainders of `kind`. Kind 9, for example, has status "Read", secure
// marker "2" (not secure), sensitivity "none" (private), importance "Normal" (not urgent) and no
// caller number. The expected values in `m` are set beside the header text, so a changed variant
// must be changed in both.
FixtureMessage MakeMessage(const std::string& alias, const std::string& userObjectId, uint64_t kind,
                           size_t audioBytes, uint64_t seed) {
  FixtureMessage m;
  m.alias = alias;
  m.userObjectId = userObjectId;
  const uint64_t r = Mix(seed ^ Hash(alias) ^ (kind * 0x100000001B3ull));
  const uint64_t r2 = Mix(r);
  // The id uses all 128 bits once: 32, 16 and 16 from r, then 16 and 48 from r2.
  m.id = Hex(r >> 32, 8) + "-" + Hex(r >> 16, 4) + "-" + Hex(r, 4) + "-" + Hex(r2 >> 48, 4) + "-" + Hex(r2, 12);

  static const char* statuses[] = {"NEW", "Read", "new", ""};
  const std::string status = statuses[kind % 4];
  // The comparison is exact, so "new" and the empty status count as read.
  m.read = status != "NEW";

  // Secure marker: none, 0, 1, 1 with blanks around it, 2.
  static const char* secures[] = {nullptr, "0", "1", " 1 ", "2"};
  const char* secure = secures[kind % 5];
  m.secure = secure != nullptr && Trim(secure) == "1";

  static const char* sensitivities[] = {nullptr, "None", "Private", "none", "", "Personal"};
  const char* sensitivity = sensitivities[kind % 6];
  // A missing field is not private, but an empty one and "none" are.
  m.sensitivityPrivate = sensitivity != nullptr && std::string(sensitivity) != "None";

  static const char* importances[] = {nullptr, "High", "Normal", "high", "Low", "", "HIGH"};
  const char* importance = importances[kind % 7];
  m.priorityUrgent = importance != nullptr && std::string(importance) == "High";

  // The same remainder picks the status, the sender and whether the date names its weekday, so
  // these vary together: kind 3 has an empty status, the encoded sender name and no weekday.
  std::string fromField;
  switch (kind % 4) {
    case 0: m.from = "first.last@testbed.local"; m.fromAlias = "first.last"; fromField = m.from; break;
    case 1: m.from = "cn@testbed.local"; m.fromAlias = "cn"; fromField = "\"Caller Name\" <cn@testbed.local>"; break;
    case 2: m.from = "x@testbed.local"; m.fromAlias = ""; fromField = m.from; break;
    default: m.from = "voicemail.system@testbed.local"; m.fromAlias = "voicemail.system";
      fromField = "=?UTF-8?B?w5ZyamFuIEvDpGxsbMOpbg==?= <voicemail.system@testbed.local>"; break;
  }

  std::string subjectField;
  switch (kind % 3) {
    case 0: m.subject = "Voice message from 555" + std::to_string(1000 + kind % 9000); subjectField = m.subject; break;
    case 1:
      // "Nachricht von Jürgen – δοκιμή 日本", encoded.
      m.subject = "Nachricht von J\xC3\xBCrgen \xE2\x80\x93 \xCE\xB4\xCE\xBF\xCE\xBA\xCE\xB9\xCE\xBC\xCE\xAE \xE6\x97\xA5\xE6\x9C\xAC";
      subjectField = "=?UTF-8?B?TmFjaHJpY2h0IHZvbiBKw7xyZ2VuIOKAkyDOtM6/zrrOuc68zq4g5pel5pys?=";
      break;
    default:
      m.subject = "A long subject " + std::string(300, 'x') + " " + std::to_string(kind);
      subjectField = m.subject;
      break;
  }

  // Minutes east of UTC: kind 1 is written with "-0500" and kind 2 with "+0130", while the moment
  // in `date` does not depend on the zone.
  static const int zones[] = {0, -300, 90};
  // Every message has its date, as the server writes one from the row's arrival time.
  m.date = static_cast<std::time_t>(1765700000 + static_cast<int64_t>(kind) * 37 * 3607 % 31536000);
  // The range 1000 to 9999 gives four digits after 555. Odd kinds leave the value unset, and then
  // the header field is left out too.
  if (kind % 2 == 0) m.callerAni = "555" + std::to_string(1000 + (r % 9000));

  // The status has to be the first line: store row 0 is cut right after it, and ExportedFile
  // replaces it.
  std::string t = "X-QuorvelOrvane-Status: " + status + "\r\n";
  t += "From: " + fromField + "\r\n";
  t += "To: " + alias + "@testbed.local\r\n";
  // A long subject is folded before its last blank, as a mail writer folds it; the reader unfolds it.
  const size_t fold = subjectField.size() > 200 ? subjectField.rfind(' ') : std::string::npos;
  // The blank itself opens the second line and marks it as a continuation: kind 2 breaks after its
  // 300 x and goes on with " 2".
  if (fold != std::string::npos) t += "Subject: " + subjectField.substr(0, fold) + "\r\n" + subjectField.substr(fold) + "\r\n";
  else t += "Subject: " + subjectField + "\r\n";
  t += "Date: " + DateText(m.date, zones[kind % 3], kind % 4 != 3) + "\r\n";
  t += "Message-ID: <" + m.id + "@testbed.local>\r\n";
  t += "MIME-Version: 1.0\r\n";
  if (m.callerAni) t += "X-QuorvelOrvane-CallerAni: " + *m.callerAni + "\r\n";
  // A value that starts with a blank brings its own separator, so " 1 " reaches the file with just
  // the blanks it has.
  if (secure) t += std::string("X-QuorvelOrvane-Secure:") + (*secure == ' ' ? "" : " ") + secure + "\r\n";
  if (sensitivity) t += std::string("Sensitivity: ") + sensitivity + "\r\n";
  if (importance) t += std::string("Importance: ") + importance + "\r\n";
  // The Base64 alphabet has neither '-' nor '_', so the encoded audio cannot contain a delimiter.
  const std::string boundary = "=_boundary_" + m.id;
  t += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  // Each Mix result supplies eight bytes, lowest first; taking them by shifts makes the audio the
  // same on every byte order.
  std::string audio(audioBytes, '\0');
  uint64_t x = r;
  for (size_t i = 0; i < audio.size(); ++i) {
    if (i % 8 == 0) x = Mix(x);
    audio[i] = static_cast<char>(x >> (8 * (i % 8)));
  }
  // The rows the store keeps, and the text they rebuild: each header block, a blank line, the
  // content and a line end; the closing delimiter and one more line end.
  const std::string statusLine = t.substr(0, t.find("\r\n") + 2);
  const std::string textHeader = "Content-Type: text/plain; charset=utf-8\r\n";
  const std::string audioHeader = "Content-Type: audio/wav; name=\"VoiceMessage.wav\"\r\n"
                                  "Content-Disposition: attachment; filename=\"VoiceMessage.wav\"\r\nContent-Transfer-Encoding: base64\r\n";
  const std::string text = "You have a voice message.";
  // Must be taken while `t` holds headers alone, since row 0 is all of them but the status line.
  // The audio row gets the raw bytes, although the file carries them in Base64.
  m.storeParts = {{"0", t.substr(statusLine.size()), boundary, "multipart/mixed", 0, false, ""},
                  {"1", textHeader, "", "text/plain", 0, true, text},
                  {"2", audioHeader, "", "audio/wav", 1, true, audio}};
  t += "\r\n--" + boundary + "\r\n" + textHeader + "\r\n" + text + "\r\n";
  t += "--" + boundary + "\r\n" + audioHeader + "\r\n" + Base64(audio) + "\r\n";
  t += "--" + boundary + "--\r\n\r\n";
  m.bytes = std::move(t);
  return m;
}

std::vector<FixtureMessage> MakeMessages(const fs::path& root, const MessageOptions& options) {
  const fs::path db = root / "sql" / "QUORVELORVANE" / "OrvaneDirDb.sqlite";
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    throw std::runtime_error("cannot open the directory database " + db.string());
  }
  std::vector<std::pair<std::string, std::string>> users;  // object id, alias
  {
    zy::sql::Stmt st(h, "SELECT ObjectID, Alias FROM vw_Subscriber");
    if (!st.ok()) {
      const std::string err = sqlite3_errmsg(h);
      sqlite3_close(h);
      throw std::runtime_error("cannot read vw_Subscriber: " + err);
    }
    while (st.step())
      if (!st.isNull(0) && !st.isNull(1)) users.emplace_back(st.text(0), st.text(1));
  }
  sqlite3_close(h);

  std::vector<FixtureMessage> out;
  std::vector<std::string> served;
  // Runs on across users, so no two messages of one call share a kind number.
  uint64_t kind = 0;
  for (size_t n = 0; n < users.size(); ++n) {
    const std::string alias = Trim(users[n].second);
    if (!Served(alias)) continue;
    served.push_back(alias);
    // `n` counts skipped users too. With maxPerUser 5, users 0 to 5 get 0 to 5 messages and user 6
    // none again; -1 would make the divisor zero.
    const int count = static_cast<int>(n % static_cast<size_t>(options.maxPerUser + 1));
    const fs::path folder = MessageFolder(root, alias);
    // Made even when the count is 0, so a user without messages has an empty folder.
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      FixtureMessage m = MakeMessage(alias, users[n].first, kind++, options.audioBytes, options.seed);
      m.file = folder / (m.id + ".eml");
      std::ofstream f(m.file, std::ios::binary);
      f << m.bytes;
      // The stream buffers, so a full disk may show only at the flush.
      if (!f.flush()) throw std::runtime_error("cannot write " + m.file.string());
      out.push_back(std::move(m));
    }
  }
  // Gets every served alias, not just those with messages, so that `emptyInboxes` also empties the
  // inbox of a user who gets none.
  PutIntoStores(root, served, out, options.emptyInboxes);
  return out;
}

}  // namespace zy::testbed
