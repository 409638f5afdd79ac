// The backup templates the build generates from main/run/schema: their tables, empty, with their
// columns in order, and readable by mdbtools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "testsupport/env.h"
#include "testsupport/spawn.h"

namespace zy::mainrun {
namespace {

// Path of a template as the build staged it, so the test opens the generated file itself and not
// the schema it came from.
std::string Staged(const char* name) {
  return (zy::testsupport::BuildDir() / "stage" / "bin" / name).string();
}

TEST(JetTemplates, BuiltTemplatesHoldTheirTablesEmpty) {
  struct Expect { const char* file; const char16_t* table; std::vector<std::u16string> columns; };
  const Expect expects[] = {
      {"emptydb.mdb", u"VersionInfo",
       {u"AppVersionMajor", u"AppVersionMinor", u"AppVersionRev", u"OrvaneVersionMajor", u"OrvaneVersionMinor",
        u"OrvaneVersionRev", u"OrvaneVersionBuild", u"OrvaneVersionbZEM", u"OrvaneServerName", u"UserName",
        u"DomainName", u"BackedUpServerName", u"BackupStartTime", u"LogFileZIP"}},
      {"EmptyMessages.mdb", u"Messages",
       {u"FromAddress", u"FromAlias", u"ToSubscriberObjectID", u"ToAlias", u"ArrivalTime", u"Subject", u"CallerANI",
        u"SensitivityPrivate", u"PriorityUrgent", u"Read", u"MessageAttachment"}},
  };
  for (const auto& e : expects) {
    auto db = zy::jet::Database::Open(Staged(e.file));
    zy::jet::Table* t = db->GetTable(e.table);
    // An assertion that ends the test: the lines below use t, and a null pointer would crash the
    // run instead of reporting which file lacks its table.
    ASSERT_NE(t, nullptr) << e.file;
    EXPECT_EQ(t->RowCount(), 0u);
    std::vector<std::u16string> names;
    for (auto& c : t->columns()) names.push_back(c.name);
    // Vector equality compares length, names and order, so a moved, missing or additional column
    // fails as surely as a misspelt one.
    EXPECT_EQ(names, e.columns) << e.file;
    // A second reader opens the same file: mdb-tables prints one table name per line with -1,
    // which shows the file does not merely suit our own reader.
    auto listed = zy::testsupport::SpawnAndCapture({"mdb-tables", "-1", Staged(e.file)});
    EXPECT_NE(listed.out.find(ToU8(e.table)), std::string::npos);
  }
}

}  // namespace
}  // namespace zy::mainrun
