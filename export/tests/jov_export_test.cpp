// JovExport as the message backup starts it, against a simulated server whose users' inboxes hold
// the testbed's message files and whose content server is nginx: the files it writes against the
// expected ones, its console text and exit code for each case it knows, and what a save cut halfway
// or a killed run leaves. One server and content server for all cases (one process). Run under
// ThreadSanitizer too: the libraries it loads run threads of their own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "testbed/content_server.h"
#include "testbed/imap_peer.h"
#include "testbed/make_server.h"
#include "testbed/message_service.h"
#include "testbed/messages.h"
#include "testbed/temp_server.h"
#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/scoped.h"
#include "testsupport/spawn.h"
#include "testsupport/files.h"
#include "testsupport/zymachine_run.h"
#include "platform/os/os_owners.h"
#include "platform/os/process.h"

namespace fs = std::filesystem;
using zy::testsupport::Captured;

namespace {

const std::string kBanner = "\nZEM Message Export Utility\n==========================\n";
const std::string kAllDone = "Export completed successfully.\n\n";
const std::string kSomeFailed = "Export completed - some errors detected, see logs.\n\n";

std::string Staged() { return zy::testsupport::BuildDir().string() + "/stage/bin/JovExport"; }

using zy::testsupport::ReadWholeFile;

// Rows of one SQLite database, each row's columns joined by "|".
std::vector<std::string> Query(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const auto* t = sqlite3_column_text(st, i);
          row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
        }
        out.push_back(row);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// A text as an SQL literal: an alias may hold an apostrophe.
std::string SqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct Fixture {
  std::unique_ptr<zy::testbed::TempServer> server;
  std::vector<zy::testbed::FixtureMessage> messages;
  std::unique_ptr<zy::testbed::MessageService> service;
  int users = 0;  // rows of vw_Subscriber
  // The expected files of a whole run: name -> content. The fixture messages that the store holds.
  std::map<std::string, std::string> expected;
  // The users whose inbox the export writes whole (one mailbox, a primary one in the store); the
  // other kinds of mailbox rows are the sessions' own tests'.
  std::set<std::string> whole;
  // Per alias, the fixture messages the store holds.
  std::map<std::string, std::vector<const zy::testbed::FixtureMessage*>> stored;
  fs::path instance() const { return server->layout().instanceFolder; }
  // The export folder as the main program has it: the launcher, and the program (a link to the
  // staged one, which finds its libraries beside its real file).
  fs::path program;
};

Fixture* g_fixture = nullptr;  // once made whole

// Made by the first case that needs it. What a failure leaves half made goes at once, its servers
// stopped (each later case would otherwise start another set).
Fixture& F() {
  static Fixture* f = [] {
    const std::string staged = Staged();  // without a build tree, before any server starts
    auto x = std::make_unique<Fixture>();
    x->server = std::make_unique<zy::testbed::TempServer>(zy::testbed::ServerOptions{12, 1, true});
    x->server->SetAsMachineRoot();
    x->messages = zy::testbed::MakeMessages(x->server->root(), {5, 2000, 1, true});
    x->service = std::make_unique<zy::testbed::MessageService>(x->server->root());
    x->program = x->server->root() / "program" / "JovExport";
    fs::create_directories(x->program);
    fs::copy_file(staged + "/CallExport.sh", x->program / "CallExport.sh");
    fs::create_symlink(staged + "/JovExport", x->program / "JovExport");
    x->users = std::stoi(Query(x->instance() / "OrvaneDirDb.sqlite", "SELECT COUNT(*) FROM vw_Subscriber").at(0));
    std::set<std::string> inStore;
    for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2", "OrvaneMbxDb3"})
      for (const auto& id : Query(x->instance() / (std::string(store) + ".sqlite"), "SELECT MessageObjectId FROM tbl_Message"))
        inStore.insert(id);
    // Files are named after the directory's alias as it stands, blanks and all.
    std::map<std::string, std::string> aliasOf;
    for (const auto& row : Query(x->instance() / "OrvaneDirDb.sqlite", "SELECT ObjectID, Alias FROM vw_Subscriber"))
      aliasOf[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
    x->whole = zy::testbed::StorePrimaryAliases(x->server->root());
    for (const auto& m : x->messages) {
      if (!inStore.count("{" + m.id + "}") || !x->whole.count(m.alias)) continue;
      x->expected[aliasOf.at(m.userObjectId) + "_" + m.id + ".eml"] = zy::testbed::ExportedFile(m);
      x->stored[m.alias].push_back(&m);
    }
    return g_fixture = x.release();
  }();
  return *f;
}
// The peers stop, and the machine root goes, at the program's end.
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    if (g_fixture == nullptr) return;
    g_fixture->service.reset();
    g_fixture->server.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

std::string Stage() { return F().program.string(); }

// A new empty folder for one run's files.
fs::path NewFolder(const std::string& name) {
  const fs::path p = F().server->root() / "out" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = ReadWholeFile(e.path());
  return out;
}

// The folder holds exactly the expected files of the users exported whole, byte for byte; a
// difference is named, not printed. Another user's file is only to be well named.
void ExpectFiles(const fs::path& folder, const std::map<std::string, std::string>& expected) {
  const auto files = FilesIn(folder);
  static const std::regex kName(".*_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.eml");
  for (const auto& [name, bytes] : files) {
    if (!std::regex_match(name, kName)) {
      ADD_FAILURE() << "badly named file " << name;
      continue;
    }
    std::string alias = name.substr(0, name.size() - 41);
    alias.erase(0, alias.find_first_not_of(' '));
    alias.erase(alias.find_last_not_of(' ') + 1);
    if (!F().whole.count(alias)) continue;
    const auto it = expected.find(name);
    if (it == expected.end()) ADD_FAILURE() << "unexpected file " << name;
    else if (it->second != bytes) ADD_FAILURE() << "content differs: " << name;
  }
  for (const auto& [name, bytes] : expected)
    if (!files.count(name)) ADD_FAILURE() << "missing file " << name;
}

// `runner`: a program that runs JovExport for the case (its path comes after the runner's words).
Captured Export(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::vector<std::string>& runner = {}) {
  std::vector<std::string> argv = runner;
  argv.push_back(Stage() + "/JovExport");
  argv.insert(argv.end(), args.begin(), args.end());
  zy::testsupport::SpawnOptions options;
  options.set = env;
  Captured c = zy::testsupport::SpawnAndCapture(argv, options);
  // Sanitizer reports go to standard error.
  EXPECT_EQ(c.err.find("Sanitizer"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("runtime error"), std::string::npos) << c.err;
  return c;
}

std::string Found(int n, const std::string& folder) {
  return "Found " + std::to_string(n) + " subscribers on local system, exporting all messages to: " + folder + "...\n";
}

// A user whose inbox holds at least `n` fixture messages.
std::string UserWith(size_t n) {
  for (const auto& [alias, list] : F().stored)
    if (list.size() >= n && alias.find_first_of(" \"&|<>^%()") == std::string::npos) return alias;
  ADD_FAILURE() << "no user with " << n << " messages";
  return "";
}

TEST(JovExport, WritesEveryStoredMessageOfEveryUser) {
  ASSERT_FALSE(F().expected.empty());
  const fs::path out = NewFolder("all");
  const Captured c = Export({out.string()});
  ExpectFiles(out, F().expected);
  EXPECT_EQ(c.out.rfind(kBanner + Found(F().users, out.string()), 0), 0u) << c.out;
  // The awkward server has users the export cannot serve (no mailbox, an unmounted store, ...).
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);

  // The same names with a trailing separator, and with an empty filter; the verbose lines name
  // the user and each path.
  const fs::path again = NewFolder("again");
  const std::string alias = UserWith(2);
  const Captured v = Export({"-u", "", "-v", again.string() + "/"});
  ExpectFiles(again, F().expected);
  EXPECT_NE(v.out.find(Found(F().users, again.string() + "/")), std::string::npos);
  EXPECT_NE(v.out.find("Exporting messages for subscriber " + alias + "...\n"), std::string::npos) << v.out;
  const auto* first = F().stored.at(alias).front();
  EXPECT_NE(v.out.find("\t" + again.string() + "/" + alias + "_" + first->id + ".eml\n"), std::string::npos) << v.out;
}

TEST(JovExport, ConsoleAndExitCodeOfEachCase) {
  const fs::path out = NewFolder("cases");
  const std::string alias = UserWith(1);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string console;  // the whole text
    std::string error = "";  // standard error's whole text
  };
  const std::string usage = "usage: " + Stage() + "/JovExport [-v] [-u subalias] <directory>\n";
  const std::string hint = ". Destination directory specified may not be accessible.\n";
  const fs::path file = out.parent_path() / "a-file";
  std::ofstream(file) << "x";
  const auto ids = Query(F().instance() / "OrvaneDirDb.sqlite",
                         "SELECT ObjectId FROM vw_Subscriber WHERE Alias = '" + alias + "' COLLATE BINARY");
  ASSERT_EQ(ids.size(), 1u);
  std::string lowerId = ids[0];
  for (char& ch : lowerId) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {"no arguments", {}, 1, usage},
      {"--help", {"--help"}, 0, usage},
      {"--help among others", {"-v", "--help", out.string()}, 0, usage},
      // The catch-all's line, as the export's callers read it; the usage for the one who typed it.
      {"-u last", {"-v", out.string(), "-u"}, 1, "Exception caught - exiting.\n", usage},
      // A user that is not there is no success.
      {"unknown alias", {"-u", "no.such.user", out.string()}, 2,
       kBanner + Found(0, out.string()) + "Export failed: no subscriber on local system has the alias \"no.such.user\".\n" +
           kSomeFailed},
      {"one user", {"-u", alias, out.string()}, 0, kBanner + Found(1, out.string()) + kAllDone},
      // The user by object id, in either case; a text that is no object id is no user.
      {"one user by id", {"-i", ids[0], out.string()}, 0, kBanner + Found(1, out.string()) + kAllDone},
      {"one user by id in small letters", {"-i", lowerId, out.string()}, 0, kBanner + Found(1, out.string()) + kAllDone},
      {"no id", {"-i", ids[0].substr(0, 30), out.string()}, 2,
       kBanner + "Export failed: \"" + ids[0].substr(0, 30) + "\" is no object id.\n" + Found(0, out.string()) + kSomeFailed},
      {"-i last", {out.string(), "-i"}, 1, "Exception caught - exiting.\n", usage},
      // An empty id names nobody (taken for none, it would export every user).
      {"empty id", {"-i", "", out.string()}, 1, usage},
      // No directory: the first message to write ends the run.
      {"no directory", {"-u", alias}, 1, kBanner + Found(1, "") + "Exception caught - exiting.\n"},
      {"-u takes -v", {"-u", "-v", out.string()}, 2,
       kBanner + Found(0, out.string()) + "Export failed: no subscriber on local system has the alias \"-v\".\n" + kSomeFailed},
      // A folder that cannot take the messages: one line before anything else.
      {"missing folder", {"-u", alias, "/no/such/folder"}, 2,
       "Export failed: /no/such/folder: No such file or directory (E_ZYMAL_NOT_FOUND)" + hint},
      {"a file for a folder", {file.string()}, 2, "Export failed: " + file.string() + ": Not a directory (E_ZYMAL_NOT_FOUND)" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captured r = Export(c.args);
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_EQ(FilesIn(out).size(), F().stored.at(alias).size());
  // The launcher prints its usage when asked for it alone.
  for (const char* flag : {"--help", "-h"}) {
    const Captured r = zy::testsupport::SpawnAndCapture({Stage() + "/CallExport.sh", flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out.rfind("usage: " + Stage() + "/CallExport.sh <alias> <work folder> [<object id>]\n", 0), 0u) << r.out;
  }
  // A usage error is the caller's to see: its usage on standard error, no diag file (which the runs of
  // a program folder share) written.
  const fs::path launcher = NewFolder("launcher") / "CallExport.sh";
  fs::copy_file(Stage() + "/CallExport.sh", launcher);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {alias}, {"", out.string()}, {alias, "", "{0}"}, {alias, out.string(), ""}}) {
    std::vector<std::string> argv = {launcher.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Captured r = zy::testsupport::SpawnAndCapture(argv);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: " + launcher.string() + " <alias> <work folder> [<object id>]\n");
    EXPECT_FALSE(fs::exists(launcher.parent_path() / "JovExportDiag.txt"));
  }
  // A folder the program may not write into (the superuser may write anywhere).
  if (geteuid() != 0) {
    const fs::path locked = NewFolder("locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const Captured r = Export({"-u", alias, locked.string()});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(r.out, "Export failed: " + locked.string() + ": Permission denied (0x80070005)" + hint);
    EXPECT_EQ(r.status, 2);
  }
}

// A machine root that is not there, or is a file, is refused before anything is made in its place (a
// typing error would make a new empty machine); the usage and a usage error need no machine root.
TEST(JovExport, AMachineRootThatIsNoFolderIsRefused) {
  const fs::path out = NewFolder("no-machine");
  const fs::path missing = out / "no-such-root";
  const fs::path file = out / "a-file";
  std::ofstream(file) << "x";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing.string(), "the machine root " + missing.string() + " (ZY_MACHINE_ROOT) is not a folder"},
      {file.string(), "the machine root " + file.string() + " (ZY_MACHINE_ROOT) is not a folder"},
      {"", "ZY_MACHINE_ROOT is not set: no machine root to work in"},
  };
  for (const auto& [root, why] : cases) {
    SCOPED_TRACE(root);
    const Captured r = Export({"-u", UserWith(1), out.string()}, {"ZY_MACHINE_ROOT=" + root});
    EXPECT_EQ(r.out, "Export failed: " + why + ".\n");
    EXPECT_EQ(r.status, 4);
    const Captured help = Export({"--help"}, {"ZY_MACHINE_ROOT=" + root});
    EXPECT_EQ(help.out, "usage: " + Stage() + "/JovExport [-v] [-u subalias] <directory>\n");
    EXPECT_EQ(help.status, 0);
    const Captured wrong = Export({}, {"ZY_MACHINE_ROOT=" + root});
    EXPECT_EQ(wrong.out, help.out);
    EXPECT_EQ(wrong.status, 1);
    const Captured noValue = Export({out.string(), "-u"}, {"ZY_MACHINE_ROOT=" + root});
    EXPECT_EQ(noValue.out, "Exception caught - exiting.\n");
    EXPECT_EQ(noValue.err, help.out);
    EXPECT_EQ(noValue.status, 1);
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadWholeFile(file), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// Users whose inboxes hold at least `n` fixture messages, `count` of them, each alias free of
// blanks and of what a command interpreter reads as its own.
std::vector<std::string> UsersWith(size_t n, size_t count) {
  std::vector<std::string> out;
  for (const auto& [alias, list] : F().stored)
    if (out.size() < count && list.size() >= n && alias.find_first_of(" \"&|<>^%()") == std::string::npos) out.push_back(alias);
  EXPECT_EQ(out.size(), count);
  return out;
}

// The expected files of one user whose alias now stands as `stored`.
std::map<std::string, std::string> FilesOf(const std::string& user, const std::string& stored) {
  std::map<std::string, std::string> out;
  for (const auto* m : F().stored.at(user)) out[stored + "_" + m->id + ".eml"] = zy::testbed::ExportedFile(*m);
  return out;
}

// "-u" finds the user whose alias is the text exactly, blanks and all: a leading blank, two users whose
// aliases differ only in a trailing blank (which SQL Server's comparison does not see), and two that
// differ only in case (which the server's collation does not see).
TEST(JovExport, AnAliasIsMatchedAsStored) {
  const auto users = UsersWith(1, 4);
  ASSERT_EQ(users.size(), 4u);
  const std::string& leading = users[0];
  const std::string& twin = users[2];
  const std::string trailing = twin + " ";  // users[1] takes it
  std::string upper = twin;                 // users[3] takes it
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, twin);
  const fs::path directory = F().instance() / "OrvaneDirDb.sqlite";
  // The column compares without regard to case, the rename exactly.
  auto rename = [&](const std::string& from, const std::string& to) {
    Query(directory, "UPDATE tbl_User SET Alias = " + SqlText(to) + " WHERE Alias = " + SqlText(from) + " COLLATE BINARY");
  };
  rename(leading, " " + leading);
  rename(users[1], trailing);
  rename(users[3], upper);
  zy::testsupport::Scoped restore([] {}, [&] {
    rename(" " + leading, leading);
    rename(trailing, users[1]);
    rename(upper, users[3]);
  });
  struct Case {
    std::string alias, user;
  };
  for (const Case& c : std::vector<Case>{{" " + leading, leading}, {trailing, users[1]}, {twin, twin}, {upper, users[3]}}) {
    SCOPED_TRACE("[" + c.alias + "]");
    const fs::path out = NewFolder("as-stored");
    const Captured r = Export({"-u", c.alias, out.string()});
    EXPECT_EQ(r.out, kBanner + Found(1, out.string()) + kAllDone);
    EXPECT_EQ(r.status, 0);
    const auto files = FilesIn(out);
    EXPECT_EQ(files, FilesOf(c.user, c.alias));
  }
}

// "-u" with an alias holding "_" (beside a neighbour such as john_smith's johnathan), an apostrophe or
// letters beyond ASCII exports that user's files alone, named by the alias.
TEST(JovExport, AnAliasAsDirectoriesHoldThemExportsItsOwnUser) {
  std::vector<std::string> aliases;
  for (const auto& [alias, list] : F().stored) {
    const bool beyondAscii = std::any_of(alias.begin(), alias.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!list.empty() && (beyondAscii || alias.find_first_of("_'") != std::string::npos)) aliases.push_back(alias);
  }
  ASSERT_TRUE(F().stored.count("john_smith") && F().stored.count("johnathan"));
  ASSERT_GE(aliases.size(), 3u);
  for (const std::string& alias : aliases) {
    SCOPED_TRACE(alias);
    const fs::path out = NewFolder("neighbours");
    const Captured r = Export({"-u", alias, out.string()});
    EXPECT_EQ(r.out, kBanner + Found(1, out.string()) + kAllDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(FilesIn(out), FilesOf(alias, alias));
  }
}

// A user whose mailboxes include no primary one: no line of its own, the summary and exit code 2.
TEST(JovExport, AUserWithoutAPrimaryMailboxFailsSilently) {
  const std::string alias = UserWith(1);
  const std::string user = F().stored.at(alias).front()->userObjectId;
  const fs::path directory = F().instance() / "OrvaneDirDb.sqlite";
  Query(directory, "UPDATE tbl_Mailbox SET IsPrimary = 0 WHERE UserObjectId = '" + user + "'");
  const fs::path out = NewFolder("noprimary");
  const Captured c = Export({"-u", alias, out.string()});
  Query(directory, "UPDATE tbl_Mailbox SET IsPrimary = 1 WHERE UserObjectId = '" + user + "' AND MailboxStoreType = 0");
  EXPECT_EQ(c.out, kBanner + Found(1, out.string()) + kSomeFailed);
  EXPECT_EQ(c.status, 2);
  EXPECT_TRUE(fs::is_empty(out));
}

// A user with two primary mailboxes: the session puts one of them first and the export takes that one
// alone; the other is named, and the user counts as not exported whole.
TEST(JovExport, ASecondPrimaryMailboxIsNamedAndTheUserFails) {
  const fs::path out = NewFolder("twoprimaries");
  const Captured c = Export({"-u", "mbx.two.primaries", out.string()});
  const std::regex named("\nWarning: user mbx\\.two\\.primaries has more than one primary mailbox: "
                         "kelpmbx\\[id=(\\{[0-9A-F-]{36}\\}) name=[^\n]*\\] in session\\[[^\n]*\\] is not exported, "
                         "only kelpmbx\\[id=(\\{[0-9A-F-]{36}\\}) name=[^\n]*\\] in session\\[[^\n]*\\]\\.\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(c.out, m, named)) << c.out;
  EXPECT_NE(m[1], m[2]);
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);
}

// A user with a second mailbox that is not primary: only a second primary one fails the user, so the
// inbox is exported whole, with no warning.
TEST(JovExport, ASecondMailboxThatIsNotPrimaryIsPassedOver) {
  const std::string alias = UserWith(1);
  const std::string user = F().stored.at(alias).front()->userObjectId;
  const fs::path directory = F().instance() / "OrvaneDirDb.sqlite";
  const std::string second = "{0B5E0C2D-0000-4000-8000-00000000AB01}";
  Query(directory, "INSERT INTO tbl_Mailbox (ObjectId, UserObjectId, MailboxId, IsPrimary, MailboxStoreObjectId, "
                   "MailboxStoreType, RequiredSecurity) SELECT '" + second + "', UserObjectId, MailboxId, 0, "
                   "MailboxStoreObjectId, MailboxStoreType, RequiredSecurity FROM tbl_Mailbox WHERE UserObjectId = '" +
                   user + "' AND IsPrimary = 1");
  zy::testsupport::Scoped back([] {}, [&] { Query(directory, "DELETE FROM tbl_Mailbox WHERE ObjectId = '" + second + "'"); });
  ASSERT_EQ(Query(directory, "SELECT COUNT(*) FROM tbl_Mailbox WHERE UserObjectId = '" + user + "'"),
            std::vector<std::string>{"2"});
  const fs::path out = NewFolder("secondmailbox");
  const Captured c = Export({"-u", alias, out.string()});
  EXPECT_EQ(c.out, kBanner + Found(1, out.string()) + kAllDone);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(FilesIn(out), FilesOf(alias, alias));
}

// The logger's files go into a folder of the test's own while it lives; TraceVrel turns every flag of
// the directory layer on. Both settings are taken away again at its end.
class LoggerOutput {
 public:
  explicit LoggerOutput(const std::string& folder) : logs(NewFolder(folder)) {
    Reg({"reg", "add", kLogger, "/v", "Output Path", "/t", "REG_SZ", "/d", logs.string(), "/f"});
  }
  ~LoggerOutput() {
    zytest::RunZymachine(root_, {"reg", "delete", kLogger, "/v", "Output Path", "/f"});
    zytest::RunZymachine(root_, {"reg", "delete", std::string(kLogger) + "\\Diagnostic Grid\\Vrel", "/f"});
  }
  LoggerOutput(const LoggerOutput&) = delete;
  LoggerOutput& operator=(const LoggerOutput&) = delete;
  void TraceVrel() {
    Reg({"reg", "add", std::string(kLogger) + "\\Diagnostic Grid\\Vrel", "/v", "Flags", "/t", "REG_DWORD", "/d",
         "0xFFFFFFFF", "/f"});
  }
  const fs::path logs;

 private:
  static constexpr const char* kLogger = "HKLM\\Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr";
  void Reg(std::vector<std::string> args) {
    const auto r = zytest::RunZymachine(root_, std::move(args));
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const std::string root_ = F().server->root().string();
};

// The credential store opens a diagnostic file in every process that asks it for the login: one that
// got nothing but the logger's status lines goes as the program ends, one with a traced line stays.
TEST(JovExport, AnEmptyDiagnosticFileIsRemovedATracedOneKept) {
  LoggerOutput output("diag-logs");
  const fs::path& logs = output.logs;
  const std::string alias = UserWith(1);
  const Captured quiet = Export({"-u", alias, NewFolder("diag-quiet").string()});
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_TRUE(fs::is_empty(logs));

  output.TraceVrel();
  const Captured traced = Export({"-u", alias, NewFolder("diag-traced").string()});
  EXPECT_EQ(traced.status, 0) << traced.out;
  std::string lines;
  for (const auto& e : fs::directory_iterator(logs)) lines += ReadWholeFile(e.path());
  // The file in use as the program ends holds the lines traced after the credential store's start.
  EXPECT_NE(lines.find(",Vrel,1,"), std::string::npos) << lines;
  EXPECT_NE(lines.find("CZyVrelDataAccess::FindSubscriberByObjectId Exit"), std::string::npos) << lines;
}

// Two exports started together, in one second: the logger names each one's files with its process id,
// so each keeps a file of its own, whole from its opened line to its closed line, and removes only
// its own when it holds nothing.
TEST(JovExport, TwoExportsInOneSecondKeepEachOthersFiles) {
  LoggerOutput output("diag-two");
  const fs::path& logs = output.logs;
  const std::string alias = UserWith(1);
  // Both at once; the pids name the files.
  auto both = [&](const std::string& name) {
    std::vector<pid_t> pids;
    for (const char* which : {"a", "b"}) {
      zy::testsupport::SpawnOptions options;
      options.output = (F().server->root() / "out" / (name + which + ".txt")).string();
      pids.push_back(zy::testsupport::Spawn({Stage() + "/JovExport", "-u", alias, NewFolder(name + which).string()}, options));
    }
    for (pid_t pid : pids) EXPECT_EQ(zy::testsupport::Wait(pid), 0);
    return pids;
  };
  both("two-quiet");
  EXPECT_TRUE(fs::is_empty(logs));

  output.TraceVrel();
  const std::vector<pid_t> pids = both("two-traced");
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(logs)) files[e.path().filename().string()] = ReadWholeFile(e.path());
  // Every file a traced export writes is named with its process id, from its first line on.
  for (const auto& [name, text] : files)
    EXPECT_TRUE(std::any_of(pids.begin(), pids.end(), [&, n = name](pid_t pid) {
      return n.starts_with("diag_JovExport_" + std::to_string(pid) + "_");
    })) << name << ":\n" << text;
  for (pid_t pid : pids) {
    const std::string own = "diag_JovExport_" + std::to_string(pid) + "_";
    const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first.starts_with(own); });
    ASSERT_NE(it, files.end()) << own;
    const std::string& text = it->second;
    EXPECT_NE(text.find(",diag file opened "), std::string::npos) << it->first;
    EXPECT_LT(text.find(",diag file opened "), text.find("\n")) << it->first;
    EXPECT_NE(text.find(",Vrel,1,"), std::string::npos) << it->first;
    EXPECT_NE(text.rfind(",diag file closed "), std::string::npos) << it->first;
    EXPECT_GT(text.rfind(",diag file closed "), text.rfind("\n", text.size() - 2)) << it->first;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r')) << it->first;
  }
}

// The HTTP library and the thirty it needs are loaded by the first content fetch: a user without
// messages is exported without them, one with messages gets them and every message.
TEST(JovExport, TheHttpLibraryIsLoadedOnlyForMessages) {
  std::string none;
  for (const auto& alias : F().whole)
    if (!F().stored.count(alias) && alias.find_first_of(" \"&|<>^%()/") == std::string::npos) none = alias;
  ASSERT_FALSE(none.empty()) << "no user without messages";
  const fs::path empty = NewFolder("nohttp");
  const Captured e = Export({"-u", none, empty.string()}, {"LD_DEBUG=libs"});
  EXPECT_TRUE(e.out.ends_with(kAllDone)) << e.out;
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_NE(e.err.find("calling init: "), std::string::npos) << "no loader trace";
  EXPECT_EQ(e.err.find("libcurl.so"), std::string::npos);

  const std::string alias = UserWith(1);
  const fs::path out = NewFolder("http");
  const Captured m = Export({"-u", alias, out.string()}, {"LD_DEBUG=libs"});
  EXPECT_TRUE(m.out.ends_with(kAllDone)) << m.out;
  EXPECT_NE(m.err.find("libcurl.so"), std::string::npos);
  EXPECT_EQ(FilesIn(out).size(), F().stored.at(alias).size());
}

// A file name is the alias and more: an alias holding the separator would name a file elsewhere.
TEST(JovExport, AnAliasWithASeparatorGetsTheFailureReportAndNoFile) {
  const std::string alias = UserWith(1);
  const fs::path directory = F().instance() / "OrvaneDirDb.sqlite";
  Query(directory, "UPDATE tbl_User SET Alias = '../escaped' WHERE Alias = " + SqlText(alias));
  const fs::path out = NewFolder("separator") / "inner";
  fs::create_directories(out);
  const Captured c = Export({"-u", "../escaped", out.string()});
  Query(directory, "UPDATE tbl_User SET Alias = " + SqlText(alias) + " WHERE Alias = '../escaped'");
  // The code has no name in the table: it is shown in hexadecimal.
  const std::regex report("^Export failed: 0x80070057 \\(in file \\.\\\\JovExport at line [0-9]+\\)\n");
  const std::string body = c.out.substr(std::min(c.out.size(), kBanner.size() + Found(1, out.string()).size()));
  EXPECT_TRUE(std::regex_search(body, report)) << c.out;
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

// The content of one message is gone from the content server: its warning, the user's other
// messages are written, and nothing of it is left.
TEST(JovExport, AMessageThatCannotBeSavedIsAWarning) {
  const std::string alias = UserWith(2);
  const auto& list = F().stored.at(alias);
  const std::string id = list.front()->id;
  // The message's content files, wherever its store keeps them.
  std::vector<fs::path> moved;
  for (const auto& e : fs::recursive_directory_iterator(F().server->root() / "content"))
    if (e.path().filename().string().rfind(id, 0) == 0) moved.push_back(e.path());
  ASSERT_FALSE(moved.empty());
  for (const auto& p : moved) fs::rename(p, p.string() + ".away");

  const fs::path out = NewFolder("unsaved");
  const Captured c = Export({"-u", alias, out.string()});
  for (const auto& p : moved) fs::rename(p.string() + ".away", p);
  const std::regex warning("Warning: unable to export message \\{" + id + "\\} for user " + alias +
                           ": [^\n]+\\.\nContinuing with other messages...\n");
  EXPECT_TRUE(std::regex_search(c.out, warning)) << c.out;
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);
  std::map<std::string, std::string> expected;
  for (const auto* m : list)
    if (m->id != id) expected[alias + "_" + m->id + ".eml"] = zy::testbed::ExportedFile(*m);
  ExpectFiles(out, expected);
}

// The content prefix cannot be read (its setting's node renamed): no part's content address can be
// made, so no message is stored without its text and audio. Each message is a warning, no file is
// written, and the run ends as failed.
TEST(JovExport, AContentPrefixThatCannotBeReadSavesNoMessage) {
  const std::string alias = UserWith(2);
  const fs::path directory = F().instance() / "OrvaneDirDb.sqlite";
  auto rename = [&](const std::string& from, const std::string& to) {
    Query(directory, "UPDATE tbl_Configuration SET FullName = 'System.SystemSetup." + to + "', Name = '" + to +
                         "' WHERE FullName = 'System.SystemSetup." + from + "'");
  };
  const fs::path out = NewFolder("noprefix");
  Captured c;
  {
    zy::testsupport::Scoped renamed([&] { rename("TUIStreamServerVirtualRoot", "TUIStreamServerVirtualRootGone"); },
                                    [&] { rename("TUIStreamServerVirtualRootGone", "TUIStreamServerVirtualRoot"); });
    c = Export({"-u", alias, out.string()});
  }
  // Each warning names the setting, and ends in one period.
  const std::regex warning("Warning: unable to export message \\{[0-9A-F-]+\\} for user " + alias +
                           ": the content prefix setting System\\.SystemSetup\\.TUIStreamServerVirtualRoot cannot be "
                           "read \\(E_NODE_NOT_FOUND: The Node does not exist\\)\\.\nContinuing with other messages...\n");
  const auto warnings = std::distance(std::sregex_iterator(c.out.begin(), c.out.end(), warning), std::sregex_iterator());
  EXPECT_EQ(static_cast<size_t>(warnings), F().stored.at(alias).size()) << c.out;
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);
  EXPECT_TRUE(fs::is_empty(out));
}

