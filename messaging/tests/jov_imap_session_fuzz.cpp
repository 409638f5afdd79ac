// A coverage-guided fuzz of the IMAP back end: the input is a server's side of a whole session, which
// the shim's network driver reads from memory (no socket, no time-out waited for), while the library
// makes the calls of one of its walks (jov_imap_walk.h) through the toolkit, in this one process.
//
// The input: one byte choosing the walk (its value modulo the number of walks), then the server's
// bytes as they come, every connection after the last (a STARTTLS the server refuses is followed by
// a connection without TLS, as against Dovecot without TLS). "TAG " at the start of a line stands for
// the tag of the command the toolkit sent last, as the recorded sessions write it.
//
// Built with ZY_IMAP_FUZZ_SOCKET (jov_imap_socket_fuzz), the same server's side comes over a socket of
// 127.0.0.1 from a server in this process (jov_imap_script_server.h), so that the shim's TCP connect,
// TLS reader and writer, STARTTLS, the loopback fallback and the deadlines are in reach. Its input has
// two more bytes after the walk's: the transport (bit 0: TLS at once, else STARTTLS asked for; bits 1
// to 3: what the server, a hostile one, adds to each FETCH line: a literal of another section, quoted
// and empty ones, another message's data) and the pace (the low four bits n: writes of 2^n bytes, of
// the whole line for 15; the high four: milliseconds between two writes); the byte 0xFF in the
// server's bytes is a pause (the script server says how long). The client's time limit is a second
// there, so that a pause may outlast it.
//
// What it finds: a crash, a sanitizer's report, a leak (the toolkit's own parser leaks aside, as
// below), a walk that does not end, a call answering a code outside the back end's, and a value not
// the server's: every header and text call that succeeds is set against what the server sent for the
// section it asked for (jov_imap_oracle.h); at its end the program says how many it checked. With
// ZY_IMAP_FUZZ_CODES set, the bytes read, the commands sent and each walk's codes are printed.
//   jov_imap_session_fuzz -dict=<src>/messaging/tests/imap_fuzz/imap.dict <work corpus>
//                         <src>/messaging/tests/imap_fuzz/corpus <src>/messaging/tests/imap_fuzz/crashes
//   jov_imap_socket_fuzz -dict=<src>/messaging/tests/imap_fuzz/imap.dict <work corpus>
//                        <src>/messaging/tests/imap_fuzz/socket-corpus <src>/messaging/tests/imap_fuzz/socket-crashes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/tests/jov_imap_memory_server.h"
#include "messaging/tests/jov_imap_oracle.h"
#include "messaging/tests/jov_imap_walk.h"
#ifdef ZY_IMAP_FUZZ_SOCKET
#include <memory>

#include "messaging/tests/jov_imap_script_server.h"
#include "testbed/imap_peer.h"
#endif
#include "messaging/zyjovlog.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"

// What the toolkit's parser loses of a malformed answer is its own leak (jov_imap_hostile_test says
// which); every other leak fails the input.
extern "C" const char* __lsan_default_suppressions() { return "leak:imap_parse_\n"; }

