// Drafts: the composed file byte for byte for a table of drafts, each also read back by GMime; the
// retry-queue file; the delivery helper's refusals; Bcc kept out of the data; a failed body write
// rolled back; the drop folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "mailstore/tests/draft_reader.h"
#include "mailstore/tests/store_fixture.h"
#include "mailstore/zymal_config.h"
#include "mailstore/zymal_log.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/delivery/zymal_draft.h"
#include "mailstore/delivery/zymal_draft_extractors.h"
#include "mailstore/delivery/zymal_draft_file.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "testsupport/scoped.h"
#include "testsupport/files.h"

namespace {

using namespace std::string_literals;

namespace fs = std::filesystem;
using namespace zymaltest;
using zymaltest::Parse;
using zymaltest::Parsed;

// The fields run year, month, weekday, day, so the 2 is Tuesday and the 15 is the day of the
// month. kDate is the same moment as a header line, and the two have to change together.
void FixedClock(SYSTEMTIME* t) { *t = SYSTEMTIME{2026, 12, 2, 15, 9, 5, 7, 0}; }
// Number of the last id handed out. It is shared by the whole process, so a test that composes the
// same draft twice and compares the bytes sets it back to 0 in between.
int g_next = 0;
// The counter goes up before it is printed, so after a reset the first id ends in 1. A draft
// therefore names its ids by the order in which the composer draws them.
std::u16string CountedId() {
  char text[40];
  // 24 fixed characters and 12 digits make the 36 characters of a textual UUID, and the
  // terminating null still fits in the 40 bytes.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++g_next);
  return zy::ToU16(text);
}
// Same format as CountedId, but the counter is left alone, so an expected text can name the nth id
// without using one up.
std::string Id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
// What the composer must write for FixedClock's time. It opens the expected text of every case in
// the table.
const std::string kDate = "Date: Tue, 15 Dec 2026 09:05:07 +0000\r\n";

// Base64 from OpenSSL, in lines of 76 characters each ended by CR LF.
std::string B64(const std::string& in) {
  // Four characters for each started group of three bytes, and one more because EVP_EncodeBlock
  // ends its output with a null. For 100 bytes that is 4 * 34 + 1 = 137.
  std::string out(4 * ((in.size() + 2) / 3) + 1, 0);
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // The returned length leaves the null out, so this cuts it off again.
  out.resize(static_cast<size_t>(n));
  return out;
}
// The last line may be shorter but ends with CR LF too: 100 bytes give 136 characters, in lines of
// 76 and 60. An empty input gives no line at all.
std::string B64Lines(const std::string& in) {
  std::string flat = B64(in), out;
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}
// Puts the whole text in a single encoded word, so it serves only for texts short enough that the
// composer does not split them.
std::string Word(const std::string& utf8) { return "=?UTF-8?B?" + B64(utf8) + "?="; }
// The bytes of each encoded word in `text`, in order (decoded by OpenSSL).
std::vector<std::string> WordsIn(const std::string& text) {
  std::vector<std::string> words;
  // The marker is 10 characters long, which is why the payload is taken from at + 10 below.
  for (size_t at = text.find("=?UTF-8?B?"); at != std::string::npos; at = text.find("=?UTF-8?B?", at + 1)) {
    // The search for the end starts behind the marker. Base64 has no question mark in its
    // alphabet, so the first "?=" found there closes the word.
    const size_t end = text.find("?=", at + 10);
    const std::string b64 = text.substr(at + 10, end - at - 10);
    std::string bytes(b64.size(), 0);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off for each "="
    // at the end. "QQ==" decodes to 3, less 2 leaves the 1 real byte.
    n -= b64.size() >= 2 && b64[b64.size() - 2] == '=' ? 2 : !b64.empty() && b64.back() == '=' ? 1 : 0;
    // The decoder answers -1 for text that is not Base64. Raised to 0, that becomes an empty word
    // for the caller to notice instead of a huge size_t.
    bytes.resize(static_cast<size_t>(std::max(n, 0)));
    words.push_back(bytes);
  }
  return words;
}

// The same length and seed give the same bytes in every run, so the expected Base64 can be
// computed apart from the stream that feeds the draft.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
  return s;
}

// Copies the bytes into a new memory stream and hands it over as the write left it, without a seek
// back to the start.
CZyMalStreamHelper Memory(const std::string& bytes) {
  CZyMalStreamHelper s;
  EXPECT_EQ(s.InitializeOnMemory(), S_OK);
  ULONG put = 0;
  if (!bytes.empty()) {
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in
    // a function that returns a stream. The same holds for the other helpers here that return
    // something.
    EXPECT_EQ(s.Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put), S_OK);
  }
  return s;
}

using zy::testsupport::ReadWholeFile;

// Spelled out here instead of asked from the configuration, so the tests check the real place.
// Drafts still being written lie in a sibling folder with ".compose" added to this name.
std::string QueueFolder() { return Server().root().string() + "/mailroot/KelpZyMalQueue"; }
// A folder that does not exist counts as empty, so a check for "no files" also holds before the
// layer has made the folder. Subfolders are skipped, and the order is whatever the file system
// gives.
std::vector<fs::path> FilesIn(const std::string& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}
// Removes the regular files and leaves the folder itself with its mode, which a later check reads.
// The paths are collected before the first removal, so the directory is not changed while it is
// being walked.
void EmptyFolder(const std::string& folder) {
  for (const auto& p : FilesIn(folder)) fs::remove(p);
}

// Composing is made repeatable by a fixed clock and counted ids, so whole files can be compared
// byte for byte. The tests share the server's folders on disk, so those that count files empty the
// folders first.
class DraftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's mail root exists; the layer makes its queue, bad-mail and drop folders in it.
    fs::create_directories(Server().root() / "mailroot");
    // The counter outlives a test, so without this the ids would depend on which tests ran before.
    g_next = 0;
  }
  // Composes into a string without submitting. It draws ids from the same counter as Submit, so a
  // test that compares the two results resets the counter between them.
  HRESULT Compose(CZyMalDeliveryHelper& h, std::string& out) { return ComposeDraft(h, out); }
  // Held as members, so the replaced clock and id source last as long as the fixture object, which
  // gtest makes anew for each test.
  zy::mal::SeamRestorer clock_ = SetDraftClockForTest(FixedClock);
  zy::mal::SeamRestorer ids_ = SetDraftIdsForTest(CountedId);
};

// One row of the table: how to fill a helper, the exact file it must compose, and what an
// independent parser must find in that file. The second half catches an expected text that is
// itself malformed.
struct DraftCase {
  const char* name;
  std::function<void(CZyMalDeliveryHelper&)> fill;
  // Compared in full, so the order of the headers and each line end count as well.
  std::string expected;
  // What GMime must read from it.
  std::string subject, from, fromName;
  // leafTypes and leafContents run in parallel, in the order of the parts. An embedded message has
  // an entry of its own with empty content, followed by the parts inside it.
  std::vector<std::string> to, cc, leafTypes, leafContents;
};

// Audio by label only. The lengths make the Base64 run over one line: 100 bytes give lines of 76
// and 60 characters, 60 bytes give lines of 76 and 4.
const std::string kAudio = Bytes(100, 1), kShortAudio = Bytes(60, 2);
// Mixes characters of two and of four UTF-8 bytes. The literal is split before the "e" because a
// hex escape would otherwise take that letter as one more digit.
const std::string kUtf8Subject = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\x9E aus K\xC3\xB6ln";
// Too long for one header line as the composer writes it, with blanks to fold at. The fold keeps
// the blank at the end of the first line and starts the next with another, so the parser reads two
// blanks between "next" and "two".
const std::string kFolded = "Minutes of the planning meeting, budget review; staffing for the next two quarters, and the "
                            "schedule for the rest of the year";