// The written messages cannot be made durable (the file system's sync fails): every file is there, but
// the run says so and ends as one with failures.
TEST(JovExport, AFolderSyncThatFailsFailsTheRun) {
  const std::string alias = UserWith(1);
  const fs::path out = NewFolder("nosync");
  const Captured c = Export({"-u", alias, out.string()}, {}, {ZY_EXPORT_NO_SYNC});
  if (c.status == 126) GTEST_SKIP() << c.err;
  EXPECT_EQ(c.out, kBanner + Found(1, out.string()) + "Warning: unable to flush the exported messages in " +
                       out.string() + " to disk: Input/output error.\n" + kSomeFailed);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(FilesIn(out).size(), F().stored.at(alias).size());
}

// The directory database cannot be reached: the failure is reported twice, exit code 3.
TEST(JovExport, AFailingUserQuery) {
  const fs::path empty = NewFolder("no-server");  // a machine root without a directory database
  const fs::path out = NewFolder("noquery");
  const Captured c = Export({out.string()}, {"ZY_MACHINE_ROOT=" + empty.string()});
  const std::regex report("Export failed: [^\n]* \\(in file \\.\\\\JovExport at line [0-9]+\\)\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(c.out.begin(), c.out.end(), report), std::sregex_iterator()), 2) << c.out;
  EXPECT_EQ(c.out.rfind(kBanner, 0), 0u);
  EXPECT_EQ(c.out.find("Found"), std::string::npos);
  EXPECT_EQ(c.status, 3);
}

// A user's inbox the store cannot find (its folder row renamed): the failure line, then the hint
// that the destination may not be accessible, and the run goes on to its end.
TEST(JovExport, AnInboxNotFoundGivesTheDestinationHint) {
  const std::string alias = UserWith(1);
  const std::string id = "{" + F().stored.at(alias).front()->id + "}";
  auto rename = [&](const std::string& from, const std::string& to) {
    for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2", "OrvaneMbxDb3"})
      Query(F().instance() / (std::string(store) + ".sqlite"),
            "UPDATE tbl_Folder SET Name = '" + to + "' WHERE Name = '" + from +
                "' AND FolderObjectId IN (SELECT FolderObjectId FROM tbl_Message WHERE MessageObjectId = '" + id + "')");
  };
  rename("INBOX", "Moved");
  const Captured c = Export({"-u", alias, NewFolder("noinbox").string()});
  rename("Moved", "INBOX");
  const std::regex report("Export failed: E_ZYMAL_NOT_FOUND \\(in file \\.\\\\JovExport at line [0-9]+\\)\n"
                          "Destination directory specified may not be accessible\\.\n");
  EXPECT_TRUE(std::regex_search(c.out, report)) << c.out;
}

// The launcher, as the message backup starts it: a body cut halfway and a run killed halfway leave
// no file of the message, under its name or a temporary one.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = UserWith(2);
    message_ = F().stored.at(alias_).front();
    // The message's content part now names a fault of the scripted peer, which the store then reaches.
    store_ = StoreOf(message_->id);
    ASSERT_FALSE(store_.empty());
    peer_ = std::make_unique<zy::testbed::FaultPeer>(F().server->root() / "fault-peer");
    work_ = NewFolder("launcher");
  }
  void TearDown() override {
    // A launcher an assertion left running ends, and its export with it.
    for (pid_t launcher : launchers_) zy::testsupport::EndChild(launcher);
    if (!store_.empty()) SetFile("{" + message_->id + "}", "");
    zy::testbed::ContentServer::SetPrefixes(F().server->root(), F().service->content().prefix());
  }
  static std::string StoreOf(const std::string& id) {
    for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2", "OrvaneMbxDb3"})
      if (!Query(F().instance() / (std::string(store) + ".sqlite"),
                 "SELECT 1 FROM tbl_Message WHERE MessageObjectId = '{" + id + "}'").empty())
        return store;
    return "";
  }
  // Points the message's last content part at `fault` ("" puts its own name back).
  void SetFile(const std::string& braced, const std::string& fault) {
    const fs::path db = F().instance() / (store_ + ".sqlite");
    const auto parts = Query(db, "SELECT Position, FileName FROM tbl_BodyPart WHERE MessageObjectId = '" + braced +
                                     "' AND FileName IS NOT NULL ORDER BY Position DESC LIMIT 1");
    ASSERT_EQ(parts.size(), 1u);
    const std::string position = parts[0].substr(0, parts[0].find('|'));
    const std::string name = fault.empty() ? braced.substr(1, 36) + "_" + position : fault;
    Query(db, "UPDATE tbl_BodyPart SET FileName = '" + name + "' WHERE MessageObjectId = '" + braced +
                  "' AND Position = '" + position + "'");
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(work_)) out.push_back(e.path().filename().string());
    return out;
  }
  std::string Diag() const { return ReadWholeFile(Stage() + "/JovExportDiag.txt"); }
  // The launcher as a run starts it: `lifePipe` its descriptor 4, named as the run's life pipe.
  pid_t StartAsARun(int& lifePipe) {
    zy::testsupport::SpawnOptions options;
    options.set = {"ZY_EXPORT_LIFE_PIPE=4"};
    return StartWithPipe(lifePipe, options);
  }
  // The launcher with `pipe` on its descriptor 4 (its standard input's write end, stored there).
  pid_t StartWithPipe(int& pipe, zy::testsupport::SpawnOptions options = {}) {
    options.inputPipe = &pipe;
    launchers_.push_back(zy::testsupport::Spawn(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 4<&0 </dev/null", Stage() + "/CallExport.sh", alias_, work_.string()}, options));
    return launchers_.back();
  }
  // The launcher started (by `start`, or as a hand run without a pipe), its export held by a body
  // that stalls after its first half, its file begun: the two processes (the export's 0 when it was
  // not seen).
  std::pair<pid_t, pid_t> StartStalledExport(const std::function<pid_t()>& start = {}) {
    SetFile("{" + message_->id + "}", "stall1000_60000");
    zy::testbed::ContentServer::SetPrefixes(F().server->root(), peer_->prefix());
    const pid_t launcher = start ? start() : zy::testsupport::Spawn({Stage() + "/CallExport.sh", alias_, work_.string()});
    launchers_.push_back(launcher);
    const bool begun = launcher > 0 && zy::testsupport::Eventually([&] {
      for (const auto& name : Names())
        if (name.find(message_->id) != std::string::npos) return true;
      return false;
    });
    const std::string children =
        ReadWholeFile("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
    return {launcher, begun && !children.empty() ? std::stoi(children) : 0};
  }

  std::string alias_, store_;
  const zy::testbed::FixtureMessage* message_ = nullptr;
  std::unique_ptr<zy::testbed::FaultPeer> peer_;
  fs::path work_;
  std::vector<pid_t> launchers_;  // started by this test
};

TEST_F(Launcher, ABodyCutHalfwayLeavesNoFile) {
  SetFile("{" + message_->id + "}", "cut");
  zy::testbed::ContentServer::SetPrefixes(F().server->root(), peer_->prefix());
  const int status = zy::testsupport::Run({Stage() + "/CallExport.sh", alias_, work_.string()});
  EXPECT_EQ(status, 2);
  const std::string diag = Diag();
  EXPECT_NE(diag.find("Warning: unable to export message {" + message_->id + "} for user " + alias_), std::string::npos)
      << diag;
  // The cut transfer's code is named, or shown in hexadecimal where the table has no name for it.
  const std::regex code("for user " + alias_ + ": (E_[A-Z0-9_]+|0x[0-9A-F]{8})\\.\n");
  EXPECT_TRUE(std::regex_search(diag, code)) << diag;
  for (const auto& name : Names()) EXPECT_EQ(name.find(message_->id), std::string::npos) << name;
  EXPECT_EQ(Names().size(), F().stored.at(alias_).size() - 1);
}

// A content server that announces 100 MB and sends 500 B/s, at the default limits: the part ends once
// 30 s of reading brought less than the minimum rate's 30 KiB, the message is a warning that names
// it and the time-out code, the user's other messages are written, and the run ends with exit code 2
// (without the rule over the whole body, 58 hours). The peer gives up after two minutes. A CTest
// entry of its own, beside the rest of this program's cases.
class DefaultRateExport : public Launcher {};

TEST_F(DefaultRateExport, ADripBelowTheMinimumRateFailsItsMessageByName) {
  SetFile("{" + message_->id + "}", "pace104857600_500_120");
  zy::testbed::ContentServer::SetPrefixes(F().server->root(), peer_->prefix());
  const auto start = std::chrono::steady_clock::now();
  const Captured c = Export({"-u", alias_, work_.string()});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(c.out.find("Warning: unable to export message {" + message_->id + "} for user " + alias_ +
                       ": 0x80072EE2.\nContinuing with other messages...\n"),
            std::string::npos)
      << c.out;
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);
  EXPECT_LT(took.count(), 90.0);
  for (const auto& name : Names()) EXPECT_EQ(name.find(message_->id), std::string::npos) << name;
  EXPECT_EQ(Names().size(), F().stored.at(alias_).size() - 1);
}

// The program started on its own while the user's first message stalls, its console in a file.
class StalledExport : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    alias_ = UserWith(3);
    message_ = F().stored.at(alias_).front();
    store_ = StoreOf(message_->id);
    ASSERT_FALSE(store_.empty());
    // Every message of the user stalls after its first half: wherever the export is, it waits.
    for (const auto* m : F().stored.at(alias_)) {
      ASSERT_EQ(StoreOf(m->id), store_);
      SetFile("{" + m->id + "}", "stall1000_60000");
    }
    zy::testbed::ContentServer::SetPrefixes(F().server->root(), peer_->prefix());
    console_ = F().server->root() / "out" / "console.txt";
    zy::testsupport::SpawnOptions options;
    options.output = console_.string();
    pid_ = zy::testsupport::Spawn({Stage() + "/JovExport", "-u", alias_, work_.string()}, options);
    ASSERT_GT(pid_, 0);
    // Started, and inside a message: its file begun.
    ASSERT_TRUE(zy::testsupport::Eventually([&] {
      for (const auto& name : Names())
        if (name.front() == '.') return true;
      return false;
    }));
  }
  void TearDown() override {
    for (const auto* m : F().stored.at(alias_)) SetFile("{" + m->id + "}", "");
    store_.clear();
    if (pid_ > 0 && ::kill(pid_, 0) == 0) {
      ::kill(pid_, SIGKILL);
      zy::testsupport::Wait(pid_);
    }
    Launcher::TearDown();
  }
  fs::path console_;
  pid_t pid_ = -1;
};

