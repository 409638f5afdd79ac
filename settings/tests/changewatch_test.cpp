// The subscriber against the testbed's publisher on loopback: handshake bytes, registrations,
// events, refusals, silence, malformed frames, the heartbeat and reconnection, and Close while the
// heartbeat is busy. Waits are shortened through the library's settings; a few tests keep the real
// ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"
#include "settings/changewatch.h"
#include "settings/chw_heap.h"
#include "settings/chw_settings.h"
#include "settings/chw_trace.h"
#include "settings/msg_queue.h"
#include "settings/tests/publisher.h"
#include "settings/tests/registry_setting.h"
#include "testsupport/env.h"
#include "testsupport/spawn.h"

using chw::test::Publisher;
using chw::test::RecordedFrame;
using Clock = std::chrono::steady_clock;
using OrvaneDynDb::eDbEvent;

namespace {

// The library traces from its own threads as well as the test's, so each access to the collected
// lines takes this lock.
std::mutex g_traceLock;
std::vector<std::u16string> g_trace;

void CollectTrace(LONG, const char16_t* text) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  g_trace.emplace_back(text);
}

// Counts the lines that contain the part, not its occurrences: a line that holds it twice still
// adds one.
int CountTrace(const std::u16string& part) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  int n = 0;
  for (const auto& line : g_trace) n += line.find(part) != std::u16string::npos;
  return n;
}

// Two lower-case digits for each byte, high half first, the form in which the publisher records
// its frames. Hex("alice", 6) takes in the closing NUL and gives "616c69636500".
std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    unsigned char b = static_cast<const unsigned char*>(data)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// 10061 is 0x274D, the Windows socket error for a refused connection, so the code is 0x8050274D.
// The retry warnings show the same number as 0000274d.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80500000u | 10061u);

// Each test runs with a machine root of its own, an empty trace and short waits. The root is a
// member, so it exists before SetUp writes the settings into it and lasts until after TearDown.
class ChangewatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The old lines go before the sink is set, so a count sees only the lines of the running
      // test. The lock is released at the end of the block, before the library can call
      // CollectTrace.
      std::lock_guard<std::mutex> lock(g_traceLock);
      g_trace.clear();
    }
    chw::ChwSetTraceSink(CollectTrace);
    if (std::getenv("CHW_CONSOLE") != nullptr) CChangewatch::SetConsole(true);  // the trace on the terminal
    // The refused-connection test builds on this value: ten pauses of 100 ms make the one second
    // it expects at least.
    SetSetting(u"ConnectRetryMs", 100);
    SetSetting(u"AuthWaitMs", 2000);
    SetSetting(u"HeartbeatMs", 200);
    SetSetting(u"HeartbeatReplyMs", 600);
    SetSetting(u"PeekWaitMs", 800);
  }
  // The locals of a test body are gone by now, so a subscriber's closing lines still reach the
  // collector.
  void TearDown() override { chw::ChwSetTraceSink(nullptr); }

  void SetSetting(const char16_t* name, DWORD value) {
    // A failed assertion here returns from this helper only. The failure is recorded, but the test
    // goes on.
    ASSERT_TRUE(chw::test::SetDword(u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Changewatch", name, value));
  }
  // Removes a value that SetUp stored, which brings the library's default back. If the key cannot
  // be opened there is nothing to remove, and that is no failure.
  void ClearSetting(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Changewatch", 0,
                      KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, name);
      RegCloseKey(key);
    }
  }

  static HRESULT Connect(CChangewatch& w, int port, const char* user = "alice", const char* password = "secret") {
    // The login is held in local strings that end with this call, so a login sent later, as by
    // Restart, has to come from the subscriber's own copy.
    std::string u = user, p = password;
    return w.Connect(nullptr, static_cast<unsigned short>(port), u.data(), p.data());
  }

  // The next block that is not one of the heartbeat's connection events, within `ms`.
  static HRESULT NextEvent(CChangewatch& w, CDbEventBlock& block, int ms = 3000) {
    // Waits in slices of 100 ms, so that a heartbeat event or an empty slice does not end the
    // search. Failing results count as "nothing yet", which leaves the caller two outcomes: S_OK
    // with the block filled, or RPC_E_TIMEOUT.
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      HRESULT hr = w.GetNextEvent(block, 100);
      if (hr == S_OK && block.m_eventType > OrvaneDynDb::eDbEvent_Connection_LAST) return S_OK;
    }
    return RPC_E_TIMEOUT;
  }

  // Waits for a connection event of `type`, skipping others.
  // An event of the type, within a budget that a loaded machine under the sanitizers meets.
  static bool WaitFor(CChangewatch& w, int type) {
    // The events skipped on the way are lost to the caller. Call this before sending an event that
    // the test wants to read afterwards.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    CDbEventBlock block;
    while (Clock::now() < deadline) {
      if (w.GetNextEvent(block, 100) == S_OK && block.m_eventType == type) return true;
    }
    return false;
  }

  // Lists the event types in the order the publisher recorded them, repeats included. Connections
  // count from 1, so a second Connect to the same publisher is read with 2.
  static std::vector<int> Registrations(const Publisher& pub, int conn) {
    std::vector<int> out;
    for (const RecordedFrame& f : pub.Frames()) {
      if (f.conn == conn && f.control == DBEVENT_CONTROL_REGISTER) out.push_back(f.eventType);
    }
    return out;
  }

  zy::TempMachineRoot root_;
};

