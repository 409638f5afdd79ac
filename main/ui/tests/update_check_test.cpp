/*
 * Tests the update check from its text handling up to real transfers, and the startup hook.
 * Padding, comparing and list parsing are checked on plain strings. The whole chain of fetching,
 * parsing and comparing then runs against a local HTTP server, whose published list is replaced
 * between the checks. Sites that refuse or stay silent are played by a bare socket, and the hook
 * by a small shell script that records its arguments.
 */
#include "main/ui/update_check.h"
#include "main/ui/tests/site_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace uc = zy::mainui::modUpdateCheck;

extern char** environ;

using zy::mainui::testing::SiteServer;
using zy::mainui::testing::ListWith;

namespace {

// What the menu entry decides for a site and an installed version.
uc::Outcome Check(const std::string& site, const std::string& installed, long timeout = 10) {
  // Chains the calls as a check does: fetch and parse the list, then compare. The published
  // version comes back padded already, so only the installed one is padded here.
  const std::string published = uc::strFetchPublishedVersion(uc::HomePageAddress(site), uc::kToolName,
                                                             uc::DownloadListAddress(site), timeout);
  return uc::Compare(published, uc::PadVersionString(installed));
}

}  // namespace

TEST(PadVersionString, PadsEachPartToFourDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.3.15", "0001.0003.0015"}, {"12.0.1234", "0012.0000.1234"}, {"1.2", ""},         {"1.2.3.12345", "0001.0002.0003.12345"},
      {"1.003.0", "0001.0003.0000"}, {"12345", ""},                   {"1..2", "0001..0002"},
  };
  // "1.2" gives nothing because it has fewer than four characters, and "12345" because it has no
  // dot. "1.003.0" loses its zeros before it is padded again, a five-digit part isn't cut, and the
  // empty part of "1..2" stays empty.
  for (const auto& [in, out] : cases) EXPECT_EQ(uc::PadVersionString(in), out) << in;
}

TEST(UpdateCheck, VersionsCompareAsPaddedTexts) {
  // As plain texts "1.10.0" would sort before "1.9.0"; padded, 0001.0010.0000 sorts after
  // 0001.0009.0000.
  EXPECT_EQ(uc::Compare(uc::PadVersionString("1.10.0"), uc::PadVersionString("1.9.0")), uc::Outcome::NewerAvailable);
  // The shorter version is the beginning of the longer one, and the longer text sorts higher.
  EXPECT_EQ(uc::Compare(uc::PadVersionString("1.3.15.1"), uc::PadVersionString("1.3.15")), uc::Outcome::NewerAvailable);
  EXPECT_EQ(uc::Compare(uc::PadVersionString("1.3.15"), uc::PadVersionString("1.3.15")), uc::Outcome::UpToDate);
  EXPECT_EQ(uc::Compare(uc::PadVersionString("1.3.14"), uc::PadVersionString("1.3.15")), uc::Outcome::UpToDate);
  EXPECT_EQ(uc::Compare("", uc::PadVersionString("1.3.15")), uc::Outcome::Unreachable);
}

TEST(UpdateCheck, ListParsing) {
  const std::string home = uc::HomePageAddress("tools.example");
  EXPECT_EQ(uc::PublishedVersionInList(ListWith("1.3.16"), home, uc::kToolName), "0001.0003.0016");
  // The marker is found in any case; the version ends at the first character that is no digit or ".".
  EXPECT_EQ(uc::PublishedVersionInList(ListWith("2.0.1", "^IFRAM_A/applications/general/pelvast/PELVAST.HTML^pelvast export for ZEM 1X"),
                                       home, uc::kToolName),
            "0002.0000.0001");
  // "Other tool" does occur in the list, but not right behind this home page's path, where the
  // marker needs it.
  EXPECT_EQ(uc::PublishedVersionInList(ListWith("1.3.16"), home, "Other tool"), "");
  // Five characters are below the minimum of ten for a list.
  EXPECT_EQ(uc::PublishedVersionInList("short", home, uc::kToolName), "");
  EXPECT_EQ(uc::PublishedVersionInList(ListWith("1.3.16"), "no address", uc::kToolName), "");
}

