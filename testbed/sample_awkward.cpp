// Rows that test the readers' edges: names beyond Latin-1 and beyond the BMP, aliases with blanks and
// shell metacharacters, texts at their column's length, missing and too short audio files, broken PIN
// rows, handlers without recipients, and in every table one row with NULL in every nullable column.
#include "testbed/sample.h"

namespace zy::testbed {
namespace {

// Repeats the unit and cuts the result to exactly units bytes, not characters. "Long Display Name
// " has 18 bytes, so for 64 the loop stops at 72 and resize drops the last 8. The unit must not be
// empty, or the loop would not end, and a multi-byte character at the cut would be split.
std::string Repeat(const std::string& unit, size_t units) {
  std::string s;
  while (s.size() < units) s += unit;
  s.resize(units);
  return s;
}

}  // namespace

// The slots from regularUsers_ on must already be in w_.users, because the id at base + 10 is read
// here before Subscriber() runs for these people.
void Sample::AwkwardUsers() {
  const size_t base = regularUsers_;
  std::vector<UserTraits> people(12);
  people[0] = {"Zoë Ångström", "zoe.angstrom", "Zoë", "Ångström"};
  people[1] = {"Δημήτρης Παπαδόπουλος", "δημήτρης", "Δημήτρης", "Παπαδόπουλος"};
  people[2] = {"李小龍", "li.xiaolong", "小龍", "李"};
  // Each four-byte sequence is one character above U+FFFF, such as F0 90 90 B7 for U+10437, and
  // takes two units in UTF-16.
  people[3] = {"Deseret \xF0\x90\x90\xB7\xF0\x90\x90\xB2\xF0\x90\x91\x8C User \xF0\x9F\x98\x80", "deseret\xF0\x90\x90\xB7",
              "\xF0\x90\x90\xB7\xF0\x90\x90\xB2\xF0\x90\x91\x8C", "User"};
  people[4] = {"John Q Public", "john q public ", "John Q", "Public"};
  people[5] = {"Special & | < > ^ % ( ) Name", "a&b|c<d>e^f%g(h)", "Special&", "(Name)"};
  people[6] = {Repeat("Long Display Name ", 64), Repeat("longalias", 64), Repeat("First", 64), Repeat("Last", 64)};
  people[7] = {"Missing Voice Name", "missing.voicename", "Missing", "VoiceName"};
  people[7].voiceName = VoiceName::Missing;
  people[7].credentialCase = 1;
  people[8] = {"Tiny Voice Name", "tiny.voicename", "Tiny", "VoiceName"};
  people[8].voiceName = VoiceName::Tiny;
  people[8].credentialCase = 2;
  people[9] = {"Padded Voice Name", "padded.voicename", "Padded", "VoiceName"};
  people[9].voiceName = VoiceName::Blanks;
  people[9].credentialCase = 3;
  people[10] = {"Undeliverable Messages Mailbox", "undeliverablemessagesmailbox", "Undeliverable", "Messages"};
  people[10].credentialCase = 4;
  people[11] = {"Default Template", "defaulttemplate", "Default", "Template"};
  people[11].voiceName = VoiceName::None;
  people[11].isTemplate = true;
  // The 10 must stay the position of the undeliverable mailbox in people. Handlers() passes this
  // id as the recipient of the fixed handlers and of the template.
  w_.systemUser = w_.users[base + 10];
  for (size_t k = 0; k < people.size(); ++k) Subscriber(base + k, people[k]);

  // A user without a mailbox: in vw_User, not in vw_Subscriber.
  T("tbl_User").Text("ObjectId", rng_.Guid()).Text("Alias", "administrator").Text("DisplayName", "Administrator")
      .Bool("HasMailbox", false).Bool("IsTemplate", false).Null("CallHandlerObjectId").Null("VoiceName").Insert();
}

void Sample::AwkwardHandlers() {
  // Both recipients are passed empty, which CallHandler() stores as NULL. It may add recordings
  // for Standard, Off Hours and Alternate itself, so the rows below use the other four types and
  // cannot repeat one of its rows.
  std::string id = CallHandler(rng_.Guid(), Repeat("Handler Without Recipient ", 64), false, "2999", "", "", false);
  // Greeting files that are missing, too short, or named by blanks only.
  TableWriter& g = T("tbl_GreetingStreamFile");
  // Nothing here writes this file, while the tiny one below does exist.
  g.Text("CallHandlerObjectId", id).Text("GreetingType", "Holiday").Int("LanguageCode", 1033).Text("StreamFile", "greet_missing.wav").Insert();
  files_.WriteTiny("greet_tiny.wav");
  g.Text("CallHandlerObjectId", id).Text("GreetingType", "Internal").Int("LanguageCode", 1033).Text("StreamFile", "greet_tiny.wav").Insert();
  g.Text("CallHandlerObjectId", id).Text("GreetingType", "Error").Int("LanguageCode", 1033).Text("StreamFile", "   ").Insert();
  g.Text("CallHandlerObjectId", id).Text("GreetingType", "Busy").Int("LanguageCode", 1033).Null("StreamFile").Insert();

  std::string ih = rng_.Guid();
  T("tbl_InterviewHandler").Text("ObjectId", ih).Text("DisplayName", "Interviewer Without Recipient").Int("ObjectType", 5)
      .Null("Recipient_SubscriberObjectId").Null("Recipient_DistributionListObjectId").Null("VoiceName").Insert();
  TableWriter& q = T("tbl_InterviewHandlerQuestion");
  q.Text("InterviewHandlerObjectId", ih).Int("QuestionNumber", 1).Bool("IsActive", true).Text("StreamText", Repeat("Why? ", 512))
      .Text("VoiceFile", "intq_missing.wav").Text("StreamPath", "intq_missing.wav").Insert();
  q.Text("InterviewHandlerObjectId", ih).Int("QuestionNumber", 2).Bool("IsActive", true).Null("VoiceFile").Null("StreamPath").Insert();
  files_.WriteTiny("intq_tiny.wav");
  // The file was written without the blanks, so this name matches it only after trimming.
  q.Text("InterviewHandlerObjectId", ih).Int("QuestionNumber", 3).Bool("IsActive", true).Text("VoiceFile", " intq_tiny.wav ")
      .Text("StreamPath", " intq_tiny.wav ").Insert();
}

void Sample::NullRows() {
  // An unescaped underscore is a wildcard in LIKE; escaped, it matches only itself, so a name such
  // as tblxyz is not taken. The names are all read before the first insert, so no row is added
  // while this query is still being stepped.
  SqliteStmt tables(db_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'tbl\\_%' ESCAPE '\\' ORDER BY name");
  std::vector<std::string> names;
  while (tables.Step()) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(tables.get(), 0)));
  for (const std::string& table : names) {
    TableWriter& t = T(table);
    for (const ColumnInfo& c : TableColumns(db_, table)) {
      if (!c.notNull) continue;
      // A new id for each such column keeps required ids from repeating. Required columns of other
      // kinds get a fixed text or 0, and nullable ones are not set.
      if (c.kind == ColKind::Guid) t.Text(c.name, rng_.Guid());
      else if (c.kind == ColKind::Text) t.Text(c.name, "Null row");
      else t.Int(c.name, 0);
    }
    if (table == "tbl_User") t.Bool("HasMailbox", true);  // the all-NULL subscriber
    t.InsertSparse();
  }
}

}  // namespace zy::testbed
