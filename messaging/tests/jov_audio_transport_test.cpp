// The audio transport against the testbed's directory database and stream-file folder: recorded
// names of each record class and greetings written, named by their records and read back; names
// that would leave the folder; the procedure's file names trimmed; the refusals of an unusable
// buffer, a failed record update and a greeting with two recordings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_audio_util.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/drafts/zyjovaudiotransport.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"

using namespace jovtest;
namespace fs = std::filesystem;

namespace {

// Goes to the two-argument helper, which opens a connection of its own for each statement, waits
// up to ten seconds for a lock and closes again. A change made here is therefore complete before
// the transport's next read. A statement that fails marks the test as failed but does not stop it.
void Sql(const std::string& sql) { jovtest::Sql(zy::dbtest::Server().layout().directoryDb, sql); }

// A query that gives no value fails the test with its SQL text, yet the caller goes on with an
// empty string. Use it only where a value must exist; where none is a normal answer the tests call
// ReadOne themselves.
std::string One(const std::string& sql) {
  const std::optional<std::string> v = zy::dbtest::ReadOne(sql);
  EXPECT_TRUE(v.has_value()) << sql;
  return v.value_or("");
}

std::vector<uint8_t> Bytes(const fs::path& path) { return jovtest::ReadFile(path); }

// Collects what is left from the stream's current position to its end. A failing read ends the
// loop just as the end does, so a broken stream shows up as too few bytes when the caller
// compares.
std::vector<uint8_t> ReadStream(IStream* stream) {
  std::vector<uint8_t> out;
  uint8_t buffer[4096];
  // A last read shorter than the buffer still counts as a success and its bytes are kept; it is
  // the following read, with a count of 0, that ends the loop.
  for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;)
    out.insert(out.end(), buffer, buffer + read);
  return out;
}

// A buffer holding `bytes` in its temporary file.
void Fill(CZyJovAudioBuffer& buffer, const std::vector<uint8_t>& bytes) {
  TQeAutoUnknown<IStream> stream;
  // A fatal assertion in a helper returns from the helper only. The calling test carries on with
  // whatever the buffer then holds, and its own checks fail after this one.
  ASSERT_EQ(buffer.GetStream(stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
}

// Makes test content that depends on the seed in both length and bytes, so that two recordings
// cannot be mistaken for each other. Recording(1) has 3001 bytes and starts 1, 8, 15; Recording(2)
// has 3002 and starts 2, 9, 16. The values wrap at 256 and run through every byte value, zero
// included, before they repeat.
std::vector<uint8_t> Recording(int seed) {
  std::vector<uint8_t> bytes(3000 + static_cast<size_t>(seed));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed));
  return bytes;
}

fs::path StreamFolder() { return zy::dbtest::Server().layout().streamFolder; }

class AudioTransport : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The server comes first because the login is
  // added to it, and the pair stored as this process's credentials must be the same as the pair
  // just added.
  static void SetUpTestSuite() {
    zy::dbtest::Server();
    zy::dbtest::AddLogin(u"jovtransport", u"Pw-9911x");
    ASSERT_EQ(SetDbCredentials(u"jovtransport", u"Pw-9911x"), S_OK);
  }
};

// One record class: how to find its record, and where its file name is stored.
struct Kind {
  const char* name;
  // The three texts are pasted into SELECT statements as they are, so keyWhere has to be a
  // complete condition that matches exactly one row.
  std::string table, keyWhere, column;  // the row the test uses and its file-name column
  // Both functions look the record up again at each call, so a Kind can be used repeatedly and
  // holds no record that could go stale.
  std::function<HRESULT(CZyJovAudioTransport&, CZyJovAudioBuffer&)> set;
  std::function<HRESULT(CZyJovAudioTransport&, TQeAutoUnknown<IStream>&)> get;
};

