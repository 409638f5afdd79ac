/*
 * Gives the tests of one process a shared simulated server and a direct SQLite connection to its
 * directory database. Both are made on first use: Exec calls Db, which calls Server for the path.
 * A global test environment releases the server at the end. CaptureSink collects the layer's lines
 * while it lives.
 */
#include "directory/tests/vrel_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/base/text.h"
#include "settings/settara_cache.h"

namespace zy::vreltest {

namespace {

// The holder itself is never freed, so static destruction cannot delete the server; TearDown's
// reset does.
std::unique_ptr<testbed::TempServer>& HeldServer() {
  static auto* const held = new std::unique_ptr<testbed::TempServer>;
  return *held;
}
// The machine root goes at the program's end.
struct RemoveServer : ::testing::Environment {
  void TearDown() override { HeldServer().reset(); }
};
[[maybe_unused]] auto* const kRemove = ::testing::AddGlobalTestEnvironment(new RemoveServer);

}  // namespace

const testbed::TempServer& Server() {
  static const auto* server = [] {
    testbed::ServerOptions options;
    options.users = 3;
    HeldServer() = std::make_unique<testbed::TempServer>(options);
    HeldServer()->SetAsMachineRoot();
    return HeldServer().get();
  }();
  return *server;
}

sqlite3* Db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(Server().layout().directoryDb.c_str(), &d) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_busy_timeout(d, 5000);
    return d;
  }();
  return db;
}

void Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before sqlite3_free, which ends the life of the text.
    std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

void ForgetSettings() { CConfigNodeCache::Instance().Clear(); }

CaptureSink::CaptureSink(std::set<int32_t> flags) : flags_(std::move(flags)) { vrel::SetDiagnosticSink(this); }
// Sets no sink rather than the previous one, so two sinks must not overlap.
CaptureSink::~CaptureSink() { vrel::SetDiagnosticSink(nullptr); }

void CaptureSink::Write(int32_t, const std::u16string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(ToU8(text));
}

std::vector<std::string> CaptureSink::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Searches a copy from Lines, which takes the lock itself; holding the non-recursive mutex here
// would deadlock.
bool CaptureSink::Has(const std::string& part) {
  for (const auto& l : Lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace zy::vreltest
