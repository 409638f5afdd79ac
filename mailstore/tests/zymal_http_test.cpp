// The HTTP stream against a real content server (nginx) and the scripted fault peer.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mailstore/tests/store_fixture.h"
#include "mailstore/zymal_config.h"
#include "mailstore/streams/zymal_http_stream.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/base/com_ptr.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "settings/settara.h"
#include "testbed/content_server.h"
#include "testsupport/eventually.h"
#include "testsupport/scoped.h"
#include "testsupport/files.h"

namespace {

namespace fs = std::filesystem;
using zy::testbed::FaultPeer;
using zymaltest::kCredentials;
using zymaltest::Whole;

constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x80072EE2);
constexpr HRESULT kCutShort = static_cast<HRESULT>(0x80072EFE);
constexpr HRESULT kNoLength = static_cast<HRESULT>(0x80072F76);
constexpr HRESULT kBadResponse = static_cast<HRESULT>(0x80072F78);

// The process's nginx and two fault peers; "second" is where the first's 302 points.
struct Peers {
  std::unique_ptr<FaultPeer> second, faults;
};
Peers& P() {
  static Peers* peers = [] {
    auto* p = new Peers;
    const auto& root = zymaltest::Server().root();
    zymaltest::Content();
    p->second = std::make_unique<FaultPeer>(root / "peer2");
    p->faults = std::make_unique<FaultPeer>(root / "peer1", p->second->prefix() + "OrvaneMbxDb1?moved");
    return p;
  }();
  return *peers;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    Peers& p = P();
    p.faults.reset();
    p.second.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

// Through the settings library, so that its cache sees the change.
void PointPrefixAt(const std::string& prefix) {
  const std::u16string value = zy::ToU16(prefix);
  ASSERT_EQ(CSettara().SetValue(u"System.SystemSetup.TUIStreamServerVirtualRoot", value.c_str()), S_OK);
  ASSERT_EQ(CSettara().SetValue(u"System.SystemSetup.GUIStreamServerVirtualRoot", value.c_str()), S_OK);
}

std::u16string Url(const std::string& prefix, const std::string& query) {
  return zy::ToU16(prefix + "OrvaneMbxDb1?" + query);
}

// The whole body through Append; `once`: read once in order, as the message rebuild takes it.
HRESULT Fetch(const std::u16string& url, std::string& body, bool once = false) {
  CZyMalStreamHelper in, out;
  HRESULT hr = in.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = out.InitializeOnMemory())) return hr;
  hr = once ? zy::mal::AppendOnce(out, in, 0) : out.Append(in, 0, 0);
  body = Whole(out);
  return hr;
}

// The buffers HTTP streams open with while a test sets the seam: memory streams, each behind a
// stream that fails its next seek from the start when told to.
class WatchedBuffer final : public IStream {
 public:
  static std::vector<zy::ComPtr<IStream>>& Made() {
    static std::vector<zy::ComPtr<IStream>> made;
    return made;
  }
  static inline std::atomic<bool> failNextSeekFromStart{false};
  static HRESULT Make(IStream** out) {
    zy::ComPtr<IStream> memory;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.put());
    if (FAILED(hr)) return hr;
    Made().push_back(memory.Share());
    *out = new WatchedBuffer(std::move(memory));
    (*out)->AddRef();
    return S_OK;
  }

  HRESULT QueryInterface(const IID&, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Read(void* pv, ULONG cb, ULONG* got) override { return inner_->Read(pv, cb, got); }
  HRESULT Write(const void* pv, ULONG cb, ULONG* put) override { return inner_->Write(pv, cb, put); }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    if (origin == STREAM_SEEK_SET && failNextSeekFromStart.exchange(false)) return STG_E_SEEKERROR;
    return inner_->Seek(move, origin, at);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return inner_->CopyTo(to, cb, r, w);
  }
  HRESULT Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override { return inner_->LockRegion(o, cb, t); }
  HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override { return inner_->UnlockRegion(o, cb, t); }
  HRESULT Stat(STATSTG* st, DWORD flags) override { return inner_->Stat(st, flags); }
  HRESULT Clone(IStream** out) override { return inner_->Clone(out); }

 private:
  explicit WatchedBuffer(zy::ComPtr<IStream> inner) : inner_(std::move(inner)) {}
  ~WatchedBuffer() = default;
  std::atomic<ULONG> refs_{0};
  zy::ComPtr<IStream> inner_;
};

ULONGLONG BufferSize(IStream* buffer) {
  STATSTG st{};
  EXPECT_EQ(buffer->Stat(&st, STATFLAG_NONAME), S_OK);
  return st.cbSize.QuadPart;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zymaltest::Server();
    PointPrefixAt(zymaltest::Content().prefix());
  }
};

