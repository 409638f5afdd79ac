// The model without a server: counted holders, the log line's form, the part tree, headers and their
// encoded words, addresses from text, search terms, message sets, folders, quotas and the server
// message's fetching, through the back end of jov_test_backend.h.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/qeexceptionreport.h"
#include "common/qeserverhooks.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/drafts/zyjovstreamio.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/store/zyjovkelpdraftmessage.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpparts.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovsearchterm.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/base/text.h"
#include "platform/os/os_errors.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/cost.h"

using namespace jovtest;

namespace {

// Sends a text through SetPosition and GetPosition of a part made for this call, so the table of
// positions below checks the parser by way of the part's own interface.
std::vector<int32_t> Position(const std::u16string& text) {
  TestTextPart part;
  part.SetPosition(text);
  return part.GetPosition();
}

// The caller gets a counted holder of its own, so a part that a tree refuses is still there to be
// looked at, and goes away with the test's variable.
TZyJovCountedPtr<CZyJovPart> TextAt(const char16_t* position) {
  TZyJovCountedPtr<CZyJovPart> part(new TestTextPart);
  part->SetPosition(position);
  return part;
}

// --- counted holder ---

struct Counted : CZyJovTextPart {
  // The counter belongs to the test and must outlive the object, as the destructor writes to it.
  // It counts rather than sets a flag, so a second destruction would show as one too many.
  explicit Counted(int* gone) : gone_(gone) {}
  ~Counted() override { ++*gone_; }
  HRESULT GetText(std::u16string&) override { return S_OK; }
  int* gone_;
};

// `gone` runs through the whole test: 0 while the first object has a holder, 1 after the first
// block, 2 after the second. A check in the middle therefore depends on the blocks before it.
TEST(CountedPtr, TheLastReleaseDestroysOnceAndVariantsAreCleared) {
  int gone = 0;
  {
    TZyJovCountedPtr<CZyJovPart> a(new Counted(&gone));
    TZyJovCountedPtr<CZyJovPart> b = a;
    TZyJovCountedPtr<CZyJovPart> c;
    c = b;
    // The three holders are a, b and c, two of them made by copy construction and assignment.
    EXPECT_EQ(a.UseCount(), 3);
    TZyJovCountedPtr<CZyJovPart> d(std::move(c));
    EXPECT_FALSE(c);
    // Still 3: the move hands c's share to d instead of adding one, and leaves c empty.
    EXPECT_EQ(d.UseCount(), 3);
    auto& same = a;
    a = same;  // self-assignment keeps the object
    b.Reset();
    // After b lets go, a and d still hold the object, so nothing may be destroyed yet.
    EXPECT_EQ(gone, 0);
  }
  EXPECT_EQ(gone, 1);

  // A made object's holder becomes its base's holder, copied and moved, on one count.
  {
    // The holder made here is one of Counted, while the two below are of its base class. They must
    // share the count that came with the object: a count started anew for the base would destroy
    // the object twice.
    auto made = zy::jov::MakeCounted<Counted>(&gone);
    Counted* object = made.Get();
    TZyJovCountedPtr<CZyJovPart> copied = made;
    TZyJovCountedPtr<CZyJovPart> moved(std::move(made));
    EXPECT_FALSE(made);
    EXPECT_EQ(copied.Get(), object);
    EXPECT_EQ(moved.Get(), object);
    // Two holders, not three: `copied` added a share and `moved` took over the one of `made`.
    EXPECT_EQ(copied.UseCount(), 2);
    moved.Reset();
    // Still the 1 from the first block, since `copied` keeps this second object until the block
    // ends.
    EXPECT_EQ(gone, 1);
  }
  EXPECT_EQ(gone, 2);

  // A VARIANT holder clears its value (ASan sees a BSTR that is not freed).
  TZyJovCountedPtr<VARIANT> v(new VARIANT(Text(u"held")));
  // Both holders share one VARIANT, so after v lets go the text must still be readable through w.
  // The BSTR is freed when w, by then the sole holder, is destroyed.
  TZyJovCountedPtr<VARIANT> w = v;
  v.Reset();
  EXPECT_EQ(std::u16string(w->bstrVal), u"held");
}

// --- log lines ---

TEST(LogEntry, LinesHaveTheirResultTextTheirLocationOnlyOnFailureAndKeepPerCentSigns) {
  // Collects the lines written while it lives, as pairs of the flag and the text. The checks below
  // rely on the order in which the lines were written.
  RecordingSink sink;
  {
    // This code has no name in the library's table, so the line shows it in hexadecimal after
    // "Result code:" instead of a name and a sentence.
    CZyJovLogEntry e(JOV_MESSAGE_ERROR, static_cast<HRESULT>(0x80046477));
    e << u"odd";
    e.Write(u"F::G", u".\\ZyJovTest", 12);
  }
  {
    CZyJovLogEntry e(JOV_MESSAGE_ERROR, E_JOV_NOT_FOUND);
    e << u"gone";
    e.Write(u"F::G", u".\\ZyJovTest", 7);
  }
  {
    // A success: neither a result text nor a location appears, though a function name is passed to
    // Write. The line also covers a null char pointer, written as <null>, a narrow text, read as
    // UTF-8, and "%s", which must come out as it went in.
    CZyJovLogEntry e(JOV_MESSAGE_INFO, S_OK);
    e << u"100% sure %s " << static_cast<const char*>(nullptr) << u" " << "caf\xc3\xa9";
    e.Write(u"F::G", nullptr, 0);
  }
  { CZyJovEntryExit scope(JOV_TRACE, nullptr, u"CZyJovTest::Static"); }
  // Three entries written by hand and the two lines of the CZyJovEntryExit scope, one at its start
  // and one at its end.
  ASSERT_EQ(sink.lines.size(), 5u);
  EXPECT_EQ(sink.lines[0].second, u"Result code: 80046477. odd.  Logged from F::G in .\\ZyJovTest at line 12.");
  EXPECT_EQ(sink.lines[1].second,
            u"E_JOV_NOT_FOUND: The requested item was not found. gone.  Logged from F::G in .\\ZyJovTest at line 7.");
  EXPECT_EQ(sink.lines[2].second, u"100% sure %s <null> café.");
  // With a null object, as for a static function, the line gives 1cedcafe as the address.
  EXPECT_EQ(sink.lines[3].second, u"CZyJovTest::Static entered.  Object address is 1cedcafe.");
  EXPECT_EQ(sink.lines[4].second, u"CZyJovTest::Static exited.  Object address is 1cedcafe.");
  std::u16string mixed = u"MiXeD ÄÖ";
  // The text is changed in place and the answer is its length: five letters, a blank and two
  // umlauts make 8. The umlauts show that letters outside ASCII are lowered as well.
  EXPECT_EQ(ZyJovLowerCase(mixed), 8u);
  EXPECT_EQ(mixed, u"mixed äö");
}

// --- the boundary frame ---

// The log manager's lines of the caught-exception report ("Exception caught <file> <line> <code>").
class ReportLines : public IQeLogManager {
 public:
  // Stands in as the log manager from construction to destruction. The destructor sets the manager
  // to null and does not put an earlier one back, so two of these must not be nested.
  ReportLines() { QeSetLogManager(this); }
  ~ReportLines() override { QeSetLogManager(nullptr); }
  HRESULT WriteSimpleDiagnostic(LONG, LONG, const WCHAR* message, LONG) override {
    lines.emplace_back(message != nullptr ? message : u"");
    return S_OK;
  }
  // Events are accepted and dropped; the frame's reports arrive through WriteSimpleDiagnostic.
  HRESULT LogInfoEvent(const WCHAR*, LONG, LONG, const VARIANT&) override { return S_OK; }
  HRESULT LogWarningEvent(const WCHAR*, LONG, LONG, const VARIANT&) override { return S_OK; }
  HRESULT LogErrorEvent(const WCHAR*, LONG, LONG, const VARIANT&) override { return S_OK; }
  std::vector<std::u16string> lines;
};

std::u16string Line(int line) { return zy::ToU16(std::to_string(line)); }

// Export runs a body between an entry and an exit line and turns what it throws into an answer.
// The test takes it through a body that returns, one that throws, a void one, one with its own
// fallback result, and the scopes that report or trace nothing. Reports and trace lines go to two
// different recorders, so they can be checked apart.
TEST(Frame, AThrowingBodyEndsInItsFailureBetweenTheEntryAndExitLinesWithOneReport) {
  zy::TempMachineRoot root;
  RecordingSink sink;
  ReportLines reports;
  int object = 0;
  // The flag of the trace lines, the object they name, the function, and the source that a report
  // names.
  const zy::jov::Scope scope{JOV_TRACE_INNER, &object, u"CZyJovTest::Op", u".\\ZyJovTest"};

  // What a body returns passes through, and nothing is reported.
  EXPECT_EQ(zy::jov::Export(scope, [] { return E_JOV_NOT_FOUND; }), E_JOV_NOT_FOUND);
  // E_JOV_NOT_FOUND was returned, not thrown. A failure code alone is the caller's business and
  // makes no report.
  EXPECT_TRUE(reports.lines.empty());
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].first, JOV_TRACE_INNER);
  EXPECT_EQ(sink.lines[0].second.rfind(u"CZyJovTest::Op entered.  Object address is ", 0), 0u);
  EXPECT_EQ(sink.lines[1].second.rfind(u"CZyJovTest::Op exited.  Object address is ", 0), 0u);
  sink.lines.clear();

  // Anything thrown: E_FAIL for an HRESULT, the report names the source and the frame's own line.
  const int line = __LINE__ + 1;
  EXPECT_EQ(zy::jov::Export(scope, []() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);
  ASSERT_EQ(reports.lines.size(), 1u);
  // The report carries the line of the Export call. `line` is reckoned as the one right below its
  // own declaration, so nothing, not even a comment, may be put between that declaration and the
  // call.
  EXPECT_EQ(reports.lines[0], u"Exception caught .\\ZyJovTest " + Line(line) + u" 80004005H");
  // The exit line is written although the body was left by an exception.
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_NE(sink.lines[1].second.find(u"exited."), std::u16string::npos);

  // A void body ends; another result is what the caller's `caught` gives; a silent scope reports nothing.
  bool ran = false;
  // An int is thrown here, not a std::exception, so the frame has to catch whatever comes. There
  // is no result to give back, and the test goes on after the call.
  zy::jov::Export(scope, [&] {
    ran = true;
    throw 7;
  });
  EXPECT_TRUE(ran);
  // The third argument supplies the answer when the body throws. It is needed here because a
  // pointer result has no E_FAIL to fall back on.
  EXPECT_EQ(zy::jov::Export(scope, []() -> int* { throw std::bad_alloc(); }, []() -> int* { return nullptr; }), nullptr);
  // One each for the runtime_error, the 7 and the bad_alloc. The count stays at 3 after the silent
  // scope below, which swallows its exception without a report.
  EXPECT_EQ(reports.lines.size(), 3u);
  zy::jov::Export(zy::jov::Silent(), [] { throw 1; });
  EXPECT_EQ(reports.lines.size(), 3u);
  // A scope without a name writes no entry and exit lines.
  sink.lines.clear();
  zy::jov::Export(zy::jov::Untraced(u".\\ZyJovTest"), [] {});
  EXPECT_TRUE(sink.lines.empty());
}

// A stream whose every call throws, as a faulty stream under the encryption library's I/O would.
struct ThrowingStream final : IStream {
  HRESULT QueryInterface(const IID&, void**) override { throw std::bad_alloc(); }
  // Fixed at 1, as the stream lives on the test's stack and no holder may delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { throw std::bad_alloc(); }
  HRESULT Write(const void*, ULONG, ULONG*) override { throw std::bad_alloc(); }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { throw std::bad_alloc(); }
  HRESULT SetSize(ULARGE_INTEGER) override { throw std::bad_alloc(); }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { throw std::bad_alloc(); }
  HRESULT Commit(DWORD) override { throw std::bad_alloc(); }
  HRESULT Revert() override { throw std::bad_alloc(); }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { throw std::bad_alloc(); }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { throw std::bad_alloc(); }
  HRESULT Stat(STATSTG*, DWORD) override { throw std::bad_alloc(); }
  HRESULT Clone(IStream**) override { throw std::bad_alloc(); }
};

// The stream procedure is called from the encryption library's C frames: what its stream throws
// ends the call with the procedure's own failure answer.
TEST(Frame, TheStreamProcedureAnswersAFailureForAThrowingStream) {
  // The procedure is called directly with the messages the library would send, each of which ends
  // in a call on the throwing stream.
  ThrowingStream stream;
  const zy::jov::StreamIoContext context(&stream);
  MMIOINFO info{};
  info.dwFlags = MMIO_READWRITE | MMIO_CREATE;
  // The procedure gets nothing but the MMIOINFO, so the way to the stream has to travel in
  // adwInfo. Info() must therefore supply as many bytes as that array holds, and the context must
  // stay alive during the calls.
  std::memcpy(info.adwInfo, context.Info(), sizeof info.adwInfo);
  auto* raw = reinterpret_cast<LPSTR>(&info);
  char buffer[8];
  // The failure answer differs by message: an open gives 1, since 0 would mean success, while read
  // and seek give -1, since 0 or more would be a byte count or a position.
  EXPECT_EQ(zy::jov::StreamIoProc(raw, MMIOM_OPEN, 0, 0), 1);
  EXPECT_EQ(zy::jov::StreamIoProc(raw, MMIOM_READ, reinterpret_cast<LPARAM>(buffer), sizeof buffer), -1);
  EXPECT_EQ(zy::jov::StreamIoProc(raw, MMIOM_SEEK, 0, SEEK_SET), -1);
}

