// The message backup of a 24-user awkward server in a silent run, with the real export program
// reading the server's own message store through the content server, checked against the store
// itself: every stored message is what an independent rebuild from the store's rows and content
// files gives, its ten columns say what its row and its user say, no secure message is stored, and
// the run log names every message's subject. The inboxes hold the server's own messages and, as
// `make-messages` adds them, the message files' messages.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/orvane_messages.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/steps.h"
#include "main/run/tests/messages_test_util.h"
#include "main/run/tests/run_test_util.h"
#include "testbed/make_server.h"
#include "testbed/message_service.h"
#include "testbed/messages.h"
#include "testbed/registry_facts.h"
#include "testsupport/env.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::RecordingObserver;
using testing::RunFixture;

using StoreRow = std::map<std::string, std::string>;  // NULL as absent

// The rows of a query on a store database, the views' zy_raise passed over.
std::vector<StoreRow> Query(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<StoreRow> out;
  EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    StoreRow row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const void* blob = sqlite3_column_blob(st, c);
      if (blob != nullptr)
        row[sqlite3_column_name(st, c)] = std::string(static_cast<const char*>(blob), sqlite3_column_bytes(st, c));
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

std::string Field(const StoreRow& row, const std::string& name) {
  const auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

std::string Base64Lines(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t line = 0; line < in.size(); line += 57) {
    const size_t end = std::min(in.size(), line + 57);
    for (size_t i = line; i < end; i += 3) {
      uint32_t v = static_cast<uint8_t>(in[i]) << 16;
      if (i + 1 < end) v |= static_cast<uint8_t>(in[i + 1]) << 8;
      if (i + 2 < end) v |= static_cast<uint8_t>(in[i + 2]);
      out += k[(v >> 18) & 63];
      out += k[(v >> 12) & 63];
      out += i + 1 < end ? k[(v >> 6) & 63] : '=';
      out += i + 2 < end ? k[v & 63] : '=';
    }
    out += "\r\n";
  }
  return out;
}

// A stored message rebuilt from its body-part rows and content files, as the store's rebuild is
// described: the rows in sequence order, each header and content after the delimiter of its level,
// a part's boundary inherited from the row before when it has none, levels closed on the way back up
// and at the end, no delimiter after a message/rfc822 part.
std::string Rebuild(const fs::path& db, const fs::path& content, const std::string& id) {
  std::string out;
  std::vector<std::string> stack;
  int last = -1, current = -1;
  std::string previousBoundary;
  bool afterEmbedded = false;
  for (const StoreRow& row : Query(db, "SELECT Position, HEADER, FileName, MIMEBOUNDARY, Type, Encoding, REPORTDATA FROM"
                                       " tbl_BodyPart WHERE MessageObjectId = '" + id + "' ORDER BY SequenceNumber")) {
    const std::string position = Field(row, "Position"), type = Field(row, "Type");
    const std::string boundary = Field(row, "MIMEBOUNDARY").empty() ? previousBoundary : Field(row, "MIMEBOUNDARY");
    if (!boundary.empty()) {
      last = current;
      current = static_cast<int>(std::count(position.begin(), position.end(), '.'));
      std::string working;
      if (current > last) {
        if (stack.empty() || stack.back() != boundary) stack.push_back(boundary);
      } else {
        for (int k = last - current; k > 0 && !stack.empty(); --k) {
          out += "--" + stack.back() + "--\r\n";
          stack.pop_back();
        }
      }
      if (!stack.empty()) working = stack.back();
      if (!afterEmbedded && position != "0" && !working.empty()) out += "--" + working + "\r\n";
    }
    out += Field(row, "HEADER") + "\r\n";
    std::string lowerType = type;
    for (auto& c : lowerType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (row.count("REPORTDATA") && lowerType.rfind("message/delivery-status", 0) == 0) {
      out += Field(row, "REPORTDATA") + "\r\n";
    } else if (row.count("FileName")) {
      const std::string bytes = testing::ReadFile((content / Field(row, "FileName")).string());
      out += (Field(row, "Encoding") == "1" ? Base64Lines(bytes) : bytes) + "\r\n";
    }
    previousBoundary = boundary;
    afterEmbedded = lowerType == "message/rfc822";
  }
  for (; !stack.empty(); stack.pop_back()) out += "--" + stack.back() + "--\r\n\r\n";
  return out;
}

std::string LocalText(const std::string& utc) {
  std::tm tm{};
  strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  const std::time_t t = timegm(&tm);
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The alias part of a sender's address as the backup stores it: the text before the first "@" when
// that stands third or later, in an address of four characters or more.
std::string AliasPart(const std::string& address) {
  const size_t at = address.find('@');
  return address.size() < 4 || at == std::string::npos || at < 2 ? std::string() : address.substr(0, at);
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string TrimEnd(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// The message's id from its Message-Id field.
std::string MessageIdOf(const std::string& eml) {
  std::string lower = eml.substr(0, eml.find("\r\n\r\n"));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\nmessage-id: <");
  if (at == std::string::npos) return {};
  const size_t begin = at + 15;
  std::string id = eml.substr(begin, eml.find('@', begin) - begin);
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "{" + id + "}";
}

class StoreMessagesSilentRun : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver observer;
  std::unique_ptr<testbed::MessageService> service;
  std::string runFolder;
  int exitCode = -1;

  void SetUp() override {
    const auto summary = testbed::MakeServer(fx.root(), {24, 4});
    testbed::MakeMessages(fx.root(), {5, 2000, 4});
    for (const auto& f : testbed::ServerRegistryFacts(summary.layout.installFolder)) {
      RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, f.key);
      if (f.type == testbed::RegFact::Type::Sz)
        RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, f.key, f.name, f.text);
      else
        RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, f.key, f.name, static_cast<int32_t>(f.dword));
    }
    const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
    for (const char* f : {"emptydb.mdb", "EmptyMessages.mdb"}) fs::copy_file(stage / f, fs::path(fx.programFolder()) / f);
    const std::string exportFolder = fx.programFolder() + "/JovExport";
    fs::create_directories(exportFolder);
    // The program finds its libraries beside its real file, in the stage.
    fs::copy_file(stage / "JovExport" / "CallExport.sh", exportFolder + "/CallExport.sh");
    fs::create_symlink(stage / "JovExport" / "JovExport", exportFolder + "/JovExport");
    service = std::make_unique<testbed::MessageService>(fx.root());
    testing::KeepStartPriority();
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeSubscriberMessages", 1);
  }
  void TearDown() override {
    modOrvaneMessages::CloseMessageFile();
    service.reset();
  }

  void RunSilent() {
    frmMain form(fx.App(), &observer);
    std::vector<ExportStep> steps = StandardSteps();
    AddMessageSteps(steps);
    form.steps = {steps[21]};
    ASSERT_TRUE(form.steps[0].proc);
    try {
      form.Form_Load({"Silent"});
    } catch (const ProgramEnd& e) {
      exitCode = e.exitCode;
    }
    runFolder = form.strRunFolder;
    modOrvaneMessages::CloseMessageFile();
  }
};

TEST_F(StoreMessagesSilentRun, EveryStoredMessageIsItsStoreRowsRebuiltAndSaysWhatItsRowSays) {
  RunSilent();
  ASSERT_FALSE(runFolder.empty());
  const fs::path instance = testbed::LayoutFor(fx.root()).instanceFolder;
  const fs::path content = fs::path(fx.root()) / "content";

  // The store's messages by id, with their store and their user's alias and object id.
  struct User {
    std::string alias, objectId;
  };
  struct Stored {
    StoreRow row;
    std::string store;
    User user;
  };
  std::map<std::string, Stored> byId;
  std::map<std::string, User> userOfMailbox;
  for (const StoreRow& row : Query(testbed::LayoutFor(fx.root()).directoryDb,
                                   "SELECT upper(m.MailboxId) AS Mailbox, u.Alias, u.ObjectId FROM tbl_Mailbox m"
                                   " JOIN tbl_User u ON u.ObjectId = m.UserObjectId"
                                   " WHERE m.MailboxId IS NOT NULL AND u.Alias IS NOT NULL"))
    userOfMailbox["{" + Field(row, "Mailbox") + "}"] = {Trim(Field(row, "Alias")), Field(row, "ObjectId")};
  for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"}) {
    for (StoreRow& row : Query(instance / (std::string(store) + ".sqlite"), "SELECT * FROM tbl_Message")) {
      const std::string id = Field(row, "MessageObjectId"), mailbox = Field(row, "MailboxObjectId");
      byId[id] = {std::move(row), store, userOfMailbox.count(mailbox) ? userOfMailbox[mailbox] : User()};
    }
  }

  // Every row of the backup against its message in the store.
  std::set<std::string> stored;
  std::map<std::string, int> storedPerUser;
  const auto files = testing::MessageFiles(runFolder);
  ASSERT_EQ(files.size(), 1u);
  const auto rows = testing::MessageRows(files[0]);
  auto db = BackupDatabase::Open(files[0]);
  auto table = db->OpenRecordset("Messages");
  ASSERT_EQ(table->RecordCount(), static_cast<int32_t>(rows.size()));
  if (!rows.empty()) table->MoveFirst();
  for (const auto& row : rows) {
    const std::string subject = table->Value("Subject").ToText(), from = table->Value("FromAddress").ToText();
    const std::string toAlias = table->Value("ToAlias").ToText();  // mdbtools reads beyond the BMP as "?"
    table->MoveNext();
    const std::string eml = testing::Unzip(testing::FromHex(row.at("MessageAttachment")), fx.root() + "/one.zip");
    const std::string id = MessageIdOf(eml);
    const auto it = byId.find(id);
    ASSERT_NE(it, byId.end()) << "no such message in the store: " << id << "\n" << eml.substr(0, 400);
    const Stored& m = it->second;
    SCOPED_TRACE(m.user.alias + " " + id);
    EXPECT_TRUE(stored.insert(id).second) << "stored twice";
    ++storedPerUser[m.user.alias];
    EXPECT_EQ(Field(m.row, "Secure"), "0") << "a secure message is stored";
    const std::string status = Field(m.row, "Seen") == "1" ? "Read" : "NEW";
    EXPECT_EQ(eml, "X-QuorvelOrvane-Status: " + status + "\r\n" + Rebuild(instance / (m.store + ".sqlite"), content / m.store, id));
    // The ten columns, in the table's order.
    EXPECT_EQ(from, Field(m.row, "Sender"));
    EXPECT_EQ(row.at("FromAddress"), Field(m.row, "Sender"));
    EXPECT_EQ(row.at("FromAlias"), AliasPart(Field(m.row, "Sender")));
    EXPECT_EQ(row.at("ToSubscriberObjectID"), m.user.objectId);
    EXPECT_EQ(toAlias, m.user.alias);
    EXPECT_EQ(row.at("ArrivalTime"), LocalText(Field(m.row, "ArrivalTime")));
    // The e-mail reader drops the blanks that end a header's text (a subject made of an alias stored
    // with a blank after it); the stored message file keeps them.
    EXPECT_EQ(subject, TrimEnd(Field(m.row, "Subject")));
    EXPECT_EQ(row.at("CallerANI"), Field(m.row, "CallerAni"));
    EXPECT_EQ(row.at("SensitivityPrivate"), Field(m.row, "Sensitivity") == "0" ? "0" : "1");
    EXPECT_EQ(row.at("PriorityUrgent"), Field(m.row, "Priority") == "2" ? "1" : "0");
    EXPECT_EQ(row.at("Read"), Field(m.row, "Seen"));
  }

  // The run log: each user's "Subject=" lines carry that user's subjects, and each secure message
  // has its line right after its subject.
  std::map<std::string, std::multiset<std::string>> subjects, skipped;
  std::string user, lastSubject;
  for (const auto& l : observer.lines) {
    if (const size_t at = l.text.find("Exporting messages for subscriber alias="); at != std::string::npos) {
      user = Trim(l.text.substr(at + 40));
    } else if (const size_t s = l.text.find("           Subject="); s != std::string::npos) {
      lastSubject = l.text.substr(s + 19);
      subjects[user].insert(lastSubject);
    } else if (l.text.find("            Message marked secure - skipping it in the backup.") != std::string::npos) {
      skipped[user].insert(lastSubject);
    }
  }
  // Every message in the inbox of a user whose one mailbox is a primary one in the store: stored,
  // or, when secure, skipped with its line.
  int whole = 0, secure = 0;
  for (const std::string& alias : testbed::StorePrimaryAliases(fx.root())) {
    ++whole;
    SCOPED_TRACE(alias);
    std::multiset<std::string> all, secureSubjects;
    int notSecure = 0;
    for (const auto& [id, m] : byId) {
      if (m.user.alias != alias || Field(m.row, "Deleted") == "1") continue;
      all.insert(TrimEnd(Field(m.row, "Subject")));  // as the e-mail reader gives it
      if (Field(m.row, "Secure") == "1") secureSubjects.insert(TrimEnd(Field(m.row, "Subject")));
      else ++notSecure;
    }
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(subjects[alias], all);
    EXPECT_EQ(skipped[alias], secureSubjects);
    EXPECT_EQ(storedPerUser[alias], notSecure);
    secure += static_cast<int>(secureSubjects.size());
  }
  EXPECT_GT(whole, 20);
  EXPECT_GT(secure, 20);
  EXPECT_GT(stored.size(), 150u);
}

}  // namespace
}  // namespace zy::mainrun