TEST_F(HttpTest, NginxServesWithTheRightLoginOnly) {
  const fs::path folder = zymaltest::Content().contentFolder("OrvaneMbxDb1");
  std::string data(70000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(folder / "part-1.bin", std::ios::binary) << data;

  std::string body;
  EXPECT_EQ(Fetch(Url(zymaltest::Content().prefix(), "part-1.bin"), body), S_OK);
  EXPECT_EQ(body, data);
  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(zymaltest::Content().prefix(), "part-1.bin").c_str(), 0, nullptr), S_OK);
  LONG size = 0;
  EXPECT_EQ(h.Size(&size), S_OK);  // the Content-Length, before the body arrived
  EXPECT_EQ(size, 70000);
  ASSERT_TRUE(zymaltest::Content().Logged("/TUIStreams/OrvaneMbxDb1?part-1.bin"));
  const auto log = zymaltest::Content().log();
  EXPECT_EQ(log.back().userAgent, "Orvane");
  EXPECT_EQ(log.back().login, "Basic mailuser");
  // The server's log names the login, never its password.
  const std::string logged = zy::testsupport::ReadWholeFile(
      zymaltest::Content().contentFolder("OrvaneMbxDb1").parent_path().parent_path() / "content-server" / "access.log");
  EXPECT_EQ(logged.find("bWFpbHVzZXI6UGE1NS13MHJkIQ"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Pa55-w0rd!"), std::string::npos);
  // A content file that is a link out of the content folder is not served.
  const fs::path outside = folder.parent_path().parent_path() / "outside-secret";
  std::ofstream(outside) << "not content";
  fs::remove(folder / "linked-out");
  fs::create_symlink(outside, folder / "linked-out");

  struct Case {
    const char* name;
    const char16_t* credentials;
    std::string query;
    HRESULT expected;
  } cases[] = {
      {"wrong password", u"acct:mailuser;pw:wrong", "part-1.bin", E_ZYMAL_STM_HTTP_ACCESS_DENIED},
      {"missing file", kCredentials, "no-such-part", E_ZYMAL_STM_HTTP_PATH_NOT_FOUND},
      {"parent folder", kCredentials, "../OrvaneMbxDb1/part-1.bin", E_ZYMAL_STM_HTTP_INVALID_PATH},
      {"hidden name", kCredentials, "..", E_ZYMAL_STM_HTTP_INVALID_PATH},
      {"sub folder", kCredentials, "a/b", E_ZYMAL_STM_HTTP_INVALID_PATH},
      {"encoded slash", kCredentials, "..%2Fx", E_ZYMAL_STM_HTTP_INVALID_PATH},
      {"link out of the folder", kCredentials, "linked-out", E_ZYMAL_STM_HTTP_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CZyMalStreamHelper s;
    EXPECT_EQ(s.InitializeOnHttp(c.credentials, Url(zymaltest::Content().prefix(), c.query).c_str(), 0, nullptr), c.expected);
  }
  CZyMalStreamHelper s;
  EXPECT_EQ(s.InitializeOnHttp(u"acct:mailuser", Url(zymaltest::Content().prefix(), "part-1.bin").c_str(), 0, nullptr),
            E_ZYMAL_INVALID_CREDENTIALS);
}

TEST_F(HttpTest, FaultPeerStatusesAndBodies) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  struct Case {
    const char* query;
    HRESULT expected;
    const char* body;
  } cases[] = {
      {"status400", E_ZYMAL_STM_HTTP_INVALID_PATH, nullptr},
      {"status403", E_ZYMAL_STM_HTTP_ACCESS_DENIED, nullptr},
      {"status404", E_ZYMAL_STM_HTTP_PATH_NOT_FOUND, nullptr},
      {"status409", E_ZYMAL_STM_HTTP_FILE_CONFLICT, nullptr},
      {"status500", E_ZYMAL_STM_HTTP_SERVER_ERROR, nullptr},
      {"status302", static_cast<HRESULT>(0x8007012E), nullptr},
      {"status204", S_OK, ""},
      {"nolength", kNoLength, nullptr},
      {"trickle", S_OK, "ABCDEFGHIJKLMNOPQRST"},
      {"stall50_100", S_OK, nullptr},  // a pause well inside the limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string body;
    EXPECT_EQ(Fetch(Url(prefix, c.query), body), c.expected);
    if (c.body != nullptr) {
      EXPECT_EQ(body, c.body);
    }
  }
  CZyMalStreamHelper empty;
  ASSERT_EQ(empty.InitializeOnHttp(kCredentials, Url(prefix, "status204").c_str(), 0, nullptr), S_OK);
  char buf[4];
  ULONG n = 9;
  EXPECT_EQ(empty.Read(buf, 4, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  LONG size = -1;
  EXPECT_EQ(empty.Size(&size), S_OK);
  EXPECT_EQ(size, 0);
}

TEST_F(HttpTest, ABodyShortOfItsLengthFailsAndStaysFailed) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const zy::mal::SeamRestorer limits = zy::mal::SetHttpLimitsForTest(0, 0, 300);
  std::string body;
  // Append passes the read's own code on, a part read once in order as well.
  for (const bool once : {false, true}) {
    EXPECT_EQ(Fetch(Url(prefix, "cut"), body, once), kCutShort) << once;
    EXPECT_EQ(Fetch(Url(prefix, "stall50_3000"), body, once), kTimedOut) << once;
  }

  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, "cut").c_str(), 0, nullptr), S_OK);
  char buf[200];
  ULONG n = 0;
  EXPECT_EQ(h.Read(buf, 200, &n), kCutShort);
  EXPECT_EQ(h.Read(buf, 200, &n), kCutShort);  // and every later read
  EXPECT_EQ(h.Seek(0), kCutShort);
}