TEST_F(ChangewatchTest, HandshakeBytesAreTheStartRequest) {
  Publisher pub({"--login", "alice:secret"});
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  auto frames = pub.Frames();
  ASSERT_FALSE(frames.empty());
  // The login has to open the conversation, so the start request must be the very first frame
  // recorded.
  const RecordedFrame& first = frames.front();
  EXPECT_EQ(first.control, DBEVENT_CONTROL_START_REQUEST);

  // The frame as the protocol lays it out, built here by hand.
  std::string client = "changewatch_test(";
  // The rest of the client name is not known beforehand. It is taken from the recorded frame, and
  // its start and length are checked on their own before it goes into the expected bytes.
  const std::string clientHex = first.client;
  ASSERT_EQ(clientHex.substr(0, client.size() * 2), Hex(client.data(), client.size()));
  std::string clientText;
  for (size_t i = 0; i + 1 < clientHex.size(); i += 2) {
    clientText += static_cast<char>(std::stoi(clientHex.substr(i, 2), nullptr, 16));
  }
  ASSERT_LE(clientText.size(), 31u);
  // The 80-byte header, "alice" and "secret" with their NULs (6 and 7 bytes), then the client name
  // without one. A name of 22 characters gives 115. At the most allowed, 31, the total is 124.
  const unsigned total = 80 + 6 + 7 + static_cast<unsigned>(clientText.size());
  std::vector<unsigned char> frame(12 + total, 0);
  // The 12 bytes ahead of the image start with the payload's length, low byte first. The length
  // counts the image alone, not these 12 bytes.
  frame[0] = static_cast<unsigned char>(total);
  frame[1] = static_cast<unsigned char>(total >> 8);
  frame[6] = 1;
  unsigned char* image = frame.data() + 12;
  image[52] = DBEVENT_CONTROL_START_REQUEST;
  // Each part ends where the next one starts. The three texts are empty, so they and data 1 all
  // start at 80; data 2 follows at 86, the client name at 93, and the last entry is the total.
  const unsigned offsets[] = {80, 80, 80, 80, 86, 93, total};
  for (unsigned i = 0; i < 7; ++i) {
    image[64 + 2 * i] = static_cast<unsigned char>(offsets[i]);
    image[65 + 2 * i] = static_cast<unsigned char>(offsets[i] >> 8);
  }
  // Thirteen bytes are the two strings with their NULs. The literal's own closing NUL is left out,
  // because the client name starts right there, at 93.
  std::memcpy(image + 80, "alice\0secret\0", 13);
  std::memcpy(image + 93, clientText.data(), clientText.size());
  EXPECT_EQ(first.hex, Hex(frame.data(), frame.size()));
}