// Each class's failure lines name its source as the class's own description gives it: the session
// factory and the session with ".\", the mailbox base, the store draft, the audio part and the IMAP
// callbacks with the bare file name. A caught exception of the store draft and the audio part is
// still reported under the ".\" name.
TEST(LogEntry, FailureLinesNameTheSourceOfTheirClass) {
  // An empty root for the whole table, so that the cases do not depend on the settings of the
  // machine they run on.
  zy::TempMachineRoot root;
  TestSession session;
  TestMailbox mailbox(&session);
  CZyJovKelpDraftMessage draft(&session);
  // No file has this path. Making the part does not fail; the first read does, when it has to open
  // the file.
  CZyJovAudioPart audio(u"/nonexistent/jov/part.wav");
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char16_t* function;
    const char16_t* source;
  };
  const std::vector<Case> cases = {
      {"factory", [] { CZyJovSessionFactory::GetInstance(nullptr); }, u"CZyJovSessionFactory::GetInstance",
       u".\\ZyJovSessionFactory"},
      {"session", [&] { session.GetPrimaryMailbox(nullptr); }, u"CZyJovSession::GetPrimaryMailbox", u".\\ZyJovSession"},
      {"mailbox", [&] { mailbox.GetFolder(CZyJovMailbox::INBOX, nullptr); }, u"CZyJovMailbox::GetFolder",
       u"ZyJovMailbox"},
      {"store draft", [&] { draft.AddSubPart(CZyJovPart::CONTENT_MESSAGE, nullptr); },
       u"CZyJovKelpDraftMessage::AddSubPart", u"ZyJovKelpDraftMessage"},
      {"audio part",
       [&] {
         // The test calls Read, but the line expected below names InitStreamHelper, the step
         // inside the read that fails.
         char buffer[4];
         ULONG read = 0;
         audio.Read(buffer, sizeof buffer, read);
       },
       u"CZyJovAudioPart::InitStreamHelper", u"ZyJovAudioPart"},
      // The toolkit's search callback with no search running on the thread. Its line carries the
      // thread's last error, and names its source only for a failure: the error is set here rather
      // than left to whatever the cases before happened to leave.
      {"IMAP callbacks",
       [] {
         SetLastError(ERROR_NOT_FOUND);
         zyjov_cb_searched("INBOX", 1);
       },
       u"IMAP_Callbacks::mm_searched", u"IMAP_Callbacks"},
  };
  for (const Case& c : cases) {
    // A new recorder for each case, made before the failing call, so that lines of the cases
    // before cannot satisfy the checks.
    RecordingSink sink;
    c.fail();
    const std::u16string from = std::u16string(u"  Logged from ") + c.function + u" in ";
    // Two checks are needed. The first shows that the function logged something at all; without it
    // the second would also hold at 0 equal to 0.
    EXPECT_NE(sink.Count(from), 0u) << c.name;
    // Compares the function's lines that name the expected source with all of the function's
    // lines. Equal counts mean that none of them names another source, which a plain search for
    // one good line would miss.
    EXPECT_EQ(sink.Count(from + c.source + u" at line "), sink.Count(from)) << c.name;
  }
}

// A search result with no search running on the thread (a SEARCH answer the server added to another
// command's) is dropped, at the trace flag, and the line carries the system's last error as the
// toolkit left it, not a code of its own.
TEST(ImapCallbacks, ASearchResultWithNoListLogsTheSystemsLastError) {
  RecordingSink sink;
  // The error is number 298, or 12a in hexadecimal; made into an HRESULT it is 8007012a, the code
  // the line below starts with. It is set right before the callback because calls in between could
  // change it.
  SetLastError(ERROR_TOO_MANY_POSTS);
  zyjov_cb_searched("INBOX", 7);
  const std::u16string line =
      sink.Find(JOV_TRACE, u"The IMAP search could not be performed because the TLS result list is not allocated.  "
                                u"Mailbox is INBOX");
  EXPECT_EQ(line.rfind(u"Result code: 8007012a. ", 0), 0u) << zy::ToU8(line);
}

// --- Base64 ---

TEST(Base64Decode, GroupsGiveTheirWholeBytesAndTheCapacityIsNeverPassed) {
  // `size` goes in as the capacity of the buffer and comes out as the bytes of the decoded text.
  // False means that the text did not fit, that there was no buffer or that an argument was
  // missing.
  struct Case {
    const char* text;
    const char* bytes;
  };
  // Padding is not needed. The three characters after the first group of "SGVsbG8" carry 18 bits
  // and give two bytes, the two of "SGVsbA" carry 12 and give one, and the single one of "SGVsb"
  // carries 6 and gives none. Line ends and bytes outside the alphabet are passed over without
  // breaking a group, as "SG", a line end and "k=" show.
  for (const Case& c : std::vector<Case>{{"SGVs", "Hel"},
                                         {"SGVsbG8", "Hello"},
                                         {"SGVsbA", "Hell"},
                                         {"SGVsb", "Hel"},
                                         {"SGk=", "Hi"},
                                         {"SG\r\nk=\n", "Hi"},
                                         {"S\xc3\xa9Gk", "Hi"},
                                         {"", ""}}) {
    uint32_t size = 64;
    unsigned char out[64] = {};
    EXPECT_TRUE(Base64Decode(c.text, static_cast<uint32_t>(std::strlen(c.text)), out, &size)) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.bytes) << c.text;
  }
  // One byte short: false, the full length, the groups before the last written.
  unsigned char out[8] = {};
  // The text decodes to the six bytes of "Hello!". The first group fits into 5, the second would
  // end at 6, so it is left out as a whole and out[3] keeps its 0. The size still comes back as 6,
  // which is what a second call with a larger buffer needs.
  uint32_t size = 5;
  EXPECT_FALSE(Base64Decode("SGVsbG8h", 8, out, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Hel");
  EXPECT_EQ(out[3], 0);
  // A size query, and the refusals that write nothing.
  size = 0;
  // With no buffer the call just measures. It answers false although the size is right, so a
  // caller must read the size and not the result.
  EXPECT_FALSE(Base64Decode("SGVsbG8h", 8, nullptr, &size));
  EXPECT_EQ(size, 6u);
  size = 0;
  // An empty text needs no bytes, yet without a buffer the answer is false here too; with a buffer
  // the same text succeeded in the table above.
  EXPECT_FALSE(Base64Decode("", 0, nullptr, &size));
  EXPECT_FALSE(Base64Decode(nullptr, 4, out, &size));
  EXPECT_FALSE(Base64Decode("SGVs", 4, out, nullptr));

  std::u16string wide;
  // The byte ff cannot occur in UTF-8 and becomes U+FFFD, while the two bytes before the blank
  // make one character.
  ConvertToWide("caf\xc3\xa9 \xff", wide);
  EXPECT_EQ(wide, u"café \uFFFD");
  std::string narrow;
  ConvertToNarrow(u"café", narrow);
  EXPECT_EQ(narrow, "caf\xc3\xa9");
}

// --- positions and the tree ---

TEST(PartTree, PositionsFromTextAndBack) {
  struct Case {
    std::u16string text;
    std::vector<int32_t> numbers;
  };
  // Empty pieces are dropped, so "1..2." has two numbers. A piece is read up to its first
  // character that is no digit: "12x" gives 12, and "a", with no digits, gives 0 but keeps its
  // place. A number past the range of 32 bits also gives 0 and does not wrap: 2147483647 is kept,
  // 2147483648 is not, and neither are 300 nines.
  for (const Case& c : std::vector<Case>{{u"1.2.3", {1, 2, 3}},
                                         {u"", {}},
                                         {u"1..2.", {1, 2}},
                                         {u"..", {}},
                                         {u"a.3", {0, 3}},
                                         {u"12x.-4", {12, -4}},
                                         {u"2147483647", {2147483647}},
                                         {u"2147483648.1", {0, 1}},
                                         {std::u16string(300, u'9') + u".5", {0, 5}}}) {
    EXPECT_EQ(Position(c.text), c.numbers) << zy::ToU8(c.text.substr(0, 20));
  }

  RecordingSink sink;
  struct Text {
    std::u16string position;
    std::u16string text;
  };
  // The text form writes numbers below 1000. A larger one is left out but its dot stays, so
  // "1.1000" reads "1." and "1000.2" reads ".2"; the error line looked for after the loop is
  // written then.
  for (const Text& t : std::vector<Text>{{u"1.2", u"text[pos=1.2]"},
                                         {u"999", u"text[pos=999]"},
                                         {u"1.1000", u"text[pos=1.]"},
                                         {u"1000.2", u"text[pos=.2]"},
                                         {u"", u"text[pos=]"}}) {
    TestTextPart part;
    part.SetPosition(t.position);
    // ToString appends, so the text that was there before must still stand in front.
    std::u16string text = u"<";
    part.ToString(text);
    EXPECT_EQ(text, u"<" + t.text);
  }
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR,
                      u"E_JOV_UNEXPECTED_VALUE: An unexpected value has been encountered. Part index value exceeds "
                      u"limit of 1000 value is 1000."),
            u"");
}

TEST(PartTree, AdoptionTakesOnlyTheNextLevelInTheOrderAsked) {
  CZyJovMultiPart multi;
  multi.SetPosition(u"2");
  struct Case {
    const char16_t* position;
    bool taken;
  };
  // Under position 2 a part is taken when its position is 2 and exactly one number more. "1.1" has
  // another parent, "2" is the same level and "2.1.1" lies two levels down. The numbers need not
  // follow on: 2.7 is taken right after 2.1.
  for (const Case& c : std::vector<Case>{{u"2.1", true}, {u"1.1", false}, {u"2", false}, {u"2.1.1", false},
                                         {u"2.7", true}, {u"", false}}) {
    auto part = TextAt(c.position);
    EXPECT_EQ(multi.AdoptSubPart(part, true), c.taken) << zy::ToU8(c.position);
    // A refused part must not point at the parent that refused it.
    EXPECT_EQ(part->GetParent() == &multi, c.taken);
  }
  auto front = TextAt(u"2.9");
  // False puts the part in front, true at the end. Adoption does not sort by number, so the order
  // is now 2.9, 2.1, 2.7.
  ASSERT_TRUE(multi.AdoptSubPart(front, false));
  unsigned int count = 0;
  EXPECT_EQ(multi.GetSubPartCount(count), S_OK);
  EXPECT_EQ(count, 3u);
  // A pointer that is not null and not valid, so the checks show that the call wrote the output.
  CZyJovPart* got = reinterpret_cast<CZyJovPart*>(0x1);
  EXPECT_EQ(multi.GetSubPart(0, &got), S_OK);
  EXPECT_EQ(got, front.Get());
  got = reinterpret_cast<CZyJovPart*>(0x1);
  // Index 3 is one past the last of the three. The failure also sets the output to null, so a
  // caller cannot go on with an old pointer.
  EXPECT_EQ(multi.GetSubPart(3, &got), E_JOV_NOT_FOUND);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(multi.GetSubPart(0, nullptr), E_INVALIDARG);
  std::u16string text;
  multi.ToString(text);
  EXPECT_EQ(text, u"multipart[pos=2 [text[pos=2.9] text[pos=2.1] text[pos=2.7]]]");

  // A message without a position is the root of a tree: it takes parts with a single number, and
  // an empty position is still refused.
  CZyJovMessage root;
  auto first = TextAt(u"1");
  auto none = TextAt(u"");
  EXPECT_TRUE(root.AdoptSubPart(first, true));
  EXPECT_FALSE(root.AdoptSubPart(none, true));
  // The ancestor is the top of the tree. This root belongs to no session, so the part below it
  // finds none either.
  EXPECT_EQ(first->GetAncestor(), &root);
  EXPECT_EQ(first->GetSession(), nullptr);
}