namespace {

constexpr const char16_t* kMailboxId = u"fuzz";
constexpr const char16_t* kPassword = u"Fuzz-Pw.1";
#ifdef ZY_IMAP_FUZZ_SOCKET
// A pause of the server's may outlast it.
constexpr LONG kAccessTimeoutMs = 1000;
#else
// Nothing waits on the network here; a request still running after it is a walk that hangs.
constexpr LONG kAccessTimeoutMs = 10000;
#endif

// Every line is formatted, as a host that logs everything would have it; none is kept.
class Discard : public zy::jov::DiagnosticSink {
 public:
  bool IsEnabled(LONG level) override { return level != JOV_TRACE; }
  void Write(LONG, const std::u16string&) override {}
};

// How many values the oracles checked in all.
size_t g_checked = 0;

#ifdef ZY_IMAP_FUZZ_SOCKET
std::unique_ptr<zy::jovtest::ScriptedImapServer> g_socketServer;
#else
// The oracle of the input that runs.
zy::jovtest::ImapOracle* g_oracle = nullptr;

constexpr char kTagWord[] = "TAG ";
constexpr size_t kTagWordSize = sizeof kTagWord - 1;

struct MemoryServer {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  std::string pending;  // what "TAG " at a line's start became, still to hand out
  bool lineStart = true;
  std::string tag = "*";  // of the command sent last
  bool verbose = false;
};

MemoryServer g_server;

unsigned long Read(void* context, char* out, unsigned long size) {
  auto* s = static_cast<MemoryServer*>(context);
  if (s->pending.empty()) {
    if (s->at >= s->size) return 0;
    if (s->lineStart && s->size - s->at >= kTagWordSize && std::memcmp(s->data + s->at, kTagWord, kTagWordSize) == 0) {
      s->pending = s->tag + " ";
      s->at += kTagWordSize;
    } else {
      s->pending.assign(1, static_cast<char>(s->data[s->at++]));
    }
  }
  const size_t n = size < s->pending.size() ? size : s->pending.size();
  std::memcpy(out, s->pending.data(), n);
  s->pending.erase(0, n);
  s->lineStart = out[n - 1] == '\n';
  if (s->verbose) std::fprintf(stderr, "%.*s", static_cast<int>(n), out);
  if (g_oracle != nullptr) g_oracle->Received(std::string_view(out, n));
  return n;
}

void Sent(void* context, const char* data, unsigned long size) {
  auto* s = static_cast<MemoryServer*>(context);
  const std::string_view tag = zy::jovtest::CommandTag(std::string_view(data, size));
  if (!tag.empty()) s->tag.assign(tag);
  if (g_oracle != nullptr) g_oracle->Sent(std::string_view(data, size));
  if (s->verbose) std::fprintf(stderr, "sent: %.*s", static_cast<int>(size), data);
}

const ZYIMAP_TEST_NETWORK g_network = {&g_server, Read, Sent};
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] { std::fprintf(stderr, "oracle: %zu header and text values checked against the server's\n", g_checked); });
  // A machine root with its settings (the library reads them at each request; without a root each
  // read fails slowly).
  zy::dbtest::Server();
  zy::dbtest::AddLogin(u"jovfuzz", u"Pw-3141x");
  if (SetDbCredentials(u"jovfuzz", u"Pw-3141x") != S_OK ||
      CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", kAccessTimeoutMs) != S_OK) {
    std::fprintf(stderr, "jov_imap_session_fuzz: the testbed server's settings cannot be written\n");
    std::abort();
  }
  static Discard sink;
  zy::jov::SetDiagnosticSink(&sink);
#ifdef ZY_IMAP_FUZZ_SOCKET
  g_socketServer = std::make_unique<zy::jovtest::ScriptedImapServer>();
  ::setenv("SSL_CERT_FILE", g_socketServer->certFile().c_str(), 1);
  zy::testbed::SetImapPort(zy::dbtest::Server().root(), g_socketServer->port());
#else
  zyimap_set_test_network(&g_network);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const auto walk = static_cast<zy::jovtest::ImapWalk>(data[0] % zy::jovtest::kImapWalks);
  zy::jovtest::ImapOracle oracle;
#ifdef ZY_IMAP_FUZZ_SOCKET
  if (size < 3) return -1;
  const bool tlsAtOnce = (data[1] & 1) != 0;
  const int chunkBits = data[2] & 0x0f;
  g_socketServer->Start(data + 3, size - 3, tlsAtOnce, chunkBits == 15 ? size_t{ZYIMAP_MAX_LINE} : size_t{1} << chunkBits,
                        data[2] >> 4, (data[1] >> 1) & 7, &oracle);
  const std::vector<HRESULT> codes = zy::jovtest::WalkImapMailbox(walk, kMailboxId, kPassword, tlsAtOnce, &oracle);
  g_socketServer->Stop();
#else
  g_server = MemoryServer{};
  g_server.data = data + 1;
  g_server.size = size - 1;
  g_server.verbose = std::getenv("ZY_IMAP_FUZZ_CODES") != nullptr;
  g_oracle = &oracle;
  const std::vector<HRESULT> codes = zy::jovtest::WalkImapMailbox(walk, kMailboxId, kPassword, false, &oracle);
  g_oracle = nullptr;
#endif
  g_checked += oracle.checked();
  for (const std::string& finding : oracle.findings()) {
    std::fprintf(stderr, "a value of the walk \"%s\" is not the server's: %s\n", zy::jovtest::ImapWalkName(walk),
                 finding.c_str());
  }
  if (!oracle.findings().empty()) std::abort();
  if (std::getenv("ZY_IMAP_FUZZ_CODES") != nullptr)
    std::fprintf(stderr, "%s:%s\n", zy::jovtest::ImapWalkName(walk), zy::jovtest::ImapCodesText(codes).c_str());
  for (HRESULT hr : codes) {
    if (!zy::jovtest::IsImapBackEndCode(hr)) {
      std::fprintf(stderr, "a call of the walk \"%s\" answered a code outside the back end's:%s\n",
                   zy::jovtest::ImapWalkName(walk), zy::jovtest::ImapCodesText(codes).c_str());
      std::abort();
    }
  }
  return 0;
}