// Builds the two closures of a Kind for one record class. Record is named by the caller, since it
// cannot be deduced, and picks the SetSpokenName and GetSpokenName overloads; Find is the lookup
// that fills a vector of that class. The closures hold copies of the lookup because they run after
// this function has returned.
template <class Record, class Find>
Kind MakeKind(const char* name, const std::string& table, const std::string& keyWhere, const std::string& column,
              Find find) {
  // Reads the record from the database and expects exactly one. When there is none, a default
  // record is returned instead of touching an empty vector, so the test reports the failure and
  // goes on.
  auto fetch = [find]() {
    std::vector<Record> records;
    EXPECT_EQ(find(records), S_OK);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? Record() : records.front();
  };
  return Kind{name, table, keyWhere, column,
              [fetch](CZyJovAudioTransport& t, CZyJovAudioBuffer& b) {
                // The record is a local copy that is dropped after the call. What a later read
                // finds must therefore have come through the database, not through an attribute
                // changed in this object.
                Record r = fetch();
                return t.SetSpokenName(r, b);
              },
              [fetch](CZyJovAudioTransport& t, TQeAutoUnknown<IStream>& s) {
                Record r = fetch();
                return t.GetSpokenName(r, s);
              }};
}

// Picks one existing row for each of the nine record classes and pairs it with its lookup. The
// ORDER BY in each query that could match several rows makes the choice the same at every call,
// which the upload failure test needs, as it works out the same rows with queries of its own.
std::vector<Kind> Kinds() {
  auto first = [](const std::string& sql) { return CZyVrelID(zy::ToU16(One(sql))); };
  // The subscriber is chosen by alias and not by order, because the expected log text names that
  // alias.
  const CZyVrelID sub = first("SELECT ObjectId FROM vw_Subscriber WHERE Alias = 'tiny.voicename'");
  const CZyVrelID dl = first("SELECT ObjectId FROM tbl_DistributionList ORDER BY ObjectId LIMIT 1");
  const CZyVrelID pg = first("SELECT ObjectId FROM tbl_PersonalGroup ORDER BY ObjectId LIMIT 1");
  const CZyVrelID ch = first("SELECT ObjectId FROM tbl_CallHandler WHERE IsPrimary = 1 ORDER BY ObjectId LIMIT 1");
  const CZyVrelID dh = first("SELECT ObjectId FROM tbl_DirectoryHandler ORDER BY ObjectId LIMIT 1");
  const CZyVrelID ih = first("SELECT ObjectId FROM tbl_InterviewHandler ORDER BY ObjectId LIMIT 1");
  // A question is identified by its handler and its number together. This query and the next one
  // use the same ordering, so that both values come from the same row; change one and the other
  // has to follow.
  const CZyVrelID iq = first("SELECT InterviewHandlerObjectId FROM tbl_InterviewHandlerQuestion ORDER BY "
                             "InterviewHandlerObjectId, QuestionNumber LIMIT 1");
  const int16_t number = static_cast<int16_t>(std::stoi(One(
      "SELECT QuestionNumber FROM tbl_InterviewHandlerQuestion ORDER BY InterviewHandlerObjectId, QuestionNumber LIMIT 1")));
  const CZyVrelID prs = first("SELECT ObjectId FROM tbl_PersonalRuleSet ORDER BY ObjectId LIMIT 1");
  const CZyVrelID ct = first("SELECT ObjectId FROM tbl_Contact ORDER BY ObjectId LIMIT 1");
  // Turns an id into a condition through the id class's own text form. The column can be given
  // because the question table keeps its handler's id under another name than ObjectId.
  auto where = [](const CZyVrelID& id, const char* column = "ObjectId") {
    std::u16string text;
    id.AsWstring(text);
    return std::string(column) + " = '" + zy::ToU8(text) + "'";
  };
  using DA = CZyVrelDataAccess;
  // The order of this list is part of its contract: the upload failure test matches it by index
  // with its expected texts. The interview question is the odd one, with its file name in
  // VoiceFile and a key of two columns. The lookups capture the ids by value, since the locals are
  // gone when they run.
  return {
      MakeKind<CZyVrelSubscriber>("subscriber", "vw_Subscriber", where(sub), "VoiceName",
                                  [=](auto& r) { return DA::FindSubscriberByObjectId(sub, r); }),
      MakeKind<CZyVrelDistributionList>("distribution list", "tbl_DistributionList", where(dl), "VoiceName",
                                        [=](auto& r) { return DA::FindDistributionListByObjectId(dl, r); }),
      MakeKind<CZyVrelPersonalGroup>("personal group", "tbl_PersonalGroup", where(pg), "VoiceName",
                                     [=](auto& r) { return DA::FindPersonalGroupByObjectId(pg, r); }),
      MakeKind<CZyVrelCallHandler>("call handler", "tbl_CallHandler", where(ch), "VoiceName",
                                   [=](auto& r) { return DA::FindCallHandlerByObjectId(ch, r); }),
      MakeKind<CZyVrelDirectoryHandler>("directory handler", "tbl_DirectoryHandler", where(dh), "VoiceName",
                                        [=](auto& r) { return DA::FindDirectoryHandlerByObjectId(dh, r); }),
      MakeKind<CZyVrelInterviewHandler>("interview handler", "tbl_InterviewHandler", where(ih), "VoiceName",
                                        [=](auto& r) { return DA::FindInterviewHandlerByObjectId(ih, r); }),
      MakeKind<CZyVrelInterviewHandlerQuestion>(
          "interview question", "tbl_InterviewHandlerQuestion",
          where(iq, "InterviewHandlerObjectId") + " AND QuestionNumber = " + std::to_string(number), "VoiceFile",
          [=](auto& r) { return DA::FindInterviewHandlerQuestionByIHObjectIdAndQNumber(iq, number, r); }),
      MakeKind<CZyVrelPersonalRuleSet>("personal rule-set", "tbl_PersonalRuleSet", where(prs), "VoiceName",
                                       [=](auto& r) { return DA::FindPersonalRuleSetByObjectId(prs, r); }),
      MakeKind<CZyVrelContact>("contact", "tbl_Contact", where(ct), "VoiceName",
                               [=](auto& r) { return DA::FindContactByObjectId(ct, r); }),
  };
}

