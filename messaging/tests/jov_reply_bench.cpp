// Reply to all of a message with many recipients, made without a server (the back end of the model
// tests): each recipient is checked once by the delivery helper and found among those before it by
// its address. Target: 100,000 recipients within a few seconds and within 15 times the cost of 10,000
// (linear is ten; each compared with every one before, it took a minute: a hundred times).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/ratio.h"
#include "messaging/store/zyjovkelpdraftmessage.h"
#include "messaging/tests/jov_test_backend.h"
#include "platform/base/text.h"

namespace {

using namespace jovtest;

void ReplyAll(benchmark::State& state, int count) {
  TestSession session;
  TestMailbox mailbox(&session);
  uint32_t number = 7;
  TestMessage original(CZyVrelID(number), &mailbox.Inbox());
  original.serverHeaders[CZyJovMessage::HDR_SENDER] = Text(u"\"Caller\" <caller@example.com>");
  original.serverHeaders[CZyJovMessage::HDR_SUBJECT] = Text(u"all of us");
  std::vector<CZyJovAddress>& cc = original.serverRecipients[CZyJovMessage::RCPT_CC];
  for (int i = 0; i < count; ++i) cc.emplace_back(u"", zy::ToU16("u" + std::to_string(i) + "@example.com"));
  cc.emplace_back(u"", u"u0@example.com");  // one twice: found among the others
  for (auto _ : state) {
    CZyJovKelpDraftMessage draft(&session);
    if (FAILED(draft.Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLYALL, &original))) {
      state.SkipWithError("the reply to all was not made");
      break;
    }
    std::vector<CZyJovAddress> made;
    if (draft.GetRecipients(CZyJovMessage::RCPT_CC, made) != S_OK || made.size() != static_cast<size_t>(count))
      state.SkipWithError("the reply to all lost recipients");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ReplyAll_10k(benchmark::State& state) { ReplyAll(state, 10000); }
void BM_ReplyAll_100k(benchmark::State& state) { ReplyAll(state, 100000); }

BENCHMARK(BM_ReplyAll_10k)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyAll_100k)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZY_BENCH_RATIO("BM_ReplyAll_100k", "BM_ReplyAll_10k", 15);

}  // namespace