TEST(UpdateCheck, AgainstALocalSite) {
  SiteServer site;
  // The port stays 0 if the server didn't start, and the checks below would then mean nothing.
  ASSERT_GT(site.port(), 0);
  // No list published yet: 404.
  EXPECT_EQ(Check(site.Site(), "1.3.15"), uc::Outcome::Unreachable);
  site.PublishList(ListWith("1.3.16"));
  EXPECT_EQ(Check(site.Site(), "1.3.15"), uc::Outcome::NewerAvailable);
  site.PublishList(ListWith("1.3.15"));
  EXPECT_EQ(Check(site.Site(), "1.3.15"), uc::Outcome::UpToDate);
  // Malformed lists: no entry for this tool, an entry without a version, not a list at all.
  site.PublishList(ListWith("1.3.16", "^ifram_a/Applications/General/OTHER/OTHER.html^Other"));
  EXPECT_EQ(Check(site.Site(), "1.3.15"), uc::Outcome::Unreachable);
  // Reading stops at the "v", so the version is empty and counts as not found.
  site.PublishList(ListWith("v1.3.16"));
  EXPECT_EQ(Check(site.Site(), "1.3.15"), uc::Outcome::Unreachable);
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end. With 17 bytes it passes the minimum length and fails only for lack of the marker.
  site.PublishList(std::string("\0\x01\x02garbage bytes\xFF", 17));
  EXPECT_EQ(Check(site.Site(), "1.3.15"), uc::Outcome::Unreachable);
}

TEST(UpdateCheck, UnreachableAndSilentSitesGiveNothing) {
  // A port nobody listens on.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back. The socket stays
  // bound but doesn't listen, so connections are refused and no other program can take the port.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string closedSite = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EXPECT_EQ(Check(closedSite, "1.3.15"), uc::Outcome::Unreachable);
  // The same port listening but never answering: the time-out ends the wait (without it the call
  // would not return, and the test's own time-out would fail it).
  ASSERT_EQ(listen(s, 4), 0);
  // The system completes the connection from the listen queue although nobody accepts it, so the
  // limit of one second on the whole transfer has to end the wait.
  EXPECT_EQ(uc::strHTTPGet(uc::DownloadListAddress(closedSite), 1), "");
  close(s);
  // Only http and https are allowed, so a file address gives nothing even where the file exists.
  EXPECT_EQ(uc::strHTTPGet("file:///etc/passwd", 1), "");
}

TEST(StartupHook, StartsTestBatWithAnArgumentArray) {
  char templ[] = "/tmp/zy_hook_XXXXXX";
  const std::string folder = mkdtemp(templ);
  // Missing: nothing happens, nothing is reported.
  uc::RunStartupHook(folder, "1.3.15", "http://h/p", uc::kToolName);
  {
    std::ofstream f(folder + "/test.bat");
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n";
  }
  fs::permissions(folder + "/test.bat", fs::perms::owner_all);
  // The semicolon, the spaces and the quotes must reach the script as plain text. If a shell read
  // them, the touch command would create the file checked below.
  uc::RunStartupHook(folder, "1.3.15", "http://h/p; touch /tmp/zy_hook_injected", "PELVAST Export \"x\"");
  std::string got;
  // The hook isn't waited for, so the result is polled for up to 100 times 50 ms, five seconds in
  // all.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(folder + "/args.txt");
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(got, "1.3.15\nhttp://h/p; touch /tmp/zy_hook_injected\nPELVAST Export \"x\"\n");
  EXPECT_FALSE(fs::exists("/tmp/zy_hook_injected"));
  // Without this the next loop would read the first run's arguments and stop at once.
  fs::remove(folder + "/args.txt");
  uc::RunStartupHook(folder, "1.3.15", "http://h/p", "X");  // a one-character name is not passed
  got.clear();
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(folder + "/args.txt");
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(got, "1.3.15\nhttp://h/p\n");
  fs::remove_all(folder);
}