TEST_F(ChangewatchTest, RegistrationsGoOutInAscendingOrderAndAgainOnConnect) {
  Publisher pub;
  CChangewatch w;
  // A subscriber that has never connected refuses a registration, while one that was connected and
  // closed accepts it, as the loop below shows.
  EXPECT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), E_UNEXPECTED) << "before any Connect";
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  ASSERT_EQ(w.Close(), S_OK);
  // After Close they are remembered without being sent ...
  for (eDbEvent e : {OrvaneDynDb::eDbEvent_Server_Role_Status, OrvaneDynDb::eDbEvent_Configuration_Modify,
                     OrvaneDynDb::eDbEvent_NotifyQ_Modify}) {
    // The loop registers 1005, 1000 and 1001 in that order, so the sorted list expected below
    // cannot come from the order of the calls.
    EXPECT_EQ(w.Register(e), S_OK);
  }
  EXPECT_TRUE(Registrations(pub, 1).empty());
  // ... and the next Connect sends every one, in order.
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  // 1005 is the highest of the three and goes out last, so once it has arrived the other two are
  // recorded as well.
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1005})"), "ok");
  EXPECT_EQ(Registrations(pub, 2), (std::vector<int>{1000, 1001, 1005}));
  // A registration on a live connection goes out at once; an unregistration too.
  EXPECT_EQ(w.Unregister(OrvaneDynDb::eDbEvent_NotifyQ_Modify), S_OK);
  EXPECT_EQ(w.Register(OrvaneDynDb::eDbEvent_RoutingRuleModify), S_OK);
  // The unregistration was sent before this registration on the same connection. Waiting for 1006
  // therefore makes sure that the earlier frame is recorded before the frames are searched.
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1006})"), "ok");
  std::vector<int> unregistered;
  for (const RecordedFrame& f : pub.Frames()) {
    if (f.control == DBEVENT_CONTROL_UNREGISTER) unregistered.push_back(f.eventType);
  }
  EXPECT_EQ(unregistered, std::vector<int>{1001});
}

TEST_F(ChangewatchTest, EventsArriveInOrderWithTheirParts) {
  Publisher pub;
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  // Registering and then waiting for the publisher to see it comes before any send, so that no
  // event is sent ahead of its registration.
  ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
  for (int i = 1; i <= 20; ++i) {
    ASSERT_EQ(pub.Command(R"({"send": {"event_type": 1000, "event_id": )" + std::to_string(i) +
                          R"(, "parameter": 7, "tag": "t", "text3": "System.Setting)" + std::to_string(i) +
                          R"(", "node_type": 8}})"),
              "ok 1");
  }
  for (uint32_t i = 1; i <= 20; ++i) {
    CDbEventBlock block;
    // The identifiers 1 to 20 were sent one by one, so a lost, doubled or swapped event shows up
    // as a wrong identifier at that step.
    ASSERT_EQ(NextEvent(w, block), S_OK) << i;
    EXPECT_EQ(block.m_eventId, i);
    EXPECT_EQ(block.m_eventType, OrvaneDynDb::eDbEvent_Configuration_Modify);
    EXPECT_EQ(block.m_parameter, 7);
    EXPECT_STREQ(block.m_tag, "t");
    EXPECT_EQ(std::string(block.m_text3), "System.Setting" + std::to_string(i));
    ASSERT_EQ(block.m_data2Length, 4u);
    // The node type 8 travels as data 2, four bytes with the high byte first, unlike the header's
    // numbers, which go low byte first.
    const unsigned char node[] = {0, 0, 0, 8};
    EXPECT_EQ(std::memcmp(block.m_data2, node, 4), 0);
  }
}