// For each class the recording is stored through the transport, then checked in three places: the
// name in the record, the file in the folder under that name, and the stream the transport gives
// back.
TEST_F(AudioTransport, RecordedNamesOfEveryClassWrittenAndReadBack) {
  int seed = 0;
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    // Read without One, because a record may have no name yet; that counts as an empty one and
    // still differs from the new name.
    const std::string before = zy::dbtest::ReadOne("SELECT " + kind.column + " FROM " + kind.table + " WHERE " +
                                                   kind.keyWhere).value_or("");
    // Each class gets its own seed, so the recordings run from 3001 to 3009 bytes and a file of
    // another class would not compare equal.
    const std::vector<uint8_t> recording = Recording(++seed);
    CZyJovAudioTransport transport;
    CZyJovAudioBuffer buffer;
    Fill(buffer, recording);
    ASSERT_EQ(kind.set(transport, buffer), S_OK);
    const std::string name = One("SELECT " + kind.column + " FROM " + kind.table + " WHERE " + kind.keyWhere);
    EXPECT_NE(name, before);
    // A GUID without braces has 32 digits and 4 hyphens, which makes 36 characters, and the
    // extension adds 4.
    EXPECT_EQ(name.size(), 40u) << name;  // a GUID's text and ".wav"
    // The file is read directly before the transport is asked for it, so that an error made alike
    // in writing and in reading back cannot hide.
    EXPECT_EQ(Bytes(StreamFolder() / name), recording);
    TQeAutoUnknown<IStream> stream;
    ASSERT_EQ(kind.get(transport, stream), S_OK);
    EXPECT_EQ(ReadStream(stream), recording);
  }
}

