// The IMAP peer through independent clients: curl over imaps, and a login on the plain port of a
// peer without TLS. One peer per case here: these cases are about starting and stopping it.
#include "testbed/imap_peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace zy::testbed {
namespace {

const char* const kMessage = "From: a@example.com\r\nTo: b@example.com\r\nSubject: one\r\n\r\nbody one\r\n";

// Reads a whole file; empty when it cannot be read.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ImapPeer, ServesSeededMessagesOverTlsToTheLoginWithSlashAndColonPassword) {
  ImapPeer peer({{"svc/1234-ab", "se:cr}et\"", {{kMessage, "S"}}}, {"logged", "pw", {{kMessage, "S"}}, true}});
  const std::string url = "imaps://localhost:" + std::to_string(peer.tlsPort()) + "/INBOX;UID=1";
  auto got = testsupport::SpawnAndCapture(
      {"curl", "-s", "--cacert", peer.certFile().string(), "--user", "svc/1234-ab:se:cr}et\"", "--url", url});
  EXPECT_EQ(got.status, 0) << peer.log();
  EXPECT_EQ(got.out, kMessage);
  // A wrong password is refused.
  got = testsupport::SpawnAndCapture(
      {"curl", "-s", "--cacert", peer.certFile().string(), "--user", "svc/1234-ab:wrong", "--url", url});
  EXPECT_NE(got.status, 0);

  // The size the file name carries is the size the server reports; only the user seeded with
  // `rawlog` has its session logged.
  got = testsupport::SpawnAndCapture({"curl", "-s", "--cacert", peer.certFile().string(), "--user", "logged:pw",
                                      "--url", "imaps://localhost:" + std::to_string(peer.tlsPort()) + "/INBOX",
                                      "-X", "UID FETCH 1 RFC822.SIZE"});
  EXPECT_EQ(got.status, 0) << peer.log();
  EXPECT_NE(got.out.find("RFC822.SIZE " + std::to_string(std::strlen(kMessage))), std::string::npos) << got.out;
  const auto logged = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(peer.rawlogFolder("logged"), ec))
      if (e.path().extension() == ".in" && Contents(e.path()).find("UID FETCH 1 RFC822.SIZE") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(testsupport::Eventually(logged));
  EXPECT_FALSE(std::filesystem::exists(peer.rawlogFolder("svc/1234-ab")));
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