// The frame's length bounds what the receiver reads: 1024 bytes of payload are read (an image
// followed by NULs), one byte more closes the connection before anything of it is queued.
TEST_F(ChangewatchTest, APayloadOf1024BytesIsReadAndOneOf1025ClosesTheConnection) {
  Publisher pub;
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
  ASSERT_EQ(pub.Command(R"({"send": {"event_type": 1000, "text3": "System.Full", "pad_to": 1024}})"), "ok 1");
  CDbEventBlock block;
  ASSERT_EQ(NextEvent(w, block), S_OK);
  EXPECT_STREQ(block.m_text3, "System.Full");

  ASSERT_EQ(pub.Command(R"({"send": {"event_type": 1000, "text3": "System.Over", "pad_to": 1025}})"), "ok 1");
  EXPECT_EQ(pub.Command(R"({"wait_gone": 0, "timeout": 5})"), "ok") << "the subscriber hung up";
  // The traced size is the length that the frame header announced, 1025, and the refusal happens
  // once.
  EXPECT_EQ(CountTrace(u"ERROR - Sender's header indicates message too large. [1025 bytes]"), 1);
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Reset));
  // The heartbeat has made a new connection and the library registers again by itself. The test
  // waits for that before it sends the next event.
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
  ASSERT_EQ(pub.Command(R"({"send": {"event_type": 1000, "text3": "System.After"}})"), "ok 1");
  ASSERT_EQ(NextEvent(w, block), S_OK);
  EXPECT_STREQ(block.m_text3, "System.After") << "nothing of the long frame was queued";
}