TEST(PartTree, SubPartsOfATypeAreDirectOnesAndAGoneParentIsNeverReached) {
  int gone = 0;
  // Declared outside the block, so that this one part outlives the tree it was in.
  TZyJovCountedPtr<CZyJovPart> kept;
  {
    TZyJovCountedPtr<CZyJovPart> message(new CZyJovMessage);
    TZyJovCountedPtr<CZyJovPart> nested(new CZyJovMultiPart);
    nested->SetPosition(u"1");
    ASSERT_TRUE(message->AdoptSubPart(nested, true));
    // Position 1.1 comes before 2 when the tree is walked in order, which makes this part the one
    // a search through all levels would find first.
    auto text = TextAt(u"1.1");
    ASSERT_TRUE(nested->AdoptSubPart(text, true));
    TZyJovCountedPtr<CZyJovPart> counted(new Counted(&gone));
    counted->SetPosition(u"2");
    ASSERT_TRUE(message->AdoptSubPart(counted, true));
    kept = text;

    auto* m = static_cast<CZyJovMessage*>(message.Get());
    CZyJovPart* found = reinterpret_cast<CZyJovPart*>(0x1);
    EXPECT_EQ(m->GetSubPartOfType(CZyJovPart::CONTENT_MULTIPART, &found), S_OK);
    EXPECT_EQ(found, nested.Get());
    // The type does not occur in the tree. The output still points at the nested part from the
    // call before, so the null check shows that a failed search clears it.
    EXPECT_EQ(m->GetSubPartOfType(CZyJovPart::CONTENT_AUDIO, &found), E_JOV_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(m->GetSubPartOfType(CZyJovPart::CONTENT_TEXT, &found), S_OK) << "the counted part is a text part";
    // Not the text at 1.1: just the direct sub-parts of the message are looked at.
    EXPECT_EQ(found, counted.Get());
    EXPECT_EQ(m->GetSubPartOfType(CZyJovPart::CONTENT_TEXT, nullptr), E_INVALIDARG);
    EXPECT_EQ(text->GetAncestor(), message.Get());
  }
  EXPECT_EQ(gone, 1) << "the last holder of the tree destroyed the parts only it held";
  // The multipart that held this text is gone, and on its way out it must have cleared the link to
  // itself. The ancestor of a part without a parent is the part itself.
  EXPECT_EQ(kept->GetParent(), nullptr);
  EXPECT_EQ(kept->GetAncestor(), kept.Get());
  EXPECT_EQ(kept->GetSession(), nullptr);
}

// --- headers ---

TEST(MessageHeaders, EncodedWordsAreDecoded) {
  // `text` is what GetSubject gives, for a failure too: a stored text that is refused is still
  // handed out as it stands.
  struct Case {
    std::u16string stored;
    std::u16string text;
    HRESULT hr;
  };
  // Only the exact start "=?UTF-8?B?" opens a word, so "=?utf-8?b?" and the Q form stay as they
  // are. A start with no "?=" is refused when nothing was decoded before it; after a decoded word
  // the rest is kept and the call succeeds. In the row across the seam the inner word gives
  // "?B?SGk=?=", which with the "=?UTF-8" before it forms a new word, and that one gives "Hi".
  for (const Case& c : std::vector<Case>{
           {u"=?UTF-8?B?w6lkw6k=?= x", u"édé x", S_OK},
           // Blanks and line ends between two whole words go (RFC 2047), as across a fold; others stay.
           {u"Re: =?UTF-8?B?SGk=?= =?UTF-8?B?VGhlcmU=?=", u"Re: HiThere", S_OK},
           {u"=?UTF-8?B?SsO8cmdl?=\r\n =?UTF-8?B?bg==?= <j@x>", u"J\u00fcrgen <j@x>", S_OK},
           {u"=?UTF-8?B?SGk=?= \t =?UTF-8?B?SGk=?= x =?UTF-8?B?SGk=?=", u"HiHi x Hi", S_OK},
           {u"=?UTF-8?B?SGk=?= =?UTF-8?B?SGk=", u"Hi =?UTF-8?B?SGk=", S_OK},
           {u"=?UTF-8?B?SGk=?= =?ISO-8859-1?Q?x?=", u"Hi =?ISO-8859-1?Q?x?=", S_OK},
           {u"=?UTF-8?B?SGk=?==?UTF-8?B?VGhlcmU=?=", u"HiThere", S_OK},
           {u"=?UTF-8?B?SGk=", u"=?UTF-8?B?SGk=", E_INVALIDARG},
           {u"=?UTF-8?B?SGk=?= and =?UTF-8?B?SGk=", u"Hi and =?UTF-8?B?SGk=", S_OK},
           {u"=?ISO-8859-1?Q?caf=E9?=", u"=?ISO-8859-1?Q?caf=E9?=", S_OK},
           {u"=?utf-8?b?SGk=?=", u"=?utf-8?b?SGk=?=", S_OK},
           {u"=?UTF-8?B?8J+YgA==?=!", u"\U0001F600!", S_OK},                 // outside the BMP: a pair
           {u"=?UTF-8?B?/y0=?=", u"\uFFFD-", S_OK},                          // an invalid byte
           {u"=?UTF-8?B?4oI=?=", u"\uFFFD\uFFFD", S_OK},                     // a sequence cut short: each byte
           {u"=?UTF-8?B?SGkASGk=?=", u"Hi", S_OK},                           // up to the first zero byte
           {u"=?UTF-8?B?PT9VVEYtOD9CP1NHaz0/PQ==?=", u"Hi", S_OK},           // a word that decodes to a word
           {u"x=?UTF-8=?UTF-8?B?P0I/U0drPT89?=!", u"xHi!", S_OK},               // a word across the seam
           {u"=?UTF-8?B?SGk=?=?=", u"Hi?=", S_OK},
           {u"=?UTF-8?B?" u"?=", u"", S_OK},
           {u"plain", u"plain", S_OK}}) {
    CZyJovMessage m;
    VARIANT v = Text(c.stored.c_str());
    m.SetHeader(CZyJovMessage::HDR_SUBJECT, &v);
    // Cleared before the subject is read, so the message has to hold a copy of its own.
    VariantClear(&v);
    std::u16string text = u"old";
    EXPECT_EQ(m.GetSubject(text), c.hr) << zy::ToU8(c.stored);
    EXPECT_EQ(text, c.text) << zy::ToU8(c.stored);
  }
}

// A boolean header is true for any non-zero value, not only VARIANT_TRUE (the store sends 1).
TEST(MessageHeaders, AnyNonZeroBooleanReadsTrue) {
  for (const short stored : {short{1}, short{2}, short{-1}, short{0}}) {
    CZyJovMessage m;
    VARIANT v = Bool(false);
    // Written into the member, so the type stays VT_BOOL while the value can be one that is
    // neither VARIANT_TRUE nor VARIANT_FALSE.
    v.boolVal = stored;
    m.SetHeader(CZyJovMessage::HDR_SECURE, &v);
    m.SetHeader(CZyJovMessage::HDR_READ_RECEIPT_REQUESTED, &v);
    // Both start at the opposite of what is expected, true for a stored 0 and false for the
    // others. A getter that left its output alone would fail.
    bool secure = stored == 0, receipt = stored == 0;
    EXPECT_EQ(m.IsSecure(secure), S_OK);
    EXPECT_EQ(m.IsRequestingRR(receipt), S_OK);
    EXPECT_EQ(secure, stored != 0) << stored;
    EXPECT_EQ(receipt, stored != 0) << stored;
  }
}

// A header read from the cache says so in the message lines, in the library's own words.
TEST(MessageHeaders, CacheHitsAndMissesAreLogged) {
  RecordingSink sink;
  CZyJovMessage m;
  VARIANT v = Text(u"hi");
  m.SetHeader(CZyJovMessage::HDR_SUBJECT, &v);
  VariantClear(&v);
  VARIANT* got = nullptr;
  ASSERT_EQ(m.GetHeader(CZyJovMessage::HDR_SUBJECT, &got), S_OK);
  // The whole line is compared, as a success has no result text before the words and no location
  // after them. The miss below is a failure and has both, so it is looked for by its words.
  EXPECT_EQ(sink.Find(JOV_MESSAGE_INFO, u"Retreived header "),
            u"Retreived header Subject from cached message message[pos= sender= ani= []].");
  EXPECT_EQ(m.GetHeader(CZyJovMessage::HDR_CALLER_ANI, &got), E_JOV_NOT_FOUND);
  EXPECT_NE(sink.Find(JOV_MESSAGE_INFO, u"Header CallerAni not found on cached message message[pos= sender= ani= []]."),
            u"");
}

// Five typed getters are each tried on five stored types. On the getter's own type the value must
// come back; on the other four the call must answer the mismatch code and must not convert, not
// even from a short to a long.
TEST(MessageHeaders, TypedReadsTakeOnlyTheirTypeAndLeaveTheOutputOnFailure) {
  RecordingSink sink;
  const std::vector<VARTYPE> kinds = {VT_I2, VT_I4, VT_DATE, VT_BOOL, VT_BSTR};
  auto make = [](VARTYPE vt) {
    switch (vt) {
      case VT_I2: return Short(2);
      case VT_I4: return Long(4);
      case VT_DATE: return Date(40000.5);
      case VT_BOOL: return Bool(true);
      default: return Text(u"t");
    }
  };
  struct Reader {
    CZyJovMessage::Header header;
    VARTYPE vt;
    std::function<HRESULT(CZyJovMessage&, std::u16string&)> read;  // the value as text
  };
  const std::vector<Reader> readers = {
      {CZyJovMessage::HDR_BYTE_SIZE, VT_I4, [](CZyJovMessage& m, std::u16string& out) {
         // Starts at -7, a value that is not stored anywhere in the table, so an output that was
         // not written can be told from one that was. The other numeric readers do the same.
         LONG v = -7;
         HRESULT hr = m.GetSize(v);
         out = zy::ToU16(std::to_string(v));
         return hr;
       }},
      {CZyJovMessage::HDR_PRIORITY, VT_I2, [](CZyJovMessage& m, std::u16string& out) {
         CZyJovMessage::ImportanceValue v = static_cast<CZyJovMessage::ImportanceValue>(-7);
         HRESULT hr = m.GetImportance(v);
         out = zy::ToU16(std::to_string(v));
         return hr;
       }},
      {CZyJovMessage::HDR_ARRIVAL_TIME, VT_DATE, [](CZyJovMessage& m, std::u16string& out) {
         double v = -7;
         HRESULT hr = m.GetArrivalTime(v);
         out = zy::ToU16(std::to_string(v));
         return hr;
       }},
      {CZyJovMessage::HDR_SECURE, VT_BOOL, [](CZyJovMessage& m, std::u16string& out) {
         bool v = false;
         HRESULT hr = m.IsSecure(v);
         out = v ? u"true" : u"false";
         return hr;
       }},
      {CZyJovMessage::HDR_CALLER_ANI, VT_BSTR, [](CZyJovMessage& m, std::u16string& out) {
         // The text getter is the one that differs: this "unset" does not survive a failure, the
         // expected text is empty.
         out = u"unset";
         return m.GetCallerID(out);
       }},
  };
  // In the order of the readers. The fourth entry is the false that the reader started with, the
  // last is the emptied text. to_string writes a double with six decimals, hence -7.000000 and
  // 40000.500000.
  const std::vector<std::u16string> untouched = {u"-7", u"-7", u"-7.000000", u"false", u""};
  const std::vector<std::u16string> right = {u"4", u"2", u"40000.500000", u"true", u"t"};
  for (size_t r = 0; r < readers.size(); ++r) {
    for (VARTYPE vt : kinds) {
      CZyJovMessage m;
      VARIANT v = make(vt);
      m.SetHeader(readers[r].header, &v);
      VariantClear(&v);
      std::u16string out;
      const HRESULT hr = readers[r].read(m, out);
      if (vt == readers[r].vt) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(out, right[r]);
      } else {
        EXPECT_EQ(hr, E_JOV_HEADER_TYPE_MISMATCH) << r << " " << vt;
        EXPECT_EQ(out, untouched[r]) << r << " " << vt;
      }
    }
  }
  // A priority is stored as a VT_I2. The first other type the loop puts there is VT_I4, whose
  // number is 3, and that is the type named in the line.
  const std::u16string line = sink.Find(JOV_MESSAGE_ERROR, u"Unexpected type retreived from database for header Priority.");
  EXPECT_NE(line.find(u"VT type retrieved was 3.  Message was message[pos= sender= ani= []]."), std::u16string::npos)
      << zy::ToU8(line);

  // Missing and empty values.
  CZyJovMessage m;
  // What a missing header means depends on the getter. A size that is not there is an error, while
  // a missing subject reads as empty and a missing secure flag as false, both with S_OK.
  LONG size = -1;
  EXPECT_EQ(m.GetSize(size), E_JOV_NOT_FOUND);
  std::u16string subject = u"x";
  EXPECT_EQ(m.GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"");
  bool secure = true;
  EXPECT_EQ(m.IsSecure(secure), S_OK);
  EXPECT_FALSE(secure);
  VARIANT empty;
  VariantInit(&empty);
  // A header that is present but holds VT_EMPTY counts as missing.
  m.SetHeader(CZyJovMessage::HDR_BYTE_SIZE, &empty);
  EXPECT_EQ(m.GetSize(size), E_JOV_NOT_FOUND);
  empty.vt = VT_NULL;
  m.SetHeader(CZyJovMessage::HDR_SECURE, &empty);
  // VT_NULL counts as missing as well. The raw read says so with its code, and the boolean getter
  // below turns it into false and S_OK.
  VARIANT* raw = nullptr;
  EXPECT_EQ(m.GetHeader(CZyJovMessage::HDR_SECURE, &raw), E_JOV_NOT_FOUND);
  EXPECT_EQ(m.GetHeader(CZyJovMessage::HDR_SECURE, nullptr), E_INVALIDARG);
  EXPECT_EQ(m.IsSecure(secure), S_OK);
  EXPECT_FALSE(secure);
}

TEST(MessageHeaders, CopiesAreValuesAndRecipientsAndSenderAddressesComeFromTheCaches) {
  CZyJovMessage source, target;
  VARIANT v = Text(u"\"Ann\" <Ann@X.example>");
  source.SetHeader(CZyJovMessage::HDR_SENDER, &v);
  VariantClear(&v);
  v = Long(10);
  target.SetHeader(CZyJovMessage::HDR_BYTE_SIZE, &v);
  // The copy goes over the target's own headers: the sender is added, and the byte size set
  // before, which the source does not have, stays.
  source.CopyHeadersTo(&target);
  v = Text(u"changed");
  // Changes the target after the copy. The source must still give the old sender, which it would
  // not if both held the same value.
  target.SetHeader(CZyJovMessage::HDR_SENDER, &v);
  VariantClear(&v);
  std::u16string sender;
  EXPECT_EQ(source.GetSender(sender), S_OK);
  EXPECT_EQ(sender, u"\"Ann\" <Ann@X.example>");
  LONG size = 0;
  EXPECT_EQ(target.GetSize(size), S_OK) << "a header the source lacks stays";
  EXPECT_EQ(size, 10);
  CZyJovAddress address;
  EXPECT_EQ(source.GetSender(address), S_OK);
  EXPECT_EQ(address.GetDisplayName(), u"Ann");
  // The address is lowered when it is parsed, while the stored header above kept its capitals.
  EXPECT_EQ(address.GetRFC822Address(), u"ann@x.example");

  // The list comes in with an entry and must go out empty: the recipients replace what was there,
  // and having none is a success.
  std::vector<CZyJovAddress> list{CZyJovAddress(u"a", u"a@x")};
  EXPECT_EQ(source.GetRecipients(CZyJovMessage::RCPT_CC, list), S_OK);
  EXPECT_TRUE(list.empty());

  RecordingSink sink;
  // A "<" and no ">" at all, so there is an address that cannot be read. The line shows the sender
  // as it was stored.
  v = Text(u"Bad <bad@x");
  source.SetHeader(CZyJovMessage::HDR_SENDER, &v);
  VariantClear(&v);
  EXPECT_EQ(source.GetSender(address), E_JOV_BAD_ADDRESS);
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Unable to parse sender of message: message[pos= sender=Bad <bad@x ani= []]"),
            u"");
}

// --- addresses ---

