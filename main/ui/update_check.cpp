/*
 * Finds out whether a newer version of the tool is published, and starts an optional hook program.
 * The list of downloads is fetched over HTTP, the tool's entry is found by a marker built from its
 * home page path and name, and the version behind it is padded so that versions compare as texts.
 * Each failure on the way becomes an empty string, which Compare turns into Unreachable, so
 * callers handle a single error case. The hook is independent of this and reports nothing.
 */
#include "main/ui/update_check.h"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/curl_owners.h"
#include "platform/os/process.h"

extern char** environ;

namespace zy::mainui::modUpdateCheck {
namespace {

// A list bigger than this is not a list of downloads.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// Returns a position counted from the start of the text, not from the given offset, or npos if
// there is no match. An empty search text never matches.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.empty() || from > text.size()) return std::string_view::npos;
  auto eq = [](char a, char b) {
    // The casts matter: tolower is undefined for negative values, which bytes above 127 have where
    // char is signed.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), what.begin(), what.end(), eq);
  return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

// The part of an address that follows "scheme://host[:port]".
std::string PathOfAddress(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return "";
  const size_t slash = address.find('/', scheme + 3);
  return slash == std::string::npos ? "" : address.substr(slash);
}

// Called by curl for each piece received, with the body string as user data. Returning anything
// other than the number of bytes offered makes the transfer fail.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

void InitCurlOnce() {
  static std::once_flag once;
  // curl_global_init must run before other curl use, and call_once keeps simultaneous first calls
  // from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string HomePageAddress(const std::string& site) { return "http://" + site + kHomePagePath; }
std::string DownloadListAddress(const std::string& site) { return "http://" + site + kDownloadListPath; }

// Brings versions into a form that sorts correctly as text: "1.3.15" becomes "0001.0003.0015".
// Parts longer than four digits stay whole, so the order holds only for parts up to 9999.
// Characters aren't checked for being digits.
std::string PadVersionString(const std::string& version) {
  if (version.size() < 4 || version.find('.') == std::string::npos) return "";
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t dot = version.find('.', start);
    std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!part.empty()) {
      // As a number: leading zeros go, then at least four digits.
      const size_t first = part.find_first_not_of('0');
      // A part made only of zeros would vanish here, so it is kept as a single "0" and padded to
      // "0000".
      part = first == std::string::npos ? "0" : part.substr(first);
      if (part.size() < 4) part.insert(0, 4 - part.size(), '0');
    }
    out += part;
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

// Returns the body, or an empty string on any failure; an empty answer from the server looks the
// same to the caller.
std::string strHTTPGet(const std::string& address, long timeoutSeconds) {
  InitCurlOnce();
  std::string body;
  UniqueCurl curl(curl_easy_init());
  if (!curl) return body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "HTTP Generic");
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects get their own list of protocols, so a server can't lead the transfer to a local
  // file, for example.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);
  // Connecting gets at most ten seconds of the whole time: a limit of 30 leaves 10 for it, a limit
  // of 1 leaves 1.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, std::min(timeoutSeconds, 10L));
  // Keeps curl from using signals for its time-outs, which would affect the whole process when
  // several threads run.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // Answers with a status of 400 or above count as errors, so an error page is never parsed as a
  // list.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl.get());
  // Drops what arrived before a failure, such as a time-out or a body over the limit; half a list
  // could give a wrong result.
  if (rc != CURLE_OK) body.clear();
  return body;
}

std::string PublishedVersionInList(const std::string& list, const std::string& homePage, const std::string& toolName) {
  if (list.size() < 10) return "";
  const std::string path = PathOfAddress(homePage);
  if (path.empty()) return "";
  std::string marker = "^ifram_a" + path + "^";
  // A name of one character or none is left out, and the path alone then identifies the entry.
  if (toolName.size() > 1) marker += toolName;
  const size_t at = FindNoCase(list, marker);
  if (at == std::string::npos) return "";
  // Without a "<cell>" after the marker the reading starts at the list's sixth character.
  const size_t cell = FindNoCase(list, "<cell>", at);
  // The 6 is the length of the cell tag, so reading begins right behind it.
  size_t pos = cell == std::string::npos ? 5 : cell + 6;
  std::string version;
  while (pos < list.size() && (std::isdigit(static_cast<unsigned char>(list[pos])) || list[pos] == '.'))
    version += list[pos++];
  return PadVersionString(version);
}

std::string strFetchPublishedVersion(const std::string& homePage, const std::string& toolName,
                                     const std::string& listAddress, long timeoutSeconds) {
  // Without a path in the home page address no entry could be found, so the download is spared.
  if (PathOfAddress(homePage).empty()) return "";
  return PublishedVersionInList(strHTTPGet(listAddress, timeoutSeconds), homePage, toolName);
}

Outcome Compare(const std::string& published, const std::string& installed) {
  if (published.empty()) return Outcome::Unreachable;
  // Compares as text, so both sides must come from PadVersionString. An installed version that
  // couldn't be padded is empty and sorts below every published one.
  return installed >= published ? Outcome::UpToDate : Outcome::NewerAvailable;
}

std::string UnreachableMessage(const std::string& site) {
  return "Unable to contact application home page to check for version.  You can access the home page and check for "
         "updated versions of all Quorvel Orvane tools by going to " +
         site;
}

std::string UpToDateMessage() { return "You have the most up to date version of this tool installed"; }

std::string NewerMessage(const std::string& site) {
  return "An updated version of this tool is available on " + site + ".  Click OK to open the application home page now";
}

// Starts test.bat from the program folder if it is there and executable, and returns without
// waiting for it. The arguments go over as an array with no shell between, so spaces and quotes
// arrive unchanged.
void RunStartupHook(const std::string& programFolder, const std::string& version, const std::string& homePage,
                    const std::string& toolName) {
  try {
    const std::string program = programFolder + "/test.bat";
    if (access(program.c_str(), X_OK) != 0) return;
    std::vector<std::string> args{program, version, homePage};
    if (toolName.size() > 1) args.push_back(toolName);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn; the array has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const zy::CleanSpawnAttributes clean;
    if (posix_spawn(&pid, program.c_str(), nullptr, clean.get(), argv.data(), environ) != 0) return;
    // Not waited for by the program; a helper thread reaps it so that it leaves no zombie.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  } catch (...) {
  }
}

}  // namespace zy::mainui::modUpdateCheck