// A machine fault: what was printed before it stays, then the catch-all's line and exit code 1.
TEST_F(StalledExport, AMachineFaultEndsWithTheCatchAllsLine) {
  // What it printed is in the file already, while it runs.
  EXPECT_EQ(ReadWholeFile(console_), kBanner + Found(1, work_.string()));
  ASSERT_EQ(::kill(pid_, SIGSEGV), 0);
  EXPECT_EQ(zy::testsupport::Wait(pid_), 1);
  pid_ = -1;
  EXPECT_EQ(ReadWholeFile(console_), kBanner + Found(1, work_.string()) + "Exception caught - exiting.\n");
}

TEST_F(StalledExport, ABusFaultToo) {
  ASSERT_EQ(::kill(pid_, SIGBUS), 0);
  EXPECT_EQ(zy::testsupport::Wait(pid_), 1);
  pid_ = -1;
  EXPECT_EQ(ReadWholeFile(console_), kBanner + Found(1, work_.string()) + "Exception caught - exiting.\n");
}

// The export folder goes while the program writes into it: one line names the folder and its cause,
// and the run stops instead of failing every message that is left.
TEST_F(StalledExport, AFolderGoneMidRunStopsTheRunWithOneLine) {
  fs::remove_all(work_);
  EXPECT_EQ(zy::testsupport::Wait(pid_), 2);
  pid_ = -1;
  EXPECT_EQ(ReadWholeFile(console_), kBanner + Found(1, work_.string()) + "Export failed: " + work_.string() +
                                    ": No such file or directory (E_ZYMAL_NOT_FOUND). Destination directory specified may "
                                    "not be accessible.\n" + kSomeFailed);
  fs::create_directories(work_);
}