TEST(Address, TextsParseAsTheyShould) {
  RecordingSink sink;
  struct Case {
    std::u16string text;
    std::u16string name;
    std::u16string address;
    HRESULT hr;
  };
  // The address runs from the first "<" outside quotes to the last ">", so two addresses in one
  // text stay together as "p@x>, lee <l@x". A "<" that is not closed fails when the text has no
  // ">" at all, as in "D <d@x"; with one standing earlier, as in "x> <y@x", the rest of the text
  // is the address. Text without a "<" is an address alone and leaves the name as it was.
  for (const Case& c : std::vector<Case>{{u"<c@x>", u"", u"c@x", S_OK},
                                         {u"D <d@x", u"D", u"old@x", E_JOV_BAD_ADDRESS},
                                         {u"  \"E\"  <E@X>", u"E", u"e@x", S_OK},
                                         {u"\"F G\" <F.G@Example.COM>", u"F G", u"f.g@example.com", S_OK},
                                         {u"Bare@Example.Com", u"Old", u"bare@example.com", S_OK},
                                         {u"x> <y@x", u"x>", u"y@x", S_OK},
                                         {u"\"\" <q@x>", u"", u"q@x", S_OK},
                                         {u"\" <q@x>", u"", u"q@x", S_OK},
                                         {u"=?UTF-8?B?w6lkw6k=?= <É@X>", u"édé", u"é@x", S_OK},
                                         // Read as the store layer reads address lists.
                                         {u"Pat <@relay.example:Pat@Example.com>", u"Pat", u"pat@example.com", S_OK},
                                         {u"pat @ example . com (Smith, Pat)", u"Old", u"pat@example.com", S_OK},
                                         // What that reader cannot read keeps the plain reading: the
                                         // whole text without a "<", else up to the last ">".
                                         {u"pat@example.com (Pat", u"Old", u"pat@example.com (pat", S_OK},
                                         {u"\"pat@example.com", u"Old", u"\"pat@example.com", S_OK},
                                         {u"Pat Lee", u"Old", u"pat lee", S_OK},
                                         {u"\"Pat\" pat@example.com", u"Old", u"\"pat\" pat@example.com", S_OK},
                                         {u"undisclosed-recipients:;", u"Old", u"undisclosed-recipients:;", S_OK},
                                         {u"Team: a@x;", u"Old", u"team: a@x;", S_OK},
                                         {u"", u"Old", u"", S_OK},
                                         {u"Lee, Pat <Pat@Example.com>", u"Lee, Pat", u"pat@example.com", S_OK},
                                         {u"Pat <p@x>, Lee <l@x>", u"Pat", u"p@x>, lee <l@x", S_OK},
                                         {u"a>b <c", u"a>b", u"c", S_OK},
                                         // A quoted string is a name: a "<" in it starts no address.
                                         {u"\"Pat <Pat@example.com>\"", u"Pat <Pat@example.com>", u"old@x",
                                          E_JOV_BAD_ADDRESS},
                                         {u"\"a<b\"", u"a<b", u"old@x", E_JOV_BAD_ADDRESS},
                                         {u"\"x <evil@e.f>\" <Real@x", u"x <evil@e.f>", u"real@x", S_OK},
                                         {u"\"x \\\" <evil@e.f>\" <Real@x", u"x \\\" <evil@e.f>", u"real@x", S_OK},
                                         {u"Pat <a@example.com> <b@example.com>", u"Pat",
                                          u"a@example.com> <b@example.com", S_OK},
                                         {u"Pat <<p@example.com>>", u"Pat", u"<p@example.com>", S_OK},
                                         {u"\"x <evil@e.f>\" <Real@x>", u"x <evil@e.f>", u"real@x", S_OK},
                                         {u"\"Pat Lee\"@Example.com", u"Old", u"\"pat lee\"@example.com", S_OK}}) {
    // Starts with a name and an address of its own, so each row shows what Set left alone: "Old"
    // remains where the text has no name, and "old@x", lowered by the constructor, where the
    // address was refused. A name read before the refusal is already in place, as "D" is.
    CZyJovAddress a(u"Old", u"OLD@x");
    EXPECT_EQ(a.Set(c.text), c.hr) << zy::ToU8(c.text);
    EXPECT_EQ(a.GetDisplayName(), c.name) << zy::ToU8(c.text);
    EXPECT_EQ(a.GetRFC822Address(), c.address) << zy::ToU8(c.text);
  }
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Address string could not be parsed: D <d@x"), u"");
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Address string could not be parsed: \"a<b\""), u"");

  CZyJovAddress a, b;
  a.Set(u"A <a@x>");
  b.Set(u"B <A@X>");
  // The names differ and the addresses differ in case when set; equality goes by the lowered
  // address.
  EXPECT_TRUE(a == b);
  b.Set(u"B <b@x>");
  EXPECT_FALSE(a == b);
  CZyJovAddress f(u"F", u"F@X");
  std::u16string text = u">";
  // The form is appended after the ">" already there. The name keeps its capitals and its quotes
  // are put on by the form.
  f.ToString(text);
  EXPECT_EQ(text, u">\"F\" <f@x>");
  CZyJovAddress report(u"R", u"R@x", u"5.1.1", u"failed");
  // A copy must carry the two report fields along with the name and the address.
  CZyJovAddress copy = report;
  EXPECT_EQ(copy.GetReportStatus(), u"5.1.1");
  EXPECT_EQ(copy.GetReportAction(), u"failed");
  EXPECT_EQ(copy.GetRFC822Address(), u"r@x");
}

// --- search terms ---

TEST(SearchTerm, KindsValuesAndCopies) {
  // at() throws for a missing value, and a value that is not text gives a marker, so a wrong term
  // fails its comparison instead of reading bstrVal from a VARIANT of another type.
  auto text = [](const CZyJovSearchTerm& t, size_t i) {
    const VARIANT* v = t.GetValues().at(i).Get();
    return v->vt == VT_BSTR ? std::u16string(v->bstrVal) : std::u16string(u"<not text>");
  };
  // The default term matches everything, under a name that differs from that of SRCH_ALL, "ALL".
  CZyJovSearchTerm fresh;
  EXPECT_EQ(fresh.GetName(), u"<default> ALL");
  EXPECT_EQ(fresh.GetKind(), 0);
  EXPECT_TRUE(fresh.GetValues().empty());

  struct Case {
    CZyJovMessage::Header header;
    LONG kind;
  };
  // A header the search does not support, such as the subject, gets kind -1. The term still keeps
  // its value.
  for (const Case& c : std::vector<Case>{{CZyJovMessage::HDR_SENDER, 15},
                                         {CZyJovMessage::HDR_CALLER_ANI, 14},
                                         {CZyJovMessage::HDR_SUBJECT, -1}}) {
    CZyJovSearchTerm t(c.header, u"v");
    EXPECT_EQ(t.GetName(), u"Search-by-Header");
    EXPECT_EQ(t.GetKind(), c.kind);
    ASSERT_EQ(t.GetValues().size(), 1u);
    EXPECT_EQ(text(t, 0), u"v");
  }
  // The caller's number is passed first, yet the sender's value must come first: the order follows
  // kind 18, not the arguments.
  CZyJovSearchTerm both(CZyJovMessage::HDR_CALLER_ANI, u"5551234", CZyJovMessage::HDR_SENDER, u"s@x");
  EXPECT_EQ(both.GetKind(), 18);
  ASSERT_EQ(both.GetValues().size(), 2u);
  EXPECT_EQ(text(both, 0), u"s@x");
  EXPECT_EQ(text(both, 1), u"5551234");
  // A pair other than caller and sender also gets -1, but unlike the single header it keeps no
  // values.
  CZyJovSearchTerm other(CZyJovMessage::HDR_SUBJECT, u"a", CZyJovMessage::HDR_SENDER, u"b");
  EXPECT_EQ(other.GetKind(), -1);
  EXPECT_TRUE(other.GetValues().empty());

  CZyJovAdHocSearchTerm adhoc;
  EXPECT_EQ(adhoc.GetName(), u"ADHOC");
  EXPECT_EQ(adhoc.GetKind(), 17);
  // Five values, one for each criterion, and "*" stands for one that was not set. Their places are
  // fixed: in the checks below 0 is the importance, 3 the read state and 4 the sender.
  ASSERT_EQ(adhoc.GetValues().size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(text(adhoc, i), u"*");
  // Replaces the "*" by a value of the criterion's own type, so the type of the slot changes too.
  adhoc.whereSeen(true);
  EXPECT_EQ(adhoc.GetValues()[3]->vt, VT_BOOL);
  EXPECT_EQ(adhoc.GetValues()[3]->boolVal, VARIANT_TRUE);
  adhoc.whereImportance(CZyJovMessage::IMPORTANCE_HIGH);
  EXPECT_EQ(adhoc.GetValues()[0]->vt, VT_I2);
  EXPECT_EQ(adhoc.GetValues()[0]->iVal, 2);
  EXPECT_EQ(text(adhoc, 4), u"*");
  // Copying the term copies its counted holders and not the values. Setting a criterion must
  // therefore put in a new value; writing into the shared one would change the original along with
  // the copy.
  CZyJovAdHocSearchTerm copy = adhoc;
  copy.whereSender(u"me@x");
  EXPECT_EQ(text(copy, 4), u"me@x");
  EXPECT_EQ(text(adhoc, 4), u"*") << "the original keeps its value";
  EXPECT_EQ(copy.GetValues()[3].Get(), adhoc.GetValues()[3].Get()) << "copies share the values they did not change";

  // Made from a constant with the trash flag added. Name and kind are taken over, and the constant
  // itself must not change.
  CZyJovSearchTerm trash(CZyJovFolder::SRCH_NEW, true);
  EXPECT_EQ(trash.GetName(), u"NEW");
  EXPECT_EQ(trash.GetKind(), 1);
  EXPECT_TRUE(trash.IsTrash());
  EXPECT_FALSE(CZyJovFolder::SRCH_NEW.IsTrash());

  struct Constant {
    const CZyJovSearchTerm* term;
    const char16_t* name;
    // Unsigned here because the e-mail kinds have the top bit set; as a LONG they are negative.
    uint32_t kind;
    LONG filter, value;
  };
  // `filter` tells whether the term looks at the read state at all, `value` which state it wants.
  // The NEW terms have 1 and 0, the SEEN terms 1 and 1. The two ALL terms have 0, so their value
  // plays no part.
  for (const Constant& c : std::vector<Constant>{
           {&CZyJovFolder::SRCH_ALL, u"ALL", 0, 0, 0},
           {&CZyJovFolder::SRCH_ALL_VM, u"ALL_VM", 16, 0, 0},
           {&CZyJovFolder::SRCH_NEW, u"NEW", 1, 1, 0},
           {&CZyJovFolder::SRCH_NEW_URGENT, u"NEW_URGENT", 2, 1, 0},
           {&CZyJovFolder::SRCH_NEW_VM, u"NEW_VM", 6, 1, 0},
           {&CZyJovFolder::SRCH_NEW_NORMAL_VM, u"NEW_NORMAL_VM", 3, 1, 0},
           {&CZyJovFolder::SRCH_NEW_URGENT_VM, u"NEW_URGENT_VM", 4, 1, 0},
           {&CZyJovFolder::SRCH_NEW_RECEIPTS, u"NEW_RECEIPTS", 5, 1, 0},
           {&CZyJovFolder::SRCH_SEEN, u"SEEN", 7, 1, 1},
           {&CZyJovFolder::SRCH_SEEN_VM, u"SEEN_VM", 12, 1, 1},
           {&CZyJovFolder::SRCH_SEEN_NORMAL_VM, u"SEEN_NORMAL_VM", 9, 1, 1},
           {&CZyJovFolder::SRCH_SEEN_URGENT_VM, u"SEEN_URGENT_VM", 10, 1, 1},
           {&CZyJovFolder::SRCH_SEEN_RECEIPTS, u"SEEN_RECEIPTS", 11, 1, 1},
           {&CZyJovFolder::SRCH_NEW_EM, u"NEW_EM", 0x80000001u, 1, 0},
           {&CZyJovFolder::SRCH_NEW_NORMAL_EM, u"NEW_NORMAL_EM", 0x80000002u, 1, 0},
           {&CZyJovFolder::SRCH_NEW_URGENT_EM, u"NEW_URGENT_EM", 0x80000003u, 1, 0},
           {&CZyJovFolder::SRCH_SEEN_EM, u"SEEN_EM", 0x80000004u, 1, 1},
           {&CZyJovFolder::SRCH_SEEN_NORMAL_EM, u"SEEN_NORMAL_EM", 0x80000005u, 1, 1},
           {&CZyJovFolder::SRCH_SEEN_URGENT_EM, u"SEEN_URGENT_EM", 0x80000006u, 1, 1}}) {
    EXPECT_EQ(c.term->GetName(), c.name);
    EXPECT_EQ(static_cast<uint32_t>(c.term->GetKind()), c.kind) << zy::ToU8(c.name);
    EXPECT_EQ(c.term->GetSeenFilter(), c.filter) << zy::ToU8(c.name);
    EXPECT_EQ(c.term->GetSeenValue(), c.value) << zy::ToU8(c.name);
    EXPECT_FALSE(c.term->IsTrash()) << zy::ToU8(c.name);
  }
}

// --- mailbox, folder, message set ---

CZyVrelID Id(uint32_t n) { return CZyVrelID(n); }

TEST(MailboxFolderSet, FoldersByExactNameAndQuotaLimits) {
  TestSession session;
  // The second argument is the size of the mailbox in bytes, which the limits in the table below
  // are compared with.
  TestMailbox mailbox(&session, 1000);
  CZyJovFolder* folder = reinterpret_cast<CZyJovFolder*>(0x1);
  EXPECT_EQ(mailbox.GetFolder(CZyJovMailbox::INBOX, &folder), S_OK);
  EXPECT_EQ(folder, &mailbox.Inbox());
  folder = reinterpret_cast<CZyJovFolder*>(0x1);
  // Folder names are compared with their case, and a name that is not found sets the output to
  // null.
  EXPECT_EQ(mailbox.GetFolder(u"Inbox", &folder), E_JOV_NOT_FOUND);
  EXPECT_EQ(folder, nullptr);
  EXPECT_EQ(mailbox.GetFolder(u"INBOX", nullptr), E_INVALIDARG);
  std::vector<CZyJovFolder*> folders{nullptr};
  EXPECT_EQ(mailbox.GetFolders(folders), S_OK);
  EXPECT_EQ(folders.size(), 2u) << "appended, not replaced";
  EXPECT_EQ(mailbox.GetQuota().GetWarningQuotaInBytes(), CZyJovQuota::UNLIMITED);

  struct Case {
    LONG limit;
    bool exceeded;
  };
  // A limit is exceeded by a size above it and not by one equal to it: of 1000 bytes, a limit of
  // 999 is exceeded and 1000 is not. A limit of 0 is a real one, while -1 means that there is
  // none.
  for (const Case& c : std::vector<Case>{{-1, false}, {1000, false}, {999, true}, {0, true}, {5000, false}}) {
    CZyJovQuota quota(c.limit, c.limit, c.limit);
    mailbox.SetQuota(quota);
    EXPECT_EQ(mailbox.IsWarningQuotaExceeded(), c.exceeded) << c.limit;
    EXPECT_EQ(mailbox.IsReceiveQuotaExceeded(), c.exceeded) << c.limit;
    EXPECT_EQ(mailbox.IsSendQuotaExceeded(), c.exceeded) << c.limit;
  }
  // Three different limits show which is which: the constructor takes warning, receive and send in
  // this order, and with 1000 bytes just the middle one, 999, is passed.
  CZyJovQuota mixed(-1, 999, 1000);
  mailbox.SetQuota(mixed);
  EXPECT_FALSE(mailbox.IsWarningQuotaExceeded());
  EXPECT_TRUE(mailbox.IsReceiveQuotaExceeded());
  EXPECT_FALSE(mailbox.IsSendQuotaExceeded());
  std::u16string text;
  mailbox.Inbox().ToString(text);
  EXPECT_EQ(text, u"folder[name=INBOX  cachesize=0] in mailbox[test]");
}

TEST(MailboxFolderSet, CursorsStopAtBothEnds) {
  CZyJovMessageSet empty;
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.Current(), nullptr);
  EXPECT_EQ(empty.Next(), nullptr);
  // Next on an empty set steps to the end, which is index 0 when there are no messages.
  EXPECT_EQ(empty.CurrentIndex(), 0);

  TestSession session;
  TestMailbox mailbox(&session);
  TestFolder& inbox = mailbox.Inbox();
  inbox.ids = {Id(1), Id(2), Id(3)};
  CZyJovMessageSet set;
  ASSERT_EQ(inbox.GetMessages(set), S_OK);
  // The call without a sort order asks the back end for the latest arrivals first.
  EXPECT_EQ(inbox.lastSort, CZyJovFolder::SORT_ARRIVAL_DESCENDING);
  ASSERT_EQ(set.Size(), 3);
  std::vector<CZyJovServerMessage*> walked;
  while (CZyJovServerMessage* m = set.Next()) walked.push_back(m);
  EXPECT_EQ(walked, set.AsVector());
  // The cursor can rest on one place beyond each end: 3, the size, after the last message, and -1
  // before the first. A further Next stays at 3, so one Previous is enough to get back to the last
  // message.
  EXPECT_EQ(set.CurrentIndex(), 3);
  EXPECT_EQ(set.Next(), nullptr);
  EXPECT_EQ(set.CurrentIndex(), 3);
  EXPECT_EQ(set.Previous(), walked[2]);
  // An index out of reach answers null and leaves the cursor where it was, while -1 also answers
  // null but moves it in front of the first message.
  EXPECT_EQ(set.Get(-2), nullptr);
  EXPECT_EQ(set.CurrentIndex(), 2);
  EXPECT_EQ(set.Get(-1), nullptr);
  EXPECT_EQ(set.CurrentIndex(), -1);
  EXPECT_EQ(set.Previous(), nullptr);
  EXPECT_EQ(set.CurrentIndex(), -1) << "-2 is out of reach";
  EXPECT_EQ(set.Get(7), nullptr);
  EXPECT_EQ(set.CurrentIndex(), -1);
  // Puts the cursor in front of the first message, from where Next gives the first again.
  set.Reset();
  EXPECT_EQ(set.Next(), walked[0]);
  EXPECT_EQ(walked[0]->GetID(), Id(1));

  RecordingSink sink;
  set.AddMessage(nullptr);
  EXPECT_EQ(set.Size(), 3);
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Server message parameter is NULL"), u"");

  // The cache: the same objects until it is flushed.
  CZyJovMessageSet again;
  // Another term, but the same server messages: the folder hands out the objects it already has in
  // its cache, so the pointers are equal.
  ASSERT_EQ(inbox.GetMessages(CZyJovFolder::SRCH_NEW, again), S_OK);
  EXPECT_EQ(again.AsVector(), walked);
  EXPECT_EQ(again.GetSearchTerm().GetName(), u"NEW");
  CZyJovServerMessage* byId = nullptr;
  EXPECT_EQ(inbox.GetMessageByID(Id(2), &byId), S_OK);
  EXPECT_EQ(byId, walked[1]);
  // Unlike the getters that overwrite whatever the pointer held, this one refuses a pointer that
  // is not null, even for a message it has. It has to be set to null again before the next call.
  EXPECT_EQ(inbox.GetMessageByID(Id(2), &byId), E_INVALIDARG) << "the out-parameter must be NULL";
  byId = nullptr;
  EXPECT_EQ(inbox.GetMessageByID(Id(9), &byId), E_JOV_NOT_FOUND);
  EXPECT_EQ(byId, nullptr);
  // After the flush the lookup by ID fails although the server still has the message: it looks in
  // the cache and does not fetch. The next GetMessages fills the cache again. `walked` holds plain
  // pointers and is not used past this point.
  mailbox.FlushCache();
  byId = nullptr;
  EXPECT_EQ(inbox.GetMessageByID(Id(2), &byId), E_JOV_NOT_FOUND);
  ASSERT_EQ(inbox.GetMessages(again), S_OK);
  // Three and not six: GetMessages replaces what the set held.
  EXPECT_EQ(again.Size(), 3);
  EXPECT_EQ(again.AsVector()[0]->GetID(), Id(1));
  int count = 0;
  EXPECT_EQ(inbox.GetMessageCount(count), S_OK);
  EXPECT_EQ(count, 3);
  // A term of kind -1, which the search does not support, gives an empty set and S_OK.
  CZyJovSearchTerm none(CZyJovMessage::HDR_SUBJECT, u"x");
  ASSERT_EQ(inbox.GetMessages(none, again), S_OK);
  EXPECT_EQ(again.Size(), 0);
}