std::vector<DraftCase> Cases() {
  // The Message-Id draws its id before the multipart boundary does. A composed Message-Id thus
  // takes id 1 and leaves id 2 for the boundary; when the caller gives the Message-Id, the
  // boundary gets id 1.
  const std::string b1 = "==" + Id(1) + "==", b2 = "==" + Id(2) + "==";
  std::vector<DraftCase> cases;
  // No message type is set here, and the expected text says Voice, so that is a new draft's type.
  // Each recipient text yields its own header and behind it a line with the bare addresses, joined
  // by ";" where there are several.
  cases.push_back(DraftCase{
      "voice with every header, Base64 body",
      [](CZyMalDeliveryHelper& h) {
        h.SetSender(u"Kim Lee <kim@example.com>");
        h.AddRecipient(ZYMAL_RECIP_TO, u"Pat <pat@example.com>");
        h.AddRecipient(ZYMAL_RECIP_CC, u"a@example.com, b@example.com");
        // Importance 2 is written as High with X-Priority 1. The other rows show 1 as Low with 5,
        // and an unset importance as Normal with 3.
        h.SetImportance(2);
        h.SetSensitivity(2);
        h.SetCallerId(u"5551234");
        h.SetHandlerId(u"{6A3C1E2B-0000-4000-8000-000000000001}");
        h.SetSecure(1);
        // The two receipt requests come out as two headers, and both name the sender's bare
        // address without the display name.
        h.SetReadReceiptRequested(1);
        h.SetDeliveryReceiptRequested(1);
        h.SetSubject(u"Voice message from Kim");
        // This local is gone before the draft is composed, so the draft has to keep its own hold
        // on the stream. The same is true of the streams in the other rows.
        CZyMalStreamHelper body = Memory(kAudio);
        h.SetBodyFromStream(1, body);
      },
      kDate + "From: Kim Lee <kim@example.com>\r\nTo: Pat <pat@example.com>\r\nX-QuorvelOrvane-Recipients: pat@example.com\r\n"
              "Cc: a@example.com, b@example.com\r\nX-QuorvelOrvane-Recipients: a@example.com;b@example.com\r\n"
              "MIME-Version: 1.0\r\nMessage-Id: MAL." + Id(1) + "\r\n"
              "X-QuorvelOrvane-HandlerId: {6A3C1E2B-0000-4000-8000-000000000001}\r\n"
              "X-QuorvelOrvane-Return-Receipt-To: kim@example.com\r\nDisposition-Notification-To: kim@example.com\r\n"
              "X-QuorvelOrvane-CallerAni: 5551234\r\nX-QuorvelOrvane-Secure: 1\r\nImportance: High\r\nX-Priority: 1\r\n"
              "Sensitivity: Private\r\nSubject: Voice message from Kim\r\nX-QuorvelOrvane-MessageType: Voice\r\n"
              "Content-Type: audio/wav; name=VoiceMessage.wav\r\nContent-Transfer-Encoding: Base64\r\n"
              "Content-Disposition: inline; filename=VoiceMessage.wav; voice=Voice-Message\r\n\r\n" + B64Lines(kAudio) + "\r\n",
      "Voice message from Kim", "kim@example.com", "Kim Lee", {"pat@example.com"}, {"a@example.com", "b@example.com"},
      {"audio/wav"}, {kAudio}});
  // The Bcc recipient must leave no trace in the data. The test looks for "hidden" and for "Bcc"
  // in each composed text, and this row is the one that could put them there.
  cases.push_back(DraftCase{
      "e-mail, encoded subject and sender, a Bcc recipient",
      [](CZyMalDeliveryHelper& h) {
        h.SetMessageType(ZYMAL_MSGTYPE_EM);
        h.SetSender(u"J\u00fcrgen Gro\u00df <jg@example.com>");
        h.AddRecipient(ZYMAL_RECIP_TO, u"kim@example.com");
        h.AddRecipient(ZYMAL_RECIP_BCC, u"Secret <hidden@example.com>");
        h.SetSubject(zy::ToU16(kUtf8Subject).c_str());
        h.SetImportance(1);
        h.SetSensitivity(3);
        // Text goes out as UTF-8 with 8bit encoding and a CR LF added at its end. In a single-part
        // message that line end belongs to the content, so the parser returns it too.
        h.SetBody(u"Hallo\r\nWelt \u00e0 tous");
      },
      kDate + "From: " + Word("J\xC3\xBCrgen Gro\xC3\x9F") + " <jg@example.com>\r\nTo: kim@example.com\r\n"
              "X-QuorvelOrvane-Recipients: kim@example.com\r\nMIME-Version: 1.0\r\nMessage-Id: MAL." + Id(1) + "\r\n"
              "Importance: Low\r\nX-Priority: 5\r\nSensitivity: Company-Confidential\r\nSubject: " + Word(kUtf8Subject) + "\r\n"
              "X-QuorvelOrvane-MessageType: Email\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n"
              "Content-Transfer-Encoding: 8bit\r\n\r\nHallo\r\nWelt \xC3\xA0 tous\r\n",
      kUtf8Subject, "jg@example.com", "J\xC3\xBCrgen Gro\xC3\x9F", {"kim@example.com"}, {}, {"text/plain"},
      {"Hallo\r\nWelt \xC3\xA0 tous\r\n"}});
  cases.push_back(DraftCase{
      "voice body and an audio attachment, given message id",
      [](CZyMalDeliveryHelper& h) {
        h.SetSender(u"kim@example.com");
        h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
        // A given id is written just as it stands, without the "MAL." prefix of a composed one.
        h.SetMessageId(u"<given.1@example.com>");
        h.SetSensitivity(1);
        CZyMalStreamHelper body = Memory(kShortAudio), att = Memory(kAudio);
        h.SetBodyFromStream(1, body);
        // Names and values are parallel: the first name goes with the first element of the array
        // variant. The attachment's headers are written as given, hence "base64" in lower case
        // beside the body part's own "Base64".
        const WCHAR* names[] = {u"Content-Type", u"Content-Transfer-Encoding"};
        std::vector<CQeVariant> v;
        v.emplace_back(u"audio/wav");
        v.emplace_back(u"base64");
        CQeVariant values;
        zy::mal::MakeArray(v, values);
        // The 1 before the stream asks for Base64 lines, as it does for the body. With 0, as in
        // the next row, the bytes are copied unchanged.
        h.AddAttachment(2, names, values, 1, att);
      },
      kDate + "From: kim@example.com\r\nTo: pat@example.com\r\nX-QuorvelOrvane-Recipients: pat@example.com\r\n"
              "MIME-Version: 1.0\r\nMessage-Id: <given.1@example.com>\r\nImportance: Normal\r\nX-Priority: 3\r\n"
              "Sensitivity: Personal\r\nX-QuorvelOrvane-MessageType: Voice\r\nContent-Type: multipart/mixed;\r\n"
              " boundary=\"" + b1 + "\"\r\n\r\n\r\n--" + b1 + "\r\nContent-Type: audio/wav; name=VoiceMessage.wav\r\n"
              "Content-Transfer-Encoding: Base64\r\nContent-Disposition: inline; filename=VoiceMessage.wav; "
              "voice=Voice-Message\r\n\r\n" + B64Lines(kShortAudio) + "\r\n--" + b1 + "\r\nContent-Type: audio/wav\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" + B64Lines(kAudio) + "\r\n--" + b1 + "--\r\n",
      "", "kim@example.com", "", {"pat@example.com"}, {}, {"audio/wav", "audio/wav"}, {kShortAudio, kAudio}});
  // Without a body the first delimiter follows the header's blank line directly, while a body adds
  // one more empty line before it. The message type stays among the message headers here.
  cases.push_back(DraftCase{
      "attachment without a body, folded subject",
      [](CZyMalDeliveryHelper& h) {
        // The display name holds a comma, so its quotes must survive into the From header. Without
        // them the parser would see two addresses.
        h.SetSender(u"\"Lee, Kim\" <kim@example.com>");
        h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
        h.SetSubject(zy::ToU16(kFolded).c_str());
        CZyMalStreamHelper att = Memory("plain words\r\n");
        const WCHAR* names[] = {u"Content-Type"};
        std::vector<CQeVariant> v;
        v.emplace_back(u"text/plain");
        CQeVariant values;
        zy::mal::MakeArray(v, values);
        h.AddAttachment(1, names, values, 0, att);
      },
      kDate + "From: \"Lee, Kim\" <kim@example.com>\r\nTo: pat@example.com\r\nX-QuorvelOrvane-Recipients: pat@example.com\r\n"
              "MIME-Version: 1.0\r\nMessage-Id: MAL." + Id(1) + "\r\nImportance: Normal\r\nX-Priority: 3\r\nSensitivity: None\r\n"
              "Subject: Minutes of the planning meeting, budget review; staffing for the next \r\n"
              " two quarters, and the schedule for the rest of the year\r\nX-QuorvelOrvane-MessageType: Voice\r\n"
              "Content-Type: multipart/mixed;\r\n boundary=\"" + b2 + "\"\r\n\r\n--" + b2 + "\r\nContent-Type: text/plain\r\n\r\n"
              "plain words\r\n\r\n--" + b2 + "--\r\n",
      "Minutes of the planning meeting, budget review; staffing for the next  two quarters, and the schedule for the "
      "rest of the year",
      "kim@example.com", "Lee, Kim", {"pat@example.com"}, {}, {"text/plain"}, {"plain words\r\n"}});
  // With a body present, the type header moves from the message into the body's own part. "See
  // below." reads back without a line end, because the CR LF before a delimiter belongs to the
  // delimiter.
  cases.push_back(DraftCase{
      "serialized parts of a stored message after an e-mail body",
      [](CZyMalDeliveryHelper& h) {
        h.SetMessageType(ZYMAL_MSGTYPE_EM);
        h.SetSender(u"kim@example.com");
        h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
        h.SetBody(u"See below.");
        // The pieces are those of a stored message taken apart: headers, data and the separator
        // that followed. An empty stream stands for a part without data, here the outer multipart.
        CZyMalStreamHelper none, h1 = Memory("Subject: orig\r\nContent-Type: multipart/mixed; boundary=\"S\"\r\n"),
                                 s1 = Memory("--S\r\n"), h2 = Memory("Content-Type: text/plain\r\n"),
                                 d2 = Memory("hello"), s2 = Memory("--S--\r\n\r\n");
        // The composer opens one message/rfc822 part and writes the pieces into it in the order
        // added: headers, a blank line, data, separator. The inner boundary "S" comes from the
        // streams, so no id is drawn for it.
        h.AddSerializedAttachment(h1, 0, none, s1);
        h.AddSerializedAttachment(h2, 0, d2, s2);
      },
      kDate + "From: kim@example.com\r\nTo: pat@example.com\r\nX-QuorvelOrvane-Recipients: pat@example.com\r\n"
              "MIME-Version: 1.0\r\nMessage-Id: MAL." + Id(1) + "\r\nImportance: Normal\r\nX-Priority: 3\r\nSensitivity: None\r\n"
              "Content-Type: multipart/mixed;\r\n boundary=\"" + b2 + "\"\r\n\r\n\r\n--" + b2 + "\r\n"
              "X-QuorvelOrvane-MessageType: Email\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n"
              "Content-Transfer-Encoding: 8bit\r\n\r\nSee below.\r\n--" + b2 + "\r\nContent-Type: message/rfc822\r\n\r\n"
              "Subject: orig\r\nContent-Type: multipart/mixed; boundary=\"S\"\r\n\r\n--S\r\nContent-Type: text/plain\r\n\r\n"
              "hello\r\n--S--\r\n\r\n--" + b2 + "--\r\n",
      "", "kim@example.com", "", {"pat@example.com"}, {}, {"text/plain", "message/rfc822", "text/plain"},
      {"See below.", "", "hello"}});
  // The file ends after the Subject line, with neither a type header nor the blank line that
  // closes a header. The parser reads that as an empty text/plain message.
  cases.push_back(DraftCase{
      "fax without a body",
      [](CZyMalDeliveryHelper& h) {
        h.SetMessageType(ZYMAL_MSGTYPE_FAX);
        h.SetSender(u"kim@example.com");
        h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
        h.SetSubject(u"Fax");
      },
      kDate + "From: kim@example.com\r\nTo: pat@example.com\r\nX-QuorvelOrvane-Recipients: pat@example.com\r\n"
              "MIME-Version: 1.0\r\nMessage-Id: MAL." + Id(1) + "\r\nImportance: Normal\r\nX-Priority: 3\r\nSensitivity: None\r\n"
              "Subject: Fax\r\n",
      "Fax", "kim@example.com", "", {"pat@example.com"}, {}, {"text/plain"}, {""}});
  return cases;
}