// A publisher floods a subscriber whose caller does not read: the incoming queue keeps its bound,
// and the library's memory with it; the oldest events go, one Connection_Reset says so, and the
// newest are kept in order.
TEST_F(ChangewatchTest, AFloodKeepsTheQueueBoundedAndAnnouncesTheLoss) {
  constexpr unsigned kLimit = 100;
  constexpr int kSent = 5000;
  // Stored before the subscriber exists, as the fixture's own values are, so that the limit holds
  // from its first connection.
  SetSetting(u"MaxQueuedEvents", kLimit);
  SetSetting(u"HeartbeatReplyMs", 30000);  // the publisher answers no ping while it floods
  Publisher pub;
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
  // Takes the start event out of the queue, so that the first block read after the flood can be
  // the announced loss. The memory figure below is then taken with the connection already up.
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Start));
  const size_t before = chw::HeapBytesInUse();

  // The library's memory and the queue's length, watched from the flood's start to the last read.
  std::atomic<bool> watching{true};
  std::atomic<size_t> most{0};
  std::atomic<unsigned> longest{0};
  std::thread watch([&] {
    while (watching.load()) {
      // Only this thread writes the two maxima, so reading, comparing and storing in separate
      // steps loses no update. They are atomic because the test's thread reads them.
      most = std::max(most.load(), chw::HeapBytesInUse());
      longest = std::max(longest.load(), w.GetQueueLength());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // A failed assertion leaves the test early, and destroying a thread that is still joinable ends
  // the program. This guard stops and joins it on every way out. It is declared after the
  // subscriber and so is destroyed first, while the watching thread may still use the subscriber.
  // After the normal join further down, joinable() is false and nothing is joined twice.
  struct Stop {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~Stop() {
      flag = false;
      if (thread.joinable()) thread.join();
    }
  } stop{watching, watch};
  EXPECT_EQ(pub.Command(R"({"flood": {"count": )" + std::to_string(kSent) +
                        R"(, "event_type": 1000, "text3": "System.Flooded.Setting.Name", "node_type": 8}})"),
            "ok 1");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // Nothing is read until the library reports a loss. A reader that started at once might keep up
  // with the flood, and no event would be dropped.
  while (CountTrace(u"WARNING - Queue full. Dropping the oldest messages.") == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  CDbEventBlock block;
  ASSERT_EQ(w.GetNextEvent(block, 1000), S_OK);
  EXPECT_EQ(block.m_eventType, OrvaneDynDb::eDbEvent_Connection_Reset) << "the loss comes first";
  // The flood numbers its events in the parameter from 0 to 4999. Starting from -1 lets event 0
  // pass the order check, should it have been kept.
  int last = -1, events = 0;
  // Ends at event 4999, or when five seconds bring nothing more. In the second case the check of
  // the last number fails.
  while (last < kSent - 1 && w.GetNextEvent(block, 5000) == S_OK) {
    // A further reset: the receive thread was still filling a full queue while this one read.
    if (block.m_eventType == OrvaneDynDb::eDbEvent_Connection_Reset) continue;
    ASSERT_EQ(block.m_eventType, OrvaneDynDb::eDbEvent_Configuration_Modify);
    // Greater, not next: gaps are the dropped events and are allowed, while a repeat or a step
    // back fails.
    ASSERT_GT(block.m_parameter, last) << "in order";
    EXPECT_STREQ(block.m_text3, "System.Flooded.Setting.Name");
    last = block.m_parameter;
    ++events;
  }
  watching = false;
  // Joined before the maxima are compared, so that they no longer change.
  watch.join();
  EXPECT_EQ(last, kSent - 1) << "the newest event is kept";
  // Fewer events read than sent proves that some were really dropped, so the bound was put to
  // work.
  EXPECT_LT(events, kSent);
  EXPECT_LE(longest.load(), kLimit);
  // Each queued image is about 1 KB: unbounded, the flood would hold some 5 MB.
  EXPECT_LT(most.load(), before + 2 * kLimit * sizeof(CMsgBuffer)) << "bytes before the flood: " << before;
}

// Every wait of the library has a range: a stored value beyond it is taken as its nearest end, so
// that 0xFFFFFFFF cannot make a connect wait for weeks, nor 0 spin.
TEST_F(ChangewatchTest, TimingsOutsideTheirRangeTakeTheNearestEnd) {
  // The pointer to member names the field that each setting fills, so one loop can check them all.
  // A value inside the range, such as 2500 for AuthWaitMs, must come through unchanged.
  struct Case {
    const char16_t* name;
    DWORD stored;
    DWORD chw::Timings::*field;
    DWORD expected;
  } cases[] = {
      {u"ConnectRetryMs", 0xFFFFFFFF, &chw::Timings::connectRetryMs, 60000},
      {u"ConnectRetryMs", 0, &chw::Timings::connectRetryMs, 10},
      {u"AuthWaitMs", 0xFFFFFFFF, &chw::Timings::authWaitMs, 120000},
      {u"AuthWaitMs", 0, &chw::Timings::authWaitMs, 100},
      {u"AuthWaitMs", 2500, &chw::Timings::authWaitMs, 2500},
      {u"HeartbeatMs", 0xFFFFFFFF, &chw::Timings::heartbeatMs, 300000},
      {u"HeartbeatMs", 1, &chw::Timings::heartbeatMs, 100},
      {u"HeartbeatReplyMs", 0xFFFFFFFF, &chw::Timings::heartbeatReplyMs, 120000},
      {u"PeekWaitMs", 0xFFFFFFFF, &chw::Timings::peekWaitMs, 300000},
      {u"WatchRetryMs", 0xFFFFFFFF, &chw::Timings::watchRetryMs, 300000},
      {u"WatchRetryMs", 0, &chw::Timings::watchRetryMs, 10},
      {u"MaxQueuedEvents", 0xFFFFFFFF, &chw::Timings::queueLimit, 100000},
      {u"MaxQueuedEvents", 0, &chw::Timings::queueLimit, 16},
  };
  for (const Case& c : cases) {
    SetSetting(c.name, c.stored);
    // The settings are read afresh on each call: several cases store a new value under the same
    // name and expect the new result at once.
    EXPECT_EQ(chw::ReadTimings().*c.field, c.expected) << zy::ToU8(c.name) << " = " << c.stored;
  }
  // The last case left 0 stored here, which gives 16. The default appears only when the value is
  // gone.
  ClearSetting(u"MaxQueuedEvents");
  EXPECT_EQ(chw::ReadTimings().queueLimit, 10000u) << "the default";
}

TEST_F(ChangewatchTest, RefusedLoginGivesAccessDenied) {
  Publisher pub({"--login", "refuse"});
  CChangewatch w;
  EXPECT_EQ(Connect(w, pub.Port(), "alice", "s3cret-pw"), E_ACCESSDENIED);
  // 0x80070005 is the number behind E_ACCESSDENIED, so the trace and the return value agree.
  EXPECT_EQ(CountTrace(u"ERROR - Closing connection manager [0x80070005]"), 1);
  // A start response without its 4-byte result is no acceptance.
  pub.Command(R"({"set": {"login": "accept", "short_answer": true}})");
  // The same subscriber is used for all three attempts: a refused login must leave it able to
  // connect again.
  EXPECT_EQ(Connect(w, pub.Port(), "alice", "s3cret-pw"), E_ACCESSDENIED);
  pub.Command(R"({"set": {"short_answer": false}})");
  EXPECT_EQ(Connect(w, pub.Port(), "alice", "s3cret-pw"), S_OK);
  // The login went to the publisher, and into no trace line.
  EXPECT_EQ(CountTrace(u"s3cret-pw"), 0);
  // Shows that lines were being collected during these attempts, so the count of zero for the
  // password means something.
  EXPECT_GT(CountTrace(u"Entering DbEvent!CChangewatch::Connect()"), 0);
}

TEST_F(ChangewatchTest, NoServiceGivesTheRefusalAfterElevenAttempts) {
  int port;
  {
    // A publisher is started and ended just to learn a port on which nothing listens any more.
    Publisher gone;
    port = gone.Port();
  }
  CChangewatch w;
  auto start = Clock::now();
  EXPECT_EQ(Connect(w, port), kRefused);
  // Eleven attempts have ten pauses between them, so at 100 ms each the call takes at least one
  // second. The last attempt is followed by no retry, hence ten warnings and not eleven.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10 * 100));
  EXPECT_EQ(CountTrace(u"WARNING - Connect failed because host is not ready. Retrying. WSAGetLastError=0000274d"), 10);
}

TEST_F(ChangewatchTest, AnEventBeforeTheLoginIsAcceptedIsDropped) {
  Publisher pub;
  // Set before Connect, because the early event has to come ahead of the answer to the login.
  pub.Command(R"({"set": {"early_event": 1000}})");
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
  ASSERT_EQ(pub.Command(R"({"send": {"event_type": 1000, "text3": "System.Late"}})"), "ok 1");
  CDbEventBlock block;
  // NextEvent skips connection events only. An early event left in the queue would be returned
  // here, ahead of the late one.
  ASSERT_EQ(NextEvent(w, block), S_OK);
  EXPECT_STREQ(block.m_text3, "System.Late") << "the early one was not queued";
}

// Real timing: the start response is awaited for ten seconds.
TEST_F(ChangewatchTest, SilenceGivesTheTimeoutCode) {
  ClearSetting(u"AuthWaitMs");
  Publisher pub({"--no-answer"});
  CChangewatch w;
  auto start = Clock::now();
  EXPECT_EQ(Connect(w, pub.Port()), RPC_E_TIMEOUT);
  auto took = Clock::now() - start;
  // Half a second of slack below the ten seconds, and an upper limit that a second full wait would
  // reach.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Real timing: an idle wait of five seconds.
TEST_F(ChangewatchTest, IdleGetNextEventTimesOutWithTheBlockCleared) {
  // At the fixture's 200 ms about 25 heartbeats would fall into the five-second wait; the default
  // period replaces it.
  ClearSetting(u"HeartbeatMs");
  Publisher pub;
  CChangewatch w;
  CDbEventBlock block;
  EXPECT_EQ(w.GetNextEvent(block, 0), E_UNEXPECTED) << "before any Connect";
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  // The queue must be empty before the timed wait, or the start event would end it at once.
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Start));
  // Values that a cleared block does not have, so that the checks after the timeout can tell a
  // cleared block from one left as it was. Cleared means event type 0 but control 1, the code for
  // a message.
  block.m_eventType = OrvaneDynDb::eDbEvent_RoutingRuleModify;
  block.m_control = 5;
  auto start = Clock::now();
  EXPECT_EQ(w.GetNextEvent(block, 5000), RPC_E_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_EQ(block.m_eventType, 0);
  EXPECT_EQ(block.m_control, 1);
}

TEST_F(ChangewatchTest, HeartbeatReconnectsAfterThePublisherRestarts) {
  auto pub = std::make_unique<Publisher>();
  // Kept for the second publisher, which must listen where the subscriber will try again.
  const int port = pub->Port();
  CChangewatch w;
  ASSERT_EQ(Connect(w, port), S_OK);
  ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Start));
  pub->Kill();
  // The loss has to be noticed before the replacement starts. The subscriber reports Start for the
  // first connection, Stop for the loss and Reset once it is connected again.
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Stop));
  // The new publisher is built before the assignment destroys the old object, so the port must
  // already be free. Kill has seen to that.
  pub = std::make_unique<Publisher>(std::vector<std::string>{}, port);
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Reset));
  ASSERT_EQ(pub->Command(R"({"wait_registered": 1000})"), "ok") << "registered again";
  ASSERT_EQ(pub->Command(R"({"send": {"event_type": 1000, "text3": "System.After"}})"), "ok 1");
  CDbEventBlock block;
  ASSERT_EQ(NextEvent(w, block), S_OK);
  EXPECT_STREQ(block.m_text3, "System.After");
}

