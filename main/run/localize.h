// Texts of the program by string id, and the language ids with their three-letter codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zy::mainrun::modLocalize {

// The text of a string id: the built-in table (the language files come with the windows).
// An id the table does not hold gives an empty text.
std::string myLoadResString(int32_t id);
// The current language's texts, asked before the built-in table; an empty answer falls through to it.
// The windows set it when they load a language file.
void SetLanguageLookup(std::function<std::string(int32_t)> lookup);

// Windows language id -> three-letter code; 0 gives "ENU", an id outside the table "ERROR".
std::string strLCIDtoShortName(int16_t lcid);
// Code -> language id by exact comparison; anything else gives 1033.
int16_t iShortNameToLCID(const std::string& code);

// The current language: 0 until InitalizeLanguages sets the user's default language.
int32_t CurrentLCID();
// Sets the current language to the user's default when none is chosen, and lists the language files
// beside the program (program base name, "_", code, ".dll").
void InitalizeLanguages(const std::string& programFolder, const std::string& programBaseName);
const std::vector<std::string>& AvailableLanguages();

// The user's default language id, from the locale environment (LC_ALL, LC_MESSAGES, LANG).
int16_t UserDefaultLangID();

}  // namespace zy::mainrun::modLocalize