// A server that frames its body twice, or announces more than a part may hold, fails the GET before a
// byte is stored.
TEST_F(HttpTest, LyingFramingAndHugeBodiesFailTheGet) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  struct Case {
    const char* query;
    HRESULT expected;
  } cases[] = {
      {"twolengths", kBadResponse},
      {"huge", E_ZYMAL_STREAM_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    CZyMalStreamHelper h;
    EXPECT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, c.query).c_str(), 0, nullptr), c.expected);
  }
}

// A body is bounded by what arrives, not by the length announced: a server that announces 100 MB and
// drips a byte every 200 ms (never the 5 s without a byte) ends when the rate has stayed below the
// minimum for the window, and Append gives its caller the time-out code. Here through a window of
// one second (the peer gives up after 40 bytes, which would otherwise end the body cut short after
// 8 s); the defaults are pinned below.
TEST_F(HttpTest, ADripEndsAtTheMinimumRateWithTheTimeOutCode) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(1000, 1);
  for (const bool once : {false, true}) {
    std::string body;
    EXPECT_EQ(Fetch(Url(prefix, "drip104857600_200_40"), body, once), kTimedOut) << once;
    EXPECT_LT(body.size(), 20u);
  }
}

// The rate holds over the whole body, not per read: reads of 512 bytes from a server that sends 500
// B/s each end well inside a window of 2 s, yet the body ends once 2 s of reading brought less than
// 2 KiB, and so does one at 0.7 of the minimum (above half of it); a server at twice the minimum,
// read as slowly by a reader that pauses between its reads, is read whole.
TEST_F(HttpTest, TheMinimumRateHoldsOverTheWholeBodyWhateverTheReadSize) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(1024, 2);
  struct Case {
    const char* query;
    HRESULT expected;
    std::chrono::milliseconds pause;  // the reader's own, between reads
  } cases[] = {
      {"pace20000_500_30", kTimedOut, std::chrono::milliseconds(0)},
      {"pace20000_716_30", kTimedOut, std::chrono::milliseconds(0)},
      {"pace8192_2048_30", S_OK, std::chrono::milliseconds(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    CZyMalStreamHelper h;
    ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, c.query).c_str(), 0, nullptr), S_OK);
    std::string read;
    HRESULT hr = S_OK;
    for (;;) {
      char buf[512];
      ULONG n = 0;
      hr = h.Read(buf, sizeof buf, &n);
      read.append(buf, n);
      if (hr != S_OK || read.size() >= 8192) break;
      std::this_thread::sleep_for(c.pause);
    }
    if (c.expected == S_OK) {
      EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
      EXPECT_EQ(read, std::string(8192, 'p'));
    } else {
      EXPECT_EQ(hr, c.expected);
      EXPECT_LT(read.size(), 2048u);
    }
  }
}

// A part held from its GET until the caller's first read is not charged as a slow server: held three
// times the window, its body (half at once, half half a second after the first read) is read whole.
TEST_F(HttpTest, APartHeldUntilItsFirstReadIsNotChargedForTheHold) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(1000, 1);
  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, "stall50_3500").c_str(), 0, nullptr), S_OK);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  char buf[100];
  ULONG n = 0;
  EXPECT_EQ(h.Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), std::string(50, 'a') + std::string(50, 'b'));
}

// The default minimum rate, which an honest slow server passes: 1 KiB/s, below it for 30 s in a row.
TEST(HttpMinimumRate, DefaultsAndTheSeam) {
  auto pair = [](zy::mal::HttpMinimumRate r) { return std::make_pair(r.bytesPerSecond, r.windowSeconds); };
  EXPECT_EQ(pair(zy::mal::CurrentHttpMinimumRate()), std::make_pair(1024L, 30L));
  {
    const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(5, 2);
    EXPECT_EQ(pair(zy::mal::CurrentHttpMinimumRate()), std::make_pair(5L, 2L));
    const zy::mal::SeamRestorer back = zy::mal::SetHttpMinimumRateForTest(0, 0);
    EXPECT_EQ(pair(zy::mal::CurrentHttpMinimumRate()), std::make_pair(1024L, 30L));
  }
  EXPECT_EQ(pair(zy::mal::CurrentHttpMinimumRate()), std::make_pair(1024L, 30L));
}