TEST_F(ChangewatchTest, UnansweredPingsCloseTheConnectionAndItComesBack) {
  Publisher pub;
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Start));
  // The connection itself stays open and only the answers stop, so it is the wait for a reply, 600
  // ms here, that has to find the fault.
  pub.Command(R"({"set": {"ignore_pings": true}})");
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Stop));
  // Answers must resume before the wait for the reset, or the new connection would time out in the
  // same way.
  pub.Command(R"({"set": {"ignore_pings": false}})");
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Reset));
  EXPECT_GT(CountTrace(u"Timed out waiting for heartbeat!"), 0);
}

// The parameter is the kind of bad frame, passed to the publisher by name. Deriving from the
// fixture gives each kind the same short waits and fresh trace.
class MalformedFrameTest : public ChangewatchTest, public ::testing::WithParamInterface<const char*> {};

// Each kind of bad frame closes the connection (the publisher sees the client go); the heartbeat
// then brings it back, and events flow again.
TEST_P(MalformedFrameTest, ClosesTheConnectionWithoutACrash) {
  Publisher pub;
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
  // Reading the start event first makes sure that the reset awaited further down belongs to the
  // reconnection.
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Start));
  ASSERT_EQ(pub.Command(std::string(R"({"malformed": ")") + GetParam() + "\"}"), "ok");
  EXPECT_EQ(pub.Command(R"({"wait_gone": 0, "timeout": 5})"), "ok");
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Reset));
  ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
  ASSERT_EQ(pub.Command(R"({"send": {"event_type": 1000, "text3": "System.Good"}})"), "ok 1");
  CDbEventBlock block;
  ASSERT_EQ(NextEvent(w, block), S_OK);
  EXPECT_STREQ(block.m_text3, "System.Good");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MalformedFrameTest,
                         ::testing::Values("short-header", "huge-length", "short-payload", "short-image",
                                           "total-beyond", "offsets-backwards", "offsets-beyond"),
                         [](const auto& info) {
                           // GoogleTest allows no hyphens in test names, so "huge-length" becomes
                           // "huge_length".
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST_F(ChangewatchTest, CloseWhileTheHeartbeatReconnectsIsPrompt) {
  SetSetting(u"ConnectRetryMs", 60000);  // the longest pause between attempts, which Close must cut short
  auto pub = std::make_unique<Publisher>();
  CChangewatch w;
  ASSERT_EQ(Connect(w, pub->Port()), S_OK);
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Start));
  pub->Kill();
  ASSERT_TRUE(WaitFor(w, OrvaneDynDb::eDbEvent_Connection_Stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the heartbeat is now in its connect retries
  auto start = Clock::now();
  EXPECT_EQ(w.Close(), S_OK);
  // Half of the 60-second pause: a Close that sat the pause out would miss this limit, even on a
  // slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  CDbEventBlock block;
  EXPECT_EQ(w.GetNextEvent(block, 0), E_UNEXPECTED) << "no manager after Close";
}

TEST_F(ChangewatchTest, RestartKeepsTheLoginAndUsesTheDefaultPort) {
  std::unique_ptr<Publisher> standard;
  try {
    // The port is fixed, so another program may hold it. The constructor then throws, and the test
    // is skipped instead of failing for a reason outside the library.
    standard = std::make_unique<Publisher>(std::vector<std::string>{"--login", "alice:secret"}, kDbEventDefaultPort);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 33187 is taken on this machine";
  }
  Publisher pub;
  CChangewatch w;
  // The first connection goes to another port with the same login. Restart is given neither, so
  // what reaches the standard publisher shows what the subscriber keeps.
  ASSERT_EQ(Connect(w, pub.Port()), S_OK);
  EXPECT_EQ(w.Restart(), S_OK) << "the stored login, on port 33187";
  // Other subscribers on this machine may reach the default port too: ours is the one with the login.
  const auto frames = standard->Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.data1 == Hex("alice", 6); }))
      << "first login seen: " << frames.front().data1;
}