// An upload that fails names the record of each class in its own words: an alias, or an id.
TEST_F(AudioTransport, EveryClassNamesItsRecordWhenTheUploadFails) {
  // The id goes through CZyVrelID and back, so that the expected text has the form the class
  // writes and not the form the column happens to store.
  auto id = [](const std::string& sql) {
    std::u16string text;
    CZyVrelID(zy::ToU16(One(sql))).AsWstring(text);
    return text;
  };
  // Orders and limits as Kinds() does, so the alias belongs to the very row whose upload is made
  // to fail.
  auto alias = [](const char* table) {
    return zy::ToU16(One(std::string("SELECT Alias FROM ") + table + " ORDER BY ObjectId LIMIT 1"));
  };
  const std::u16string prefix = u"Unable to load new voice file for ";
  // One entry for each Kind, in the order Kinds() returns them. A new record class needs an entry
  // at the same place in both lists.
  const std::vector<std::u16string> expected = {
      u"subscriber tiny.voicename",
      u"distribution list " + alias("tbl_DistributionList"),
      u"personal group " + alias("tbl_PersonalGroup"),
      u"call handler with ID " + id("SELECT ObjectId FROM tbl_CallHandler WHERE IsPrimary = 1 ORDER BY ObjectId LIMIT 1"),
      u"directory call handler with ID " + id("SELECT ObjectId FROM tbl_DirectoryHandler ORDER BY ObjectId LIMIT 1"),
      u"interview handler with ID " + id("SELECT ObjectId FROM tbl_InterviewHandler ORDER BY ObjectId LIMIT 1"),
      u"interview handler question with handler ID " +
          id("SELECT InterviewHandlerObjectId FROM tbl_InterviewHandlerQuestion ORDER BY InterviewHandlerObjectId, "
             "QuestionNumber LIMIT 1") +
          u" and question number " +
          zy::ToU16(One("SELECT QuestionNumber FROM tbl_InterviewHandlerQuestion ORDER BY InterviewHandlerObjectId, "
                        "QuestionNumber LIMIT 1")),
      u"personal rule set with ID " + id("SELECT ObjectId FROM tbl_PersonalRuleSet ORDER BY ObjectId LIMIT 1"),
      u"contact with ID " + id("SELECT ObjectId FROM tbl_Contact ORDER BY ObjectId LIMIT 1"),
  };
  const std::vector<Kind> kinds = Kinds();
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(kinds.size(), expected.size());
  CZyJovAudioTransport transport;
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    // A new sink for each round, so that the line found belongs to this class and not to an
    // earlier one.
    RecordingSink sink;
    TQeAutoUnknown<IStream> mine;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mine.ReleaseForOutput()), S_OK);
    CZyJovAudioBuffer over(mine);  // over a caller's stream: nothing to upload
    EXPECT_EQ(kinds[i].set(transport, over), E_ZYMAL_STM_NOT_INIT);
    const std::u16string line = sink.Find(JOV_AUDIO_ERROR, prefix);
    // The full stop and the words after it close the expected text: an id or alias with anything
    // added behind it would not match. When no line was logged, the search runs on an empty text
    // and fails as well.
    EXPECT_NE(line.find(prefix + expected[i] + u".  Logged from "), std::u16string::npos) << zy::ToU8(line);
  }
}