// Drips that end within the window are read whole at the default rate, and a reader's own pauses
// between reads do not count against the server: a body slower than the minimum, read a byte now and
// then by a reader that waits longer than the window between its reads, still arrives whole.
TEST_F(HttpTest, HonestDripsAndSlowReadersPass) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  std::string body;
  EXPECT_EQ(Fetch(Url(prefix, "drip10_150"), body), S_OK);
  EXPECT_EQ(body, std::string(10, 'd'));

  const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(1000, 1);
  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, "drip16_100").c_str(), 0, nullptr), S_OK);
  std::string read;
  for (int round = 0; round < 2; ++round) {
    char buf[4];
    ULONG n = 0;
    ASSERT_EQ(h.Read(buf, 1, &n), S_OK) << round;
    read.append(buf, n);
    // The reader's own pace: longer than the window, while the server goes on dripping.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  char rest[32];
  ULONG n = 0;
  EXPECT_EQ(h.Read(rest, sizeof rest, &n), S_FALSE);
  read.append(rest, n);
  EXPECT_EQ(read, std::string(16, 'd'));
}

// The largest part a GET may bring is a setting.
TEST_F(HttpTest, ThePartSizeLimitIsASetting) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  std::string body;
  ASSERT_EQ(Fetch(Url(prefix, "twelve-bytes"), body), S_OK);
  zy::testsupport::Scoped restore(
      [] {}, [] { CSettara().SetValue(u"System.Messaging.ZyMal.MaxContentPartSize", 268435456); });
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.MaxContentPartSize", 11), S_OK);
  EXPECT_EQ(Fetch(Url(prefix, "twelve-bytes"), body), E_ZYMAL_STREAM_TOO_LARGE);
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.MaxContentPartSize", 0), S_OK);
  EXPECT_EQ(Fetch(Url(prefix, "twelve-bytes"), body), S_OK);  // no positive value: the default
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.MaxContentPartSize", 12), S_OK);
  EXPECT_EQ(Fetch(Url(prefix, "twelve-bytes"), body), S_OK);
}

TEST_F(HttpTest, ASilentServerEndsWithinTheResponseLimit) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const zy::mal::SeamRestorer limits = zy::mal::SetHttpLimitsForTest(0, 300, 0);
  CZyMalStreamHelper h;
  EXPECT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, "silent").c_str(), 0, nullptr), kTimedOut);
}

TEST_F(HttpTest, CredentialsGoOnlyToThePrefixServerAndNoRedirectIsFollowed) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const size_t before = P().second->log().size();
  std::string body;
  EXPECT_EQ(Fetch(Url(prefix, "status302"), body), static_cast<HRESULT>(0x8007012E));
  EXPECT_EQ(P().second->log().size(), before);  // not followed
  EXPECT_EQ(Fetch(Url(P().second->prefix(), "elsewhere"), body), S_OK);
  const auto second = P().second->log();
  ASSERT_EQ(second.size(), before + 1);
  EXPECT_EQ(second.back().login, "");
  EXPECT_EQ(second.back().userAgent, "Orvane");
  const auto first = P().faults->log();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().target, "/TUIStreams/OrvaneMbxDb1?status302");
  EXPECT_EQ(first.back().login, "Basic mailuser");

  // A changed prefix counts from the next request on, and changed back again.
  for (const bool toSecond : {true, false}) {
    PointPrefixAt(toSecond ? P().second->prefix() : prefix);
    EXPECT_EQ(Fetch(Url(P().second->prefix(), "elsewhere"), body), S_OK);
    EXPECT_EQ(P().second->log().back().login, toSecond ? "Basic mailuser" : "") << toSecond;
  }
}

TEST_F(HttpTest, DeferredFetchSendsOnFirstUse) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const size_t before = P().faults->log().size();
  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttpDeferredFetch(kCredentials, Url(prefix, "deferred-body").c_str()), S_OK);
  EXPECT_EQ(P().faults->log().size(), before);
  LONG size = 0;
  EXPECT_EQ(h.Size(&size), S_OK);
  EXPECT_EQ(size, 13);
  char buf[32];
  ULONG n = 0;
  EXPECT_EQ(h.Read(buf, sizeof buf, &n), S_FALSE);
  EXPECT_EQ(std::string(buf, n), "deferred-body");
  EXPECT_EQ(P().faults->log().size(), before + 1);  // one GET only
}

