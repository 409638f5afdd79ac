// jov_imap_record: records Dovecot's answers to the messaging library's IMAP walks
// (messaging/tests/jov_imap_walk.h), as the coverage-guided fuzz of the back end reads them and as the
// replayed fuzz's session file holds them.
//   jov_imap_record --corpus <folder> [--session <file>]
// It makes a testbed server (its machine root), relays every connection through the scripted peer,
// which writes down what Dovecot answered, and runs each walk once against a Dovecot of its own
// without TLS, holding the walks' messages. Into <folder> it writes, for each walk, a file named after
// it: one byte naming the walk, then Dovecot's bytes in the order they came, every connection's after
// the last one's, with "TAG" in place of the tag of each tagged reply; besides, the walk "all" with the
// capability list made unreadable ("all-capabilities-unreadable"), and the walk "bodies" with the text
// inside the attached message answered with the whole attached message
// ("bodies-nested-text-longer-than-its-part"). With --session, the walk "all" as a session file of the
// scripted peer (messaging/tests/jov_imap_fuzz_session.txt).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_imap_walk.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testbed/imap_peer.h"
#include "testbed/imap_session.h"

namespace {

namespace fs = std::filesystem;
using zy::jovtest::ImapWalk;

constexpr const char16_t* kMailboxId = u"fuzz";
constexpr const char16_t* kPassword = u"Fuzz-Pw.1";
constexpr LONG kAccessTimeoutMs = 3000;

// The messages Dovecot holds while the walks are recorded: the fields, parts and encodings the back end
// reads, one of them deleted.
std::vector<zy::testbed::ImapSeedMessage> WalkMessages() {
  const std::string plain =
      "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>, carol@example.com\r\n"
      "Cc: \"Dan, D.\" <dan@example.com>\r\nSubject: hi =?UTF-8?Q?caf=C3=A9?=\r\nX-Priority: 1 (Highest)\r\n"
      "Sensitivity: Private\r\nDisposition-Notification-To: alice@example.com\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Caf=C3=A9 a=3D1 soft=\r\nbreak\r\n";
  const std::string mixed =
      "From: c@example.com\r\nTo: x@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\n"
      "Content-Type: multipart/alternative; boundary=\"a1\"\r\n\r\n--a1\r\nContent-Type: text/plain\r\n\r\n"
      "plain version\r\n--a1\r\nContent-Type: text/html\r\n\r\n<p>html &amp; version</p>\r\n--a1--\r\n"
      "--m1\r\nContent-Type: message/rfc822\r\n\r\nFrom: d@example.com\r\nTo: e@example.com\r\nSubject: inner\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\ninner text\r\n--m1\r\nContent-Type: application/pdf; "
      "name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\nJVBERi0xLjQK\r\n--m1--\r\n";
  const std::string base64 =
      "From: f@example.com\r\nTo: x@example.com\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ0K\r\n";
  const std::string html =
      "From: g@example.com\r\nTo: x@example.com\r\nSubject: html\r\nX-Priority: 5\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>Hi&amp;bye</p> &LT;&#065;\r\n";
  return {{plain, "S"}, {mixed, ""}, {base64, "T"}, {html, "", 0, true}};
}

// The server's bytes of a recorded file (one or more connections, each from its greeting).
std::string ServerBytes(const fs::path& recorded) {
  std::ifstream in(recorded, std::ios::binary);
  std::string line, bytes;
  while (std::getline(in, line)) {
    if (line.rfind("greeting ", 0) == 0) bytes += zy::testbed::ImapPeerBytes(line.substr(9));
    else if (line.rfind("answer ", 0) == 0) bytes += zy::testbed::ImapPeerBytes(line.substr(7));
  }
  return bytes;
}

// Dovecot's bytes with its capability list made unreadable: no capabilities in its greetings or in
// its answer to the login, and a CAPABILITY command (which the toolkit then sends after the greeting
// and after the login) answered with a list in parentheses, of which the toolkit reads no word.
std::string UnreadableCapabilities(const std::string& bytes) {
  static const std::string kAnswer = "* CAPABILITY (IMAP4rev1 AUTH=PLAIN)\r\nTAG OK Capability completed.\r\n";
  std::string out = std::regex_replace(bytes, std::regex(R"(\[CAPABILITY [^\]]*\] )"), "");
  // The login: a plain LOGIN now (no AUTH=PLAIN read), not AUTHENTICATE with its "+".
  const std::string login = "+ \r\nTAG OK Logged in\r\n";
  const size_t at = out.find(login);
  if (at != std::string::npos) out.replace(at, login.size(), kAnswer + "TAG OK Logged in\r\n" + kAnswer);
  return out;
}

// Dovecot's bytes with the text inside the attached message (section 2.1) answered as one widely
// packaged server answers it: with the whole attached message, its header and its text, 7,263 bytes
// where the structure says the text's size. Empty when the bytes hold no such text.
std::string NestedTextAsItsMessage(const std::string& bytes) {
  static const std::regex kText(R"(BODY\[2\.1\] \{([0-9]+)\}\r\n)");
  constexpr size_t kMessage = 7263;
  std::smatch m;
  if (!std::regex_search(bytes, m, kText)) return {};
  const size_t at = static_cast<size_t>(m.position(0) + m.length(0));
  const size_t size = std::stoul(m[1].str());
  const std::string text = bytes.substr(at, size);
  std::string message = "From: d@example.com\r\nTo: e@example.com\r\nSubject: inner\r\n";
  for (int line = 0; message.size() + 70 + 2 + text.size() + 10 <= kMessage; ++line) {
    const std::string start = "X-Pad-" + std::to_string(line) + ": ";
    message += start + std::string(68 - start.size(), 'p') + "\r\n";
  }
  message += "X-Pad: " + std::string(kMessage - 2 - text.size() - message.size() - 9, 'q') + "\r\n\r\n" + text;
  return bytes.substr(0, static_cast<size_t>(m.position(0))) + "BODY[2.1] {" + std::to_string(kMessage) + "}\r\n" +
         message + bytes.substr(at + size);
}

void Usage() { std::fprintf(stderr, "usage: jov_imap_record --corpus <folder> [--session <file>]\n"); }

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus, session;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--corpus") corpus = argv[i + 1];
    else if (option == "--session") session = argv[i + 1];
    else return Usage(), 2;
  }
  if (corpus.empty() || argc % 2 == 0) return Usage(), 2;
  try {
    const fs::path root = zy::dbtest::Server().root();
    zy::dbtest::AddLogin(u"jovrecord", u"Pw-3141x");
    if (SetDbCredentials(u"jovrecord", u"Pw-3141x") != S_OK ||
        CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", kAccessTimeoutMs) != S_OK) {
      std::fprintf(stderr, "jov_imap_record: the testbed server's settings cannot be written\n");
      return 1;
    }
    zy::testbed::ImapFaultPeer relay(root / "imap-record");
    zy::testbed::SetImapPort(root, relay.port());
    fs::create_directories(corpus);
    int failed = 0;
    for (int w = 0; w < zy::jovtest::kImapWalks; ++w) {
      const auto walk = static_cast<ImapWalk>(w);
      // A walk of its own on the messages as they were made (walks delete and set flags).
      zy::testbed::ImapPeer dovecot({{"fuzz", "Fuzz-Pw.1", WalkMessages()}}, {.tls = false});
      const fs::path recorded = root / "imap-record" / (std::string("recorded-") + zy::jovtest::ImapWalkName(walk));
      fs::remove(recorded);
      relay.SetFault("record " + std::to_string(dovecot.plainPort()) + " " + recorded.string());
      const std::vector<HRESULT> codes = zy::jovtest::WalkImapMailbox(walk, kMailboxId, kPassword);
      bool ok = true;
      for (HRESULT hr : codes) ok = ok && hr == S_OK;
      std::printf("%-10s %s%s\n", zy::jovtest::ImapWalkName(walk), ok ? "ok" : "FAILED:",
                  ok ? "" : zy::jovtest::ImapCodesText(codes).c_str());
      if (!ok) {
        ++failed;
        continue;
      }
      std::ofstream out(corpus / zy::jovtest::ImapWalkName(walk), std::ios::binary | std::ios::trunc);
      out << static_cast<char>(w) << ServerBytes(recorded);
      if (walk == ImapWalk::kAll) {
        std::ofstream variant(corpus / "all-capabilities-unreadable", std::ios::binary | std::ios::trunc);
        variant << static_cast<char>(w) << UnreadableCapabilities(ServerBytes(recorded));
      }
      if (walk == ImapWalk::kBodies) {
        std::ofstream variant(corpus / "bodies-nested-text-longer-than-its-part", std::ios::binary | std::ios::trunc);
        variant << static_cast<char>(w) << NestedTextAsItsMessage(ServerBytes(recorded));
      }
      if (walk == ImapWalk::kAll && !session.empty())
        zy::testbed::WriteImapSession(zy::testbed::ReadImapSession(recorded), session,
                                      "What Dovecot answered to the IMAP back end's walk in jov_imap_fuzz_test\n"
                                      "(written by jov_imap_record: do not edit).");
    }
    return failed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jov_imap_record: %s\n", e.what());
    return 1;
  }
}