TEST_F(DraftTest, ComposedFilesByteForByteAndAsGMimeReadsThem) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    // One fixture object runs the whole table, so SetUp's reset covers just the first row.
    g_next = 0;
    CZyMalDeliveryHelper h;
    c.fill(h);
    std::string out;
    ASSERT_EQ(Compose(h, out), S_OK);
    EXPECT_EQ(out, c.expected);
    const Parsed p = Parse(out);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.subject, c.subject);
    EXPECT_EQ(p.from, c.from);
    EXPECT_EQ(p.fromName, c.fromName);
    EXPECT_EQ(p.to, c.to);
    EXPECT_EQ(p.cc, c.cc);
    EXPECT_EQ(p.contentTypes, c.leafTypes);
    EXPECT_EQ(p.contents, c.leafContents);
    EXPECT_EQ(out.find("hidden"), std::string::npos);
    EXPECT_EQ(out.find("Bcc"), std::string::npos);
  }
}

// A long subject of characters beyond the basic plane: no encoded word cuts one, and each is 4 bytes.
TEST_F(DraftTest, EncodedWordsKeepCharactersWhole) {
  // i % 3 == 0 holds for 134 of the 400 characters. 134 * 4 + 266 * 2 = 1068 UTF-8 bytes, which is
  // more than one encoded word takes.
  std::u16string subject;
  for (int i = 0; i < 400; ++i) subject += (i % 3 == 0) ? u"\U0001F4DE" : u"\u00e9";
  CZyMalDeliveryHelper h;
  h.SetSender(u"\u00c9mile Z\u00f6ller with a name long enough to need no second word <emile@example.com>");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.SetSubject(subject.c_str());
  std::string out;
  ASSERT_EQ(Compose(h, out), S_OK);
  const Parsed p = Parse(out);
  EXPECT_EQ(p.subject, zy::ToU8(subject));
  EXPECT_EQ(p.fromName, zy::ToU8(u"\u00c9mile Z\u00f6ller with a name long enough to need no second word"));
  // Every word alone is whole UTF-8 of at most 726 bytes.
  const std::vector<std::string> words = WordsIn(out);
  for (size_t i = 0; i < words.size(); ++i) {
    std::u16string back;
    EXPECT_FALSE(words[i].empty()) << "word " << i;
    // A cut inside a character would leave bytes that are not valid UTF-8 on their own, even
    // though the joined text might still decode correctly.
    EXPECT_TRUE(zy::Utf8ToUtf16(words[i], back)) << "word " << i;
    // 726 bytes are 242 groups of three, so 968 Base64 characters. With the 12 characters of the
    // word's frame that is 980, below the 998 a header line may hold.
    EXPECT_LE(words[i].size(), 726u);
  }
  EXPECT_GE(words.size(), 3u);  // the sender's, and two of the subject
}

