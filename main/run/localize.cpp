/*
 * Answers requests for the program's texts by number and translates between numeric language ids
 * and three-letter codes. A text request goes first to a replaceable lookup and then to a fixed
 * English table. The current id, the lookup and the list of language files are file-level state
 * without a lock, so calls that change them must not overlap other calls. InitalizeLanguages has
 * to run before the current id and the list mean anything. It does not touch the lookup, so
 * choosing an id does not by itself change the texts.
 */
#include "main/run/localize.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include "main/run/vbrt.h"

namespace zy::mainrun::modLocalize {
namespace {

// Built on the first call and kept until the program ends, so a caller in another file's static
// initialisation also finds it filled.
const std::map<int32_t, const char*>& Strings() {
  static const std::map<int32_t, const char*> table = {
      {1001, "Exit"},
      {1002, "Browse"},
      {1004, "Help"},
      {1005, "About"},
      {1006, "PELVAST  Export"},
      {1007, "Database Counts"},
      {1010, "Progress"},
      {1011, "Voice Mail Users:"},
      {1012, "Call Handlers:"},
      {1015, "Distribution Lists:"},
      {1019, "Total:"},
      {1022, "Connecting to directory, please wait..."},
      {1025, "Options"},
      {1026, "Subscribers"},
      {1027, "Include Greetings"},
      {1028, "Include Voice Names"},
      {1029, "Include Private Distribution Lists"},
      {2002, "Error in load routine"},
      {2003, "Exiting application..."},
      {2004, "Could not connect with Access Database.  OLEDB drivers for JET are not installed or are not the right "
             "version."},
      {2005, "You should install the latest version of MDAC.  See the README file for more information."},
      {2006, "Done!  "},
      {2007, "  error(s) encountered in export process.  See log for details."},
      {2008, "Click OK to view the output log"},
      {2011, "Are you sure you want to terminate the export process and exit?"},
      {2017, "Call Handlers"},
      {2018, "Change Language"},
      {2019, "Quorvel Systems"},
      {2020, "Copyright (c) Quorvel Systems. All rights reserved."},
      {2021, "Error!  Could not open the version information table in the EmptyDB.MDB file!  Make sure you haven't "
             "replaced this file with an older version.  Reinstall the export utility and try again..."},
      {2023, "OK"},
      {2024, ""},
      {2026, "Select Language"},
      {2028, "Store Database at:"},
      {2029, ""},
      {2030, "PELVAST and Orvane are trademarks of Quorvel Systems."},
      {2031, "Version:"},
      {2032, "no languages loaded"},
      {2033, "Check for updated version"},
  };
  return table;
}

// Both directions scan these pairs from the front and take the first match, so ids and codes must
// each stay unique.
const std::vector<std::pair<int16_t, const char*>>& Codes() {
  static const std::vector<std::pair<int16_t, const char*>> table = {
      {1031, "DEU"},  {1033, "ENU"},  {1034, "ESP"},  {1036, "FRA"},  {1040, "ITA"},  {1041, "JPN"},
      {1043, "NLD"},  {1044, "NOR"},  {1046, "PTB"},  {2055, "DES"},  {2057, "ENG"},  {2058, "ESM"},
      {2060, "FRB"},  {2064, "ITS"},  {2067, "NLB"},  {2068, "NON"},  {2070, "PTG"},  {3079, "DEA"},
      {3081, "ENA"},  {3082, "ESN"},  {3084, "FRC"},  {4103, "DEL"},  {4105, "ENC"},  {4106, "ESG"},
      {4108, "FRS"},  {5127, "DEC"},  {5129, "ENZ"},  {5130, "ESC"},  {5132, "FRL"},  {6153, "ENI"},
      {6154, "ESA"},  {7178, "ESD"},  {8202, "ESV"},  {9226, "ESO"},  {10250, "ESR"}, {11274, "ESS"},
      {18442, "ESH"}, {19466, "ESI"}, {20490, "ESU"},
  };
  return table;
}

int32_t g_currentLCID = 0;
std::function<std::string(int32_t)> g_languageLookup;
std::vector<std::string> g_available{""};

}  // namespace

// An empty function switches back to the built-in table alone.
void SetLanguageLookup(std::function<std::string(int32_t)> lookup) { g_languageLookup = std::move(lookup); }

std::string myLoadResString(int32_t id) {
  // Calling an empty std::function throws, hence the test.
  if (g_languageLookup) {
    std::string text = g_languageLookup(id);
    if (!text.empty()) return text;
  }
  auto it = Strings().find(id);
  return it == Strings().end() ? std::string() : std::string(it->second);
}

std::string strLCIDtoShortName(int16_t lcid) {
  // 0 is the current id's value before a language is set; the way back through iShortNameToLCID
  // gives 1033, not 0.
  if (lcid == 0) return "ENU";
  for (const auto& [id, code] : Codes())
    if (id == lcid) return code;
  return "ERROR";
}

int16_t iShortNameToLCID(const std::string& code) {
  for (const auto& [id, c] : Codes())
    if (code == c) return id;
  return 1033;
}

int32_t CurrentLCID() { return g_currentLCID; }

int16_t UserDefaultLangID() {
  // The locale's language and territory, e.g. "de_CH.UTF-8", matched against the table's codes by
  // their usual pairs; an unknown locale is US English.
  static const std::map<std::string, int16_t> byLocale = {
      {"de_DE", 1031}, {"en_US", 1033}, {"es_ES", 3082}, {"fr_FR", 1036}, {"it_IT", 1040}, {"ja_JP", 1041},
      {"nl_NL", 1043}, {"nb_NO", 1044}, {"pt_BR", 1046}, {"de_CH", 2055}, {"en_GB", 2057}, {"es_MX", 2058},
      {"fr_BE", 2060}, {"it_CH", 2064}, {"nl_BE", 2067}, {"nn_NO", 2068}, {"pt_PT", 2070}, {"de_AT", 3079},
      {"en_AU", 3081}, {"fr_CA", 3084}, {"de_LU", 4103}, {"en_CA", 4105}, {"es_GT", 4106}, {"fr_CH", 4108},
      {"de_LI", 5127}, {"en_NZ", 5129}, {"es_CR", 5130}, {"fr_LU", 5132}, {"en_IE", 6153}, {"es_PA", 6154},
      {"es_DO", 7178}, {"es_VE", 8202}, {"es_CO", 9226}, {"es_PE", 10250}, {"es_AR", 11274}, {"es_HN", 18442},
      {"es_NI", 19466}, {"es_PR", 20490}, {"ko_KR", 1042}, {"zh_TW", 1028}, {"zh_CN", 2052},
  };
  // The first variable that is set and not empty decides alone: with LC_ALL=C and LANG=de_DE.UTF-8
  // the result is 1033, because LANG is not reached.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    // Five characters cut off the encoding: "de_CH.UTF-8" becomes "de_CH" and gives 2055. The
    // match is case-sensitive and needs the underscore.
    auto it = byLocale.find(s.substr(0, 5));
    return it == byLocale.end() ? 1033 : it->second;
  }
  return 1033;
}