// The export ends with its launcher: killed (SIGKILL, so that it ends nothing itself), it leaves no
// export that goes on writing into a work folder that may be another run's by then. The test takes
// the orphan as its own child, to see how it ended: by the signal its launcher's end sends.
TEST_F(Launcher, AnExportEndsWithItsLauncher) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const zy::testsupport::Scoped notReaper([] {}, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
  const auto [launcher, exporter] = StartStalledExport();
  ASSERT_GT(exporter, 0);
  ASSERT_EQ(kill(launcher, SIGKILL), 0);
  EXPECT_EQ(zy::testsupport::Wait(launcher), 128 + SIGKILL);
  EXPECT_EQ(zy::testsupport::Wait(exporter), 128 + SIGTERM);
}

// Started by a run, the export ends itself when the run's life pipe ends (the run is gone), and its
// launcher removes the message it had begun.
TEST_F(Launcher, AnExportEndsWithItsRunsLifePipe) {
  int lifePipe = -1;
  const auto [launcher, exporter] = StartStalledExport([&] { return StartAsARun(lifePipe); });
  ASSERT_GT(exporter, 0);
  ASSERT_EQ(::close(lifePipe), 0);
  EXPECT_EQ(zy::testsupport::Wait(launcher), 128 + SIGTERM);
  for (const auto& name : Names()) EXPECT_EQ(name.find(message_->id), std::string::npos) << name;
}