TEST_F(DraftTest, SettersRefuseLineBreaksAndValuesOutOfRange) {
  CZyMalDeliveryHelper h;
  // A CR LF inside a value would start a header of its own in the composed file, so setters have
  // to refuse it before it reaches the draft.
  const WCHAR* bad = u"x\r\nBcc: victim@example.com";
  EXPECT_EQ(h.SetSubject(bad), E_INVALIDARG);
  EXPECT_EQ(h.SetSubject(u"a\nb"), E_INVALIDARG);
  EXPECT_EQ(h.SetSender(bad), E_INVALIDARG);
  EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, u"a@b>\r\nRCPT TO:<c@d"), E_INVALIDARG);
  EXPECT_EQ(h.SetCallerId(bad), E_INVALIDARG);
  EXPECT_EQ(h.SetHandlerId(bad), E_INVALIDARG);
  EXPECT_EQ(h.SetMessageId(bad), E_INVALIDARG);
  // Names the helper maps to a field and one it does not know. A value with a line break must be
  // refused on either path.
  for (const WCHAR* name : {u"Content-Type", u"Content-Disposition", u"Content-Location", u"Rfc822MessageId", u"HandlerId",
                            u"Subject", u"Sender", u"CallerAni", u"AnyOther"}) {
    CQeVariant v(bad);
    EXPECT_EQ(h.SetAttribute(name, v), E_INVALIDARG) << zy::ToU8(name);
  }
  CZyMalStreamHelper data = Memory("x");
  std::vector<CQeVariant> items;
  items.emplace_back(u"text/plain");
  CQeVariant values;
  zy::mal::MakeArray(items, values);
  const WCHAR* badName[] = {u"Content-Type\r\nX-Evil"};
  EXPECT_EQ(h.AddAttachment(1, badName, values, 0, data), E_INVALIDARG);
  std::vector<CQeVariant> badItems;
  badItems.emplace_back(u"text/plain\r\nX-Evil: 1");
  CQeVariant badValues;
  zy::mal::MakeArray(badItems, badValues);
  const WCHAR* goodName[] = {u"Content-Type"};
  EXPECT_EQ(h.AddAttachment(1, goodName, badValues, 0, data), E_INVALIDARG);
  // The array variant holds one value while the count says 2. goodName has a single entry as well,
  // so the refusal has to come before a second name is read.
  EXPECT_EQ(h.AddAttachment(2, goodName, values, 0, data), E_INVALIDARG);  // more names than values

  EXPECT_EQ(h.SetMessageType(3), E_INVALIDARG);
  // One past the highest value the table of drafts uses: sensitivity goes up to 3 there and
  // importance up to 2.
  EXPECT_EQ(h.SetSensitivity(4), E_INVALIDARG);
  EXPECT_EQ(h.SetImportance(3), E_INVALIDARG);
  EXPECT_EQ(h.AddRecipient(3, u"a@b"), E_INVALIDARG);
  // An integer where text is wanted is refused, not converted to "1".
  CQeVariant wrongType(static_cast<LONG>(1), VT_I4);
  EXPECT_EQ(h.SetAttribute(u"Subject", wrongType), E_INVALIDARG);
  // A reference to the helper's own draft, so the checks below see each later change without
  // fetching it again.
  CZyMalDraft& d = *h.draft();
  // After all the refusals above the draft must still be empty: a refused call may not store a
  // part of its input.
  EXPECT_TRUE(d.subject.empty() && d.sender.empty() && d.recipients.empty() && d.attachments.empty() &&
              d.callerId.empty() && d.handlerId.empty() && d.messageId.empty() && d.otherAttributes.empty());

  // Attributes by name, in any case, and the old prefix.
  CQeVariant low(static_cast<SHORT>(1), VT_I2), yes(true), kind(u"Voice"), other(static_cast<LONG>(7), VT_I4);
  // "priority" sets the importance, and a 16-bit integer is taken for it.
  EXPECT_EQ(h.SetAttribute(u"priority", low), S_OK);
  EXPECT_EQ(h.SetAttribute(u"READRECEIPTREQUESTED", yes), S_OK);
  // The prefix is dropped before the name is looked up, so this sets the message type's text.
  EXPECT_EQ(h.SetAttribute(u"x-zyeqtbu-MessageType", kind), S_OK);
  // A name the helper does not know is no error. It goes to otherAttributes with its value turned
  // into text, the number 7 into "7".
  EXPECT_EQ(h.SetAttribute(u"Type", other), S_OK);
  EXPECT_EQ(d.importance, 1);
  EXPECT_TRUE(d.readReceipt);
  EXPECT_EQ(d.messageTypeText, u"Voice");
  ASSERT_EQ(d.otherAttributes.size(), 1u);
  EXPECT_EQ(d.otherAttributes[0].second, u"7");

  // Envelope: every address each text names, ";"-joined, by the parse the headers use; a text that
  // names no address, or one piece of which names none, is refused.
  EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, u"Kim <kim@example.com>"), S_OK);
  // The second text pairs an empty address with a good one. The good one is not kept, as the
  // envelope check further down shows.
  for (const WCHAR* broken : {u"Broken <kim@example.com", u"Pat <>, Lee <lee@example.com>", u"\"unbalanced <u@example.com>",
                              u" , "})
    EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_CC, broken), E_INVALIDARG) << zy::ToU8(broken);
  EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_BCC, u"hidden@example.com"), S_OK);
  EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_CC, u"Pat <p@example.com>, \"Lee, L\" <l@example.com>,k@example.com"), S_OK);
  EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_BCC, u"a@example.com, c@example.com"), S_OK);
  // The envelope follows the order of the calls, whatever the kind of recipient, and holds the Bcc
  // addresses as well. The refused texts have left nothing in it.
  EXPECT_EQ(d.envelopeRecipients,
            u"kim@example.com;hidden@example.com;p@example.com;l@example.com;k@example.com;a@example.com;c@example.com");
  // Entries count accepted calls, not addresses: four calls brought seven addresses.
  EXPECT_EQ(d.recipients.size(), 4u);
  // Clears the envelope together with the list. Otherwise the next address would be appended
  // behind the old ones.
  EXPECT_EQ(h.ClearRecipients(), S_OK);
  EXPECT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, u"new@example.com"), S_OK);
  EXPECT_EQ(d.envelopeRecipients, u"new@example.com");

  // The later body wins; an empty attachment adds nothing.
  CZyMalStreamHelper body = Memory("abc"), empty = Memory("");
  EXPECT_EQ(h.SetBodyFromStream(1, body), S_OK);
  // Setting a text body lets go of the stream and puts the encoding back to 0. In the other
  // direction, below, the stream empties the text.
  EXPECT_EQ(h.SetBody(u"text"), S_OK);
  EXPECT_FALSE(d.bodyStream);
  EXPECT_EQ(d.bodyEncoding, 0);
  EXPECT_EQ(h.SetBodyFromStream(2, body), S_OK);
  EXPECT_TRUE(d.bodyText.empty());
  EXPECT_EQ(h.AddAttachment(1, goodName, values, 0, empty), S_OK);
  EXPECT_TRUE(d.attachments.empty());

  // Cleared serialized parts leave no mark on plain attachments added after them.
  CZyMalStreamHelper none, part = Memory("Content-Type: text/plain\r\n");
  // The first serialized part marks the whole draft as carrying serialized parts. ClearAttachments
  // has to take the mark away too, or plain attachments added later would be composed the wrong
  // way.
  EXPECT_EQ(h.AddSerializedAttachment(part, 0, none, none), S_OK);
  EXPECT_TRUE(d.serializedAttachments);
  // An unknown value here gives E_UNEXPECTED, unlike the E_INVALIDARG of the other setters.
  EXPECT_EQ(h.AddSerializedAttachment(part, 3, none, none), E_UNEXPECTED);
  EXPECT_EQ(h.ClearAttachments(), S_OK);
  EXPECT_TRUE(d.attachments.empty());
  EXPECT_FALSE(d.serializedAttachments);
}

// The setters do not compare type and body, so the conflict shows up when the draft is composed.
// The table has the accepted form, a fax without a body.
TEST_F(DraftTest, FaxWithABodyIsRefused) {
  CZyMalDeliveryHelper h;
  h.SetMessageType(ZYMAL_MSGTYPE_FAX);
  h.SetSender(u"kim@example.com");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.SetBody(u"page");
  std::string out;
  EXPECT_EQ(Compose(h, out), E_INVALIDARG);
}

