// Rows for the edges of the configuration export: stream file names that would leave the
// stream-files folder (a real file waits there, which must never be read), a greeting recorded in two
// more languages, a call handler without a display name, and routing rules in other languages.
#include <fstream>

#include "testbed/sample.h"
#include "testbed/wav.h"

namespace zy::testbed {

void Sample::AwkwardConfiguration() {
  const std::filesystem::path outside = files_.folder().parent_path() / "outside.wav";
  const std::vector<uint8_t> wav = MakeToneWav(250, 440);
  std::ofstream(outside, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                  static_cast<std::streamsize>(wav.size()));

  const std::string h = CallHandler(rng_.Guid(), "Handler With Outside Names", false, "2998", AnyUser(), "", false);
  SqliteStmt rename(db_, "UPDATE tbl_CallHandler SET VoiceName = '../outside.wav', DisplayName = NULL WHERE ObjectId = ?");
  sqlite3_bind_text(rename.get(), 1, h.c_str(), -1, SQLITE_TRANSIENT);
  rename.Step();
  // The expired alternate greeting is taken for its recordings: one greeting, two stream files.
  TableWriter& g = T("tbl_GreetingStreamFile");
  g.Text("CallHandlerObjectId", h).Text("GreetingType", "Alternate").Int("LanguageCode", 1031)
      .Text("StreamFile", files_.Record(rng_, "greet_")).Insert();
  g.Text("CallHandlerObjectId", h).Text("GreetingType", "Alternate").Int("LanguageCode", 1036)
      .Text("StreamFile", "..\\outside.wav").Insert();

  T("tbl_InterviewHandlerQuestion").Text("InterviewHandlerObjectId", w_.interviewHandlers[0]).Int("QuestionNumber", 99)
      .Bool("IsActive", true).Int("MaxMsgLength", 60).Text("StreamText", "Outside the folder")
      .Text("VoiceFile", "sub/../../outside.wav").Text("StreamPath", "sub/../../outside.wav").Insert();

  struct Rule { const char* name; int language; };
  int index = 100;
  for (const Rule& r : {Rule{"German Callers", 1031}, Rule{"Unknown Language", 9999}}) {
    T("tbl_RoutingRule").Text("ObjectId", rng_.Guid()).Text("DisplayName", r.name).Text("Route_TargetConversation", "PHGreeting")
        .Text("Route_TargetHandlerObjectId", w_.openingGreeting).Int("Route_TargetHandlerObjectType", 3).Int("RuleIndex", index++)
        .Int("State", 1).Int("Type", 1).Int("Flags", 0).Text("Condition", "").Text("Target", "").Int("LanguageCode", r.language)
        .Insert();
  }
}

}  // namespace zy::testbed