// Started by hand with a pipe on its descriptor 4 that no run named (here one whose writer is gone at
// once), the export runs to its end: every message of the user written.
TEST_F(Launcher, AHandRunWithAPipeOnItsDescriptorFourRunsToItsEnd) {
  int pipe = -1;
  const pid_t launcher = StartWithPipe(pipe);
  ASSERT_GT(launcher, 0);
  ASSERT_EQ(::close(pipe), 0);
  EXPECT_EQ(zy::testsupport::Wait(launcher), 0) << Diag();
  EXPECT_EQ(FilesIn(work_), FilesOf(alias_, alias_));
}

// The launcher as a run starts it (platform's spawn, the run's life pipe on its descriptor 4), its
// handle and process id; `writer` holds the pipe's other end, the run's hold on it.
struct StartedByARun {
  zy::UniqueHandle launcher;
  pid_t pid = 0;
};
StartedByARun StartLikeARun(const std::vector<std::string>& argv, zy::UniqueFd& writer) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const zy::UniqueFd reader(ends[0]);
  writer = zy::UniqueFd(ends[1]);
  zy::SpawnOptions options;
  options.pass = {{reader.get(), 4}};
  options.set = {"ZY_EXPORT_LIFE_PIPE=4"};
  DWORD pid = 0;
  StartedByARun started;
  started.launcher = zy::UniqueHandle(zy::SpawnProcess(argv, options, &pid));
  started.pid = static_cast<pid_t>(pid);
  return started;
}