TEST_F(AudioTransport, NamesOutsideTheFolderAreNotRead) {
  RecordingSink sink;
  CZyJovAudioTransport transport;
  // The testbed's handler whose voice name climbs out of the folder to a real file.
  const CZyVrelID ch(zy::ToU16(One("SELECT ObjectId FROM tbl_CallHandler WHERE VoiceName = '../outside.wav'")));
  std::vector<CZyVrelCallHandler> handlers;
  ASSERT_EQ(CZyVrelDataAccess::FindCallHandlerByObjectId(ch, handlers), S_OK);
  ASSERT_EQ(handlers.size(), 1u);
  // Makes sure the target exists. Without this, a refusal could just as well come from a missing
  // file and would prove nothing about the folder's limits.
  ASSERT_TRUE(fs::exists(StreamFolder() / "../outside.wav"));
  TQeAutoUnknown<IStream> stream;
  EXPECT_EQ(transport.GetSpokenName(handlers[0], stream), E_ACCESSDENIED);
  EXPECT_TRUE(stream.IsNull());

  // An absolute path, a backslash climb, and a link inside the folder that points out of it.
  fs::create_symlink(StreamFolder() / "../outside.wav", StreamFolder() / "link-out.wav");
  std::u16string id;
  ch.AsWstring(id);
  // Four ways out: a full path, a climb written with backslashes, a link whose own name looks
  // harmless, and the bare parent folder.
  for (const std::string& name : {(StreamFolder() / "../outside.wav").string(), std::string("..\\outside.wav"),
                                  std::string("link-out.wav"), std::string("..")}) {
    Sql("UPDATE tbl_CallHandler SET VoiceName = '" + name + "' WHERE ObjectId = '" + zy::ToU8(id) + "'");
    // The record has to be read again after each update, as the one fetched before still carries
    // the earlier name.
    std::vector<CZyVrelCallHandler> again;
    ASSERT_EQ(CZyVrelDataAccess::FindCallHandlerByObjectId(ch, again), S_OK);
    // Confirms that the name arrived in the record unchanged, so that the refusal below is about
    // this name.
    ASSERT_EQ(zy::ToU8(again[0].GetStringAttribute(CZyVrelCallHandler::CH_STR_VOICE_NAME)), name);
    EXPECT_EQ(transport.GetSpokenName(again[0], stream), E_ACCESSDENIED) << name;
  }
  EXPECT_NE(sink.Find(JOV_AUDIO_ERROR, u"is not a file of the stream file folder"), u"");

  // An empty name: not found, naming the kind and the id.
  CZyVrelSubscriber none;
  // A record without a name is an ordinary case and is kept apart from a refused one: another
  // result code, and a line at information level instead of error level.
  EXPECT_EQ(transport.GetSpokenName(none, stream), E_JOV_NOT_FOUND);
  EXPECT_NE(sink.Find(JOV_AUDIO_INFO, u"No audio file name on record for subscriber with ID {00000000-"), u"");
}

TEST_F(AudioTransport, GreetingsWrittenReadBackAndAmbiguous) {
  const std::string handler = One("SELECT CallHandlerObjectId FROM tbl_Greeting ORDER BY CallHandlerObjectId, GreetingType LIMIT 1");
  // The lowest type of the handler found above, so both values describe the first greeting in the
  // table's order by handler and type.
  const std::string type = One("SELECT GreetingType FROM tbl_Greeting WHERE CallHandlerObjectId = '" + handler +
                               "' ORDER BY GreetingType LIMIT 1");
  std::vector<CZyVrelGreeting> greetings;
  ASSERT_EQ(CZyVrelDataAccess::FindGreetingByCHObjectIdAndGreetingType(CZyVrelID(zy::ToU16(handler)), zy::ToU16(type),
                                                                       greetings), S_OK);
  ASSERT_EQ(greetings.size(), 1u);
  CZyJovAudioTransport transport;
  // The same greeting in two languages. The recordings have 4033 and 4031 bytes, so the second
  // read would fail if it were given the first language's file.
  for (int language : {1033, 1031}) {
    CZyJovAudioBuffer buffer;
    const std::vector<uint8_t> recording = Recording(language);
    Fill(buffer, recording);
    ASSERT_EQ(transport.SetGreeting(greetings[0], language, buffer), S_OK);
    TQeAutoUnknown<IStream> stream;
    ASSERT_EQ(transport.GetGreeting(greetings[0], language, stream), S_OK);
    EXPECT_EQ(ReadStream(stream), recording);
  }
  // Two recordings for one handler, type and language: neither is chosen.
  Sql("DROP INDEX IF EXISTS pk_GreetingStreamFile");
  // The loop has already stored a recording for 1033, so this row is the second for the same
  // handler, type and language. The index dropped above stays dropped for whatever runs later
  // against this server.
  Sql("INSERT INTO tbl_GreetingStreamFile (CallHandlerObjectId, GreetingType, LanguageCode, StreamFile) VALUES ('" +
      handler + "', '" + type + "', 1033, 'second.wav')");
  RecordingSink sink;
  TQeAutoUnknown<IStream> stream;
  EXPECT_EQ(transport.GetGreeting(greetings[0], 1033, stream), E_JOV_NOT_FOUND);
  EXPECT_TRUE(stream.IsNull());
  EXPECT_NE(sink.Find(JOV_AUDIO_INFO, u"No unique greeting stream file found for call handler ID " +
                                          zy::ToU16(handler) + u" greeting type " + zy::ToU16(type) +
                                          u" and language code 1033"), u"");
}

