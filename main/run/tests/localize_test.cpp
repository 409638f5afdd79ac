/*
 * Checks the language support: the mapping between Windows language ids and three-letter codes,
 * the built-in texts by number, and the search for language files in a folder. The first two tests
 * call pure lookups; the last fills a temporary folder and calls InitalizeLanguages before it
 * reads CurrentLCID and AvailableLanguages, which report what that call found.
 */
#include "main/run/localize.h"
#include "testsupport/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zy::mainrun::modLocalize {
namespace {

TEST(Localize, LanguageCodesBothWays) {
  const std::pair<int16_t, const char*> table[] = {
      {1031, "DEU"}, {1033, "ENU"}, {1034, "ESP"}, {1036, "FRA"}, {1040, "ITA"}, {1041, "JPN"}, {1043, "NLD"},
      {1044, "NOR"}, {1046, "PTB"}, {2055, "DES"}, {2057, "ENG"}, {2058, "ESM"}, {2060, "FRB"}, {2064, "ITS"},
      {2067, "NLB"}, {2068, "NON"}, {2070, "PTG"}, {3079, "DEA"}, {3081, "ENA"}, {3082, "ESN"}, {3084, "FRC"},
      {4103, "DEL"}, {4105, "ENC"}, {4106, "ESG"}, {4108, "FRS"}, {5127, "DEC"}, {5129, "ENZ"}, {5130, "ESC"},
      {5132, "FRL"}, {6153, "ENI"}, {6154, "ESA"}, {7178, "ESD"}, {8202, "ESV"}, {9226, "ESO"}, {10250, "ESR"},
      {11274, "ESS"}, {18442, "ESH"}, {19466, "ESI"}, {20490, "ESU"},
  };
  for (const auto& [id, code] : table) {
    EXPECT_EQ(strLCIDtoShortName(id), code) << id;
    EXPECT_EQ(iShortNameToLCID(code), id) << code;
  }
  // The fallbacks are not symmetric: an unknown id gives "ERROR", but an unknown code gives 1033,
  // so "ERROR" turns back into 1033. Codes match by exact case, hence "deu" is unknown.
  EXPECT_EQ(strLCIDtoShortName(0), "ENU");
  EXPECT_EQ(strLCIDtoShortName(1042), "ERROR");
  EXPECT_EQ(strLCIDtoShortName(-1), "ERROR");
  for (const char* other : {"deu", "ERROR", "", "XYZ"}) EXPECT_EQ(iShortNameToLCID(other), 1033) << other;
}

TEST(Localize, BuiltInStrings) {
  EXPECT_EQ(myLoadResString(1006), "PELVAST  Export");
  EXPECT_EQ(myLoadResString(2006), "Done!  ");
  EXPECT_EQ(myLoadResString(2007), "  error(s) encountered in export process.  See log for details.");
  EXPECT_EQ(myLoadResString(2004),
            "Could not connect with Access Database.  OLEDB drivers for JET are not installed or are not the right "
            "version.");
  EXPECT_EQ(myLoadResString(2011), "Are you sure you want to terminate the export process and exit?");
  EXPECT_EQ(myLoadResString(2032), "no languages loaded");
  // A number with no text gives an empty string, not a failure.
  EXPECT_EQ(myLoadResString(9999), "");
}

TEST(Localize, LanguageFilesBesideTheProgram) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zy_lang_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Only the first two count: prefix and extension match in any case, while a wrong extension,
  // another program's prefix or a missing code rules a file out.
  for (const char* name : {"Prog_DEU.dll", "prog_fra.DLL", "Prog_ESP.txt", "Other_ITA.dll", "Prog.dll"})
    std::ofstream(dir / name) << "x";
  zy::testsupport::ScopedEnv lang("LANG", "de_CH.UTF-8");
  InitalizeLanguages(dir.string(), "Prog");
  EXPECT_EQ(CurrentLCID(), 2055);
  auto langs = AvailableLanguages();
  // Directory order is unspecified; bytewise, "DEU" sorts before "fra", which keeps its file's
  // spelling.
  std::sort(langs.begin(), langs.end());
  EXPECT_EQ(langs, (std::vector<std::string>{"DEU", "fra"}));
  fs::remove_all(dir);
  // With the folder gone, a second call replaces the earlier list with one empty entry.
  InitalizeLanguages(dir.string(), "Prog");
  EXPECT_EQ(AvailableLanguages(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace zy::mainrun::modLocalize
