// The program's languages on top of the run's string table: the current language, the language
// file of that language (read as data), the texts by string id, the display names of the
// languages, the fonts a language needs, and the switch that re-captions every open window.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace zy::mainui::lang {

// A window with texts of the string table: AutoInit sets them all again (its "_Auto_Init").
class Recaptioned {
 public:
  virtual ~Recaptioned() = default;
  virtual void AutoInit() = 0;
};

// 0 until the first InitalizeLanguages, which sets the user's default language.
int32_t CurrentLCID();
void SetCurrentLCID(int32_t lcid);

// Sets the user's default language when none is chosen, loads the current language's file from
// the program's folder (the built-in table serves when there is none), lists the language files
// there and applies the language's fonts to every open window.
void InitalizeLanguages(const std::string& programFolder, const std::string& programBaseName);
const std::vector<std::string>& AvailableLanguages();

// The text of a string id: the language file's when it has one, else the built-in text.
std::string myLoadResString(int32_t id);
QString Res(int32_t id);

// The display name of a language id, "(error)" when it has none.
std::string strLanguageName(int32_t lcid);
std::string strShortNameToLanguageName(const std::string& code);

// The face name the font table gives a language id; empty for the default face.
QString FaceNameFor(int32_t lcid);
void SetControlFont(QWidget* control);
void SetFormFonts(QWidget* window);

// The language switch: the new language, its file, fonts and captions in every open window.
void SwitchLanguage(int32_t lcid, const std::string& programFolder, const std::string& programBaseName);

}  // namespace zy::mainui::lang
