// Two shared libraries and the program share the platform's process-wide state: a handle made in
// one module works in the others, the thread's last error is one, and one .MDB file is one store
// however many modules append to it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/ado/ado.h"
#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/jet/dao.h"
#include "platform/jet/schema_text.h"
#include "platform/jet/tests/jet_test_util.h"
#include "platform/os/handle.h"
#include "platform/os/machine_root.h"
#include "platform/tests/two_modules.h"
#include "testsupport/env.h"

TEST(TwoModules, HandleMadeInOneModuleWorksInTheOtherAndInTheProgram) {
  HANDLE event = ModuleA_MakeEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ModuleB_Signal(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(TwoModules, LastErrorIsTheThreadsOne) {
  SetLastError(0);
  ModuleA_SetLastError(5);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(TwoModules, BothModulesAppendToOneStore) {
  zy::jet::testing::TempDir dir;
  const std::string path = dir.File("shared.mdb");
  zy::jet::Database::Create(path, zy::jet::ParseSchemaText("table T\n  N LONG\n"));
  ASSERT_EQ(ModuleA_Append(path.c_str(), 300), S_OK);
  ASSERT_EQ(ModuleB_Append(path.c_str(), 300), S_OK);

  std::unique_ptr<zy::jet::dao::Database> db;
  ASSERT_EQ(zy::jet::dao::DBEngine::OpenDatabase(zy::ToU16(path), &db), S_OK);
  std::unique_ptr<zy::jet::dao::Recordset> rs;
  ASSERT_EQ(db->OpenRecordset(u"T", &rs), S_OK);
  EXPECT_EQ(rs->RecordCount(), 600);
  rs->Close();
  db->Close();
  EXPECT_EQ(zy::jet::testing::ExportTable(path, "T").size(), 601u);  // header and 600 rows
}

// The platform's exception types are one type in every module: thrown inside the library, each is
// caught by its own type in a module and in the program.
TEST(TwoModules, PlatformExceptionsAreCaughtByType) {
  zy::jet::testing::TempDir dir;
  const std::string path = dir.File("not_a_database.mdb");
  { std::ofstream(path) << "not a database"; }
  EXPECT_EQ(ModuleA_CatchJetError(path.c_str()), 1);
  EXPECT_THROW(zy::jet::Database::Open(path), zy::jet::JetError);

  auto connection = zy::ado::Connection::Create();
  EXPECT_THROW(connection->Open(u"Provider=NoSuchProvider;Data Source=x"), zy::ado::ComError);

  zy::testsupport::ScopedEnv noRoot("ZY_MACHINE_ROOT", std::nullopt);
  EXPECT_THROW(zy::MachineRoot(), zy::MachineRootError);
}
