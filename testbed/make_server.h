// Makes a machine root that holds the simulated voice-messaging server: its registry facts (in the
// root's registry), the directory database "OrvaneDirDb" of instance "QUORVELORVANE" and its stream
// files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zy::testbed {

// The schema build of the server's databases (vw_localvms: 1.2.<build>). The older one is the
// server's today; from the newer one on, the store's vw_Message has the sender's display name.
inline constexpr int kSchemaBuild = 37;
inline constexpr int kSenderNameSchemaBuild = 88;

struct ServerOptions {
  int users = 20;     // subscribers besides the fixed awkward ones; the rest of the directory scales with it
  uint64_t seed = 1;  // the same seed (and root) gives byte-identical databases
  // The deliberately broken records the tests need (NULL rows, missing and too short audio files,
  // odd aliases and names, ...), which a backup logs as errors and warnings. Without them the server
  // is clean: its backup ends without an error.
  bool awkward = true;
  int schemaBuild = kSchemaBuild;  // kSchemaBuild or kSenderNameSchemaBuild (any build from 88 on)
  // The root's computer name, the name of the server a backup is of (IsComputerName). Empty: the
  // root has none of its own, and the machine's host name stands in, as for every other root of it.
  std::string computerName = {};
};

struct ServerLayout {
  std::filesystem::path root;
  std::filesystem::path installFolder;  // the server's install folder ("InstalledFolderPath")
  std::filesystem::path streamFolder;   // the stream-files folder (configuration "StreamFileLocation")
  std::filesystem::path instanceFolder; // <root>/sql/QUORVELORVANE
  std::filesystem::path directoryDb;    // <instance>/OrvaneDirDb.sqlite
};

struct ServerSummary {
  ServerLayout layout;
  int64_t rows = 0;          // rows in all tables
  int64_t streamFiles = 0;   // files in the stream-files folder
};

inline constexpr const char* kInstanceName = "QUORVELORVANE";
inline constexpr const char* kDirectoryDbName = "OrvaneDirDb";

ServerLayout LayoutFor(const std::filesystem::path& root);

// A computer name as the server's machine may have one: 1 to 15 letters, digits and hyphens, not
// digits alone. It also names the database instance's host (`<name>\QUORVELORVANE`), which a
// backslash, a blank or a semicolon would break.
bool IsComputerName(const std::string& name);
// The computer name `make-server` gives a root unless told: the root folder's name, shortened, then a
// hyphen and four hexadecimal digits of the root's absolute path, so that two roots of one folder name
// are two servers too (`~/zy-server` gives "ZY-SERVER-" and four digits).
std::string ComputerNameFor(const std::filesystem::path& root);

// Makes the server under `root` (created when missing). Fails when the root already holds a
// directory database. Throws std::exception on failure.
ServerSummary MakeServer(const std::filesystem::path& root, const ServerOptions& options = {});

}  // namespace zy::testbed
