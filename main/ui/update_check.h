// The update check: the published list of downloads of the tools web site, this tool's version in
// it, and the comparison with the program's own version. Also the start-up hook, which starts
// "test.bat" beside the program when it is there. No windows here; the menu shows the outcome.
#pragma once

#include <string>

namespace zy::mainui::modUpdateCheck {

constexpr const char* kToolName = "PELVAST Export for Zem 1x";
constexpr const char* kHomePagePath = "/Applications/General/PELVAST/PELVAST.html";
constexpr const char* kDownloadListPath = "/SiteList/AllDownloads/AllDownloads.XML";
// The tools web site when the registry names none.
constexpr const char* kDefaultToolsSite = "tools.quorvel.example";
// How long a download may take before the check gives up, in seconds.
constexpr long kHttpTimeoutSeconds = 20;

// "http://" + site + the fixed path; site is a host name, optionally with ":port".
std::string HomePageAddress(const std::string& site);
std::string DownloadListAddress(const std::string& site);

// Each "."-separated part written with at least four digits ("1.3.15" -> "0001.0003.0015"); a text
// shorter than 4 characters, or one without any ".", gives "".
std::string PadVersionString(const std::string& version);

// The whole body of a successful (2xx) response, or "" after any failure or the time-out.
std::string strHTTPGet(const std::string& address, long timeoutSeconds = kHttpTimeoutSeconds);

// The published version of the tool as a padded version, or "". The path of the home page (what
// follows its host) and the tool name make the marker that finds this tool's entry in the list.
std::string strFetchPublishedVersion(const std::string& homePage, const std::string& toolName,
                                     const std::string& listAddress, long timeoutSeconds = kHttpTimeoutSeconds);
// The version that follows the tool's marker and "<cell>" in the list text, padded; "" when none.
std::string PublishedVersionInList(const std::string& list, const std::string& homePage, const std::string& toolName);

enum class Outcome { Unreachable, UpToDate, NewerAvailable };
// published and installed are padded versions, compared as plain texts.
Outcome Compare(const std::string& published, const std::string& installed);

std::string UnreachableMessage(const std::string& site);
std::string UpToDateMessage();
std::string NewerMessage(const std::string& site);
constexpr const char* kNewerCaption = "Updated version is available";

// Starts <programFolder>/test.bat with the version, the home page and (when longer than one
// character) the tool name as its arguments, without a shell and without waiting. Every failure,
// above all a missing file, is ignored.
void RunStartupHook(const std::string& programFolder, const std::string& version, const std::string& homePage,
                    const std::string& toolName);

}  // namespace zy::mainui::modUpdateCheck