// A stream that fails after its first block: the body write fails.
class FailingStream final : public IStream {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first, because refs_ is gone once the object has deleted itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Serves 10,000 bytes in all, then fails. With reads of 4,096 bytes that is 4,096, 4,096 and
  // 1,808, and the fourth read returns E_FAIL, by which time part of the body has been read.
  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (served_ >= 10000) return E_FAIL;
    const ULONG n = std::min<ULONG>(cb, 10000 - served_);
    std::memset(pv, 'a', n);
    served_ += n;
    *read = n;
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Reports position 0 but does not reset served_, so a caller that rewinds before copying still
  // meets the failure after 10,000 bytes in total.
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* at) override {
    if (at != nullptr) at->QuadPart = 0;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  // Not offered, so a copy has to go through Read, where the failure is.
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  // Claims twice what Read delivers. A caller that goes by the size must ask for more than 10,000
  // bytes and cannot take the short stream for a complete one.
  HRESULT Stat(STATSTG* st, DWORD) override {
    *st = STATSTG{};
    st->cbSize.QuadPart = 20000;
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Starts with the creator's reference, which the test gives back after Attach.
  ULONG refs_ = 1;
  ULONG served_ = 0;
};

TEST_F(DraftTest, AFailedBodyWriteFailsTheSubmissionAndLeavesNoFile) {
  std::u16string folder;
  // Asking for the directory also creates it, so the check below shows that QueueFolder names the
  // same place.
  ASSERT_EQ(CZyMalConfig(10).GetQueueDirectory(folder), S_OK);
  ASSERT_TRUE(fs::is_directory(QueueFolder()));
  EmptyFolder(QueueFolder());
  CZyMalDeliveryHelper h;
  h.SetSender(u"kim@example.com");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  auto* failing = new FailingStream;
  CZyMalStreamHelper body;
  ASSERT_EQ(body.Attach(failing), S_OK);
  // Attach holds a reference of its own, so from here the body helper keeps the stream alive.
  failing->Release();
  ASSERT_EQ(h.SetBodyFromStream(1, body), S_OK);
  // The failure must come from composing. A server that merely cannot be reached would give S_OK
  // and a file in the queue, as AnUnsentDraftBecomesOneRetryFile shows.
  EXPECT_EQ(h.Submit(u"127.0.0.1:1", 25, kCredentials), E_UNEXPECTED);
  EXPECT_TRUE(FilesIn(QueueFolder()).empty());
  EXPECT_TRUE(FilesIn(QueueFolder() + ".compose").empty());
}

// A draft is written beside the queue and enters it whole: a process killed while writing leaves
// nothing the retry thread would send.
TEST_F(DraftTest, ADraftEntersTheQueueOnlyWhole) {
  std::u16string name;
  // The name lies in the queue folder, but Open does not create the file there: it appears in the
  // ".compose" folder until the draft is complete.
  ASSERT_EQ(CZyMalConfig(10).GetDraftFileName(name), S_OK);
  EmptyFolder(QueueFolder());
  CZyMalDeliveryHelper h;
  h.SetSender(u"kim@example.com");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.SetBody(u"whole");
  CZyMalDraftOnFile composer;
  ASSERT_EQ(composer.Open(name.c_str()), S_OK);
  EXPECT_TRUE(FilesIn(QueueFolder()).empty());
  EXPECT_EQ(FilesIn(QueueFolder() + ".compose").size(), 1u);
  // Compose writes the draft and then moves the file into the queue, so staging is empty as soon
  // as it returns.
  ASSERT_EQ(composer.Compose(*h.draft()), S_OK);
  EXPECT_EQ(FilesIn(QueueFolder()).size(), 1u);
  EXPECT_TRUE(FilesIn(QueueFolder() + ".compose").empty());
  // After the move Rollback has to remove the file from the queue, not from staging.
  EXPECT_EQ(composer.Rollback(), S_OK);
  EXPECT_TRUE(FilesIn(QueueFolder()).empty());

  // A draft closed before it was whole goes at once: no half message waits in staging.
  CZyMalDraftOnFile abandoned;
  // The same name can be used again because the rollback has removed the first file.
  ASSERT_EQ(abandoned.Open(name.c_str()), S_OK);
  EXPECT_EQ(FilesIn(QueueFolder() + ".compose").size(), 1u);
  // Close without Compose drops the unfinished file, so an early exit needs no Rollback to leave
  // both folders clean.
  EXPECT_EQ(abandoned.Close(), S_OK);
  EXPECT_TRUE(FilesIn(QueueFolder() + ".compose").empty());
  EXPECT_TRUE(FilesIn(QueueFolder()).empty());
}

// A port nothing listens on: the send fails the way an unreachable server does.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, which lets the system pick a free one. getsockname then
  // tells which, and closing the socket without a listen leaves nobody there to answer.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(DraftTest, AnUnsentDraftBecomesOneRetryFile) {
  EmptyFolder(QueueFolder());
  CZyMalDeliveryHelper h;
  h.SetSender(u"Kim <kim@example.com>");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.AddRecipient(ZYMAL_RECIP_BCC, u"Hidden One <hidden@example.com>");
  h.AddRecipient(ZYMAL_RECIP_BCC, u"second@example.com");
  h.SetSubject(u"queued");
  h.SetBody(u"body");
  std::string composed;
  ASSERT_EQ(Compose(h, composed), S_OK);
  // One line for each Bcc address, without the display name. They stand in front of the composed
  // message, whose own data does not mention these recipients.
  const std::string bcc = "X-QuorvelOrvane-Bcc: hidden@example.com\r\nX-QuorvelOrvane-Bcc: second@example.com\r\n";
  // Returns an empty text when there is no file, so the comparison fails with a message instead of
  // indexing an empty vector.
  auto onlyFile = [] {
    const auto files = FilesIn(QueueFolder());
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return std::string();
    EXPECT_EQ(files[0].extension(), ".tmp");
    struct stat st {};
    EXPECT_EQ(stat(files[0].c_str(), &st), 0);
    // File and folder are open to the owner alone, since the queued file lists the Bcc recipients
    // in clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(stat(QueueFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    return ReadWholeFile(files[0]);
  };
  // A server text that names its port keeps that one port in the host line.
  const std::string server = "127.0.0.1:" + std::to_string(ClosedPort());
  EmptyFolder(QueueFolder());
  // Compose above used id 1 for the Message-Id. Submit must draw the same id again for the bytes
  // to agree.
  g_next = 0;
  // A failed send still counts as accepted once the draft is in the retry queue, hence S_OK.
  ASSERT_EQ(h.Submit(zy::ToU16(server).c_str(), 25, kCredentials), S_OK);
  EXPECT_EQ(onlyFile(), "X-QuorvelOrvane-Host: " + server + "\r\n" + bcc + composed);

  // Without a port of its own the call's port is written after it.
  EmptyFolder(QueueFolder());
  const std::string draft = QueueFolder() + "/draft.tmp";
  // The temporary stream is closed at the end of the statement, so the draft is complete on disk
  // before QueueRetry reads it.
  std::ofstream(draft, std::ios::binary) << composed;
  CZyMalDraftOnFile composer;
  composer.SetEnvelopeOnly({u"hidden@example.com", u"second@example.com"});
  // The retry file replaces the draft. A draft left beside it would be a second message in the
  // queue, so the source must be gone and one file remain.
  ASSERT_EQ(composer.QueueRetry(u"relay.example.test", 2525, zy::ToU16(draft)), S_OK);
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_EQ(onlyFile(), "X-QuorvelOrvane-Host: relay.example.test:2525\r\n" + bcc + composed);
  EmptyFolder(QueueFolder());
}