TEST(MailboxFolderSet, ValidityFollowsTheTermsReadState) {
  TestSession session;
  TestMailbox mailbox(&session);
  TestFolder& inbox = mailbox.Inbox();
  inbox.ids = {Id(1), Id(2)};
  CZyJovMessageSet set;
  // A set remembers its term, and IsValid asks whether a message still fits it. For the NEW term
  // that means reading the Seen header.
  ASSERT_EQ(inbox.GetMessages(CZyJovFolder::SRCH_NEW, set), S_OK);
  auto* seen = static_cast<TestMessage*>(set.AsVector()[0]);
  // Set after the search, as if the message had been read elsewhere in the meantime. No header was
  // fetched yet, so the first IsValid gets this value.
  seen->serverHeaders[CZyJovMessage::HDR_SEEN] = Bool(true);
  bool valid = true;
  EXPECT_EQ(set.IsValid(0, valid), S_OK);
  EXPECT_FALSE(valid);
  EXPECT_EQ(set.IsValid(1, valid), S_OK);
  EXPECT_TRUE(valid) << "a message without a Seen value is new";
  // The set has two messages, so 2 is the first index past its end.
  EXPECT_EQ(set.IsValid(2, valid), E_INVALIDARG);
  EXPECT_EQ(set.IsValid(-1, valid), E_INVALIDARG);

  // Fresh objects are needed: the old ones have fetched their headers and would not ask the back
  // end again.
  mailbox.FlushCache();
  ASSERT_EQ(inbox.GetMessages(set), S_OK);  // ALL: no flag is read
  auto* failing = static_cast<TestMessage*>(set.AsVector()[1]);
  // A code next to E_JOV_NOT_FOUND but not the same, since that one stands for a header without a
  // value and would not show whether the fetch's own code is passed on.
  failing->fetchResult = E_JOV_NOT_FOUND - 1;
  EXPECT_EQ(set.IsValid(1, valid), S_OK);
  EXPECT_TRUE(valid);
  EXPECT_EQ(failing->headerFetches, 0);
  // The same objects come from the cache under a term that does look at the read state, so this
  // time the failing fetch is reached.
  ASSERT_EQ(inbox.GetMessages(CZyJovFolder::SRCH_SEEN, set), S_OK);
  EXPECT_EQ(set.IsValid(1, valid), E_JOV_NOT_FOUND - 1);
}

// --- server message ---

// --- text forms ---

// A draft whose original and type a test sets.
struct TextFormDraft : CZyJovKelpDraftMessage {
  explicit TextFormDraft(CZyJovSession* session) : CZyJovKelpDraftMessage(session) {}
  // Writes the two members directly. Going through Init would need an original message and would
  // run the header rules, which the text form does not depend on.
  void Of(DraftType type, const CZyVrelID& original) {
    m_eDraftType = type;
    m_idOriginal = original;
  }
};

// Writes the form of a part of kind P (made from `args`) at `position`.
template <class P, class... A>
std::function<void(std::u16string&)> PartAt(const char16_t* position, A... args) {
  // Captures by value, because the writer runs after the table with its temporary arguments has
  // been built. The part is made anew at each run and is gone when the run ends.
  return [=](std::u16string& t) {
    P part(args...);
    part.SetPosition(position);
    part.ToString(t);
  };
}

// Every class's one-line text form, appended to what the string held, as log lines name objects.
TEST(TextForms, EveryClassWritesItsFormLiterally) {
  TestSession session;
  TestMailbox mailbox(&session);
  // Nothing was loaded into this mailbox, so its form has an ID of zeros and an empty name. The
  // folder's form ends with it, as does the form of a message in the folder.
  CZyJovKelpMailbox kelp(&session);
  CZyJovKelpFolder inbox(u"INBOX", &kelp);
  CZyJovKelpTrashFolder trash(&kelp);
  const std::u16string in = u"kelpmbx[id={00000000-0000-0000-0000-000000000000} name=] in session[id=0 alias=]";
  // Puts a header into the message's cache, the one place from which these forms take a sender or
  // a caller.
  auto cached = [](CZyJovMessage& m, CZyJovMessage::Header h, const char16_t* value) {
    VARIANT v = Text(value);
    m.SetHeader(h, &v);
    VariantClear(&v);
  };
  struct Case {
    const char* name;
    std::function<void(std::u16string&)> write;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"session", [&](std::u16string& t) { session.ToString(t); }, u"session[id=0 alias=]"},
      {"store mailbox", [&](std::u16string& t) { kelp.ToString(t); }, in},
      {"folder", [&](std::u16string& t) { inbox.ToString(t); }, u"folder[name=INBOX  cachesize=0] in " + in},
      {"trash folder", [&](std::u16string& t) { trash.ToString(t); }, u"folder[name=TRASH  cachesize=0] in " + in},
      {"address", [](std::u16string& t) { CZyJovAddress(u"F", u"f@x").ToString(t); }, u"\"F\" <f@x>"},
      {"text part", PartAt<TestTextPart>(u"1.2"), u"text[pos=1.2]"},
      {"report part", PartAt<CZyJovKelpReportPart>(u"3.1"), u"report[pos=3.1]"},
      {"new audio part", PartAt<CZyJovAudioPart>(u"2"), u"audio[pos=2]"},
      {"stored audio part", PartAt<CZyJovAudioPart>(u"2", u"http://h/a.wav"),
       u"audio[pos=2 URL=http://h/a.wav]"},
      {"multipart",
       [](std::u16string& t) {
         CZyJovMultiPart p;
         p.SetPosition(u"2");
         auto sub = TextAt(u"2.1");
         p.AdoptSubPart(sub, true);
         p.ToString(t);
       },
       u"multipart[pos=2 [text[pos=2.1]]]"},
      {"message, nothing cached",
       [](std::u16string& t) { CZyJovMessage().ToString(t); }, u"message[pos= sender= ani= []]"},
      {"message, sender cached",
       [&](std::u16string& t) {
         CZyJovMessage m;
         cached(m, CZyJovMessage::HDR_SENDER, u"s@x");
         m.ToString(t);
       },
       u"message[pos= sender=s@x ani= []]"},
      {"store message, nothing cached",
       [&](std::u16string& t) { CZyJovKelpServerMessage(Id(7), &inbox).ToString(t); },
       u"kelpsvrmsg[id={07000000-0000-0000-0000-000000000000} fetched=--- []] in folder[name=INBOX  cachesize=0] in " + in},
      {"store message, sender and ani cached",
       [&](std::u16string& t) {
         // With both headers cached, the fetched marks are still three dashes: the values were set
         // from outside, and writing the form does not fetch. In the case before, a sender that is
         // not cached is left out along with its label.
         CZyJovKelpServerMessage m(Id(7), &inbox);
         cached(m, CZyJovMessage::HDR_SENDER, u"s@x");
         cached(m, CZyJovMessage::HDR_CALLER_ANI, u"555");
         m.ToString(t);
       },
       u"kelpsvrmsg[id={07000000-0000-0000-0000-000000000000} sender=s@x ani=555 fetched=--- []] in folder[name=INBOX  "
       u"cachesize=0] in " + in},
      {"embedded message, nothing cached",
       [&](std::u16string& t) {
         // The ID is a text that the message has to copy, since it is cleared before the form is
         // written.
         VARIANT id = Text(u"EMB:3.0:{07000000-0000-0000-0000-000000000000}");
         CZyJovKelpServerEmbMessage m(id, &inbox);
         VariantClear(&id);
         m.ToString(t);
       },
       u"svrembmsg[id=EMB:3.0:{07000000-0000-0000-0000-000000000000} fetched=-- []]"},
      {"embedded message, ani cached",
       [&](std::u16string& t) {
         VARIANT id = Text(u"EMB:3.0:x");
         CZyJovKelpServerEmbMessage m(id, &inbox);
         VariantClear(&id);
         cached(m, CZyJovMessage::HDR_CALLER_ANI, u"555");
         m.ToString(t);
       },
       u"svrembmsg[id=EMB:3.0:x ani=555 fetched=-- []]"},
      {"new draft, nothing cached",
       [&](std::u16string& t) { TextFormDraft(&session).ToString(t); },
       u"draftmsg[ drafttype=NEW []] from session[id=0 alias=]"},
      {"forward draft with sender",
       [&](std::u16string& t) {
         // A draft that refers to an original names it as svrmsg; the new draft before, which has
         // none, leaves that field out.
         TextFormDraft d(&session);
         d.Of(CZyJovDraftMessage::DRAFT_FORWARD, Id(7));
         cached(d, CZyJovMessage::HDR_SENDER, u"\"S\" <s@x>");
         d.ToString(t);
       },
       u"draftmsg[sender=\"S\" <s@x> drafttype=FORWARD svrmsg={07000000-0000-0000-0000-000000000000} []] from "
       u"session[id=0 alias=]"},
  };
  for (const Case& c : cases) {
    std::u16string text = u"<";
    c.write(text);
    EXPECT_EQ(text, u"<" + c.expected) << c.name;
  }
}

