// The mailbox helper's drafts from stored messages with many recipients: a reply to all (the stored
// header's recipients read and each added to the draft) and the resubmission of a returned message
// with its recipients (its header read by the extractor, each recipient added), at 25,000 and 100,000
// recipients. The peer of each is the same path at a quarter of the recipients. Target: linear, so
// four times the recipients within 8x the time (a comparison of each recipient with every one before
// would be 16x), and 100,000 recipients within a few seconds. The large lists' fresh memory costs page
// faults that grow a little faster than the lists: with GLIBC_TUNABLES keeping the heap
// (glibc.malloc.mmap_threshold, trim_threshold and top_pad set high) the ratio shows the paths' own
// growth alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/zymal_mailbox.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "ratio.h"
#include "testbed/content_server.h"
#include "testbed/store_messages.h"
#include "testbed/temp_server.h"

namespace {

constexpr const char16_t* kAccount = u"draftbench";
constexpr const char16_t* kPassword = u"Bench-Pw2";
constexpr const char16_t* kCredentials = u"acct:draftbench;pw:Bench-Pw2";
const std::string kText = "Content-Type: text/plain; charset=us-ascii\r\n";

// The first column of a query's rows.
std::vector<std::string> Column(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{8, 1, false}};
  std::unique_ptr<zy::testbed::ContentServer> content;
  std::string mailbox;
  std::map<int, std::string> replies, reports;  // by recipient count: the message ids

  Fixture() {
    server.SetAsMachineRoot();
    zy::ado::AddSqlLogin(server.layout().instanceFolder, kAccount, kPassword);
    content = std::make_unique<zy::testbed::ContentServer>(server.root(), zy::ToU8(kAccount), zy::ToU8(kPassword));
    const auto instance = server.layout().instanceFolder;
    // A store mailbox of a user with a primary address (the reply's own address), with its INBOX.
    std::string folder;
    for (const std::string& candidate :
         Column(instance / "OrvaneDirDb.sqlite",
                "SELECT '{' || upper(m.MailboxId) || '}' FROM tbl_Mailbox m JOIN tbl_MailboxStore s ON s.ObjectId = "
                "m.MailboxStoreObjectId JOIN tbl_SmtpAddress a ON a.Object_UserObjectId = m.UserObjectId AND a.IsPrimary = 1 "
                "WHERE m.MailboxStoreType = 0 AND s.MailDatabase = 'OrvaneMbxDb1' ORDER BY m.rowid")) {
      const auto folders = Column(instance / "OrvaneMbxDb1.sqlite", "SELECT FolderObjectId FROM tbl_Folder WHERE "
                                                                     "MailboxObjectId = '" + candidate + "' AND Name = 'INBOX'");
      if (folders.empty()) continue;
      mailbox = candidate;
      folder = folders.front();
      break;
    }
    if (mailbox.empty()) throw std::runtime_error("no store mailbox with a primary address");
    std::vector<zy::testbed::StoreMessage> messages;
    int n = 0;
    for (int count : {25000, 100000}) {
      const std::string lines = zy::testbed::RecipientLines(count);
      char id[40];
      std::snprintf(id, sizeof id, "{BE0D0000-0000-4000-8000-%012X}", ++n);
      replies[count] = id;
      messages.push_back({id, 1, false, "many",
                          {{"0", "From: sender@example.com\r\n" + lines + "Subject: many\r\n" + kText, "", "text/plain", 0,
                            true, "hi"}}});
      std::snprintf(id, sizeof id, "{BE0D0000-0000-4000-8000-%012X}", ++n);
      reports[count] = id;
      messages.push_back({id, 8, false, "Undeliverable",
                          {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"----=_B\"\r\n",
                            "----=_B", "multipart/report", 0, false, ""},
                           {"1", kText, "", "text/plain", 0, true, "Returned."},
                           {"2", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""},
                           {"2.1", "From: kim@example.com\r\n" + lines + "Subject: back\r\n" + kText, "", "text/plain", 0, true,
                            "Inner."}}});
    }
    zy::testbed::PutMessages(server.root(), "OrvaneMbxDb1", folder, messages);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

CQeVariant Text(const std::string& id) { return CQeVariant(zy::ToU16(id).c_str()); }

template <class Make>
void Draft(benchmark::State& state, const std::map<int, std::string>& ids, Make&& make) {
  const int count = static_cast<int>(state.range(0));
  const std::string id = ids.at(count);
  CZyMalMailboxHelper helper;
  if (helper.Login(kCredentials, Text(F().mailbox), u"localhost", u"OrvaneMbxDb1") != S_OK) {
    state.SkipWithError("login failed");
    return;
  }
  for (auto _ : state) {
    CZyMalDeliveryHelper draft;
    if (make(helper, Text(id), draft) != S_OK) {
      state.SkipWithError("the draft failed");
      break;
    }
  }
  state.counters["recipients"] = count;
}

void BM_ReplyToAll(benchmark::State& state) {
  Draft(state, F().replies, [](CZyMalMailboxHelper& h, const CQeVariant& id, CZyMalDeliveryHelper& d) {
    return h.GetReplyMessage(u"INBOX", id, 1, d);
  });
}

void BM_ResubmitWithRecipients(benchmark::State& state) {
  Draft(state, F().reports, [](CZyMalMailboxHelper& h, const CQeVariant& id, CZyMalDeliveryHelper& d) {
    return h.GetResubmitMessage(u"INBOX", id, 1, d);
  });
}

BENCHMARK(BM_ReplyToAll)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ResubmitWithRecipients)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

ZY_BENCH_RATIO("BM_ReplyToAll/100000", "BM_ReplyToAll/25000", 8);
ZY_BENCH_RATIO("BM_ResubmitWithRecipients/100000", "BM_ResubmitWithRecipients/25000", 8);

}  // namespace
