/*
 * Reads the installed server's version from one of two registry layouts into form.version, then
 * derives folder paths from that state. getVersion has to run first: the path functions take a
 * major version of 0 as "not loaded", report it and return an empty text. For the current layout
 * the stream folder comes from a query on the directory database, for the older one from the
 * install path. Failures caught here become lines in the report, and the caller goes on with zeros
 * or empty texts.
 */
#include "main/run/orvane_version.h"

#include <cstdio>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "main/run/registry_api.h"

namespace zy::mainrun::OrvaneVersion {
namespace {

void Report(frmMain& form, const std::string& text) { Module1::ReportError(form, text, false); }

// Pads to eight digits so that callers can cut at fixed positions: 0x40002 gives "00040002", whose
// halves are "0004" and "0002".
std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// A 32-bit registry number as a signed 16-bit part; a number outside the range fails with Overflow.
int16_t Part(int32_t v) {
  if (v < -32768 || v > 32767) throw RunFailure(kErrOverflow, "Overflow");
  return static_cast<int16_t>(v);
}

}  // namespace

std::string VersionText(const State& v) {
  return std::to_string(v.iServerVersionMajor) + "." + std::to_string(v.iServerVersionMinor) + "(" +
         std::to_string(v.iServerVersionRev) + "." + std::to_string(v.iServerVersionBuild) + ")";
}

// Three parts take four hex digits and read them as decimal text, so version number 0x00040002
// gives major 4 and minor 2. The last part is converted from base 16 instead: "0140" gives 320.
void DecodeOlderVersion(uint32_t versionNumber, uint32_t buildNumber, State& out,
                        const std::function<void(const RunError&)>& onError) {
  const std::string ver = Hex8(versionNumber);
  const std::string build = Hex8(buildNumber);
  // The assignment happens after f has returned, so a part whose conversion throws keeps its
  // earlier value and the parts after it are still decoded.
  auto set = [&](int16_t& part, auto&& f) {
    try {
      part = f();
    } catch (const RunFailure& e) {
      onError(e.error());
    }
  };
  set(out.iServerVersionMajor, [&] { return CInt(Val(ver.substr(0, 4))); });
  set(out.iServerVersionMinor, [&] { return CInt(Val(ver.substr(4, 4))); });
  set(out.iServerVersionRev, [&] { return CInt(Val(build.substr(0, 4))); });
  set(out.iServerVersionBuild, [&] {
    // Four hex digits always fit 16 bits, but from 8000 up the signed result is negative: "FFFF"
    // gives -1.
    return static_cast<int16_t>(static_cast<uint16_t>(std::stoul(build.substr(4, 4), nullptr, 16)));
  });
}

void getVersion(frmMain& form) {
  State& s = form.version;
  // The reset also drops the cached stream folder, so the next strGetStreamFilesPath asks again,
  // and it leaves 0 in any part that fails below.
  s = State{};
  auto onError = [&](const RunError& e) {
    Report(form, "(error):" + ErrorText(e) + " in procedure getVersion of Module OrvaneVersion");
  };
  // Runs one step by itself: a failure is reported and the next step still runs, so one number out
  // of range costs that part alone.
  auto statement = [&](auto&& f) {
    try {
      f();
    } catch (const RunFailure& e) {
      onError(e.error());
    }
  };
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  bool current = false;
  statement([&] {
    // The key by itself is not enough: a major version that is missing, 0 or negative sends
    // control to the older layout.
    current = RegistryAPI::KeyExists(hklm, kCurrentKey) && RegistryAPI::GetDwordValue(hklm, kCurrentKey, "MajorVersion", 0) > 0;
  });
  if (current) {
    statement([&] { s.iServerVersionMajor = Part(RegistryAPI::GetDwordValue(hklm, kCurrentKey, "MajorVersion", 0)); });
    statement([&] { s.iServerVersionMinor = Part(RegistryAPI::GetDwordValue(hklm, kCurrentKey, "MinorVersion", 0)); });
    statement([&] { s.iServerVersionBuild = Part(RegistryAPI::GetDwordValue(hklm, kCurrentKey, "BuildVersion", 0)); });
    statement([&] { s.iServerVersionRev = Part(RegistryAPI::GetDwordValue(hklm, kCurrentKey, "ReleaseVersion", 0)); });
    s.bZEM = true;
  } else if (RegistryAPI::KeyExists(hklm, kOlderKey)) {
    const auto ver = static_cast<uint32_t>(RegistryAPI::GetDwordValue(hklm, kOlderKey, "Version Number", 0));
    const auto build = static_cast<uint32_t>(RegistryAPI::GetDwordValue(hklm, kOlderKey, "Build Number", 0));
    DecodeOlderVersion(ver, build, s, onError);
    s.bZEM = false;
  }
  // Built last, from whatever parts were read. With neither layout present it is "0.0(0.0)", and
  // the major version of 0 makes the path functions refuse.
  s.strServerVersion = VersionText(s);
}

// The first part that differs decides, from major down to build: 4.2(1.5) against 4.1(9.9) is
// settled by 2 > 1, and the later parts are not looked at. Equal versions give true.
bool bIsVersionGreaterThanOrEqualTo(const State& v, int16_t major, int16_t minor, int16_t rev, int16_t build) {
  const int16_t have[] = {v.iServerVersionMajor, v.iServerVersionMinor, v.iServerVersionRev, v.iServerVersionBuild};
  const int16_t want[] = {major, minor, rev, build};
  for (int i = 0; i < 4; ++i)
    if (have[i] != want[i]) return have[i] > want[i];
  return true;
}

std::string strGetInstallPath(frmMain& form) {
  const State& s = form.version;
  if (s.iServerVersionMajor == 0) {
    Report(form, kLoadVersionFirst);
    return std::string();
  }
  try {
    // The separator is added here, so callers can append a name directly.
    if (s.bZEM) return RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kCurrentKey, "InstalledFolderPath", "") + "/";
    return RegistryAPI::GetStringValue(HKEY_LOCAL_MACHINE, kOlderRootKey, "Root Path", "");
  } catch (const RunFailure& e) {
    Report(form, "Error " + ErrorText(e.error()) + " in procedure strGetInstallPath of Module OrvaneVersion");
    return std::string();
  }
}