// --- the lines of the part tree, headers, addresses and drafts ---

// A multipart whose count, or whose sub-part, cannot be read, as a back end's may fail.
struct UnreadableParts : CZyJovMultiPart {
  // The constructor's argument picks the step that fails: with a failure code the count cannot be
  // read, with S_OK a count of 1 is given and then reading sub-part 0 fails.
  explicit UnreadableParts(HRESULT count) : count_(count) {}
  HRESULT GetSubPartCount(unsigned int& count) override {
    count = 1;
    return count_;
  }
  HRESULT GetSubPart(unsigned int, CZyJovPart** part) override {
    *part = nullptr;
    return E_JOV_IMAP_FETCH_FAILED;
  }
  HRESULT count_;
};

// A part that gives a content type its class does not have.
struct Impostor : TestTextPart {
  // The type is what a search for a part goes by, while the class is what a cast goes by, so such
  // a part is found and then cannot be cast.
  explicit Impostor(ContentType type) : type_(type) {}
  ContentType GetContentType() override { return type_; }
  ContentType type_;
};

// A report part whose original recipients are none, or cannot be read.
struct Report : CZyJovReportPart {
  explicit Report(HRESULT result) : result_(result) {}
  HRESULT GetOriginalRecipients(CZyJovMessage::RcptType, std::vector<CZyJovAddress>& out) override {
    out.clear();
    return result_;
  }
  HRESULT result_;
};

template <class T>
std::u16string TextOf(T& object) {
  std::u16string text;
  object.ToString(text);
  return text;
}

// Each line these classes write, whole: its flag, its result's text, its words with the objects' text
// forms, and its location (function and source; a line of a success has none). The line number of
// the location is left out.
TEST(LogLines, TheTreeHeaderAddressAndDraftLinesAreWrittenAsTheyRead) {
  // Must come before the session and the drafts, which read their settings and directory from the
  // root.
  zy::TempMachineRoot root;  // no directory: records find no SMTP row, the system mailbox no certificate
  const std::u16string kInvalid = u"Result code: 80070057. ";  // a code the table does not name
  const std::u16string kNotFound = u"E_JOV_NOT_FOUND: The requested item was not found. ";
  const std::u16string kBadAddress = u"E_JOV_BAD_ADDRESS: Message address is ill-formed. ";
  const std::u16string kMismatch =
      u"E_JOV_HEADER_TYPE_MISMATCH: Encountered unexpected data type for retrieved message header field. ";
  const std::u16string kUnexpectedValue = u"E_JOV_UNEXPECTED_VALUE: An unexpected value has been encountered. ";
  const std::u16string kUnexpectedType =
      u"E_JOV_UNEXPECTED_TYPE: A field has been encountered that was not of the expected type. ";
  const std::u16string kNotSupported = u"E_JOV_CONTENT_NOT_SUPPORTED: Encountered an unsupported message content type. ";
  const std::u16string kFetchFailed = u"E_JOV_IMAP_FETCH_FAILED: Unable to complete message fetch from IMAP store. ";
  const std::u16string kNoId = u"{00000000-0000-0000-0000-000000000000}";

  TestSession session;
  TestMailbox mailbox(&session);
  auto header = [](CZyJovMessage& m, CZyJovMessage::Header h, VARIANT v) {
    m.SetHeader(h, &v);
    VariantClear(&v);
  };
  // A server message of type 8 (a non-delivery report) whose tree holds the parts given (at 1, 2, ...).
  auto report = [&](std::vector<CZyJovPart*> parts) {
    // Takes over the raw pointers it is given: the holder in the loop owns each part at once, and
    // the message keeps it after the holder is gone. The parts get the positions 1, 2 and so on,
    // which a message without a position takes as its direct sub-parts.
    auto original = std::make_shared<TestMessage>(Id(8), &mailbox.Inbox());
    original->serverHeaders[CZyJovMessage::HDR_TYPE] = Short(8);
    for (size_t i = 0; i < parts.size(); ++i) {
      TZyJovCountedPtr<CZyJovPart> part(parts[i]);
      part->SetPosition(zy::ToU16(std::to_string(i + 1)));
      original->AdoptSubPart(part, true);
    }
    return original;
  };
  // Resubmits `original`: the header rule's line is `text` and the original's text form.
  auto resubmit = [&](const std::shared_ptr<TestMessage>& original, const std::u16string& text) {
    // The draft is thrown away, as only the line its Init writes matters. The text form of the
    // original is taken after Init, so that its fetched marks include what Init fetched.
    CZyJovKelpDraftMessage draft(&session);
    draft.Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_RESUBMIT, original.get());
    return text + TextOf(*original);
  };
  constexpr const char16_t* kResubmit = u"CZyJovDraftMessage::SetHeadersAsResubmitOf";
  constexpr const char16_t* kDraftSource = u".\\ZyJovDraftMessage";

  struct Case {
    const char* name;
    LONG level;
    std::function<std::u16string()> write;  // writes the line; gives it up to its location
    const char16_t* function;               // of the location; NULL: none
    const char16_t* source;
  };
  const std::vector<Case> cases = {
      // The part tree.
      {"a part number past the limit", JOV_MESSAGE_ERROR,
       [&] {
         // The position is accepted when it is set; the line is written when the text form meets
         // the number 1000.
         TestTextPart part;
         part.SetPosition(u"1.1000");
         TextOf(part);
         return kUnexpectedValue + u"Part index value exceeds limit of 1000 value is 1000";
       },
       u"CZyJovPart::ToString", u".\\ZyJovPart"},
      {"no sub-part out-parameter", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovMultiPart multi;
         multi.GetSubPart(3, nullptr);
         return kInvalid + u"Part out parameter is 0 and the requested index is 3";
       },
       u"CZyJovMultiPart::GetSubPart", u".\\ZyJovMultiPart"},
      {"no sub-part at the index", JOV_MESSAGE_INFO,
       [&] {
         CZyJovMultiPart multi;
         CZyJovPart* part = nullptr;
         multi.GetSubPart(0, &part);
         return kNotFound + u"No subpart found at index 0 of message " + TextOf(multi);
       },
       u"CZyJovMultiPart::GetSubPart", u".\\ZyJovMultiPart"},
      {"a sub-part handed out", JOV_MESSAGE_INFO,
       [&] {
         CZyJovMultiPart multi;
         multi.SetPosition(u"2");
         auto sub = TextAt(u"2.1");
         multi.AdoptSubPart(sub, true);
         CZyJovPart* part = nullptr;
         multi.GetSubPart(0, &part);
         return u"Subpart returned for index 0 of message " + TextOf(multi) + u" is " + TextOf(*sub);
       },
       nullptr, nullptr},
      {"no out-parameter for a part of a type", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovMultiPart multi;
         multi.GetSubPartOfType(CZyJovPart::CONTENT_TEXT, nullptr);
         return kInvalid + u"Part out parameter is NULL";
       },
       u"CZyJovMultiPart::GetSubPartOfType", u".\\ZyJovMultiPart"},
      {"no count for a part of a type", JOV_MESSAGE_ERROR,
       [&] {
         // Fails at the count, and the case below gets past the count and fails at the sub-part.
         // The back end's code must head the line in both, not one of the search's own.
         UnreadableParts multi(E_JOV_IMAP_FETCH_FAILED);
         CZyJovPart* part = nullptr;
         multi.GetSubPartOfType(CZyJovPart::CONTENT_TEXT, &part);
         return kFetchFailed + u"Unable to determine subpart count on " + TextOf(multi);
       },
       u"CZyJovMultiPart::GetSubPartOfType", u".\\ZyJovMultiPart"},
      {"an unreadable sub-part", JOV_MESSAGE_ERROR,
       [&] {
         UnreadableParts multi(S_OK);
         CZyJovPart* part = nullptr;
         multi.GetSubPartOfType(CZyJovPart::CONTENT_TEXT, &part);
         return kFetchFailed + u"Unable to access subpart at index 0 of " + TextOf(multi);
       },
       u"CZyJovMultiPart::GetSubPartOfType", u".\\ZyJovMultiPart"},
      {"no part of the type", JOV_MESSAGE_INFO,
       [&] {
         CZyJovMessage message;
         CZyJovPart* part = nullptr;
         message.GetSubPartOfType(CZyJovPart::CONTENT_AUDIO, &part);
         return kNotFound + u"No part of type 0 found in " + TextOf(message);
       },
       u"CZyJovMultiPart::GetSubPartOfType", u".\\ZyJovMultiPart"},
      // Headers.
      {"no header out-parameter", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovMessage message;
         message.GetHeader(CZyJovMessage::HDR_SUBJECT, nullptr);
         return kInvalid + u"Header value out parameter is NULL. ";
       },
       u"CZyJovMessage::GetHeader", u".\\ZyJovMessage"},
      {"a header not cached", JOV_MESSAGE_INFO,
       [&] {
         CZyJovMessage message;
         VARIANT* value = nullptr;
         message.GetHeader(CZyJovMessage::HDR_CALLER_ANI, &value);
         return kNotFound + u"Header CallerAni not found on cached message " + TextOf(message);
       },
       u"CZyJovMessage::GetHeader", u".\\ZyJovMessage"},
      {"a header from the cache", JOV_MESSAGE_INFO,
       [&] {
         CZyJovMessage message;
         header(message, CZyJovMessage::HDR_SUBJECT, Text(u"s"));
         VARIANT* value = nullptr;
         message.GetHeader(CZyJovMessage::HDR_SUBJECT, &value);
         return u"Retreived header Subject from cached message " + TextOf(message);
       },
       nullptr, nullptr},
      {"a header of another type", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovMessage message;
         header(message, CZyJovMessage::HDR_PRIORITY, Long(2));
         CZyJovMessage::ImportanceValue importance{};
         message.GetImportance(importance);
         return kMismatch + u"Unexpected type retreived from database for header Priority.  VT type retrieved was 3.  "
                            u"Message was " + TextOf(message);
       },
       u"CZyJovMessage::GetHeader", u".\\ZyJovMessage"},
      {"a sender that does not parse", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovMessage message;
         header(message, CZyJovMessage::HDR_SENDER, Text(u"Bad <bad@x"));
         CZyJovAddress sender;
         message.GetSender(sender);
         return kBadAddress + u"Unable to parse sender of message: " + TextOf(message);
       },
       u"CZyJovMessage::GetSender", u".\\ZyJovMessage"},
      // Addresses.
      {"an address text that does not parse", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovAddress address;
         address.Set(u"D <d@x");
         return kBadAddress + u"Address string could not be parsed: D <d@x";
       },
       u"CZyJovAddress::Set", u".\\ZyJovAddress"},
      {"a record without an SMTP address", JOV_MESSAGE_ERROR,
       [&] {
         // A record with nothing in it, so its ID in the line is zeros.
         CZyVrelSubscriber nobody;
         CZyJovAddress address;
         address.Set(nobody);
         return kNotFound + u"Unable to determine SMTP address for object with ID " + kNoId;
       },
       u"CZyJovAddress::SetSmtpAddress", u".\\ZyJovAddress"},
      {"an object type without addresses", JOV_SESSION_ERROR,
       [&] {
         CZyJovAddress address;
         // Type 22 is not one that has addresses. This line is written at the session's error
         // flag, unlike the other failures of the table.
         address.Set(Id(5), static_cast<OrvaneDirDb::eObjectType>(22));
         return kInvalid + u"No address found for object of type 22 with ID {05000000-0000-0000-0000-000000000000}";
       },
       u"CZyJovAddress::Set<ID>", u".\\ZyJovAddress"},
      // Drafts.
      {"a reply without its original", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         draft.Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLY, nullptr);
         return kInvalid + u"A server message must be referenced when creating a draft of type REPLY.  Session is: " +
                TextOf(session);
       },
       u"CZyJovDraftMessage::Init", kDraftSource},
      {"a draft type of no name", JOV_MESSAGE_ERROR,
       [&] {
         // An original is given, so that the failure can only come from the type and not from a
         // missing message as in the case before.
         TestMessage original(Id(8), &mailbox.Inbox());
         CZyJovKelpDraftMessage draft(&session);
         draft.Init(CZyJovPart::CONTENT_AUDIO, static_cast<CZyJovDraftMessage::DraftType>(9), &original);
         return kInvalid + u"Unknown draft type requested: 9.  Session is: " + TextOf(session);
       },
       u"CZyJovDraftMessage::Init", kDraftSource},
      {"a header rule that fails", JOV_MESSAGE_ERROR,
       [&] {
         TestMessage original(Id(8), &mailbox.Inbox());
         // The original's headers cannot be fetched, which stops the reply's header rule. The line
         // then starts with the code of the fetch.
         original.fetchResult = E_JOV_IMAP_FETCH_FAILED;
         CZyJovKelpDraftMessage draft(&session);
         draft.Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLY, &original);
         return kFetchFailed + u"Error occurred while setting headers on draft message " + TextOf(draft);
       },
       u"CZyJovDraftMessage::Init", kDraftSource},
      {"a main body part the draft cannot hold", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         // The same call with CONTENT_AUDIO is what the other cases use; a text part is not
         // something this draft can have as its main body.
         draft.Init(CZyJovPart::CONTENT_TEXT, CZyJovDraftMessage::DRAFT_NEW, nullptr);
         return kNotSupported + u"Unable to create main body part for draft message " + TextOf(draft);
       },
       u"CZyJovDraftMessage::Init", kDraftSource},
      {"a recipient added", JOV_MESSAGE_INFO,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         CZyJovAddress a(u"A", u"a@x");
         draft.AddRecipient(CZyJovMessage::RCPT_TO, a);
         return u"Added recipient address " + TextOf(a) + u" to draft message " + TextOf(draft);
       },
       nullptr, nullptr},
      {"a recipient listed already", JOV_MESSAGE_INFO,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         // Another name and other capitals, but the same address once lowered. The line must name
         // the address that was left out, not the one the draft holds.
         CZyJovAddress a(u"A", u"a@x"), again(u"Again", u"A@X");
         draft.AddRecipient(CZyJovMessage::RCPT_TO, a);
         draft.AddRecipient(CZyJovMessage::RCPT_TO, again);
         return u"Excluded redundant address " + TextOf(again) + u" on draft message " + TextOf(draft);
       },
       nullptr, nullptr},
      {"a recipient removed", JOV_MESSAGE_INFO,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         CZyJovAddress a(u"A", u"a@x");
         draft.AddRecipient(CZyJovMessage::RCPT_CC, a);
         draft.RemoveRecipient(CZyJovMessage::RCPT_CC, a);
         return u"Removed address " + TextOf(a) + u" from draft message " + TextOf(draft);
       },
       nullptr, nullptr},
      {"recipients cleared", JOV_MESSAGE_INFO,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         draft.ClearRecipients();
         return u"All recipients cleared on draft message " + TextOf(draft);
       },
       nullptr, nullptr},
      {"no certificates to encrypt for", JOV_MESSAGE_ERROR,
       [&] {
         CZyJovKelpDraftMessage draft(&session);
         draft.Encrypt();
         return u"E_JOV_CRYPTO_CERT_NOT_FOUND: No certificates found in database. Unable to initialize sealtone object "
                u"for encryption of draft message " + TextOf(draft);
       },
       u"CZyJovMessage::Encrypt", kDraftSource},
      {"a report without its report part", JOV_MESSAGE_ERROR,
       [&] { return kNotFound + resubmit(report({}), u"Unable to find report part of server message "); },
       kResubmit, kDraftSource},
      {"a report part of another class", JOV_MESSAGE_ERROR,
       [&] {
         // The five resubmission cases fail one step further on each time: no report part, one
         // that cannot be cast, recipients that cannot be read, no returned message, and a
         // returned message that cannot be cast. Each therefore needs the parts of the steps
         // before it in good order.
         return kUnexpectedType + resubmit(report({new Impostor(CZyJovPart::CONTENT_REPORT)}),
                                           u"Unable to cast report part of server message ");
       },
       kResubmit, kDraftSource},
      {"a report part that cannot be read", JOV_MESSAGE_ERROR,
       [&] {
         return kFetchFailed + resubmit(report({new Report(E_JOV_IMAP_FETCH_FAILED)}),
                                        u"Unable to retrieve resubmit-recipients from report part in ");
       },
       kResubmit, kDraftSource},
      {"a report without the returned message", JOV_MESSAGE_ERROR,
       [&] { return kNotFound + resubmit(report({new Report(S_OK)}), u"Unable to retrieve original message from "); },
       kResubmit, kDraftSource},
      {"a returned message of another class", JOV_MESSAGE_ERROR,
       [&] {
         // The report part is sound and names no recipients, which is no failure, so the rule goes
         // on to the returned message at position 2.
         return kUnexpectedType + resubmit(report({new Report(S_OK), new Impostor(CZyJovPart::CONTENT_MESSAGE)}),
                                           u"Unable to cast embedded message of ");
       },
       kResubmit, kDraftSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    // The writer ran the call and gave the line up to its end, without the full stop that closes
    // the words.
    const std::u16string head = c.write() + u".";
    std::u16string found;
    // One call can write several lines. The expected one is found by flag and beginning, and if
    // several fit, the last is taken.
    for (auto& [level, line] : sink.Lines())
      if (level == c.level && line.rfind(head, 0) == 0) found = line;
    if (found.empty()) {
      std::string all;
      for (auto& [level, line] : sink.Lines()) all += std::to_string(level) + ": " + zy::ToU8(line) + "\n";
      ADD_FAILURE() << "no line at flag " << c.level << " reads\n  " << zy::ToU8(head) << "\nthe lines:\n" << all;
      continue;
    }
    // What follows the words: nothing for a line without a location, else the function, the source
    // and the line number.
    const std::u16string rest = found.substr(head.size());
    if (c.function == nullptr) {
      EXPECT_EQ(rest, u"") << zy::ToU8(found);
      continue;
    }
    const std::u16string from = std::u16string(u"  Logged from ") + c.function + u" in " + c.source + u" at line ";
    EXPECT_EQ(rest.substr(0, from.size()), from) << zy::ToU8(found);
    // min keeps substr from throwing when the rest is shorter than the location; the text is then
    // empty and the check below fails in the ordinary way.
    const std::u16string number = rest.substr(std::min(rest.size(), from.size()));
    // At least one digit and then a full stop at the very end. For "137." the size is 4 and the
    // first character that is no digit is at 3.
    EXPECT_TRUE(number.size() >= 2 && number.back() == u'.' &&
                number.find_first_not_of(u"0123456789") == number.size() - 1)
        << zy::ToU8(found);
  }
}