DWORD EndOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  return code;
}

// The run's life pipe ended before its export set its watch up (the run died while the export was
// starting): the export ends at once all the same, and writes nothing of the user.
TEST_F(Launcher, AnExportWhoseRunEndedBeforeItStartedEndsAtOnce) {
  zy::UniqueFd writer;
  const StartedByARun run = StartLikeARun({Stage() + "/CallExport.sh", alias_, work_.string()}, writer);
  ASSERT_TRUE(run.launcher);
  writer.reset();
  EXPECT_EQ(EndOf(run.launcher.get()), 128u + SIGTERM) << Diag();
  EXPECT_TRUE(Names().empty());
}

// SIGTERM ignored and blocked in this thread for the scope, as a starter may have it (a program started
// from here inherits both); put back as it was when the scope ends.
class SigtermIgnoredAndBlocked {
 public:
  SigtermIgnoredAndBlocked() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    EXPECT_EQ(::sigaction(SIGTERM, &ignore, &old_), 0);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    EXPECT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &oldMask_), 0);
  }
  ~SigtermIgnoredAndBlocked() {
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    ::sigaction(SIGTERM, &old_, nullptr);
  }
  SigtermIgnoredAndBlocked(const SigtermIgnoredAndBlocked&) = delete;
  SigtermIgnoredAndBlocked& operator=(const SigtermIgnoredAndBlocked&) = delete;

 private:
  struct sigaction old_ {};
  sigset_t oldMask_{};
};

