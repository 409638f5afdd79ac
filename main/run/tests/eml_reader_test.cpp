// The e-mail file reader over real files: the status line, header fields, dates, failures, and every
// kind of message the testbed writes for the stand-in export program.
#include "main/run/eml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "testbed/messages.h"

namespace zy::mainrun {
namespace {

class EmlReaderTest : public ::testing::Test {
 protected:
  TempMachineRoot root;
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = root.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

std::optional<std::string> Field(const EmlReader& r, const char* name) {
  const auto v = r.HeaderField(name);
  if (!v) return std::nullopt;
  return ToU8(*v);
}

TEST_F(EmlReaderTest, HeaderFieldsAsWritten) {
  struct Case {
    std::string header;  // the lines after the status line
    const char* name;
    std::optional<std::string> value;
  };
  const std::string base = "From: a.b@x.test\r\nSubject: s\r\n";
  const std::vector<Case> cases = {
      {"Sensitivity: None\r\n", "Sensitivity", "None"},
      {"Sensitivity: none\r\n", "Sensitivity", "none"},
      {"Sensitivity: Private\r\n", "Sensitivity", "Private"},
      {"Sensitivity:\r\n", "Sensitivity", ""},
      {"Importance: High\r\n", "Importance", "High"},
      {"importance: high\r\n", "Importance", "high"},  // names without regard to case, values as written
      {"X-QuorvelOrvane-Secure:  1 \r\n", "X-QuorvelOrvane-Secure", std::nullopt},  // checked below
      {"X-QuorvelOrvane-CallerAni: 5551234\r\n", "X-QuorvelOrvane-CallerAni", "5551234"},
      {"", "Sensitivity", std::nullopt},
      {"", "X-QuorvelOrvane-CallerAni", std::nullopt},
  };
  for (const Case& c : cases) {
    EmlReader r;
    const std::string path = Write("m.eml", "X-QuorvelOrvane-Status: Read\r\n" + base + c.header + "\r\nbody\r\n");
    ASSERT_EQ(r.Load(path), 1) << c.header;
    if (std::string(c.name) == "X-QuorvelOrvane-Secure") {
      const auto v = Field(r, c.name);
      ASSERT_TRUE(v.has_value());
      // Blanks around the marker may or may not survive; what is left is the marker.
      EXPECT_NE(v->find('1'), std::string::npos);
      EXPECT_EQ(v->find_first_not_of(" 1"), std::string::npos) << "[" << *v << "]";
    } else {
      EXPECT_EQ(Field(r, c.name), c.value) << c.header;
    }
  }
}

TEST_F(EmlReaderTest, StatusLineIsAHeaderField) {
  for (const std::string status : {"NEW", "Read", "new"}) {
    EmlReader r;
    ASSERT_EQ(r.Load(Write("s.eml", "X-QuorvelOrvane-Status: " + status + "\r\nFrom: a@b.c\r\n\r\nx\r\n")), 1);
    EXPECT_EQ(Field(r, "X-QuorvelOrvane-Status"), status);
  }
}

TEST_F(EmlReaderTest, MissingPartsAndFailures) {
  EmlReader r;
  // No From, Subject or Date: empty texts and no date.
  ASSERT_EQ(r.Load(Write("bare.eml", "X-QuorvelOrvane-Status: NEW\r\nMIME-Version: 1.0\r\n\r\nx\r\n")), 1);
  EXPECT_EQ(r.Subject(), u"");
  EXPECT_EQ(r.FromAddress(), u"");
  EXPECT_FALSE(r.Date().has_value());
  EXPECT_TRUE(r.ErrorText().empty());

  // A missing file fails with a reason, and the earlier message is gone.
  EXPECT_NE(r.Load(root.path() + "/absent.eml"), 1);
  EXPECT_FALSE(r.ErrorText().empty());
  EXPECT_FALSE(r.HeaderField("X-QuorvelOrvane-Status").has_value());

  // A file that is not a message at all.
  EXPECT_NE(r.Load(Write("empty.eml", "")), 1);
  EXPECT_FALSE(r.ErrorText().empty());
  // A good file after a failure loads again.
  EXPECT_EQ(r.Load(Write("again.eml", "From: a@b.c\r\nSubject: again\r\n\r\nx\r\n")), 1);
  EXPECT_EQ(r.Subject(), u"again");
  EXPECT_TRUE(r.ErrorText().empty());
}

// Local DATE of a moment, as the reader should give it.
DATE LocalDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

// Every combination of the testbed's message kinds reads back as the testbed says.
TEST_F(EmlReaderTest, EveryTestbedMessageKind) {
  EmlReader r;
  for (uint64_t kind = 0; kind < 420; ++kind) {
    const auto m = zy::testbed::MakeMessage("user.one", "{00000000-0000-0000-0000-000000000001}", kind, 300, 1);
    ASSERT_EQ(r.Load(Write("k.eml", m.bytes)), 1) << kind;
    SCOPED_TRACE("kind " + std::to_string(kind));
    EXPECT_EQ(ToU8(r.FromAddress()), m.from);
    EXPECT_EQ(ToU8(r.Subject()), m.subject);
    const auto date = r.Date();
    ASSERT_TRUE(date.has_value());
    EXPECT_NEAR(*date, LocalDate(m.date), 0.5 / 86400);
    EXPECT_EQ(Field(r, "X-QuorvelOrvane-CallerAni"), m.callerAni);
    const auto secure = Field(r, "X-QuorvelOrvane-Secure");
    const bool isSecure = secure && secure->find_first_not_of(' ') != std::string::npos &&
                          secure->substr(secure->find_first_not_of(' '), 1) == "1" &&
                          secure->find_first_not_of(" 1") == std::string::npos && std::count(secure->begin(), secure->end(), '1') == 1;
    EXPECT_EQ(isSecure, m.secure);
    const auto sensitivity = Field(r, "Sensitivity");
    EXPECT_EQ(sensitivity && *sensitivity != "None", m.sensitivityPrivate);
    const auto importance = Field(r, "Importance");
    EXPECT_EQ(importance && *importance == "High", m.priorityUrgent);
    const auto status = Field(r, "X-QuorvelOrvane-Status");
    EXPECT_EQ(status && *status != "NEW", m.read);
  }
}

}  // namespace
}  // namespace zy::mainrun