TEST(ServerMessage, FetchesOnceEachAndFlagsGoToTheCacheFirst) {
  TestSession session;
  TestMailbox mailbox(&session);
  TestMessage m(Id(5), &mailbox.Inbox());
  m.serverHeaders[CZyJovMessage::HDR_SUBJECT] = Text(u"Hi");
  m.serverHeaders[CZyJovMessage::HDR_SENDER] = Text(u"s@x");
  EXPECT_EQ(m.GetSession(), &session);

  // The flag is put straight into the cache, so neither setting it nor reading it back needs the
  // server.
  EXPECT_EQ(m.SetSeen(true), S_OK) << "no fetch for a header set first";
  EXPECT_EQ(m.headerFetches, 0);
  bool seen = false;
  EXPECT_EQ(m.IsSeen(seen), S_OK);
  EXPECT_TRUE(seen);
  EXPECT_EQ(m.headerFetches, 0);
  std::u16string subject;
  // The first header that is not in the cache brings the one fetch of the headers; the second read
  // of the subject uses what it brought.
  EXPECT_EQ(m.GetSubject(subject), S_OK);
  EXPECT_EQ(subject, u"Hi");
  EXPECT_EQ(m.GetSubject(subject), S_OK);
  EXPECT_EQ(m.headerFetches, 1);
  VARIANT* saved = nullptr;
  // The server did not send this header. As the headers count as fetched, its absence is taken as
  // an answer and does not cause another fetch, and IsSoftDeleted below reads its missing header
  // as false.
  EXPECT_EQ(m.GetHeader(CZyJovMessage::HDR_SAVED, &saved), E_JOV_NOT_FOUND);
  bool deleted = true;
  EXPECT_EQ(m.IsSoftDeleted(deleted), S_OK);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(m.headerFetches, 1);

  EXPECT_EQ(m.SetSeen(false, true), S_OK);
  EXPECT_EQ(m.SoftDelete(), S_OK);
  // From here on writing to the server fails. The setter passes the code on, but the cache was
  // written before and keeps the answer.
  m.persistResult = E_FAIL;
  EXPECT_EQ(m.SetAnswered(true), E_FAIL);
  bool answered = false;
  EXPECT_EQ(m.IsAnswered(answered), S_OK);
  EXPECT_TRUE(answered) << "a failed persist keeps the new value";
  // In the order of the calls. HDR_ANSWERED is listed although its write failed, and HDR_SEEN once
  // although SetSeen ran twice.
  EXPECT_EQ(m.persisted, (std::vector<CZyJovMessage::Header>{CZyJovMessage::HDR_SEEN, CZyJovMessage::HDR_SAVED,
                                                             CZyJovMessage::HDR_DELETED, CZyJovMessage::HDR_ANSWERED}));
  EXPECT_EQ(m.IsSeen(seen), S_OK);
  EXPECT_FALSE(seen);

  std::u16string text;
  m.ToString(text);
  // The three marks stand for headers, recipients and parts; H shows that just the headers have
  // been fetched.
  EXPECT_EQ(text, u"svrmsg[id={05000000-0000-0000-0000-000000000000} sender=s@x fetched=H-- []] in "
                  u"folder[name=INBOX  cachesize=0] in mailbox[test]");
}

TEST(ServerMessage, AFailedFetchIsPassedOnAndTriedAgain) {
  TestSession session;
  TestMailbox mailbox(&session);
  TestMessage m(Id(6), &mailbox.Inbox());
  m.serverParts = {u"1", u"2"};
  m.serverRecipients[CZyJovMessage::RCPT_TO] = {CZyJovAddress(u"T", u"t@x")};
  m.fetchResult = E_JOV_NOT_FOUND - 2;
  unsigned int count = 99;
  // On a failed fetch the count keeps its 99, while the pointer output of the next call is set to
  // null.
  EXPECT_EQ(m.GetSubPartCount(count), E_JOV_NOT_FOUND - 2);
  EXPECT_EQ(count, 99u);
  CZyJovPart* part = reinterpret_cast<CZyJovPart*>(0x1);
  EXPECT_EQ(m.GetSubPart(0, &part), E_JOV_NOT_FOUND - 2);
  EXPECT_EQ(part, nullptr);
  std::vector<CZyJovAddress> to;
  EXPECT_EQ(m.GetRecipients(CZyJovMessage::RCPT_TO, to), E_JOV_NOT_FOUND - 2);
  std::u16string subject = u"x";
  EXPECT_EQ(m.GetSubject(subject), E_JOV_NOT_FOUND - 2);
  // Two calls, two tries: a failed fetch does not mark the parts as fetched.
  EXPECT_EQ(m.partFetches, 2);

  // The server answers again, and the same object must recover without being made anew.
  m.fetchResult = S_OK;
  EXPECT_EQ(m.GetRecipients(CZyJovMessage::RCPT_TO, to), S_OK);
  ASSERT_EQ(to.size(), 1u);
  EXPECT_EQ(to[0].GetRFC822Address(), u"t@x");
  std::u16string text;
  m.ToString(text);
  // Recipients were fetched with success. The headers still have a dash, since the one read of the
  // subject failed.
  EXPECT_NE(text.find(u" fetched=-R- []]"), std::u16string::npos) << zy::ToU8(text);
  EXPECT_EQ(m.GetSubPartCount(count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(m.GetSubPart(1, &part), S_OK);
  // The part has no session of its own; it finds the message's through the tree.
  EXPECT_EQ(part->GetSession(), &session);
  EXPECT_EQ(m.GetSubPartCount(count), S_OK);
  // The two failed tries and one that succeeded. The later reads of count and part use what that
  // one brought. The recipients have one failed try and one good one, which makes 2.
  EXPECT_EQ(m.partFetches, 3);
  EXPECT_EQ(m.recipientFetches, 2);
}

}  // namespace

namespace {

// Random flips and cuts of real header texts (fixed seed): the decoder, the Base64 decoder and the
// address parser never read outside their input, a decoded text is never longer than the stored one,
// a size query agrees with the decoding, and an address is always lower case.
TEST(HeaderFuzz, FlippedAndCutHeadersDecodeWithinBounds) {
  const std::vector<std::u16string> samples = {
      u"Re: =?UTF-8?B?SGk=?= =?UTF-8?B?VGhlcmU=?=", u"=?UTF-8?B?8J+YgA==?=!", u"=?UTF-8=?UTF-8?B?P0I/U0drPT89?=!",
      u"\"F G\" <F.G@Example.COM>", u"=?UTF-8?B?w6lkw6k=?= <É@X>", u"x> <y@x"};
  // A fixed seed and plain arithmetic give the same texts on each run, so a failing round can be
  // repeated. The low eight bits are dropped because in a generator of this kind they repeat after
  // a few steps.
  uint32_t seed = 20261215;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::u16string text = samples[next() % samples.size()];
    const int edits = 1 + static_cast<int>(next() % 4);
    // Stops once a cut has emptied the text; the remainder below would otherwise divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = next() % text.size();
      switch (next() % 3) {
        // Any 16-bit unit may come out, half a surrogate pair or a zero included.
        case 0: text[at] = static_cast<char16_t>(next() & 0xFFFF); break;
        case 1: text.resize(at); break;
        // Inserts a character that matters to one of the parsers. The literal has 12 of them, the
        // last a zero character, which is why the index goes by 12.
        default: text.insert(at, 1, u"=?UTF-8B<>\"\x00"[next() % 12]); break;
      }
    }
    std::u16string decoded = text;
    const HRESULT hr = ZyJovDecodeEncodedWords(decoded);
    ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG);
    ASSERT_LE(decoded.size(), text.size());
    // A refusal must leave the text exactly as it was.
    if (hr == E_INVALIDARG) {
      ASSERT_EQ(decoded, text);
    }

    const std::string narrow = zy::ToU8(text);
    uint32_t size = 0;
    // The first call has no buffer and just measures; its false is expected and not looked at.
    Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), nullptr, &size);
    // One byte more than needed, filled with a mark. The mark must survive the decoding, and the
    // extra byte also keeps data() from being null for a size of 0, which would turn the decoding
    // into a second measuring.
    std::vector<unsigned char> bytes(size + 1, 0xAB);
    uint32_t got = size;
    ASSERT_TRUE(Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), bytes.data(), &got));
    ASSERT_EQ(got, size);
    ASSERT_EQ(bytes[size], 0xAB);

    CZyJovAddress address;
    address.Set(text);
    // Lowers the address once more; if that changes anything, the parser left a capital behind.
    std::u16string lower = address.GetRFC822Address();
    ZyJovLowerCase(lower);
    ASSERT_EQ(lower, address.GetRFC822Address());
    // The result is of no interest; the call is made so that reading a name from a damaged text is
    // exercised too.
    address.GetDisplayName();
  }
}

