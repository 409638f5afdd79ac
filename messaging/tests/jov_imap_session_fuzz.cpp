// A coverage-guided fuzz of the IMAP back end: the input is a server's side of a whole session, which
// the shim's network driver reads from memory (no socket, no time-out waited for), while the library
// makes the calls of one of its walks (jov_imap_walk.h) through the toolkit, in this one process.
//
// The input: one byte choosing the walk (its value modulo the number of walks), then the server's
// bytes as they come, every connection after the last (a STARTTLS the server refuses is followed by
// a connection without TLS, as against Dovecot without TLS). "TAG " at the start of a line stands for
// the tag of the command the toolkit sent last, as the recorded sessions write it.
//
// What it finds: a crash, a sanitizer's report, a leak (the toolkit's own parser leaks aside, as
// below), a walk that does not end, a call answering a code outside the back end's. With
// ZY_IMAP_FUZZ_CODES set, the bytes read, the commands sent and each walk's codes are printed.
//   jov_imap_session_fuzz -dict=<src>/messaging/tests/imap_fuzz/imap.dict <work corpus>
//                         <src>/messaging/tests/imap_fuzz/corpus <src>/messaging/tests/imap_fuzz/crashes
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/tests/jov_imap_walk.h"
#include "messaging/zyjovcodes.h"
#include "messaging/zyjovlog.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"

// What the toolkit's parser loses of a malformed answer is its own leak, and so are the lines the
// network driver hands it (they are the toolkit's from then on).
extern "C" const char* __lsan_default_suppressions() { return "leak:imap_parse_\n"; }

namespace {

constexpr const char16_t* kMailboxId = u"fuzz";
constexpr const char16_t* kPassword = u"Fuzz-Pw.1";
// Nothing waits on the network here; a request still running after it is a walk that hangs.
constexpr LONG kAccessTimeoutMs = 10000;
constexpr char kTagWord[] = "TAG ";
constexpr size_t kTagWordSize = sizeof kTagWord - 1;
constexpr size_t kMaxTag = 16;

// Every line is formatted, as a host that logs everything would have it; none is kept.
class Discard : public zy::jov::DiagnosticSink {
 public:
  bool IsEnabled(LONG level) override { return level != JOV_TRACE; }
  void Write(LONG, const std::u16string&) override {}
};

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
  return n;
}

// A command starts with its tag and a blank; a continuation (a SASL answer) has no blank.
void Sent(void* context, const char* data, unsigned long size) {
  auto* s = static_cast<MemoryServer*>(context);
  size_t n = 0;
  while (n < size && n <= kMaxTag && (std::isalnum(static_cast<unsigned char>(data[n])) != 0)) ++n;
  if (n > 0 && n < size && n <= kMaxTag && data[n] == ' ') s->tag.assign(data, n);
  if (s->verbose) std::fprintf(stderr, "sent: %.*s", static_cast<int>(size), data);
}

const ZYIMAP_TEST_NETWORK g_network = {&g_server, Read, Sent};

const std::set<HRESULT> kBackEndCodes = {S_OK,
                                         S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED,
                                         E_FAIL,
                                         E_JOV_IMAP_CONNECT_FAILED,
                                         E_JOV_IMAP_FETCH_FAILED,
                                         E_JOV_IMAP_SRCH_FAILED,
                                         E_JOV_IMAP_TIMEOUT_EXCEEDED};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
  zyimap_set_test_network(&g_network);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const auto walk = static_cast<zy::jovtest::ImapWalk>(data[0] % zy::jovtest::kImapWalks);
  g_server = MemoryServer{};
  g_server.data = data + 1;
  g_server.size = size - 1;
  g_server.verbose = std::getenv("ZY_IMAP_FUZZ_CODES") != nullptr;
  const std::vector<HRESULT> codes = zy::jovtest::WalkImapMailbox(walk, kMailboxId, kPassword);
  if (std::getenv("ZY_IMAP_FUZZ_CODES") != nullptr)
    std::fprintf(stderr, "%s:%s\n", zy::jovtest::ImapWalkName(walk), zy::jovtest::ImapCodesText(codes).c_str());
  for (HRESULT hr : codes) {
    if (kBackEndCodes.count(hr) == 0) {
      std::fprintf(stderr, "a call of the walk \"%s\" answered a code outside the back end's:%s\n",
                   zy::jovtest::ImapWalkName(walk), zy::jovtest::ImapCodesText(codes).c_str());
      std::abort();
    }
  }
  return 0;
}