// Header lines longer than a line may be (998 bytes): folded, or a plain subject without a fold point
// as encoded words, so that the queued file is taken by the retry reader and by GMime; what cannot
// be folded fails the submission and leaves nothing queued.
TEST_F(DraftTest, LongHeadersAreFoldedSoEveryReaderTakesThem) {
  std::string longName;
  // The name has a blank after each piece, so unlike the blankless ones below it can be folded.
  for (int i = 0; longName.size() < 1100; ++i) longName += "Name" + std::to_string(i) + " ";
  std::u16string manyTo;
  std::vector<std::string> manyAddresses;
  for (int i = 0; i < 80; ++i) {  // more than one X-QuorvelOrvane-Recipients line holds
    // 80 bare addresses make 1,190 characters and 79 separators, 1,269 in one list. That is over
    // the 998 of a line.
    manyAddresses.push_back("p" + std::to_string(i) + "@example.com");
    manyTo += (i ? u", " : u"") + zy::ToU16("Person " + std::to_string(i) + " <" + manyAddresses.back() + ">");
  }
  struct Case {
    const char* name;
    std::function<void(CZyMalDeliveryHelper&)> fill;
    // An empty subject means that the subject is not compared. An empty sender is compared,
    // because the null sender has to read back as empty.
    std::string subject, from;
    std::vector<std::string> to;
  };
  const std::string blankless(1200, 'S');
  const std::vector<Case> cases = {
      {"a subject of 1,200 bytes without a fold point", [&](CZyMalDeliveryHelper& h) { h.SetSubject(zy::ToU16(blankless).c_str()); },
       blankless, "kim@example.com", {"pat@example.com"}},
      {"a sender of 1,100 bytes", [&](CZyMalDeliveryHelper& h) { h.SetSender(zy::ToU16(longName + "<kim@example.com>").c_str()); },
       "", "kim@example.com", {"pat@example.com"}},
      {"eighty addresses in one To", [&](CZyMalDeliveryHelper& h) {
         h.ClearRecipients();
         h.AddRecipient(ZYMAL_RECIP_TO, manyTo.c_str());
       }, "", "kim@example.com", manyAddresses},
      // A name too long for a line and without a blank to fold at goes in encoded words.
      {"a recipient's name of 1,200 letters", [&](CZyMalDeliveryHelper& h) {
         h.ClearRecipients();
         ASSERT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, zy::ToU16(blankless + " <l@example.com>, p@example.com").c_str()), S_OK);
       }, "", "kim@example.com", {"l@example.com", "p@example.com"}},
      {"a group whose name no line holds", [&](CZyMalDeliveryHelper& h) {
         h.ClearRecipients();
         // The parser must find both members as ordinary mailboxes here, whereas a group kept as a
         // group, as in EveryComposedHeaderLineIsAscii, is left out of its list.
         ASSERT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, zy::ToU16(blankless + ": g1@example.com, g2@example.com;").c_str()), S_OK);
       }, "", "kim@example.com", {"g1@example.com", "g2@example.com"}},
      {"a sender's name of 1,200 letters", [&](CZyMalDeliveryHelper& h) {
         ASSERT_EQ(h.SetSender(zy::ToU16("\"" + blankless + "\" <kim@example.com>").c_str()), S_OK);
       }, "", "kim@example.com", {"pat@example.com"}},
      {"the null sender's name of 1,200 letters", [&](CZyMalDeliveryHelper& h) {
         ASSERT_EQ(h.SetSender(zy::ToU16(blankless + " <>").c_str()), S_OK);
       }, "", "", {"pat@example.com"}},
      {"several addresses with a name beyond ASCII", [&](CZyMalDeliveryHelper& h) {
         h.ClearRecipients();
         h.AddRecipient(ZYMAL_RECIP_TO, u"Zo\u00eb \u00c5ngstr\u00f6m <z@example.com>, Lee <l@example.com>");
       }, "", "kim@example.com", {"z@example.com", "l@example.com"}},
  };
  const std::u16string server = zy::ToU16("127.0.0.1:" + std::to_string(ClosedPort()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyFolder(QueueFolder());
    CZyMalDeliveryHelper h;
    h.SetSender(u"kim@example.com");
    h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
    h.SetMessageType(ZYMAL_MSGTYPE_EM);
    h.SetBody(u"long headers");
    // Runs after the defaults, so a row changes only what it is about. Rows that bring recipients
    // of their own clear the default one first.
    c.fill(h);
    ASSERT_EQ(h.Submit(server.c_str(), 25, kCredentials), S_OK);
    const auto files = FilesIn(QueueFolder());
    ASSERT_EQ(files.size(), 1u);
    const std::string file = ReadWholeFile(files[0]);
    // Walks from one CR LF to the next, so the length checked is that of the line without its end.
    for (size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
      EXPECT_LE(end - at, 998u) << file.substr(at, 80);
    CZyMalDeliveryParameters p;
    // Reads the queued file the way a retry does. Sender and recipients must come back from folded
    // and encoded headers as bare addresses.
    ASSERT_EQ(zy::mal::ReadDeliveryParameters(zy::ToU16(files[0].string()), p), S_OK);
    EXPECT_EQ(zy::ToU8(p.sender), c.from);
    std::string recipients;
    // The reader joins addresses with ";", the form the envelope uses.
    for (const auto& a : c.to) recipients += (recipients.empty() ? "" : ";") + a;
    EXPECT_EQ(zy::ToU8(p.recipients), recipients);
    const Parsed parsed = Parse(file);
    ASSERT_TRUE(parsed.ok);
    if (!c.subject.empty()) {
      EXPECT_EQ(parsed.subject, c.subject);
    }
    EXPECT_EQ(parsed.from, c.from);
    EXPECT_EQ(parsed.to, c.to);
  }
  // A Message-Id of 1,200 bytes has no blank to fold at: refused, nothing queued.
  EmptyFolder(QueueFolder());
  CZyMalDeliveryHelper h;
  h.SetSender(u"kim@example.com");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.SetMessageId(zy::ToU16(std::string(1200, 'm')).c_str());
  // The result comes from composing and not from the setter. Had SetMessageId refused the value,
  // the draft would have got a composed id and been queued with S_OK.
  EXPECT_EQ(h.Submit(server.c_str(), 25, kCredentials), E_INVALIDARG);
  EXPECT_TRUE(FilesIn(QueueFolder()).empty());
  EXPECT_TRUE(FilesIn(QueueFolder() + ".compose").empty());
}

TEST_F(DraftTest, SubmitChecksItsDraftFirst) {
  CZyMalDeliveryHelper h;
  // The server is checked before the draft: the helper is still empty here, yet the answer is not
  // the one for a missing sender.
  EXPECT_EQ(h.Submit(nullptr, 25, kCredentials), E_INVALIDARG);
  EXPECT_EQ(h.Submit(u"localhost", 25, kCredentials), E_ZYMAL_SMTP_NO_SENDER);
  h.SetSender(u"kim@example.com");
  EXPECT_EQ(h.Submit(u"localhost", 25, kCredentials), E_ZYMAL_SMTP_NO_RECIPIENTS);
  // The overload that sends a finished file checks its arguments before it looks for the file,
  // which does not exist in this call either.
  EXPECT_EQ(h.Submit(nullptr, u"a@b", u"/nonexistent", u"localhost", 25, kCredentials), E_INVALIDARG);
  EXPECT_EQ(h.Submit(u"kim@example.com", u"a@b", u"/nonexistent/file.eml", u"localhost", 25, kCredentials),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DraftTest, BypassDropsTheDraftIntoTheDropFolderOrReportsTheFailedCopy) {
  const std::string drop = Server().root().string() + "/mailroot/Drop";
  EmptyFolder(QueueFolder());
  EmptyFolder(drop);
  CSettara settings;
  ASSERT_EQ(settings.SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", true), S_OK);
  // Does nothing on entry and turns the setting off on every way out, a failed ASSERT included.
  // Left on, it would send later tests' drafts to the drop folder.
  zy::testsupport::Scoped bypass([] {}, [] { CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", false); });
  CZyMalDeliveryHelper h;
  h.SetSender(u"kim@example.com");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.SetBody(u"dropped");
  std::string composed;
  ASSERT_EQ(Compose(h, composed), S_OK);
  g_next = 0;
  ASSERT_EQ(h.Submit(u"127.0.0.1:1", 25, kCredentials), S_OK);
  auto files = FilesIn(drop);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".eml");
  EXPECT_EQ(files[0].stem().string().size(), 36u);
  // Just the composed message: the host line and the Bcc lines of a retry file do not belong in
  // the drop folder.
  EXPECT_EQ(ReadWholeFile(files[0]), composed);
  EXPECT_TRUE(FilesIn(QueueFolder()).empty());

  // A drop folder that cannot be made: the failure is returned and the draft stays queued.
  const fs::path blocker = Server().root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  const std::u16string bad = zy::ToU16((blocker / "Drop").string());
  ASSERT_EQ(settings.SetValue(u"System.SystemSetup.IISSMTPServiceDropDirectory", bad.c_str()), S_OK);
  // Puts the configured folder back. It is declared after the bypass guard and therefore runs
  // before it.
  zy::testsupport::Scoped folder([] {}, [drop] {
    CSettara().SetValue(u"System.SystemSetup.IISSMTPServiceDropDirectory", zy::ToU16(drop).c_str());
  });
  // Unlike an unreachable server, a failed drop is returned to the caller. The draft is kept in
  // the queue all the same, so the message is not lost.
  EXPECT_TRUE(FAILED(h.Submit(u"127.0.0.1:1", 25, kCredentials)));
  EXPECT_EQ(FilesIn(QueueFolder()).size(), 1u);
  EmptyFolder(QueueFolder());
  EmptyFolder(drop);
}

// The drop folder's pick-up service reads its recipients from the message: the Bcc recipients, which
// the message itself does not show, come first in a Bcc field of their own.
TEST_F(DraftTest, ADroppedDraftNamesItsBccRecipients) {
  const std::string drop = Server().root().string() + "/mailroot/Drop";
  EmptyFolder(QueueFolder());
  EmptyFolder(drop);
  ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", true), S_OK);
  zy::testsupport::Scoped bypass([] {}, [] { CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", false); });
  CZyMalDeliveryHelper h;
  h.SetSender(u"kim@example.com");
  h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  h.AddRecipient(ZYMAL_RECIP_BCC, u"Blind <blind@example.com>, other@example.com");
  h.SetBody(u"dropped");
  std::string composed;
  ASSERT_EQ(Compose(h, composed), S_OK);
  g_next = 0;
  ASSERT_EQ(h.Submit(u"127.0.0.1:1", 25, kCredentials), S_OK);
  const auto files = FilesIn(drop);
  ASSERT_EQ(files.size(), 1u);
  // Display names are dropped, and the second address stands on a folded line that begins with a
  // blank. The rest is the composed message unchanged.
  EXPECT_EQ(ReadWholeFile(files[0]), "Bcc: blind@example.com,\r\n other@example.com\r\n" + composed);
  EmptyFolder(drop);
}

// A recipient text is taken only when the server can be named each of its addresses: a comment in the
// brackets, an empty group, a blank, an empty part, a domain label that begins or ends with "-", a
// local part beyond ASCII (which needs SMTPUTF8) are refused at the setter with a line that names the
// address, and the draft stays as it was (a strict server would refuse the whole message for one). A
// group gives its members, a bare address's comment is none of it, and a domain beyond ASCII is named
// in its ASCII form, in the envelope and in the text the header shows.
TEST_F(DraftTest, RecipientsThatCannotBeEnvelopeAddressesAreRefused) {
  zymaltest::RecordedLines sink;
  const zy::mal::SeamRestorer restore = zy::mal::SetDiagnosticSink(&sink);
  // The reason for a refusal, which decides the wording of the line expected from the helper.
  // kTaken marks the texts that must be accepted.
  enum Why { kTaken, kNoAddress, kUnreadable, kNotEnvelope, kNotAscii, kTooLong };
  struct Case {
    std::u16string text;
    Why why;
    std::u16string address;  // the address (or the piece) the line names
    std::u16string stored;   // the text kept when it is taken (empty: as given)
  };
  // Lengths at the limits: four labels of 63 with three dots make 255. A local part of 64, the "@"
  // and a domain of 189 make 254, or 256 with the brackets, and one more letter is too long.
  const std::u16string local64(64, u'l'), label63(63, u'd');
  const std::u16string domain255 = label63 + u"." + label63 + u"." + label63 + u"." + std::u16string(63, u'e');
  const std::u16string domain189 = label63 + u"." + label63 + u"." + std::u16string(61, u'e');
  const Case cases[] = {
      {u"Team:;", kNoAddress, u"", u""},
      {u"undisclosed-recipients:;", kNoAddress, u"", u""},
      {u"<bad address>", kUnreadable, u"<bad address>", u""},
      {u"Alice a@example.com", kUnreadable, u"Alice a@example.com", u""},
      {u"Pat <pat@example.com>, <a@>", kUnreadable, u"<a@>", u""},
      {u"@example.com", kUnreadable, u"@example.com", u""},
      {u"a..b@example.com", kUnreadable, u"a..b@example.com", u""},
      {u"a@example..com", kUnreadable, u"a@example..com", u""},
      {u"a@example.com.", kUnreadable, u"a@example.com.", u""},
      {u"a@[127.0.0.1", kUnreadable, u"a@[127.0.0.1", u""},
      {u"\"a\"b\"c\"@example.com", kUnreadable, u"\"a\"b\"c\"@example.com", u""},
      {u"pat@example.com (Pat", kUnreadable, u"pat@example.com (Pat", u""},
      {u"<@relay.example:>", kUnreadable, u"<@relay.example:>", u""},
      {u"a@-example.com", kNotEnvelope, u"a@-example.com", u""},
      {u"a@example-.com", kNotEnvelope, u"a@example-.com", u""},
      {u"a@b\u00fccher-.example", kNotEnvelope, u"a@b\u00fccher-.example", u""},
      {u"pat", kNotEnvelope, u"pat", u""},
      {u"J\u00fcrgen <j\u00fcrgen@example.com>", kNotAscii, u"j\u00fcrgen@example.com", u""},
      // What a server's command line and the composer's lines hold: a local part of 64 octets, a
      // domain of 255, a path of 256 with its brackets.
      {u"l" + local64 + u"@example.com", kTooLong, u"l" + local64 + u"@example.com", u""},
      {u"a@e" + domain255, kTooLong, u"a@e" + domain255, u""},
      {local64 + u"@" + domain189 + u"e", kTooLong, local64 + u"@" + domain189 + u"e", u""},
      {local64 + u"@" + domain189, kTaken, u"", u""},
      {u"Pat <pat@example.com>", kTaken, u"", u""},
      {u"\"Lee, L\" <l@example.com>, k@example.com", kTaken, u"", u""},
      {u"\"a b\"@example.com", kTaken, u"", u""},
      {u"o'brien+tag@sub-1.example.com", kTaken, u"", u""},
      {u"a@[127.0.0.1]", kTaken, u"", u""},
      {u"Postmaster", kTaken, u"", u""},
      {u"Team: t1@example.com, t2@example.com;", kTaken, u"", u""},
      // The header text is written from the pieces read: a comment's name, a route dropped, a ";"
      // read as a separator, each A-label in its own address.
      {u"c@example.com (Smith, Chris)", kTaken, u"", u"\"Smith, Chris\" <c@example.com>"},
      {u"<a@example.com (Alice)>", kTaken, u"", u"a@example.com"},
      {u"<@relay.example:r@example.com>", kTaken, u"", u"r@example.com"},
      {u"s1@example.com; s2 @ example . com", kTaken, u"", u"s1@example.com, s2@example.com"},
      {u"K\u00fcbler <kim@B\u00fccher.example>", kTaken, u"", u"K\u00fcbler <kim@xn--bcher-kva.example>"},
      {u"b@b\u00fccher.example (b@b\u00fccher.example), xb@b\u00fccher.example", kTaken, u"",
       u"\"b@b\u00fccher.example\" <b@xn--bcher-kva.example>, xb@xn--bcher-kva.example"},
      {u"s@stra\u00dfe.example", kTaken, u"", u"s@xn--strae-oqa.example"},
  };
  // One helper for the whole table, so the accepted addresses add up and their order is checked
  // once at the end.
  CZyMalDeliveryHelper h;
  const CZyMalDraft& d = *h.draft();
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.text).substr(0, 80));
    // A copy, because the draft's own text could change under a reference and the comparison would
    // then prove nothing.
    const std::u16string envelope = d.envelopeRecipients;
    const size_t recipients = d.recipients.size();
    // Cleared before each call, so that the count below covers the lines of this call alone.
    sink.lines.clear();
    const HRESULT hr = h.AddRecipient(ZYMAL_RECIP_CC, c.text.c_str());
    if (c.why == kTaken) {
      EXPECT_EQ(hr, S_OK);
      ASSERT_EQ(d.recipients.size(), recipients + 1);
      EXPECT_EQ(d.recipients.back().text, !c.stored.empty() ? c.stored : c.text);
      continue;
    }
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(d.envelopeRecipients, envelope);
    EXPECT_EQ(d.recipients.size(), recipients);
    // The 1 is the CC kind passed above. The line quotes the text as it was given, and then the
    // single address or piece that was at fault.
    std::u16string line = u"CZyMalDeliveryHelper::AddRecipient(1," + c.text + u") passed ";
    if (c.why == kNoAddress) line += u"no address to send to";
    else if (c.why == kUnreadable) line += c.address + u", which cannot be read as an address (";
    else if (c.why == kNotEnvelope) line += c.address + u", which is no address to send to: ";
    else if (c.why == kTooLong) line += c.address + u", which is longer than a server takes";
    else line += c.address + u", whose local part beyond ASCII a server takes only over SMTPUTF8";
    // Only the beginning is compared, since for some reasons the line goes on with details.
    // Exactly one such line is wanted: none would hide the refusal, two would report it twice.
    EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                            [&](const std::u16string& l) { return l.compare(0, line.size(), line) == 0; }),
              1)
        << zy::ToU8(line);
  }
  EXPECT_EQ(d.envelopeRecipients,
            local64 + u"@" + domain189 +
                u";pat@example.com;l@example.com;k@example.com;\"a b\"@example.com;o'brien+tag@sub-1.example.com;"
                u"a@[127.0.0.1];Postmaster;t1@example.com;t2@example.com;c@example.com;a@example.com;r@example.com;"
                u"s1@example.com;s2@example.com;kim@xn--bcher-kva.example;b@xn--bcher-kva.example;xb@xn--bcher-kva.example;"
                u"s@xn--strae-oqa.example");
  // A sender's domain goes out so too.
  ASSERT_EQ(h.SetSender(u"K\u00fcbler <kim@b\u00fccher.example>"), S_OK);
  EXPECT_EQ(d.sender, u"K\u00fcbler <kim@xn--bcher-kva.example>");
  // The bare address is kept beside the header text, and both carry the ASCII form of the domain.
  EXPECT_EQ(d.senderAddress, u"kim@xn--bcher-kva.example");
  // A sender is checked as a recipient is: refused, with a line, and the draft's sender kept.
  for (const std::u16string& bad : {u"J\u00fcrgen <j\u00fcrgen@example.com>"s, u"l" + local64 + u"@example.com",
                                    u"kim@example.com (Kim"s, u"a@example.com, b@example.com"s, u"Pat Lee"s,
                                    u"Team: <>;"s, u"<>, b@example.com"s}) {
    SCOPED_TRACE(zy::ToU8(bad));
    sink.lines.clear();
    // Beyond the recipient rules a sender must be a single mailbox: two addresses, a bare name and
    // a group are refused as well.
    EXPECT_EQ(h.SetSender(bad.c_str()), E_INVALIDARG);
    EXPECT_EQ(d.senderAddress, u"kim@xn--bcher-kva.example");
    const std::u16string line = u"CZyMalDeliveryHelper::SetSender(" + bad + u") passed ";
    EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                            [&](const std::u16string& l) { return l.compare(0, line.size(), line) == 0; }),
              1);
  }
  EXPECT_EQ(d.sender, u"K\u00fcbler <kim@xn--bcher-kva.example>");
}