namespace {

std::string ReadStreamFilesPath(frmMain& form) {
  const State& s = form.version;
  std::string folder;
  try {
    const std::string install = strGetInstallPath(form);
    if (install.empty()) return std::string();
    if (s.bZEM) {
      folder = strPullConfigurationString(form, kStreamFileLocation);
      // Leaving here on an empty setting also protects folder.back() below, which must not be
      // called on an empty string.
      if (folder.empty()) return std::string();
    } else {
      folder = install + "Stream Files/";
    }
    if (folder.back() != '/') folder += '/';
  } catch (const RunFailure& e) {
    Report(form, "Error " + ErrorText(e.error()) + " in procedure strGetStreamFilesPath of Module OrvaneVersion");
  }
  return folder;
}

}  // namespace

std::string strGetStreamFilesPath(frmMain& form) {
  State& s = form.version;
  // Tested before the cache, so a refusal is not stored and is reported again on the next call.
  if (s.iServerVersionMajor == 0) {
    Report(form, kLoadVersionFirst);
    return std::string();
  }
  // An empty result is cached too: the optional tells "asked, nothing found" from "not asked yet",
  // and a failed lookup is not repeated until getVersion resets the state.
  if (!s.streamFilesPath) s.streamFilesPath = ReadStreamFilesPath(form);
  return *s.streamFilesPath;
}

// Gives the value of exactly one matching row. No row gives an empty text without a report, while
// several rows are reported and none of them is picked.
std::string strPullConfigurationString(frmMain& form, const std::string& fullName) {
  if (fullName.empty()) return std::string();
  auto fail = [&](const RunError& e) {
    Report(form, "(error) " + ErrorText(e) + " in procedure strPullConfigurationString of Module OrvaneVersion");
  };
  // The names passed are the program's own fixed texts; quotes are doubled all the same.
  std::string quoted;
  for (char c : fullName) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  SourceRecordset rs;
  try {
    rs.Open("SELECT FullName, Value FROM vw_Configuration WHERE FullName='" + quoted + "'",
            form.strDirectoryConnectionString);
  } catch (const RunFailure& e) {
    fail(e.error());
  }
  std::string result;
  try {
    const int32_t n = rs.RecordCount();
    if (n == 0) {
      rs.Close();
      return std::string();
    }
    if (n > 1) {
      rs.Close();
      Report(form, "(error) more than one value found in vw_Configuration view for fullNodeName='" + fullName + "'");
      return std::string();
    }
    Var v = rs.Value("Value");
    // A Null value leaves the result empty, so the caller cannot tell it from a missing row.
    if (!v.IsNull()) result = v.ToText();
    rs.Close();
  } catch (const RunFailure& e) {
    fail(e.error());
  }
  return result;
}

}  // namespace zy::mainrun::OrvaneVersion