TEST_F(HttpTest, PostOnCommit) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  for (const char* ok : {"post201", "post204"}) {
    SCOPED_TRACE(ok);
    CZyMalStreamHelper h;
    ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, ok).c_str(), 1, u"X-Zy-Test: 1\r\n"), S_OK);
    ULONG n = 0;
    ASSERT_EQ(h.Write("audio", 5, &n), S_OK);
    EXPECT_EQ(h.Close(), S_OK);
    const auto log = P().faults->log();
    EXPECT_EQ(log.back().method, "POST");
    EXPECT_EQ(log.back().body, "audio");
  }
  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, "post409").c_str(), 1, nullptr), S_OK);
  ULONG n = 0;
  ASSERT_EQ(h.Write("first", 5, &n), S_OK);
  EXPECT_EQ(h.Close(), E_ZYMAL_STM_HTTP_FILE_CONFLICT);  // the stream is kept
  ASSERT_EQ(h.Write("+more", 5, &n), S_OK);
  EXPECT_EQ(h.Close(), E_ZYMAL_STM_HTTP_FILE_CONFLICT);
  const auto log = P().faults->log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].body, "first");
  EXPECT_EQ(log.back().body, "first+more");  // the whole buffer again

  CZyMalStreamHelper ro;
  ASSERT_EQ(ro.InitializeOnHttp(kCredentials, Url(prefix, "body").c_str(), 0, nullptr), S_OK);
  IStream* s = nullptr;
  ASSERT_EQ(ro.Reference(&s), S_OK);
  EXPECT_EQ(s->Write("x", 1, &n), E_ACCESSDENIED);
  s->Release();
}

// Close commits a written stream once and an unwritten one never: no empty POST reaches the server.
TEST_F(HttpTest, CloseCommitsOnlyWhatWasWritten) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const size_t before = P().faults->log().size();
  {
    CZyMalStreamHelper unwritten;
    ASSERT_EQ(unwritten.InitializeOnHttp(kCredentials, Url(prefix, "post201").c_str(), 1, nullptr), S_OK);
    EXPECT_EQ(unwritten.Close(), S_OK);
  }
  CZyMalStreamHelper written;
  ASSERT_EQ(written.InitializeOnHttp(kCredentials, Url(prefix, "post204").c_str(), 1, nullptr), S_OK);
  ULONG n = 0;
  ASSERT_EQ(written.Write("audio", 5, &n), S_OK);
  EXPECT_EQ(written.Close(), S_OK);
  // The written stream's POST is logged: the unwritten one's would be there before it.
  const auto log = P().faults->log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().method, "POST");
  EXPECT_EQ(log.back().body, "audio");
}