// A display name beyond ASCII is written in words of a chunk size that leaves the line room for the
// header's name and the mailbox, three quarters of it (Base64 grows by a third), lowered to a multiple
// of 6: with the mailbox of 16 bytes, (979 - 4 - 16) * 3 / 4 = 719 bytes, lowered to 714.
TEST_F(DraftTest, AnEncodedDisplayNameIsCutInChunksOfAMultipleOfSix) {
  CZyMalDeliveryHelper h;
  // Two bytes for the first letter and 1,500 for the rest make 1,502, which the chunks below add
  // up to: 714 + 714 + 74.
  const std::u16string name = u"\u00e9" + std::u16string(1500, u'a');
  ASSERT_EQ(h.SetSender((name + u" <kimm@example.com>").c_str()), S_OK);
  ASSERT_EQ(h.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com"), S_OK);
  std::string out;
  ASSERT_EQ(Compose(h, out), S_OK);
  const size_t from = out.find("\r\nFrom: ");
  ASSERT_NE(from, std::string::npos);
  // From the line end before "From:" to the one before "To:", so the folded continuation lines are
  // included.
  const std::string header = out.substr(from, out.find("\r\nTo: ") - from);
  std::vector<size_t> sizes;
  std::string decoded;
  for (const std::string& word : WordsIn(header)) {
    sizes.push_back(word.size());
    decoded += word;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{714, 714, 74}));
  EXPECT_EQ(decoded, zy::ToU8(name));
  // The mailbox follows the last word after one blank and stays outside the encoding, since an
  // address inside an encoded word could not be read as one.
  EXPECT_NE(header.find("?= <kimm@example.com>"), std::string::npos) << header;
}

