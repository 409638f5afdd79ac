// The HTTP stream's minimum rate at its default limits (1 KiB/s over 30 s of reading), against the
// scripted content peer. Each case reads for about half a minute, so each runs as a process of its
// own, beside the rest of the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "mailstore/streams/zymal_http_stream.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/tests/store_fixture.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "testbed/content_server.h"

namespace {

using zymaltest::kCredentials;
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x80072EE2);

class HttpDefaultRate : public ::testing::Test {
 protected:
  void SetUp() override {
    zymaltest::Server();
    peer_ = std::make_unique<zy::testbed::FaultPeer>(zymaltest::Server().root() / "rate-peer");
    const std::u16string prefix = zy::ToU16(peer_->prefix());
    ASSERT_EQ(CSettara().SetValue(u"System.SystemSetup.TUIStreamServerVirtualRoot", prefix.c_str()), S_OK);
    ASSERT_EQ(zy::mal::CurrentHttpMinimumRate().bytesPerSecond, zy::mal::kHttpMinimumRate.bytesPerSecond);
  }

  // The whole body through Append (8 KiB a read for a plain part), and how long it took.
  HRESULT Fetch(const std::string& query, std::string& body, std::chrono::duration<double>& took) {
    const auto start = std::chrono::steady_clock::now();
    CZyMalStreamHelper in, out;
    HRESULT hr = in.InitializeOnHttp(kCredentials, zy::ToU16(peer_->prefix() + "OrvaneMbxDb1?" + query).c_str(), 0,
                                     nullptr);
    if (SUCCEEDED(hr) && SUCCEEDED(hr = out.InitializeOnMemory())) hr = out.Append(in, 0, 0);
    took = std::chrono::steady_clock::now() - start;
    body = zymaltest::Whole(out);
    return hr;
  }

  std::unique_ptr<zy::testbed::FaultPeer> peer_;
};

// A server that announces 100 MB and sends 500 B/s (never the 5 s without a byte a read waits for):
// each 8 KiB read alone takes 16 s, inside the window, yet the body ends once 30 s of reading
// brought less than 30 KiB, with the time-out code. The peer gives up after two minutes (the body
// then ends cut short, another code).
TEST_F(HttpDefaultRate, ADripBelowTheMinimumEndsAfterTheWindowWhateverTheReadSize) {
  std::string body;
  std::chrono::duration<double> took{};
  EXPECT_EQ(Fetch("pace104857600_500_120", body, took), kTimedOut);
  EXPECT_GE(took.count(), 29.0);  // the window is 30 s of reading
  EXPECT_LT(took.count(), 60.0);
  // A whole read landed before it (Append keeps whole reads only): the window spans reads.
  EXPECT_GE(body.size(), 8192u);
  EXPECT_LT(body.size(), 30u * 1024u);
}

// An honest slow server, 2 KiB/s for longer than the window, is read whole.
TEST_F(HttpDefaultRate, AnHonestServerAtTwiceTheMinimumIsReadWhole) {
  std::string body;
  std::chrono::duration<double> took{};
  EXPECT_EQ(Fetch("pace81920_2048_120", body, took), S_OK);
  EXPECT_EQ(body, std::string(81920, 'p'));
  EXPECT_GT(took.count(), 35.0);  // more than one window of reading
}

}  // namespace