TEST_F(HttpTest, UrlsThatCannotBeSentFailCleanly) {
  PointPrefixAt(P().faults->prefix());
  for (const std::u16string& url : {std::u16string(u"http://127.0.0.1:1/x"), std::u16string(u"ftp://127.0.0.1/x"),
                                   std::u16string(u"not a url"), Url(P().faults->prefix(), "a\r\nInjected: 1")}) {
    CZyMalStreamHelper h;
    EXPECT_LT(h.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr), 0);
  }
  CZyMalStreamHelper h;
  EXPECT_EQ(h.InitializeOnHttp(kCredentials, u"", 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(h.InitializeOnHttp(kCredentials, nullptr, 0, nullptr), E_INVALIDARG);
}

// A part read once in order (as the rebuild reads each) arrives whole, through Append's plain and
// Base64 reads, from a body of several receive buffers, and its stream keeps none of it; read
// through Append alone, the stream keeps the body for seeking. A part that another holder also
// references is kept for that holder.
TEST_F(HttpTest, APartReadOnceInOrderArrivesWholeAndIsNotKept) {
  std::string data(300007, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::ofstream(zymaltest::Content().contentFolder("OrvaneMbxDb1") / "once.bin", std::ios::binary) << data;
  const std::u16string url = Url(zymaltest::Content().prefix(), "once.bin");
  std::string base64;
  zy::mal::Base64Lines(reinterpret_cast<const unsigned char*>(data.data()), data.size(), base64);
  const zy::mal::SeamRestorer buffers = zy::mal::SetHttpBufferForTest(&WatchedBuffer::Make);
  struct Case {
    const char* name;
    short encoding;
    bool once;
    ULONGLONG kept;
  } cases[] = {
      {"plain, once", 0, true, 0},
      {"Base64, once", 1, true, 0},
      {"plain, through Append", 0, false, data.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CZyMalStreamHelper part, out;
    ASSERT_EQ(part.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr), S_OK);
    IStream* const buffer = WatchedBuffer::Made().back().get();
    ASSERT_EQ(out.InitializeOnMemory(), S_OK);
    ULONG n = 0;
    ASSERT_EQ(out.Write("head:", 5, &n), S_OK);
    EXPECT_EQ(c.once ? zy::mal::AppendOnce(out, part, c.encoding) : out.Append(part, 0, c.encoding), S_OK);
    EXPECT_TRUE(Whole(out) == "head:" + (c.encoding == 1 ? base64 : data));
    EXPECT_EQ(BufferSize(buffer), c.kept);
  }

  CZyMalStreamHelper part, out;
  ASSERT_EQ(part.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr), S_OK);
  IStream* raw = nullptr;
  ASSERT_EQ(part.Reference(&raw), S_OK);
  const zy::ComPtr<IStream> other(raw);
  ASSERT_EQ(out.InitializeOnMemory(), S_OK);
  EXPECT_EQ(zy::mal::AppendOnce(out, part, 0), S_OK);
  EXPECT_TRUE(Whole(out) == data);
  ASSERT_EQ(other->Seek(MakeLargeInteger(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string again(data.size() + 1, 0);
  ULONG n = 0;
  EXPECT_EQ(other->Read(again.data(), static_cast<ULONG>(again.size()), &n), S_FALSE);
  again.resize(n);
  EXPECT_TRUE(again == data);
}

// A read whose buffer fails to seek back to the reader's place still holds the transfer as it
// returns: the reader's pause after it, longer than the window, is not charged to the server, and
// the next read goes on.
TEST_F(HttpTest, AReadWhoseSeekBackFailsStillHoldsTheTransfer) {
  const std::string prefix = P().faults->prefix();
  PointPrefixAt(prefix);
  const zy::mal::SeamRestorer rate = zy::mal::SetHttpMinimumRateForTest(1000, 2);
  const zy::mal::SeamRestorer buffers = zy::mal::SetHttpBufferForTest(&WatchedBuffer::Make);
  CZyMalStreamHelper h;
  ASSERT_EQ(h.InitializeOnHttp(kCredentials, Url(prefix, "drip16_100").c_str(), 0, nullptr), S_OK);
  WatchedBuffer::failNextSeekFromStart = true;
  char buf[4];
  ULONG n = 0;
  EXPECT_EQ(h.Read(buf, 1, &n), STG_E_SEEKERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the reader's own pace
  EXPECT_EQ(h.Read(buf, 1, &n), S_OK);
  EXPECT_EQ(n, 1u);
}

// A listening socket on a free loopback port.
zy::UniqueFd LoopbackListener(int& port) {
  zy::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener.get(), 4) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("no loopback listener");
  port = ntohs(a.sin_port);
  return listener;
}

// A server that keeps every connection open for more requests (HTTP/1.1 keep-alive) and answers
// each request with `body`, one connection at a time; it counts both.
class KeepAlivePeer {
 public:
  explicit KeepAlivePeer(std::string body) : listener_(LoopbackListener(port_)), body_(std::move(body)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~KeepAlivePeer() {
    stop_ = true;
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/TUIStreams/OrvaneMbxDb1?part"; }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

 private:
  bool Ready(int fd) const {
    for (;;) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) return true;
    }
  }
  void Serve() {
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
    while (Ready(listener_.get())) {
      zy::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      ++connections_;
      std::string pending;
      char buf[4096];
      while (Ready(c.get())) {
        const ssize_t got = ::recv(c.get(), buf, sizeof buf, 0);
        if (got <= 0) break;
        pending.append(buf, static_cast<size_t>(got));
        for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos; pending.erase(0, end + 4)) {
          ++requests_;
          if (::send(c.get(), response.data(), response.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(response.size()))
            break;
        }
      }
    }
  }
  int port_ = 0;
  zy::UniqueFd listener_;
  std::string body_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, requests_{0};
  std::thread thread_;
};

// A loopback peer that answers each request with the bytes it is given, then closes: the response
// headers the transfer reads by hand, exactly as written.
class RawResponsePeer {
 public:
  RawResponsePeer() : listener_(LoopbackListener(port_)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/TUIStreams/OrvaneMbxDb1?fuzz"; }
  // Serves one connection with `response` on a thread of its own; Join waits for it.
  void ServeOnce(std::string response) {
    thread_ = std::thread([this, r = std::move(response)] {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      zy::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd q{c.get(), POLLIN, 0};
        if (::poll(&q, 1, 5000) != 1) return;
        const ssize_t got = ::recv(c.get(), buf, sizeof buf, 0);
        if (got <= 0) return;
        request.append(buf, static_cast<size_t>(got));
      }
      size_t sent = 0;
      while (sent < r.size()) {
        const ssize_t put = ::send(c.get(), r.data() + sent, r.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<size_t>(put);
      }
      ::shutdown(c.get(), SHUT_RDWR);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  ~RawResponsePeer() { Join(); }

 private:
  int port_ = 0;
  zy::UniqueFd listener_;
  std::thread thread_;
};

// A loopback peer that answers one request with a body of `size` bytes, sent as fast as the socket
// takes them; it counts the body bytes the kernel took from it.
class SendingPeer {
 public:
  explicit SendingPeer(size_t size) : listener_(LoopbackListener(port_)), size_(size) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~SendingPeer() {
    stop_ = true;
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/TUIStreams/OrvaneMbxDb1?sent"; }
  size_t sent() const { return sent_; }

 private:
  bool Ready(int fd, short events) const {
    for (;;) {
      if (stop_) return false;
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 50) == 1) return true;
    }
  }
  void Serve() {
    if (!Ready(listener_.get(), POLLIN)) return;
    zy::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!Ready(c.get(), POLLIN)) return;
      const ssize_t got = ::recv(c.get(), buf, sizeof buf, 0);
      if (got <= 0) return;
      request.append(buf, static_cast<size_t>(got));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) + "\r\n\r\n";
    if (::send(c.get(), head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
    const std::string chunk(64 << 10, 'b');
    while (sent_ < size_ && Ready(c.get(), POLLOUT)) {
      const ssize_t put = ::send(c.get(), chunk.data(), std::min(chunk.size(), size_ - sent_), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) sent_ += static_cast<size_t>(put);
      else if (put < 0 && errno != EAGAIN && errno != EINTR) return;
    }
    Ready(c.get(), POLLIN);  // until the reader closes, or the peer goes
  }
  int port_ = 0;
  zy::UniqueFd listener_;
  size_t size_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// What is taken from the connection and not yet read stays within two receive buffers: once one
// buffer's worth (128 KiB) waits, libcurl is held and keeps the rest, however much the socket holds.
// The reader is slower than the peer on any machine: it reads only once the peer has sent more than
// the bound beyond what was read (the kernel holds it), so a transfer that took what the socket
// holds would hand it all to one read.
TEST_F(HttpTest, TheBodyWaitingUnreadStaysWithinTwoReceiveBuffers) {
  constexpr size_t kBody = 8u << 20, kReceiveBuffer = 128u << 10, kBound = 2 * kReceiveBuffer;
  SendingPeer peer(kBody);
  CZyMalHttpTransfer transfer;
  CZyMalHttpTransfer::Request request;
  request.url = peer.url();
  const std::chrono::milliseconds limit(30000);
  ASSERT_EQ(transfer.Start(request, limit, limit, {0, 0}), CZyMalHttpTransfer::Wait::Done);
  ASSERT_EQ(transfer.status(), 200);
  size_t most = 0, total = 0;
  while (!transfer.finished() || transfer.pendingSize() > 0) {
    ASSERT_TRUE(zy::testsupport::Eventually([&] { return peer.sent() > total + kBound || peer.sent() == kBody; }))
        << "the peer sent " << peer.sent() << " bytes, " << total << " read";
    transfer.Resume();
    ASSERT_EQ(transfer.PullBody(limit), CZyMalHttpTransfer::Wait::Done);
    most = std::max(most, transfer.pendingSize());
    total += transfer.pendingSize();
    transfer.Take(transfer.pendingSize());
    transfer.Pause();
  }
  EXPECT_EQ(transfer.result(), CURLE_OK);
  EXPECT_EQ(total, kBody);
  EXPECT_LE(most, kBound);
}

// The address space the process holds, in bytes (what a reservation takes before it is filled).
size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A server's word is not its bytes: a part announced at 2,000,000,000 bytes (under a limit raised to
// allow it) that brings twelve and closes fails cut short, and neither the part's buffer nor the
// target took room for what was announced beyond kMaxAnnouncedRoom (the peer's thread and the
// process's other noise stay far below the margin).
TEST_F(HttpTest, AnAnnouncedLengthReservesNoMoreThanItsCap) {
  const zy::mal::SeamRestorer limits = zy::mal::SetHttpLimitsForTest(1000, 1000, 300);
  zy::testsupport::Scoped restore(
      [] {}, [] { CSettara().SetValue(u"System.Messaging.ZyMal.MaxContentPartSize", 268435456); });
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.MaxContentPartSize", 2147483647), S_OK);
  RawResponsePeer peer;
  PointPrefixAt("http://127.0.0.1:1/TUIStreams/");
  const std::u16string url = zy::ToU16(peer.url());
  constexpr size_t kMargin = 4 * size_t{zy::mal::kMaxAnnouncedRoom};
  for (const short encoding : {0, 1}) {
    for (const bool once : {false, true}) {
      SCOPED_TRACE(std::string(once ? "once" : "through Append") + (encoding == 1 ? ", Base64" : ""));
      peer.ServeOnce("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\ntwelve bytes");
      const size_t before = MappedBytes();
      CZyMalStreamHelper part, out;
      ASSERT_EQ(part.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr), S_OK);
      ASSERT_EQ(out.InitializeOnMemory(), S_OK);
      EXPECT_EQ(once ? zy::mal::AppendOnce(out, part, encoding) : out.Append(part, 0, encoding), kCutShort);
      EXPECT_LT(MappedBytes(), before + kMargin);  // both still hold what they took
      peer.Join();
    }
  }
}

// Response headers as a hostile or broken server writes them: malformed status lines, signed and
// over-4-GB lengths, folded and oversized header lines, then random flips and cuts of those (fixed
// seed, bounded). The sanitizers are the oracle for memory; the stream's own promise is checked
// too: a stream that opens reads no more than the length it reports.
TEST_F(HttpTest, HandParsedResponseHeadersBoundedFuzz) {
  const zy::mal::SeamRestorer limits = zy::mal::SetHttpLimitsForTest(1000, 1000, 300);
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::vector<std::string> seeds = {
      ok + "Content-Length: 12\r\n\r\ntwelve bytes",
      ok + "Content-Length: -1\r\n\r\ntwelve bytes",
      ok + "Content-Length: +12\r\n\r\ntwelve bytes",
      ok + "Content-Length: 4294967296\r\n\r\ntwelve bytes",
      ok + "Content-Length: 4294967295\r\n\r\ntwelve bytes",
      ok + "Content-Length: 18446744073709551617\r\n\r\ntwelve bytes",
      ok + "Content-Length: 12, 12\r\n\r\ntwelve bytes",
      ok + "Content-Length: 12\r\nContent-Length: 13\r\n\r\ntwelve bytes",
      ok + "Content-Length:\r\n 12\r\n\r\ntwelve bytes",
      ok + "X-Folded: a\r\n\tb\r\n c\r\nContent-Length: 12\r\n\r\ntwelve bytes",
      ok + "X-Big: " + std::string(200000, 'h') + "\r\nContent-Length: 12\r\n\r\ntwelve bytes",
      ok + "Content-Length: 12" + std::string(5000, ' ') + "\r\n\r\ntwelve bytes",
      "HTTP/1.1 200\r\nContent-Length: 12\r\n\r\ntwelve bytes",
      "HTTP/1.1 2000 Too Long\r\nContent-Length: 12\r\n\r\ntwelve bytes",
      "HTTP/1.1  OK\r\n\r\n",
      "HTTP/9 -200 Minus\r\nContent-Length: 1\r\n\r\nx",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
      "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
      "HTTP/1.1 404 " + std::string(70000, 'r') + "\r\nContent-Length: 0\r\n\r\n",
      "garbage\r\n\r\n",
      "",
  };
  std::mt19937 random(20261216);
  RawResponsePeer peer;
  PointPrefixAt("http://127.0.0.1:1/TUIStreams/");
  const std::u16string url = zy::ToU16(peer.url());
  constexpr int kMutants = 12;
  for (size_t k = 0; k < seeds.size() * (kMutants + 1); ++k) {
    std::string response = seeds[k % seeds.size()];
    if (k >= seeds.size() && !response.empty()) {
      // Up to three flips of bytes of the headers, or a cut anywhere.
      const size_t head = std::min(response.size(), response.find("\r\n\r\n") + 4);
      if (random() % 3 == 0) {
        response.resize(random() % response.size());
      } else {
        for (int f = 1 + static_cast<int>(random() % 3); f > 0; --f)
          response[random() % head] = static_cast<char>("0123456789 -+:\r\n\t\xff"[random() % 18]);
      }
    }
    SCOPED_TRACE(k);
    peer.ServeOnce(response);
    {
      CZyMalStreamHelper h;
      const HRESULT open = h.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr);
      if (SUCCEEDED(open)) {
        LONG size = -1;
        const HRESULT sized = h.Size(&size);
        std::string body(64, 0);
        ULONG n = 0, total = 0;
        HRESULT read = S_OK;
        do {
          read = h.Read(body.data(), static_cast<ULONG>(body.size()), &n);
          total += n;
        } while (read == S_OK && n > 0 && total < 1000);
        if (SUCCEEDED(sized)) {
          EXPECT_GE(size, 0);
          EXPECT_LE(static_cast<LONG>(total), size);
        }
      }
    }
    peer.Join();
  }
}

// Every content part comes over a connection of its own, also from a server that would keep it
// open for the next request: the transfers of a thread share their multi handle, not connections.
TEST_F(HttpTest, EachFetchHasAConnectionOfItsOwn) {
  KeepAlivePeer peer("one part");
  PointPrefixAt("http://127.0.0.1:1/TUIStreams/");
  const std::u16string url = zy::ToU16(peer.url());
  for (int i = 0; i < 3; ++i) {
    std::string body;
    EXPECT_EQ(Fetch(url, body), S_OK);
    EXPECT_EQ(body, "one part");
  }
  EXPECT_EQ(peer.requests(), 3);
  EXPECT_EQ(peer.connections(), 3);
}

}  // namespace
