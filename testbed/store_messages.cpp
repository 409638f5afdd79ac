/*
 * Fills a folder of a message store with test messages and works out beside them the exact text
 * each should be delivered as. Writer puts the rows into the store's SQLite file and the part
 * contents into files under the content folder; the Put functions call Message first, then Part
 * for each body part in order, and Commit at the end. The expected text is joined by hand from the
 * same header, boundary and content strings that were stored, so a change to one side needs the
 * same change on the other.
 */
#include "testbed/store_messages.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "testbed/make_server.h"

namespace zy::testbed {
namespace {

namespace fs = std::filesystem;

// Takes 57 input bytes a line, which gives 76 characters, the longest line MIME allows for Base64.
// As 57 is a multiple of 3, padding can only appear on the last line. Each line ends with CRLF,
// the last one too, and empty input gives empty text.
std::string Base64Lines(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t line = 0; line < in.size(); line += 57) {
    size_t end = std::min(in.size(), line + 57);
    for (size_t i = line; i < end; i += 3) {
      // Packs up to three bytes into 24 bits and reads them back as four 6-bit indexes. With one
      // byte left, "A" (0x41) gives v = 0x410000, the indexes 16 and 16, and so "QQ==".
      unsigned v = static_cast<unsigned char>(in[i]) << 16;
      size_t have = std::min<size_t>(3, end - i);
      if (have > 1) v |= static_cast<unsigned char>(in[i + 1]) << 8;
      if (have > 2) v |= static_cast<unsigned char>(in[i + 2]);
      out += a[(v >> 18) & 63];
      out += a[(v >> 12) & 63];
      out += have > 1 ? a[(v >> 6) & 63] : '=';
      out += have > 2 ? a[v & 63] : '=';
    }
    out += "\r\n";
  }
  return out;
}

// The single-line form for encoded words, which may not contain line breaks.
std::string Base64(const std::string& in) {
  std::string lines = Base64Lines(in), out;
  for (char c : lines)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// UTF-8 text as encoded words of at most 45 bytes each (whole characters), one per folded line.
std::string EncodedWords(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // The cut moves back while it stands on a continuation byte (10xxxxxx), so no character is
    // split between two words. In a long text of two-byte characters, byte 45 is the second half
    // of a character and the word ends at 44.
    size_t end = std::min(text.size(), at + 45);
    while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // A reader drops the white space between adjacent encoded words, so the fold adds nothing to
    // the decoded text.
    if (!out.empty()) out += "\r\n ";
    // 45 bytes become 60 Base64 characters, and with the 12 of the frame 72, within the 75 that an
    // encoded word may have.
    out += "=?UTF-8?B?" + Base64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// A display name as a quoted string: a double quote and a backslash are escaped.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "Tue, 02 Jan 2024 03:04:05 +0000" of a row's UTC datetime text.
std::string DateOf(const std::string& arrival) {
  std::tm tm{};
  // Reads whole seconds; a fraction such as ".000" after them is ignored.
  if (std::sscanf(arrival.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    throw std::runtime_error("not a datetime: " + arrival);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The round trip through timegm and gmtime_r fills in the weekday, which the text does not give:
  // 2024-01-02 becomes a Tuesday. timegm reads the fields as UTC, whatever the machine's time
  // zone.
  const std::time_t t = timegm(&tm);
  gmtime_r(&t, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return out;
}

// Builds the header lines that follow from a row's values, so that the stored header and the
// database row agree. With rawUtf8 a name or subject beyond ASCII stays as UTF-8 bytes; without
// it, it becomes encoded words. The caller adds To and Content-Type and the blank line.
std::string Lines(const std::string& subject, const RowValues& row, bool rawUtf8) {
  // The two priority tables share an index: priority 2 gives "Importance: High" and "X-Priority:
  // 1". Note that 1 is Low, not a middle step.
  static const char* const kImportance[] = {"Normal", "Low", "High"};
  static const int kPriority[] = {3, 5, 1};
  static const char* const kSensitivity[] = {"None", "Personal", "Private", "Company-Confidential"};
  const std::string crlf = "\r\n";
  std::string h = "Date: " + DateOf(row.arrival) + crlf;
  if (row.senderName.empty()) h += "From: " + row.sender + crlf;
  else if (rawUtf8 || IsAscii(row.senderName)) h += "From: " + Quoted(row.senderName) + " <" + row.sender + ">" + crlf;
  else h += "From: " + EncodedWords(row.senderName) + " <" + row.sender + ">" + crlf;
  if (!subject.empty()) h += "Subject: " + (rawUtf8 || IsAscii(subject) ? subject : EncodedWords(subject)) + crlf;
  // A value outside the table counts as 0, Normal, so it cannot index past the end; sensitivity is
  // treated the same way below.
  const int p = row.priority >= 0 && row.priority <= 2 ? row.priority : 0;
  h += std::string("Importance: ") + kImportance[p] + crlf + "X-Priority: " + std::to_string(kPriority[p]) + crlf;
  const int v = row.sensitivity >= 0 && row.sensitivity <= 3 ? row.sensitivity : 0;
  h += std::string("Sensitivity: ") + kSensitivity[v] + crlf;
  if (row.callerAni) h += "X-QuorvelOrvane-CallerAni: " + *row.callerAni + crlf;
  if (row.secure) h += "X-QuorvelOrvane-Secure: 1" + crlf;
  return h;
}

// Writes messages into one store under a single transaction, from the constructor's BEGIN to
// Commit. The part files are written directly and are not covered by it.
class Writer {
 public:
  Writer(const fs::path& root, const std::string& store, const std::string& folderId)
      : content_(root / "content" / store), folderId_(folderId) {
    fs::create_directories(content_);
    const fs::path file = LayoutFor(root).instanceFolder / (store + ".sqlite");
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
    // Another process may hold the store's lock; SQLite then retries for up to 10 seconds before a
    // statement fails.
    sqlite3_busy_timeout(db_, 10000);
    Exec("BEGIN");
  }
  // Closing with the transaction still open rolls it back, so when an exception skips Commit, none
  // of the rows stay.
  ~Writer() { sqlite3_close(db_); }
  void Commit() { Exec("COMMIT"); }

  // Adds the message's row and makes it the one whose parts are numbered next. The mailbox is
  // looked up from the folder, and the Uid is one above the highest in the whole table, not just
  // in this folder. The one arrival text serves as arrival, creation and modification time, and
  // `seen` sets both Seen and Saved. ByteSize is a fixed 1000, not the real size.
  void Message(const std::string& id, int type, const std::string& subject, bool seen = false,
               const RowValues& row = RowValues()) {
    sqlite3_stmt* st = Prepare(
        "INSERT INTO tbl_Message (MessageObjectId, FolderObjectId, MailboxObjectId, Uid, ByteSize, Subject, Sender,"
        " SenderDisplayName, Priority, Sensitivity, CallerAni, Type, ArrivalTime, CreationTime, ModificationTime,"
        " ReadReceiptRequested, DeliveryReceiptRequested, Recent, Seen, Saved, Deleted, Answered, Secure) VALUES (?1, ?2,"
        " (SELECT MailboxObjectId FROM tbl_Folder WHERE FolderObjectId = ?2), (SELECT IFNULL(MAX(Uid), 0) + 1 FROM"
        " tbl_Message), 1000, ?3, ?6, ?7, ?8, ?9, ?10, ?4, ?11, ?11, ?11, 0, 0, 1, ?5, ?5, 0, 0, ?12)");
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, folderId_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, type);
    sqlite3_bind_int(st, 5, seen ? 1 : 0);
    sqlite3_bind_text(st, 6, row.sender.c_str(), -1, SQLITE_TRANSIENT);
    // A parameter left unbound is NULL in SQLite, so an empty display name, and below an absent
    // CallerAni, is stored as NULL rather than as empty text.
    if (!row.senderName.empty()) sqlite3_bind_text(st, 7, row.senderName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 8, row.priority);
    sqlite3_bind_int(st, 9, row.sensitivity);
    if (row.callerAni) sqlite3_bind_text(st, 10, row.callerAni->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 11, row.arrival.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 12, row.secure ? 1 : 0);
    Step(st);
    // Part numbers start again at 1, which is why Message must come before its own parts and why
    // the parts of two messages must not be interleaved.
    seq_ = 1;
  }

  // The store's row of a message embedded in `id` whose first body part is at `position`.
  void Embedded(const std::string& id, const std::string& position, const std::string& subject, const std::string& sender,
                const std::string& callerAni, bool readReceipt) {
    // Apart from the bound values the row is fixed: size 800, priority 2, sensitivity 0, type 2
    // and the two times.
    sqlite3_stmt* st = Prepare(
        "INSERT INTO tbl_EmbeddedMessage (MessageObjectId, Position, ByteSize, Subject, Sender, Priority, Sensitivity,"
        " CallerAni, Type, ArrivalTime, CreationTime, ReadReceiptRequested, Secure) VALUES (?1, ?2, 800, ?3, ?4, 2, 0, ?5,"
        " 2, '2024-01-01 10:00:00.000', '2024-01-01 09:59:30.000', ?6, 0)");
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, position.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, callerAni.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 6, readReceipt ? 1 : 0);
    Step(st);
  }

  // One body-part row; `content` (when not null) becomes a file on the content server, whose name
  // `lastFile` then holds. ByteSize is the content's (or the report data's) length, else 0.
  std::string lastFile;
  // The content goes to disk as given, even when `encoding` is 1; the encoding is only noted in
  // the row. Without content no file is made, FileName stays NULL and lastFile keeps the name of
  // an earlier part.
  void Part(const std::string& id, const std::string& position, const std::string& header, const std::string& boundary,
            const std::string& type, int encoding, const std::string* content, const std::string& report = "") {
    std::string name;
    if (content != nullptr) {
      // Drops the braces of the id: "{5A0E0007-0000-4000-8000-000000000003}" at position "3.1"
      // gives "5A0E0007-0000-4000-8000-000000000003_3.1".
      name = id.substr(1, 36) + "_" + position;
      std::ofstream(content_ / name, std::ios::binary) << *content;
      lastFile = name;
    }
    sqlite3_stmt* st = Prepare(
        "INSERT INTO tbl_BodyPart (MessageObjectId, SequenceNumber, Position, HEADER, FileName, MIMEBOUNDARY, Type,"
        " Encoding, REPORTDATA, ByteSize) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, seq_++);
    sqlite3_bind_text(st, 3, position.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, header.c_str(), -1, SQLITE_TRANSIENT);
    if (content != nullptr) sqlite3_bind_text(st, 5, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, boundary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 7, type.c_str(), -1, SQLITE_TRANSIENT);
    // The temporary string is gone before Step runs, so SQLITE_TRANSIENT is needed here to make
    // SQLite take its own copy.
    sqlite3_bind_text(st, 8, std::to_string(encoding).c_str(), -1, SQLITE_TRANSIENT);
    if (!report.empty()) sqlite3_bind_text(st, 9, report.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 10, static_cast<int64_t>(content != nullptr ? content->size() : report.size()));
    Step(st);
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return st;
  }
  // Takes over the statement and finalizes it before looking at the result, so a failed insert
  // leaves no statement open that would keep sqlite3_close from closing the database.
  void Step(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  fs::path content_;
  std::string folderId_;
  sqlite3* db_ = nullptr;
  int seq_ = 1;
};

// The same seed and number always give the same id, so a second run with the same seed repeats the
// ids of the first. Only the low 16 bits of the seed count. The text is 38 characters long and
// fits the buffer with its terminator.
std::string Id(unsigned seed, unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{5A0E%04X-0000-4000-8000-%012X}", seed & 0xFFFF, n);
  return buf;
}

// Repeatable filler bytes, the same for the same length and seed. They have no WAV header, so they
// serve for comparing bytes, not for playing.
std::string Audio(size_t n, unsigned seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

}  // namespace

std::string HeaderLines(const std::string& subject, const RowValues& row) { return Lines(subject, row, false); }

// Stores five messages, each built to show one shape of MIME structure, and returns them with
// their expected text. Each boundary carries the seed, so that calls with different seeds differ
// in their delimiters too.
std::vector<StoredMessage> PutStoredMessages(const fs::path& root, const std::string& store, const std::string& folderId,
                                             size_t audioBytes, unsigned seed) {
  Writer w(root, store, folderId);
  std::vector<StoredMessage> out;
  const std::string crlf = "\r\n";
  const std::string audio = Audio(audioBytes, seed);
  const std::string audioHeader = "Content-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\n";
  const std::string textHeader = "Content-Type: text/plain; charset=us-ascii\r\n";

  {  // One part: the header, the content, no delimiter at all.
    StoredMessage m{"one part", Id(seed, 1), "", "", ""};
    RowValues row;
    row.sender = "caller@example.com";
    row.callerAni = "5550100";
    const std::string h = HeaderLines("one", row) + "To: Kim Lee <kim@example.com>, pat@example.com\r\n" + textHeader;
    const std::string body = "Call me back.";
    w.Message(m.id, 1, "one", false, row);
    w.Part(m.id, "0", h, "", "text/plain", 0, &body);
    // h already ends with CRLF, so the next one makes the blank line between header and body.
    m.expected = h + crlf + body + crlf;
    out.push_back(m);
  }
  {  // Text with Base64 audio.
    StoredMessage m{"text and audio", Id(seed, 2), "", "", ""};
    const std::string b = "----=_Part_A_" + std::to_string(seed);
    RowValues row;
    row.sender = "caller@example.com";
    row.senderName = "Caller";
    row.priority = 2;
    const std::string h0 = HeaderLines("Voice message", row) + "To: kim@example.com\r\nCc: a@example.com,\r\n b@example.com\r\n"
                           "Content-Type: multipart/mixed;\r\n\tboundary=\"" + b + "\"\r\n";
    const std::string text = "A voice message is attached.";
    w.Message(m.id, 2, "Voice message", false, row);
    w.Part(m.id, "0", h0, b, "multipart/mixed", 0, nullptr);
    w.Part(m.id, "1", textHeader, "", "text/plain", 0, &text);
    // Encoding 1 goes with raw bytes in the file and Base64 in the expected text; parts with 0 or
    // 2 are expected just as stored.
    w.Part(m.id, "2", audioHeader, "", "audio/wav", 1, &audio);
    // Base64Lines ends with its own CRLF, so the one added after it leaves an empty line before
    // the closing delimiter; the plain text part has none. The whole message ends with two CRLFs.
    m.expected = h0 + crlf + "--" + b + crlf + textHeader + crlf + text + crlf + "--" + b + crlf + audioHeader + crlf +
                 Base64Lines(audio) + crlf + "--" + b + "--" + crlf + crlf;
    out.push_back(m);
  }
  {  // A delivery report: text, status, the returned message (a multipart of its own), a last part.
    StoredMessage m{"delivery report", Id(seed, 3), "", "", ""};
    const std::string b = "----=_Report_" + std::to_string(seed), c = "----=_Inner_" + std::to_string(seed);
    RowValues row;
    row.sender = "postmaster@example.com";
    const std::string h0 = HeaderLines("Undeliverable", row) + "To: kim@example.com\r\n"
                           "Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary=\"" + b + "\"\r\n";
    const std::string text = "The message could not be delivered.";
    const std::string statusHeader = "Content-Type: message/delivery-status\r\n";
    // The status text lives in the row's REPORTDATA, not in a file. It ends without CRLF, and the
    // expected text adds one.
    const std::string report = "Reporting-MTA: dns; localhost\r\n\r\nFinal-Recipient: rfc822; Nobody <nobody@example.com>\r\n"
                               "Action: failed\r\nStatus: 5.1.1\r\n\r\nFinal-Recipient: rfc822;other@example.com\r\n"
                               "Action: delayed\r\nStatus: 4.4.1";
    const std::string rfcHeader = "Content-Type: message/rfc822\r\n";
    const std::string inner = "From: kim@example.com\r\nTo: nobody@example.com\r\nSubject: Hello\r\n"
                              "Content-Type: multipart/mixed;\r\n\tboundary=\"" + c + "\"\r\n";
    const std::string innerText = "Returned text.";
    const std::string after = "Last words.";
    w.Message(m.id, 8, "Undeliverable", false, row);
    w.Part(m.id, "0", h0, b, "multipart/report", 0, nullptr);
    w.Part(m.id, "1", textHeader, "", "text/plain", 0, &text);
    w.Part(m.id, "2", statusHeader, "", "message/delivery-status", 0, nullptr, report);
    // The part at "3" carries only its own header. The returned message starts at "3.0" with that
    // message's header and boundary, and its parts follow as "3.1" and "3.2".
    w.Part(m.id, "3", rfcHeader, "", "message/rfc822", 0, nullptr);
    w.Part(m.id, "3.0", inner, c, "multipart/mixed", 0, nullptr);
    w.Part(m.id, "3.1", textHeader, "", "text/plain", 0, &innerText);
    w.Part(m.id, "3.2", audioHeader, "", "audio/wav", 1, &audio);
    w.Part(m.id, "4", textHeader, "", "text/plain", 2, &after);
    w.Embedded(m.id, "3.0", "Hello", "kim@example.com", "5550142", true);
    // Shared by both expectations, which differ in how they end: inside the report the inner
    // closing delimiter is followed by one CRLF and the outer boundary, while the returned message
    // alone ends with two CRLFs.
    const std::string innerParts = "--" + c + crlf + textHeader + crlf + innerText + crlf + "--" + c + crlf + audioHeader +
                                   crlf + Base64Lines(audio) + crlf;
    m.expected = h0 + crlf + "--" + b + crlf + textHeader + crlf + text + crlf + "--" + b + crlf + statusHeader + crlf +
                 report + crlf + "--" + b + crlf + rfcHeader + crlf + inner + crlf + innerParts + "--" + c + "--" + crlf +
                 "--" + b + crlf + textHeader + crlf + after + crlf + "--" + b + "--" + crlf + crlf;
    // The request id names the position first, then the message: "EMB:3.0:" and the id with its
    // braces.
    m.embeddedId = "EMB:3.0:" + m.id;
    m.embeddedExpected = inner + crlf + innerParts + "--" + c + "--" + crlf + crlf;
    out.push_back(m);
  }
  {  // Eleven parts; the first alone is an "embedded" request that must not take "10" and "11".
    StoredMessage m{"eleven parts", Id(seed, 4), "", "", ""};
    const std::string b = "----=_Eleven_" + std::to_string(seed);
    RowValues row;
    row.sender = "a@example.com";
    const std::string h0 = HeaderLines("eleven", row) + "To: b@example.com\r\nContent-Type: multipart/mixed;"
                           " boundary=\"" + b + "\"\r\n";
    w.Message(m.id, 1, "eleven", false, row);
    w.Part(m.id, "0", h0, b, "multipart/mixed", 0, nullptr);
    m.expected = h0 + crlf;
    for (int i = 1; i <= 11; ++i) {
      const std::string body = "part " + std::to_string(i);
      w.Part(m.id, std::to_string(i), textHeader, "", "text/plain", 0, &body);
      m.expected += "--" + b + crlf + textHeader + crlf + body + crlf;
      // The first part by itself is its header, a blank line and "part 1" with a CRLF, with no
      // delimiter around it.
      if (i == 1) m.embeddedExpected = textHeader + crlf + body + crlf;
    }
    m.expected += "--" + b + "--" + crlf + crlf;
    m.embeddedId = "EMB:1:" + m.id;
    out.push_back(m);
  }
  {  // Header text beyond ASCII goes out as UTF-8.
    StoredMessage m{"non-ASCII header", Id(seed, 5), "", "", ""};
    RowValues row;
    row.sender = "jg@example.com";
    row.senderName = "Jürgen Groß";
    row.callerAni = "+49 30 5550199";
    const std::string subject = "Grüße – \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x93\x9E";
    // Calls Lines directly because HeaderLines would turn the name and subject into encoded words;
    // here the stored header holds UTF-8 bytes and the same bytes are expected back.
    const std::string h = Lines(subject, row, true) + "To: \xE5\xBC\xA0\xE4\xBC\x9F <zw@example.com>\r\n" + textHeader;
    const std::string body = "Bonjour \xC3\xA0 tous";
    w.Message(m.id, 1, subject, false, row);
    w.Part(m.id, "0", h, "", "text/plain", 2, &body);
    m.expected = h + crlf + body + crlf;
    out.push_back(m);
  }
  w.Commit();
  return out;
}

void PutMessages(const fs::path& root, const std::string& store, const std::string& folderId,
                 const std::vector<StoreMessage>& messages) {
  Writer w(root, store, folderId);
  for (const auto& m : messages) {
    w.Message(m.id, m.type, m.subject, m.seen, m.row);
    // A null content and an empty one differ: with hasContent set, empty content still makes a
    // file of 0 bytes and a FileName.
    for (const auto& p : m.parts) w.Part(m.id, p.position, p.header, p.boundary, p.type, p.encoding, p.hasContent ? &p.content : nullptr);
  }
  w.Commit();
}

// Stores `count` messages of text and audio for tests of volume. `files` is added to, not cleared:
// each message appends two names, the text part's first and then the audio part's.
std::vector<StoredMessage> PutVoiceMessages(const fs::path& root, const std::string& store, const std::string& folderId,
                                            int count, size_t audioBytes, unsigned seed, std::vector<std::string>& files) {
  Writer w(root, store, folderId);
  std::vector<StoredMessage> out;
  const std::string crlf = "\r\n";
  const std::string textHeader = "Content-Type: text/plain; charset=us-ascii\r\n";
  const std::string audioHeader = "Content-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\n";
  for (int i = 0; i < count; ++i) {
    // Numbers start at 0x1000, clear of the 1 to 5 that PutStoredMessages uses, so both can fill
    // one store with the same seed.
    StoredMessage m{"voice", Id(seed, 0x1000 + static_cast<unsigned>(i)), "", "", ""};
    const std::string b = "----=_Voice_" + std::to_string(i);
    RowValues row;
    row.sender = "caller@example.com";
    row.callerAni = "55501" + std::to_string(i % 100);
    const std::string subject = "Voice message " + std::to_string(i);
    const std::string h0 = HeaderLines(subject, row) + "To: kim@example.com\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" +
                           b + "\"\r\n";
    const std::string text = "A voice message is attached.";
    const std::string audio = Audio(audioBytes, seed + static_cast<unsigned>(i));
    w.Message(m.id, 2, subject, false, row);
    w.Part(m.id, "0", h0, b, "multipart/mixed", 0, nullptr);
    w.Part(m.id, "1", textHeader, "", "text/plain", 0, &text);
    // lastFile is overwritten by the next part with content, so it is read right after each one.
    files.push_back(w.lastFile);
    w.Part(m.id, "2", audioHeader, "", "audio/wav", 1, &audio);
    files.push_back(w.lastFile);
    m.expected = h0 + crlf + "--" + b + crlf + textHeader + crlf + text + crlf + "--" + b + crlf + audioHeader + crlf +
                 Base64Lines(audio) + crlf + "--" + b + "--" + crlf + crlf;
    out.push_back(std::move(m));
  }
  w.Commit();
  return out;
}

// Makes a To and a Cc line with `count` different recipients, every tenth of them on Cc: with 25,
// r9 and r19 go there and the other 23 on To. Both lines are written even when no address falls on
// them.
std::string RecipientLines(int count, int alsoOnCc) {
  std::string to = "To:", cc = "Cc:";
  int onTo = 0, onCc = 0;
  const auto add = [](std::string& line, int& on, int i) {
    // Folds after every tenth address of a line, counted per line and not by i. As r9 goes to Cc,
    // the eleventh address on To, and the first after the fold, is r11.
    line += (on == 0 ? " r" : on % 10 == 0 ? ",\r\n r" : ", r") + std::to_string(i) + "@example.com";
    ++on;
  };
  for (int i = 0; i < count; ++i) {
    if (i % 10 == 9) add(cc, onCc, i);
    else add(to, onTo, i);
  }
  // Repeats r0, r1 and so on, which already stand on To when `count` is large enough, so these
  // recipients appear twice in the header.
  for (int i = 0; i < alsoOnCc; ++i) add(cc, onCc, i);
  return to + "\r\n" + cc + "\r\n";
}

}  // namespace zy::testbed