// A run started with SIGTERM ignored and blocked (as a windowed run started from such a shell has
// it) is gone while its export is inside a message: the export ends with it all the same, within
// seconds, and leaves neither its unfinished message nor its diagnostic file, which told nothing.
TEST_F(Launcher, AnExportEndsWithItsRunWhateverTheRunIgnored) {
  LoggerOutput output("diag-run-gone");
  const SigtermIgnoredAndBlocked asTheRunHasIt;
  zy::UniqueFd writer;
  StartedByARun run;
  const auto [launcher, exporter] = StartStalledExport([&] {
    run = StartLikeARun({Stage() + "/CallExport.sh", alias_, work_.string()}, writer);
    return run.pid;
  });
  ASSERT_GT(exporter, 0);
  EXPECT_FALSE(fs::is_empty(output.logs));  // the export's diagnostic file, open
  writer.reset();
  EXPECT_EQ(EndOf(run.launcher.get()), 128u + SIGTERM) << Diag();
  EXPECT_TRUE(fs::is_empty(output.logs));
  for (const auto& name : Names()) EXPECT_EQ(name.find(message_->id), std::string::npos) << name;
}

// Started directly by a starter that ignores and blocks SIGTERM (not through the platform's spawn,
// which sets every signal back), the export still ends by SIGTERM inside a message, at once, and
// leaves no diagnostic file, whichever way its user is named: by alias (the user query opens the file
// before the first user) and by object id (the user's own record opens it, inside the first user).
TEST_F(Launcher, SigtermEndsAnExportStartedWithItBlockedAndLeavesNoDiagnosticFile) {
  LoggerOutput output("diag-sigterm");
  for (const auto* m : F().stored.at(alias_)) {
    ASSERT_EQ(StoreOf(m->id), store_);
    SetFile("{" + m->id + "}", "stall1000_60000");
  }
  const zy::testsupport::Scoped unstall([] {}, [&] {
    for (const auto* m : F().stored.at(alias_)) SetFile("{" + m->id + "}", "");
  });
  zy::testbed::ContentServer::SetPrefixes(F().server->root(), peer_->prefix());
  const auto ids = Query(F().instance() / "OrvaneDirDb.sqlite",
                         "SELECT ObjectId FROM vw_Subscriber WHERE Alias = " + SqlText(alias_) + " COLLATE BINARY");
  ASSERT_EQ(ids.size(), 1u);
  for (const std::vector<std::string>& named : {std::vector<std::string>{"-u", alias_}, {"-i", ids[0]}}) {
    SCOPED_TRACE(named[0]);
    fs::remove_all(work_);
    fs::create_directories(work_);
    std::vector<std::string> argv = {Stage() + "/JovExport"};
    argv.insert(argv.end(), named.begin(), named.end());
    argv.push_back(work_.string());
    std::unique_ptr<zy::testsupport::ChildTree> exporter;
    {
      const SigtermIgnoredAndBlocked asTheStarterHasIt;
      zy::testsupport::SpawnOptions options;
      options.output = (F().server->root() / "out" / "sigterm-console.txt").string();
      exporter = std::make_unique<zy::testsupport::ChildTree>(argv, options);
    }
    ASSERT_GT(exporter->pid(), 0);
    ASSERT_TRUE(zy::testsupport::Eventually([&] {
      for (const auto& name : Names())
        if (name.front() == '.') return true;
      return false;
    }));
    EXPECT_FALSE(fs::is_empty(output.logs));  // its diagnostic file, open
    ASSERT_EQ(::kill(exporter->pid(), SIGTERM), 0);
    EXPECT_EQ(exporter->Wait(std::chrono::minutes(2)), 128 + SIGTERM);
    for (const auto& e : fs::directory_iterator(output.logs)) ADD_FAILURE() << "left: " << e.path();
  }
}