TEST_F(AudioTransport, RefusedBuffersFailedUpdatesAndTrimmedNames) {
  RecordingSink sink;
  CZyJovAudioTransport transport;
  // Counted at the start and not assumed, because other tests leave files in the same folder. The
  // checks below compare against this number, so nothing else may add files meanwhile. The empty
  // braces stand for the end iterator.
  const size_t filesBefore = static_cast<size_t>(std::distance(fs::directory_iterator(StreamFolder()), {}));
  const std::string alias = "tiny.voicename";
  const CZyVrelID sub(zy::ToU16(One("SELECT ObjectId FROM vw_Subscriber WHERE Alias = '" + alias + "'")));
  std::vector<CZyVrelSubscriber> subscribers;
  ASSERT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(sub, subscribers), S_OK);
  const std::string named = One("SELECT VoiceName FROM vw_Subscriber WHERE Alias = '" + alias + "'");

  // A buffer never written, and one over a caller's stream: no file, the record unchanged.
  CZyJovAudioBuffer unused;
  // The two unusable buffers are told apart by their codes: this one was never written, while the
  // one below has a stream that belongs to the caller.
  EXPECT_EQ(transport.SetSpokenName(subscribers[0], unused), E_INVALIDARG);
  TQeAutoUnknown<IStream> mine;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mine.ReleaseForOutput()), S_OK);
  CZyJovAudioBuffer over(mine);
  EXPECT_EQ(transport.SetSpokenName(subscribers[0], over), E_ZYMAL_STM_NOT_INIT);
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(StreamFolder()), {})), filesBefore);
  EXPECT_EQ(One("SELECT VoiceName FROM vw_Subscriber WHERE Alias = '" + alias + "'"), named);
  EXPECT_NE(sink.Find(JOV_AUDIO_ERROR, u"Unable to load new voice file for subscriber " + zy::ToU16(alias)), u"");

  // A record the database does not hold: the update fails and so does the call; the file stays.
  CZyVrelSubscriber stranger;
  CZyJovAudioBuffer buffer;
  Fill(buffer, Recording(5));
  // Failing HRESULTs are negative, so this accepts whichever failure the update reports.
  EXPECT_LT(transport.SetSpokenName(stranger, buffer), 0);
  // One file more shows the order of work: the recording is uploaded first and the record updated
  // afterwards, and a failed update does not take the file away.
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(StreamFolder()), {})), filesBefore + 1);

  // The procedure's name is cut before its first character outside the name alphabet.
  Sql("UPDATE zy_procedures SET definition = replace(definition, 'N''.wav''', 'N''.wav  }x''') "
      "WHERE name = 'zyp_AllocateVoiceFile'");
  // replace() succeeds even when it finds nothing, so the changed text is looked for. Otherwise
  // the trimming checks below would pass on an unchanged procedure. The doubled quotes in the
  // statement are SQL's escape for one quote.
  ASSERT_NE(One("SELECT definition FROM zy_procedures WHERE name = 'zyp_AllocateVoiceFile'").find("}x"), std::string::npos);
  CZyJovAudioBuffer trimmed;
  Fill(trimmed, Recording(6));
  ASSERT_EQ(transport.SetSpokenName(subscribers[0], trimmed), S_OK);
  const std::string name = One("SELECT VoiceName FROM vw_Subscriber WHERE Alias = '" + alias + "'");
  // The procedure now ends its names in ".wav", two spaces and "}x". The spaces go as well as the
  // brace, so the stored name ends right after the extension.
  EXPECT_EQ(name.substr(name.size() - 4), ".wav");
  // The file is found under the name stored in the record, so the trimmed name was used for both
  // and not for the record alone.
  EXPECT_EQ(Bytes(StreamFolder() / name), Recording(6));
  // Puts the procedure back, since it lives in the server that the other tests share.
  Sql("UPDATE zy_procedures SET definition = replace(definition, 'N''.wav  }x''', 'N''.wav''') "
      "WHERE name = 'zyp_AllocateVoiceFile'");
}

}  // namespace