TEST_F(ChangewatchTest, WithoutALoginOrACredentialStoreTheStartRequestIsEmpty) {
  Publisher pub;
  CChangewatch w;
  ASSERT_EQ(w.Connect(nullptr, static_cast<unsigned short>(pub.Port()), nullptr, nullptr), S_OK);
  const RecordedFrame first = pub.Frames().front();
  // A missing login still goes out as two empty strings, each a single NUL byte, not as parts of
  // length zero.
  EXPECT_EQ(first.data1, "00");
  EXPECT_EQ(first.data2, "00");
  // 0x8007007e is the Windows error for a module that was not found. The failure is traced once,
  // and Connect still succeeds because this publisher demands no login.
  EXPECT_EQ(CountTrace(u"Failed getting WyEncrypt credentials [0x8007007e]"), 1);
}

TEST_F(ChangewatchTest, ClosingWhileEventsArriveIsSafe) {
  Publisher pub;
  // Each round destroys a subscriber that has read none of its 50 events. Repeating it gives the
  // threads several chances to meet the closing at different moments.
  for (int round = 0; round < 3; ++round) {
    CChangewatch w;
    ASSERT_EQ(Connect(w, pub.Port()), S_OK);
    ASSERT_EQ(w.Register(OrvaneDynDb::eDbEvent_Configuration_Modify), S_OK);
    ASSERT_EQ(pub.Command(R"({"wait_registered": 1000})"), "ok");
    for (int i = 0; i < 50; ++i) pub.Command(R"({"send": {"event_type": 1000}})");
    // the subscriber goes with events still queued and its threads running
  }
  EXPECT_EQ(pub.Command(R"({"wait_gone": 0})"), "ok");
}