TEST_F(Launcher, AKilledExportLeavesNoPartialFile) {
  const auto [launcher, exporter] = StartStalledExport();
  ASSERT_GT(exporter, 0);
  ASSERT_EQ(kill(exporter, SIGKILL), 0);
  EXPECT_EQ(zy::testsupport::Wait(launcher), 128 + SIGKILL);
  for (const auto& name : Names()) EXPECT_EQ(name.find(message_->id), std::string::npos) << name;
  for (const auto& name : Names()) EXPECT_NE(name.front(), '.') << name;
}

}  // namespace

namespace {

// A user whose primary mailbox is on IMAP (Dovecot, over TLS): the export lists the inbox on the
// server as the service account, then stops the user at its first message, which is no store
// message: no file, and the run counts the user as failed.
TEST(JovExport, AnImapPrimaryUserWritesNoFileAndCountsAsFailed) {
  const fs::path db = F().instance() / "OrvaneDirDb.sqlite";
  const auto login = Query(db,
                           "SELECT m.ServiceAlias || '/' || m.MailboxId FROM tbl_Mailbox m JOIN tbl_User u "
                           "ON u.ObjectId = m.UserObjectId WHERE u.Alias = 'mbx.imap.primary' AND m.MailboxStoreType = 1");
  ASSERT_EQ(login.size(), 1u);
  const std::string message = "From: a@example.com\r\nTo: b@example.com\r\nSubject: on imap\r\n\r\nbody\r\n";
  zy::testbed::ImapPeer peer({{login[0], "Imap-Pw.2", {{message, ""}, {message, "S"}}}});
  zy::testbed::SetImapPort(F().server->root(), peer.tlsPort());
  Query(db, "UPDATE tbl_Configuration SET Value = '10000' WHERE FullName = 'System.Conversations.ImapAccessTimeout'");

  const fs::path out = NewFolder("imap");
  const Captured c = Export({"-u", "mbx.imap.primary", out.string()}, {"SSL_CERT_FILE=" + peer.certFile().string()});
  EXPECT_TRUE(FilesIn(out).empty());
  EXPECT_EQ(c.out, kBanner + Found(1, out.string()) + kSomeFailed);
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(peer.log().find("Login: user=<" + login[0] + ">"), std::string::npos) << peer.log();
}

}  // namespace

namespace {

// A content server that drips every tenth part it serves, a byte every 4 seconds (never the 5 s
// without a byte that a read waits for): each such part ends once its rate has stayed below the
// default minimum for its window, and its message is a warning that names the time-out code; the
// user's other messages are written, and the run ends with exit code 2 (without that rule one
// dripping part of 2,000 bytes alone would take more than two hours).
TEST(JovExport, AContentServerThatDripsEveryTenthPartEndsWithTheMessagesFailed) {
  // The user whose messages have the most content parts.
  std::string alias;
  size_t parts = 0;
  for (const auto& [name, list] : F().stored) {
    if (name.find_first_of(" \"&|<>^%()") != std::string::npos) continue;
    size_t n = 0;
    for (const auto* m : list)
      for (const char* store : {"OrvaneMbxDb1", "OrvaneMbxDb2"})
        n += std::stoul(Query(F().instance() / (std::string(store) + ".sqlite"),
                              "SELECT COUNT(*) FROM tbl_BodyPart WHERE MessageObjectId = '{" + m->id +
                                  "}' AND FileName IS NOT NULL")
                            .at(0));
    if (n > parts) {
      parts = n;
      alias = name;
    }
  }
  ASSERT_GE(parts, 10u) << "no user with ten content parts";
  zy::testbed::FaultPeer peer(F().server->root() / "drip-peer", "http://127.0.0.1:9/", F().server->root() / "content",
                              10);
  zy::testbed::ContentServer::SetPrefixes(F().server->root(), peer.prefix());
  const fs::path out = NewFolder("drip");
  const Captured c = Export({"-u", alias, out.string()});
  zy::testbed::ContentServer::SetPrefixes(F().server->root(), F().service->content().prefix());

  const std::regex warning("Warning: unable to export message \\{[0-9A-F-]+\\} for user " + alias +
                           ": 0x80072EE2\\.\nContinuing with other messages...\n");
  const auto warnings = std::distance(std::sregex_iterator(c.out.begin(), c.out.end(), warning), std::sregex_iterator());
  EXPECT_GE(warnings, 1) << c.out;
  EXPECT_LE(static_cast<size_t>(warnings), parts / 10) << c.out;
  EXPECT_TRUE(c.out.ends_with(kSomeFailed)) << c.out;
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(FilesIn(out).size() + static_cast<size_t>(warnings), F().stored.at(alias).size());
}

}  // namespace