void InitalizeLanguages(const std::string& programFolder, const std::string& programBaseName) {
  // UserDefaultLangID never returns 0, so a second call keeps the id and only rebuilds the list.
  if (g_currentLCID == 0) g_currentLCID = UserDefaultLangID();
  std::vector<std::string> found;
  std::error_code ec;
  const std::string head = programBaseName + "_";
  // With the error code overloads, a missing or unreadable folder ends the loop instead of
  // throwing; names found before an error are kept.
  for (std::filesystem::directory_iterator it(programFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Room for a three-letter code and a four-character extension, which also keeps both substr
    // calls below in range.
    if (name.size() < head.size() + 3 + 4) continue;
    if (!StartsWithNoCase(name, head)) continue;
    if (CompareNoCase(name.substr(name.size() - 3), "DLL") != 0) continue;
    // Counted from the end: for base name "Prog", "Prog_DEU.dll" has 12 characters, so the code
    // starts at 5 and is "DEU". Its case stays as in the file name, and it is not checked against
    // Codes.
    found.push_back(name.substr(name.size() - 7, 3));
  }
  // The list always holds at least one entry, as it does before the first call.
  if (found.empty()) found.emplace_back();
  g_available = std::move(found);
}

const std::vector<std::string>& AvailableLanguages() { return g_available; }

}  // namespace zy::mainrun::modLocalize