// The testbed's own road: make-server starts the publisher for a root, and a subscriber logs in.
TEST_F(ChangewatchTest, MakeServerStartsAPublisherForItsRoot) {
  const std::string root = root_.path() + "/server";
  ASSERT_EQ(zy::testsupport::Run({(zy::testsupport::BuildDir() / "stage" / "bin" / "make-server").string(), "--root", root, "--users", "1", "--publisher", "0"}), 0);
  // Both stay 0 if a file is missing or holds no number, and the checks below then stop the test.
  int port = 0, publisher = 0;
  std::ifstream(root + "/change-publisher/port") >> port;
  std::ifstream(root + "/change-publisher/pid") >> publisher;
  ASSERT_GT(port, 0);
  // This check must come before kill: a process number of 0 would send the signal to the test's
  // own process group.
  ASSERT_GT(publisher, 0);
  {
    // The inner scope closes the connection before the publisher is ended.
    CChangewatch w;
    EXPECT_EQ(Connect(w, port), S_OK);
  }
  kill(publisher, SIGTERM);
  std::ifstream frames(root + "/change-publisher/frames.jsonl");
  std::string first;
  std::getline(frames, first);
  // Control 4 is the start request. The search includes the space after the colon, so it depends
  // on how the publisher writes its JSON.
  EXPECT_NE(first.find("\"control\": 4"), std::string::npos) << first;
}

}  // namespace
