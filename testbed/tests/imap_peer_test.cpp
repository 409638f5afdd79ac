// The IMAP peer through independent clients: curl over imaps, and a login on the plain port of a
// peer without TLS. One peer per case here: these cases are about starting and stopping it.
#include "testbed/imap_peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace zy::testbed {
namespace {

const char* const kMessage = "From: a@example.com\r\nTo: b@example.com\r\nSubject: one\r\n\r\nbody one\r\n";

TEST(ImapPeer, ServesSeededMessagesOverTlsToTheLoginWithSlashAndColonPassword) {
  ImapPeer peer({{"svc/1234-ab", "se:cr}et\"", {{kMessage, "S"}}}});
  const std::string url = "imaps://localhost:" + std::to_string(peer.tlsPort()) + "/INBOX;UID=1";
  auto got = testsupport::SpawnAndCapture(
      {"curl", "-s", "--cacert", peer.certFile().string(), "--user", "svc/1234-ab:se:cr}et\"", "--url", url});
  EXPECT_EQ(got.status, 0) << peer.log();
  EXPECT_EQ(got.out, kMessage);
  // A wrong password is refused.
  got = testsupport::SpawnAndCapture(
      {"curl", "-s", "--cacert", peer.certFile().string(), "--user", "svc/1234-ab:wrong", "--url", url});
  EXPECT_NE(got.status, 0);
}

TEST(ImapPeer, WithoutTlsServesThePlainPortAndStopsByItsMasterPid) {
  std::filesystem::path folder;
  {
    ImapPeer peer({{"mbx", "pw", {{kMessage, ""}}}}, {.tls = false});
    EXPECT_EQ(peer.tlsPort(), 0);
    folder = peer.folder();
    EXPECT_TRUE(std::filesystem::exists(folder / "run" / "master.pid"));
    auto got = testsupport::SpawnAndCapture(
        {"curl", "-s", "--user", "mbx:pw", "--url", "imap://127.0.0.1:" + std::to_string(peer.plainPort()) + "/INBOX;UID=1"});
    EXPECT_EQ(got.status, 0) << peer.log();
    EXPECT_EQ(got.out, kMessage);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace zy::testbed
