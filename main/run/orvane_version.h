// Which server is installed: its registry layout, its version in four parts, its install folder and
// the folder of its audio stream files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "main/run/vbrt.h"

namespace zy::mainrun {

class frmMain;
namespace steps {
class StreamFolder;
}

namespace OrvaneVersion {

constexpr const char* kCurrentKey = "SOFTWARE\\Quorvel Systems\\Quorvel Orvane";
constexpr const char* kOlderKey = "Software\\Brenmoor\\";
constexpr const char* kOlderRootKey = "SOFTWARE\\Brenmoor\\Relvon\\1.0";
constexpr const char* kStreamFileLocation = "System.SystemSetup.DirectoryDatabase.StreamFileLocation";
constexpr const char* kLoadVersionFirst =
    "You need to load the verson information before calling any of the path fetch routines.";

struct State {
  bool bZEM = false;
  int16_t iServerVersionMajor = 0;
  int16_t iServerVersionMinor = 0;
  int16_t iServerVersionRev = 0;
  int16_t iServerVersionBuild = 0;
  std::string strServerVersion = "0.0(0.0)";
  // The stream-files folder, asked of the server once per run: it does not change during a run, and
  // each asking is a registry read and a query on a directory connection of its own.
  std::optional<std::string> streamFilesPath;
  // That folder resolved once (its links followed, a handle on it), with the text it was resolved
  // from: every stream file opened is checked against it.
  std::shared_ptr<const steps::StreamFolder> streamFilesResolved;
};

void getVersion(frmMain& form);
bool bIsVersionGreaterThanOrEqualTo(const State& v, int16_t major, int16_t minor, int16_t rev, int16_t build);
std::string strGetInstallPath(frmMain& form);
// The folder as the server names it on the first call after getVersion; later calls give the same.
std::string strGetStreamFilesPath(frmMain& form);
std::string strPullConfigurationString(frmMain& form, const std::string& fullName);

// The older layout's numbers: "Version Number" gives major and minor, "Build Number" release and
// build (its last four hex digits read as a 16-bit hexadecimal number).
// A part that does not fit 16 bits stays 0 and its failure goes to onError.
void DecodeOlderVersion(uint32_t versionNumber, uint32_t buildNumber, State& out,
                        const std::function<void(const RunError&)>& onError);
std::string VersionText(const State& v);  // major.minor(release.build)

}  // namespace OrvaneVersion
}  // namespace zy::mainrun
