// The configuration values on the settings tree: every settable id round trips through the layer and
// through CSettara, a refused id touches nothing, and a change made by another process reaches the
// layer's reads once its change event has come.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "settings/tests/publisher.h"
#include "settings/tests/registry_setting.h"
#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace zy::vreltest {
namespace {

using S = CZyVrelSettara;

constexpr const char* kWyZyLine = "System.Reports.DataCollection.WyZyMgr_LastDataFileLineNumber";
constexpr const char* kNotifierLine = "System.Reports.DataCollection.Notifier_LastDataFileLineNumber";

void WriteFromAnotherProcess(const char* name, const char* value) {
  ASSERT_EQ(zy::testsupport::Run({ZY_SETTARA_WRITER, name, "long", value}), 0);
}

std::string EventFor(const char* name) {
  return std::string(R"({"send": {"event_type": 1000, "text3": ")") + name + R"(", "node_type": 3}})";
}

int32_t ReadUntil(S::CFG_LONG_PROP id, int32_t wanted) {
  int32_t value = 0;
  zy::testsupport::Eventually([&] { return (value = S().GetLongAttribute(id)) == wanted; }, std::chrono::seconds(15));
  return value;
}

// First in the process: the cache's thread takes the publisher's port when the first read starts it.
TEST(VrelSettara, ChangeOfAnotherProcessSeenAfterItsEvent) {
  Server();
  chw::test::Publisher publisher;
  const char16_t* settara = u"Software\\Quorvel Systems\\Quorvel Orvane\\Settara";
  ASSERT_TRUE(chw::test::SetDword(settara, u"ChangeEventPort", static_cast<DWORD>(publisher.Port())));
  ASSERT_TRUE(chw::test::SetDword(settara, u"ChangeEventRetryMs", 200));
  ASSERT_TRUE(chw::test::SetDword(u"Software\\Quorvel Systems\\Quorvel Orvane\\Changewatch", u"ConnectRetryMs", 50));
  const auto wyZy = S::CFG_LONG_WY_ZY_MGR_LAST_DATA_FILE_LINE_NUMBER;
  const auto notifier = S::CFG_LONG_NOTIFIER_LAST_DATA_FILE_LINE_NUMBER;

  // The first write starts the cache's thread; once subscribed, it empties the cache, which may come
  // after the publisher has seen the subscription. An event is handled after that, so a record that
  // only the emptying or an event can drop, seen dropped, says the cache is past it.
  S().SetLongAttribute(S::CFG_MOD_LONG_WY_ZY_MGR_LAST_DATA_FILE_LINE_NUMBER, 1000);
  S().SetLongAttribute(S::CFG_MOD_LONG_NOTIFIER_LAST_DATA_FILE_LINE_NUMBER, 1);
  ASSERT_EQ(publisher.Command(R"({"wait_registered": 1000, "timeout": 20})"), "ok");
  ASSERT_EQ(ReadUntil(notifier, 1), 1);
  WriteFromAnotherProcess(kNotifierLine, "2");
  ASSERT_EQ(publisher.Command(EventFor(kNotifierLine)), "ok 1");
  ASSERT_EQ(ReadUntil(notifier, 2), 2);

  ASSERT_EQ(S().GetLongAttribute(wyZy), 1000);
  WriteFromAnotherProcess(kWyZyLine, "1001");
  EXPECT_EQ(S().GetLongAttribute(wyZy), 1000) << "no event yet: the read comes from the process's cache";
  EXPECT_EQ(publisher.Command(EventFor(kWyZyLine)), "ok 1");
  EXPECT_EQ(ReadUntil(wyZy, 1001), 1001);
}

LONG LongThroughSettara(const char16_t* name) {
  LONG value = 0;
  EXPECT_EQ(CSettara().GetValue(name, &value), S_OK) << ToU8(name);
  return value;
}

std::u16string TextThroughSettara(const char16_t* name) {
  CQeString value;
  EXPECT_EQ(CSettara().GetValue(name, value), S_OK) << ToU8(name);
  return value.GetSafeText();
}

TEST(VrelSettara, SettersRoundTrip) {
  Server();
  S settings;
  // A settable id, the readable id of the same setting, and the setting.
  struct Case {
    int32_t set, get;
    const char16_t* name;
  };
  const Case longs[] = {
      {801, 304, u"System.Reports.DataCollection.WyZyMgr_LastDataFileLineNumber"},
      {802, 314, u"System.Reports.DataCollection.Notifier_LastDataFileLineNumber"},
  };
  for (const auto& c : longs) {
    for (int32_t value : {42, -7, 0}) {
      settings.SetLongAttribute(static_cast<S::CFG_MOD_LONG_PROP>(c.set), value);
      EXPECT_EQ(settings.GetLongAttribute(static_cast<S::CFG_LONG_PROP>(c.get)), value) << c.set;
      EXPECT_EQ(LongThroughSettara(c.name), value) << c.set;
    }
  }
  const Case texts[] = {
      {501, 1, u"System.Reports.DataCollection.WyZyMgr_LastDataFile"},
      {502, 2, u"System.Reports.DataCollection.Notifier_LastDataFile"},
  };
  for (const auto& c : texts) {
    for (const std::u16string value : {u"C:\\data\\wy 7.csv", u"", u"\u00e9t\u00e9 'q'"}) {
      settings.SetStringAttribute(static_cast<S::CFG_MOD_STR_PROP>(c.set), value);
      std::u16string back = u"left over";
      settings.GetStringAttribute(static_cast<S::CFG_STR_PROP>(c.get), back);
      EXPECT_EQ(back, value) << c.set;
      EXPECT_EQ(TextThroughSettara(c.name), value) << c.set;
    }
  }
}

// A refused id writes its line and no setting; a write the settings tree refuses names the id and value.
TEST(VrelSettara, RefusedWrites) {
  Server();
  S settings;
  settings.SetLongAttribute(static_cast<S::CFG_MOD_LONG_PROP>(801), 5);
  settings.SetStringAttribute(static_cast<S::CFG_MOD_STR_PROP>(501), u"kept");
  CaptureSink sink({vrel::kFlagInvalidGet});
  settings.SetLongAttribute(static_cast<S::CFG_MOD_LONG_PROP>(304), 9);
  settings.SetLongAttribute(static_cast<S::CFG_MOD_LONG_PROP>(803), 9);
  settings.SetStringAttribute(static_cast<S::CFG_MOD_STR_PROP>(1), u"not kept");
  EXPECT_TRUE(sink.Has("CZyVrelSettara::SetLongAttribute: Invalid long attribute: 304."));
  EXPECT_TRUE(sink.Has("CZyVrelSettara::SetLongAttribute: Invalid long attribute: 803."));
  EXPECT_TRUE(sink.Has("CZyVrelSettara::SetStringAttribute: Invalid String Attribute: 1."));
  EXPECT_TRUE(sink.Has("E_VREL_INVALID_ATTRIBUTE"));
  EXPECT_EQ(settings.GetLongAttribute(static_cast<S::CFG_LONG_PROP>(304)), 5);
  std::u16string text;
  settings.GetStringAttribute(static_cast<S::CFG_STR_PROP>(1), text);
  EXPECT_EQ(text, u"kept");

  // The node of 801 made a text node: the settings tree refuses the long, and the line says so.
  Exec("UPDATE tbl_Configuration SET Type = 8 WHERE FullName = "
       "'System.Reports.DataCollection.WyZyMgr_LastDataFileLineNumber'");
  ForgetSettings();
  settings.SetLongAttribute(static_cast<S::CFG_MOD_LONG_PROP>(801), 77);
  Exec("UPDATE tbl_Configuration SET Type = 3 WHERE FullName = "
       "'System.Reports.DataCollection.WyZyMgr_LastDataFileLineNumber'");
  ForgetSettings();
  EXPECT_TRUE(sink.Has("CZyVrelSettara::SetLongAttribute: Cannot set long attribute: 801 with value: 77."));
  EXPECT_TRUE(sink.Has("E_NODE_TYPE_MISMATCH"));
  EXPECT_EQ(settings.GetLongAttribute(static_cast<S::CFG_LONG_PROP>(304)), 5);
}

}  // namespace
}  // namespace zy::vreltest