// --- recipients of drafts ---

// A report part that names the given recipients under each type.
struct Returned : CZyJovReportPart {
  HRESULT GetOriginalRecipients(CZyJovMessage::RcptType type, std::vector<CZyJovAddress>& out) override {
    // A type that was not filled in gives an empty list, which is a success.
    out = recipients[type];
    return S_OK;
  }
  std::map<CZyJovMessage::RcptType, std::vector<CZyJovAddress>> recipients;
};

// The number makes the addresses of one call differ from each other, and the prefix keeps those of
// two calls apart, so a draft that drops repeated addresses keeps all of them.
std::vector<CZyJovAddress> Numbered(int count, const std::string& prefix) {
  std::vector<CZyJovAddress> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.emplace_back(u"", zy::ToU16(prefix + std::to_string(i) + "@example.com"));
  return out;
}

// The addresses in the order in which the draft holds them. The order is part of what the tests
// compare.
std::vector<std::u16string> Held(CZyJovMessage& m, CZyJovMessage::RcptType type) {
  std::vector<CZyJovAddress> list;
  EXPECT_EQ(m.GetRecipients(type, list), S_OK);
  std::vector<std::u16string> out;
  for (const CZyJovAddress& a : list) out.push_back(a.GetRFC822Address());
  return out;
}

// A message the draft tests reply to or resubmit: a report (type 8) returning a message when it has
// `returned` recipients, else a plain message from "caller@example.com" to `cc`.
std::shared_ptr<TestMessage> Original(TestMailbox& mailbox, std::vector<CZyJovAddress> to, std::vector<CZyJovAddress> cc,
                                      bool report) {
  auto m = std::make_shared<TestMessage>(Id(11), &mailbox.Inbox());
  m->serverHeaders[CZyJovMessage::HDR_SENDER] = Text(u"\"Caller\" <caller@example.com>");
  m->serverHeaders[CZyJovMessage::HDR_SUBJECT] = Text(u"all of us");
  if (!report) {
    m->serverRecipients[CZyJovMessage::RCPT_TO] = std::move(to);
    m->serverRecipients[CZyJovMessage::RCPT_CC] = std::move(cc);
    return m;
  }
  m->serverHeaders[CZyJovMessage::HDR_TYPE] = Short(8);
  // The plain pointer is kept to fill in the recipients. The holder made below owns the part, and
  // after the adoption the message does.
  auto* part = new Returned;
  part->recipients[CZyJovMessage::RCPT_TO] = std::move(to);
  part->recipients[CZyJovMessage::RCPT_CC] = std::move(cc);
  TZyJovCountedPtr<CZyJovPart> returned(part), message(new CZyJovMessage);
  // The report part stands at 1 and the returned message at 2, the two parts that a resubmission
  // looks for.
  returned->SetPosition(u"1");
  message->SetPosition(u"2");
  m->AdoptSubPart(returned, true);
  m->AdoptSubPart(message, true);
  return m;
}

// Each address goes into a draft once: an address both To and Cc of the original (and the sender
// among the Cc) once in a reply to all, an address the report names To and Cc once in a resubmission
// (under To), and AddRecipient and AddRecipients of an address the draft holds add nothing.
TEST(DraftRecipients, EachAddressIsAddedOnce) {
  TestSession session;
  TestMailbox mailbox(&session);
  const std::vector<CZyJovAddress> to = {CZyJovAddress(u"", u"pat@example.com"), CZyJovAddress(u"", u"lee@example.com")};
  const std::vector<CZyJovAddress> cc = {CZyJovAddress(u"Pat", u"PAT@example.com"), CZyJovAddress(u"", u"caller@example.com"),
                                         CZyJovAddress(u"", u"kim@example.com")};
  auto original = Original(mailbox, to, cc, false);
  CZyJovKelpDraftMessage all(&session);
  // The sender goes under To and the others under Cc. Of the original's lists pat and lee are
  // added, PAT is pat again, caller is already under To, and kim is added.
  ASSERT_EQ(all.Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLYALL, original.get()), S_OK);
  EXPECT_EQ(Held(all, CZyJovMessage::RCPT_TO), std::vector<std::u16string>{u"caller@example.com"});
  EXPECT_EQ(Held(all, CZyJovMessage::RCPT_CC),
            (std::vector<std::u16string>{u"pat@example.com", u"lee@example.com", u"kim@example.com"}));

  auto report = Original(mailbox, to, cc, true);
  CZyJovKelpDraftMessage again(&session);
  // A resubmission keeps the two lists apart, To first. PAT is left out of the Cc because pat
  // stands under To; caller is added here, as the original's sender is not among the draft's
  // recipients.
  ASSERT_EQ(again.Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_RESUBMIT, report.get()), S_OK);
  EXPECT_EQ(Held(again, CZyJovMessage::RCPT_TO), (std::vector<std::u16string>{u"pat@example.com", u"lee@example.com"}));
  EXPECT_EQ(Held(again, CZyJovMessage::RCPT_CC),
            (std::vector<std::u16string>{u"caller@example.com", u"kim@example.com"}));

  // The list holds an address the draft has, in other capitals, a new one, and the new one again,
  // so repeats are caught within one call as well as against earlier ones.
  std::vector<CZyJovAddress> more = {CZyJovAddress(u"", u"Lee@Example.com"), CZyJovAddress(u"", u"new@example.com"),
                                     CZyJovAddress(u"", u"new@example.com")};
  again.AddRecipients(CZyJovMessage::RCPT_TO, more);
  again.AddRecipient(CZyJovMessage::RCPT_TO, more[0]);
  EXPECT_EQ(Held(again, CZyJovMessage::RCPT_TO),
            (std::vector<std::u16string>{u"pat@example.com", u"lee@example.com", u"new@example.com"}));
  // Removed and cleared, an address can be added again.
  again.RemoveRecipient(CZyJovMessage::RCPT_TO, more[0]);
  again.AddRecipient(CZyJovMessage::RCPT_TO, more[0]);
  EXPECT_EQ(Held(again, CZyJovMessage::RCPT_TO),
            (std::vector<std::u16string>{u"pat@example.com", u"new@example.com", u"lee@example.com"}));
  again.ClearRecipients();
  // The addresses go under another type this time; after the clearing it no longer matters that
  // they were under To.
  again.AddRecipients(CZyJovMessage::RCPT_CC, more);
  EXPECT_EQ(Held(again, CZyJovMessage::RCPT_CC), (std::vector<std::u16string>{u"lee@example.com", u"new@example.com"}));
}

// A reply reads the original's sender once: one that does not parse writes each of its lines once for
// the draft, a reply to all too, and the reply goes to the others.
TEST(DraftRecipients, ASenderThatDoesNotParseWritesItsLinesOncePerDraft) {
  RecordingSink sink;
  TestSession session;
  TestMailbox mailbox(&session);
  auto original = Original(mailbox, {CZyJovAddress(u"", u"lee@example.com")}, {}, false);
  // The map holds plain VARIANTs, whose assignment does not free the old text, so it is cleared
  // first.
  VariantClear(&original->serverHeaders[CZyJovMessage::HDR_SENDER]);
  original->serverHeaders[CZyJovMessage::HDR_SENDER] = Text(u"Bad <bad@x");
  size_t drafts = 0;
  for (const auto type : {CZyJovDraftMessage::DRAFT_REPLY, CZyJovDraftMessage::DRAFT_REPLYALL}) {
    SCOPED_TRACE(type);
    CZyJovKelpDraftMessage draft(&session);
    // Init succeeds although the sender cannot be read.
    ASSERT_EQ(draft.Init(CZyJovPart::CONTENT_AUDIO, type, original.get()), S_OK);
    ++drafts;
    // The sink lives through both drafts, so the expected count is 1 after the first and 2 after
    // the second. A reply to all that read the sender twice would give 3.
    EXPECT_EQ(sink.Count(u"Address string could not be parsed: Bad <bad@x"), drafts);
    EXPECT_EQ(sink.Count(u"Unable to parse sender of message: "), drafts);
    // The sender would be the one entry under To, so the list stays empty for both kinds of reply.
    EXPECT_EQ(Held(draft, CZyJovMessage::RCPT_TO), std::vector<std::u16string>{});
  }
}

// Every way a draft takes recipients finds an address among those it holds in constant time: one
// draft of 32n recipients costs what 32 drafts of n cost together, made one after the other and all
// kept until the end, so that both sides make as many addresses and hold as much memory, and the
// caches and a loaded machine weigh on both alike (processor time, the least of three timings of each
// taken in turns, testsupport/cost.h). Found in constant time, the one draft costs 0.6 to 3 times the
// 32 (optimised, loaded or not); compared with every address before it, each address costs the one
// draft 32 times more comparisons than the 32 drafts, 10 to 30 times as much at these sizes. The
// bound is 6.
TEST(DraftRecipients, EachWayOfAddingTakesLinearTime) {
  // Declared before the drafts and the originals, which refer to them and so must be gone first.
  TestSession session;
  TestMailbox mailbox(&session);
  constexpr int kDrafts = 32, kSmall = 1000, kLarge = kDrafts * kSmall;
  constexpr double kBound = 6;
  using Draft = std::shared_ptr<CZyJovKelpDraftMessage>;
  // A draft of `n` recipients, checked, held with what it was made from.
  auto kept = [](Draft draft, std::shared_ptr<TestMessage> from = nullptr) {
    // Hides the type of what is kept, so that all the ways have the same result. The original
    // stays alive with its draft, which makes it count in the memory held on both sides.
    return std::shared_ptr<void>(std::make_shared<std::pair<std::shared_ptr<TestMessage>, Draft>>(from, draft));
  };
  struct Way {
    const char* name;
    std::function<std::shared_ptr<void>(int)> make;
  };
  const Way ways[] = {
      {"AddRecipient",
       [&](int n) {
         std::vector<CZyJovAddress> list = Numbered(n, "a");
         auto draft = std::make_shared<CZyJovKelpDraftMessage>(&session);
         for (CZyJovAddress& a : list) draft->AddRecipient(CZyJovMessage::RCPT_TO, a);
         EXPECT_EQ(Held(*draft, CZyJovMessage::RCPT_TO).size(), size_t(n));
         return kept(draft);
       }},
      {"AddRecipients, twice",
       [&](int n) {
         std::vector<CZyJovAddress> list = Numbered(n, "s");
         auto draft = std::make_shared<CZyJovKelpDraftMessage>(&session);
         draft->AddRecipients(CZyJovMessage::RCPT_CC, list);
         // The second call adds nothing and looks up n addresses that are all there, so finding an
         // address has to be quick as well as not finding one.
         draft->AddRecipients(CZyJovMessage::RCPT_CC, list);
         EXPECT_EQ(Held(*draft, CZyJovMessage::RCPT_CC).size(), size_t(n));
         return kept(draft);
       }},
      {"reply to all",
       [&](int n) {
         // The second half is n minus the first, so an odd n is not cut short. The prefixes differ
         // and the sender is not in either list, which is why exactly n must arrive under Cc.
         auto original = Original(mailbox, Numbered(n / 2, "t"), Numbered(n - n / 2, "c"), false);
         auto draft = std::make_shared<CZyJovKelpDraftMessage>(&session);
         EXPECT_EQ(draft->Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_REPLYALL, original.get()), S_OK);
         EXPECT_EQ(Held(*draft, CZyJovMessage::RCPT_CC).size(), size_t(n));
         return kept(draft, original);
       }},
      {"resubmission",
       [&](int n) {
         auto report = Original(mailbox, Numbered(n / 2, "t"), Numbered(n - n / 2, "c"), true);
         auto draft = std::make_shared<CZyJovKelpDraftMessage>(&session);
         EXPECT_EQ(draft->Init(CZyJovPart::CONTENT_AUDIO, CZyJovDraftMessage::DRAFT_RESUBMIT, report.get()), S_OK);
         EXPECT_EQ(Held(*draft, CZyJovMessage::RCPT_TO).size() + Held(*draft, CZyJovMessage::RCPT_CC).size(), size_t(n));
         return kept(draft, report);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Gives the costs in the order of the two functions. Both sides handle 32000 addresses, once
    // as 32 drafts of 1000 and once as a single draft.
    const auto [many, one] = zy::testsupport::LeastCosts(
        [&] {
          std::vector<std::shared_ptr<void>> drafts;
          // Kept in the vector until the timed function ends, so that memory freed by one draft
          // cannot be used again by the next.
          for (int i = 0; i < kDrafts; ++i) drafts.push_back(way.make(kSmall));
        },
        [&] { way.make(kLarge); });
    std::cout << way.name << ": " << kDrafts << " drafts of " << kSmall << " in " << many << " s, one of " << kLarge
              << " in " << one << " s of processor time (" << one / many << "x)\n";
    // Compares the two sides with each other and not with a time limit, so the speed of the
    // machine cancels out.
    EXPECT_LT(one, kBound * many);
  }
}

}  // namespace
