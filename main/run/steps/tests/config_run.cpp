/*
 * Sets up a simulated server folder and runs the program against it inside the test process. A
 * ConfigServer makes or attaches to the root, points ZY_MACHINE_ROOT at it and knows the program
 * folder with the template databases. RunSilent then drives the whole form and collects its
 * results, while StepBench prepares a form for single steps. The environment variable belongs to
 * the whole process, so the server made or attached last is the one it names.
 */
#include "main/run/steps/tests/config_run.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/orvane_version.h"
#include "main/run/tests/run_test_util.h"
#include "main/run/workstation.h"
#include "testsupport/env.h"
#include "testsupport/scoped.h"

namespace fs = std::filesystem;

namespace zy::mainrun::steps::testing {
namespace {

ProgramInfo AppIn(const std::string& folder) {
  ProgramInfo app;
  app.folder = folder;
  app.baseName = "PelvastExportZem12";
  return app;
}

void NoRowSleep(frmMain&, int32_t) {}

}  // namespace

ConfigServer::ConfigServer(int users) {
  testbed::ServerOptions options;
  options.users = users;
  server_ = std::make_unique<testbed::TempServer>(options);
  layout_ = server_->layout();
  InstallTemplates();
}

ConfigServer::ConfigServer(int users, const fs::path& root) {
  testbed::ServerOptions options;
  options.users = users;
  layout_ = testbed::MakeServer(root, options).layout;
  InstallTemplates();
}

// Copies no templates: they must be in the program folder already. server_ stays empty, so the
// folder outlives the object.
ConfigServer ConfigServer::Attach(const fs::path& root) {
  ConfigServer s;
  s.layout_ = testbed::LayoutFor(root);
  s.programFolder_ = (s.layout_.root / "program").string();
  setenv("ZY_MACHINE_ROOT", s.layout_.root.c_str(), 1);
  return s;
}

void ConfigServer::InstallTemplates() {
  setenv("ZY_MACHINE_ROOT", layout_.root.c_str(), 1);
  programFolder_ = (layout_.root / "program").string();
  fs::create_directories(programFolder_);
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  // copy_file throws if the target exists, so a root can be set up this way only once; use Attach
  // afterwards.
  for (const char* t : {"emptydb.mdb", "EmptyMessages.mdb"}) fs::copy_file(stage / t, fs::path(programFolder_) / t);
  zy::mainrun::testing::KeepStartPriority();
}

ConfigServer::~ConfigServer() = default;

std::string ConfigServer::streamFolder() const {
  std::string f = layout().streamFolder.string();
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

void ConfigServer::Exec(const std::string& sql) const {
  sqlite3* db = nullptr;
  if (sqlite3_open(directoryDb().c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open the directory database");
  }
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The text is copied before sqlite3_free releases it, and the handle is closed before the throw
  // below.
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("directory SQL failed: " + msg + ": " + sql);
}

SilentRunResult ConfigServer::RunSilent(RowSleep rowSleep) const {
  const zy::testsupport::ScopedSetter<RowSleep> pauses(SetRowSleepForTest, rowSleep != nullptr ? rowSleep : NoRowSleep);
  frmMain form(AppIn(programFolder_));
  SilentRunResult r;
  // The exit code arrives as a ProgramEnd exception; if Form_Load simply returns, exitCode keeps
  // its -1.
  try {
    form.Form_Load({"Silent"});
  } catch (const ProgramEnd& end) {
    r.exitCode = end.exitCode;
  }
  r.mdb = form.strBackupDBPath;
  r.logFile = form.log.strLogFilePath;
  std::ifstream in(r.logFile, std::ios::binary);
  r.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

StepBench::StepBench(const ConfigServer& server, RunObserver* observer) : form(AppIn(server.programFolder_), observer) {
  OrvaneVersion::getVersion(form);
  form.strDirectoryConnectionString =
      "Driver={SQL Server};server=" + form.objWorkStationInfo().ComputerName + "\\QUORVELORVANE;database=OrvaneDirDb";
  form.lRowPauseMs = 0;
  mdb_ = server.programFolder_ + "/bench.mdb";
  // Overwriting gives each new bench a fresh database, but the path is the same for one server, so
  // let one bench go before making the next.
  fs::copy_file(server.programFolder_ + "/emptydb.mdb", mdb_, fs::copy_options::overwrite_existing);
  form.dbBackup = BackupDatabase::Open(mdb_);
}

StepBench::~StepBench() = default;

void StepBench::CloseBackup() { form.dbBackup.reset(); }

}  // namespace zy::mainrun::steps::testing
