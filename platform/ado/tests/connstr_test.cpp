/*
 * Checks which fields ParseConnectionString fills from the spellings callers use, and that text it
 * cannot read raises a ComError.
 */
#include <gtest/gtest.h>

#include "platform/ado/comerror.h"
#include "platform/ado/connstr.h"

namespace zy::ado {
namespace {

TEST(ConnectionString, ParsesTheFormsTheCallersBuild) {
  auto a = ParseConnectionString(
      u"provider=SQLOLEDB;driver={SQL Server};Data Source=(local)\\quorvelorvane;Initial Catalog=OrvaneDirDb;Integrated Security=SSPI");
  EXPECT_EQ(a.provider, u"SQLOLEDB");
  EXPECT_EQ(a.driver, u"SQL Server");
  EXPECT_EQ(a.server, u"(local)\\quorvelorvane");
  EXPECT_EQ(a.database, u"OrvaneDirDb");
  EXPECT_TRUE(a.integrated);
  EXPECT_FALSE(a.user.has_value());

  auto b = ParseConnectionString(u"Driver={SQL Server};server=HOST\\QUORVELORVANE;database=OrvaneDirDb");
  EXPECT_EQ(b.driver, u"SQL Server");
  EXPECT_EQ(b.server, u"HOST\\QUORVELORVANE");
  EXPECT_FALSE(b.integrated);

  // Braces let a value hold ';' and '=', and a doubled '}' inside them stands for one, so
  // {p}}w=d;x} gives p}w=d;x. Blanks around a key and its value are dropped.
  auto c = ParseConnectionString(
      u"DRIVER={SQL Server};SERVER=.;Database=OrvaneDynDb;UID={us;er};PWD={p}}w=d;x}; Connect Timeout = 5");
  EXPECT_EQ(*c.user, u"us;er");
  EXPECT_EQ(*c.password, u"p}w=d;x");
  EXPECT_EQ(c.connectTimeout, 5);
  EXPECT_EQ(c.all.size(), 6u);

  auto d = ParseConnectionString(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/tmp/a;b.mdb\";uid='o''k';pwd=");
  EXPECT_EQ(d.server, u"/tmp/a;b.mdb");
  EXPECT_EQ(*d.user, u"o'k");
  // A key with nothing after '=' yields an empty password that is present, unlike the absent user
  // of the first text.
  EXPECT_EQ(*d.password, u"");
}

TEST(ConnectionString, MalformedTextsAreRefusedClearly) {
  // In turn: a part without '=', an unclosed brace, an unclosed quote, an empty key, text after a
  // closing quote, and a time-out that is no number.
  for (const char16_t* bad : {u"Server=x;garbage;Database=y", u"Server={x;Database=y", u"Server=\"x", u"=x",
                              u"Server='a'b;", u"Connect Timeout=ten"}) {
    try {
      ParseConnectionString(bad);
      ADD_FAILURE() << "accepted";
    } catch (const ComError& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG);
      EXPECT_EQ(e.Description().rfind(u"Invalid connection string: ", 0), 0u);
    }
  }
  EXPECT_TRUE(ParseConnectionString(u"").all.empty());
  EXPECT_TRUE(ParseConnectionString(u" ;; ").all.empty());
}

}  // namespace
}  // namespace zy::ado
