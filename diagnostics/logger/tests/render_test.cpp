// Rendering lines and resource messages for a viewer.
#include <fstream>

#include "common/zyregistry.h"
#include "diagnostics/logger/tests/logger_fixture.h"
#include "platform/base/text.h"

namespace qelog::test {
namespace {

// Checks the text the engine makes of logged lines and numbered messages by comparing it whole
// with what is expected. The two helpers call the engine and turn its out string into a value, so
// a test has to make the engine before it uses them. One test first writes and registers a message
// catalogue of its own; the last feeds in damaged lines and checks the result code alone.
class LoggerRenderTest : public LoggerTest {
 protected:
  // A null out string becomes a marker text, so a refused line is compared like the others.
  // SysFreeString accepts null, so that path needs no test of its own.
  std::u16string Render(const std::u16string& line, HRESULT expected = S_OK) {
    BSTR out = nullptr;
    EXPECT_EQ(engine().FormatLine(line.c_str(), &out), expected);
    std::u16string text = out != nullptr ? std::u16string(out) : u"<null>";
    SysFreeString(out);
    return text;
  }
  std::u16string Resource(const char16_t* module, ULONG id, const std::vector<std::u16string>& args) {
    VARIANT v = Strings(args);
    BSTR out = nullptr;
    EXPECT_EQ(engine().FormatResourceMessage(module, id, v, &out), S_OK);
    VariantClear(&v);
    std::u16string text = out != nullptr ? std::u16string(out) : u"<null>";
    SysFreeString(out);
    return text;
  }
};

TEST_F(LoggerRenderTest, LinesRenderByTheirFields) {
  MakeEngine();
  const struct {
    const char* name;
    std::u16string line, rendered;
  } cases[] = {
      {"a plain line", u"01:15:16:251,**,-1,4242,,,Vrel,3,started",
       u"01:15:16:251 (**,-1,Vrel,3) [ 4242] [ ] started"},
      {"with contexts", u"01:15:16:251,**,-1,4242,port,guid,-1,-1,text",
       u"01:15:16:251 (**,-1,-1,-1) [ 4242] [ port] [guid] text"},
      {"no thread, no context 1", u"01:15:16:251,**,-1,-1,-1,,Jov,0,text", u"01:15:16:251 (**,-1,Jov,0) text"},
      {"empty message", u"01:15:16:251,**,-1,4242,,,Vrel,3,",
       u"01:15:16:251 **NOT FORMATTED**,**,-1,4242,,,Vrel,3,"},
      {"second field -1 is kept", u"2006-11-01 00:15:16,-1,-1,data Data file opened",
       u"2006-11-01 00:15:16,-1,-1,data Data file opened"},
      {"a module that cannot be had", u"01:15:16:251,NoSuchSource,7,4242,,,-1,-1,x,y",
       u"01:15:16:251 **NOT FORMATTED**,NoSuchSource,7,4242,,,-1,-1,x,y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.line), c.rendered);
  }
  // These are 19 characters, one short of the 20 a line needs, so the call fails and hands out no
  // string.
  EXPECT_EQ(Render(u"0123456789012345678", E_FAIL), u"<null>");
}

TEST_F(LoggerRenderTest, AMissingMessageFallsBackToModuleAndNumber) {
  MakeEngine();
  EXPECT_EQ(Resource(u"QuorvelOrvane_Nothing", 7, {u"x", u"y"}), u"QuorvelOrvane_Nothing:7,x,y");
}

// A source whose message file is registered: lines and resource messages render from its catalogue.
TEST_F(LoggerRenderTest, MessagesFromTheSourcesCatalogue) {
  const std::string file = root_.path() + "/logger.msg";
  std::ofstream(file) << "ZY-MESSAGES 1\nLANGUAGE 1033\n7 Mailbox %1 of %2 opened\nEND\n";
  CZyRegistry(HKEY_LOCAL_MACHINE, (std::u16string(kQeEventSourceKey) + u"QuorvelOrvane_Texts").c_str(), true)
      .SetStringValue(u"EventMessageFile", zy::ToU16(file).c_str());
  MakeEngine();
  EXPECT_EQ(Resource(u"QuorvelOrvane_Texts", 7, {u"x", u"y"}), u"Mailbox x of y opened");
  // The message field a,b is split at its comma to fill %1 and %2 of message 7.
  EXPECT_EQ(Render(u"01:15:16:251,QuorvelOrvane_Texts,7,4242,,,Jov,3,a,b"),
            u"01:15:16:251 (QuorvelOrvane_Texts,7,Jov,3) [ 4242] [ ] Mailbox a of b opened");
}

// Lines a viewer hands over may be anything: random flips and cuts of real lines, never a crash.
TEST_F(LoggerRenderTest, DamagedLinesRenderWithoutHarm) {
  CQeLogMgr& e = MakeEngine();
  const std::u16string samples[] = {u"01:15:16:251,**,-1,4242,port,guid,Vrel,3,started",
                                    u"01:15:16:251,QuorvelOrvane_LogMgr,1002,4242,,,-1,-1,a,b,c,d,e,f,g"};
  // A fixed seed gives the same 3000 lines on each run, so the index printed with a failure leads
  // back to its line.
  unsigned seed = 22;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  // The twelve characters favour the comma, which moves the field borders. The draw is taken
  // modulo 12 to leave out the closing null, which would end the line early for FormatLine while
  // size() still counted the rest.
  const char16_t alphabet[] = u",,,,-1*\r\n x\u00e9";
  for (int i = 0; i < 3000; ++i) {
    std::u16string line = samples[i % 2];
    for (unsigned flips = next() % 6; flips > 0; --flips) line[next() % line.size()] = alphabet[next() % 12];
    // The commas come after the cut, so a line cut to 15 characters and given 5 commas is back at
    // the accepted length of 20.
    if (next() % 3 == 0) line.resize(next() % (line.size() + 1));
    if (next() % 5 == 0) line += std::u16string(next() % 80, u',');
    BSTR out = nullptr;
    const HRESULT hr = e.FormatLine(line.c_str(), &out);
    EXPECT_EQ(hr == S_OK, line.size() >= 20) << i;
    SysFreeString(out);
  }
}

}  // namespace
}  // namespace qelog::test