// No header line of a composed draft holds a byte beyond ASCII, whatever the forms of its sender and
// recipients: a group's name beyond ASCII goes in encoded words as a display name does.
TEST_F(DraftTest, EveryComposedHeaderLineIsAscii) {
  CZyMalDeliveryHelper h;
  ASSERT_EQ(h.SetSender(u"J\u00fcrgen <jg@b\u00fccher.example>"), S_OK);
  for (const char16_t* text : {u"\u00c9quipe: pat@example.com, \"L\u00e9e\" <lee@example.com>;",
                               u"K\u00fcbler <kim@b\u00fccher.example>", u"=?ISO-8859-1?Q?J.=FC?= <j@example.com>",
                               u"s@stra\u00dfe.example (Stra\u00dfe)", u"Postmaster"})
    ASSERT_EQ(h.AddRecipient(ZYMAL_RECIP_CC, text), S_OK) << zy::ToU8(text);
  std::string out;
  ASSERT_EQ(Compose(h, out), S_OK);
  const std::string headers = out.substr(0, out.find("\r\n\r\n"));  // a draft without a body: all of it
  // Read as unsigned char, because with a signed char the bytes from 0x80 up would be negative and
  // pass the comparison.
  for (unsigned char c : headers) ASSERT_LT(c, 0x80) << headers;
  // The group's syntax, its colon, commas and semicolon, stays in plain text, and only the names
  // are encoded.
  EXPECT_NE(headers.find("\r\nCc: " + Word("\xC3\x89quipe") + ": pat@example.com,\r\n " + Word("L\xC3\xA9" "e") +
                         " <lee@example.com>;\r\n"),
            std::string::npos)
      << headers;
  // This display name is given as text that looks like an encoded word. In quotes it is a plain
  // string, so a reader shows it as typed instead of decoding it.
  EXPECT_NE(headers.find("\"=?ISO-8859-1?Q?J.=FC?=\" <j@example.com>"), std::string::npos) << headers;
  const Parsed p = Parse(out);
  EXPECT_TRUE(p.ok);
  // GMime shows a domain in its own letters; the group's members are none of its mailboxes.
  EXPECT_EQ(p.cc, (std::vector<std::string>{"kim@b\xC3\xBC" "cher.example", "j@example.com", "s@stra\xC3\x9F" "e.example",
                                            "Postmaster"}));
}

// Damaged rows and stored headers: the extractors answer with a code, never read outside their
// arrays, and whatever reaches a draft holds no line break.
TEST(DraftExtractors, BoundedFuzz) {
  // A fixed start value makes each run try the same inputs, so a failing round can be repeated
  // from its number.
  uint32_t state = 4242;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  // Well-formed positions mixed with an empty text, a lone dot and numbers without a parent. The
  // draw below is modulo 11, the length of this list.
  const char16_t* const positions[] = {u"0", u"1", u"2", u"1.0", u"1.1", u"1.2", u"2.1.0", u"2.1.1", u"", u".", u"0.0.0"};
  const char16_t* const types[] = {u"text/plain", u"message/rfc822", u"message/delivery-status", u"multipart/mixed"};
  for (int round = 0; round < 3000; ++round) {
    const LONG count = static_cast<LONG>(next() % 7);
    std::vector<CQeVariant> ps, bs;
    for (LONG i = 0; i < count; ++i) {
      ps.emplace_back(positions[next() % 11]);
      // About one element in five is a number where text is expected.
      if (next() % 5 == 0) bs.push_back(zy::mal::LongValue(1));
      else bs.emplace_back(next() % 3 == 0 ? u"" : u"B");
    }
    // In about a quarter of the rounds the second array is one shorter than the first, so an index
    // good for one can lie outside the other.
    if (next() % 4 == 0 && !bs.empty()) bs.pop_back();
    CQeVariant pv, bv;
    zy::mal::MakeArray(ps, pv);
    zy::mal::MakeArray(bs, bv);
    CZyMalStreamHelper attributes, data, separators;
    CZyMalAttachmentExtractor x;
    ASSERT_EQ(x.Initialize(kCredentials, &attributes, &data, &separators), S_OK);
    // Ranges from -1 to count, so both neighbours of the valid range come up. With count 0 there
    // is no valid index at all.
    const LONG index = static_cast<LONG>(next() % (count + 2)) - 1;
    const HRESULT hr = x.AddPart(index, pv, bv, u"Content-Type: text/plain\r\n", u"1", 0, nullptr, kCredentials,
                                 types[next() % 4], next() % 2 ? u"Action: failed" : nullptr);
    ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG || hr == E_UNEXPECTED) << round << " " << std::hex << hr;
  }
  const std::string sample = "From: Kim <kim@example.com>\r\nTo: a@example.com, \"B, C\" <b@example.com>\r\nCc: c@example.com\r\n"
                             "Subject: folded\r\n subject\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"x\"\r\n"
                             "Importance: High\r\nX-QuorvelOrvane-Return-Receipt-To: kim@example.com\r\n";
  const char alphabet[] = "<>\",;:\r\n \t@aZ";
  for (int round = 0; round < 3000; ++round) {
    std::string text = sample;
    // One to six edits. The check for an empty text matters because a cut at position 0 empties
    // it, and the modulo by its size would then divide by zero.
    for (int e = 1 + static_cast<int>(next() % 6); e > 0 && !text.empty(); --e) {
      const size_t at = next() % text.size();
      switch (next() % 3) {
        // Overwrites with a character that has a meaning in headers. The - 1 keeps the literal's
        // terminating null out of the draw.
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.resize(at); break;
        default: text.erase(at, 1 + next() % 4); break;
      }
    }
    CZyMalDeliveryHelper h;
    CZyMalEmbeddedMessageExtractor x(h);
    const HRESULT hr = x.AddMainPart(zy::ToU16(text).c_str(), true);
    ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG) << round << " " << std::hex << hr;
    const CZyMalDraft& d = *h.draft();
    // Checked after a refusal too: whatever was stored before the extractor gave up must be free
    // of line breaks as well.
    for (const auto& r : d.recipients) ASSERT_FALSE(zy::mal::HasLineBreak(r.text)) << round;
    ASSERT_FALSE(zy::mal::HasLineBreak(d.subject) || zy::mal::HasLineBreak(d.sender) || zy::mal::HasLineBreak(d.contentType));
  }
}

}  // namespace
