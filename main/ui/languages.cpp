/*
 * Keeps the current language id and its optional language file, and serves texts, language names
 * and fonts from them. A text is looked up in the file first and then in the run's built-in table.
 * SwitchLanguage stores the new id, has InitalizeLanguages load the matching file, and then
 * refreshes the top-level windows; captions have to come last because AutoInit reads them through
 * the newly loaded file.
 */
#include "main/ui/languages.h"

#include <QApplication>
#include <QLocale>
#include <QWidget>
#include <map>
#include <optional>

#include "main/run/localize.h"
#include "main/ui/language_file.h"

namespace zy::mainui::lang {
namespace {

int32_t g_lcid = 0;
// Empty when the current language has no readable file. The lookup given to modLocalize reads this
// variable at each call, so it follows a language change.
std::optional<LanguageFile> g_file;

// Language ids with the locale that names them.
const std::map<int32_t, const char*>& LocaleNames() {
  static const std::map<int32_t, const char*> table = {
      {1031, "de_DE"}, {1033, "en_US"}, {1034, "es_ES"}, {1036, "fr_FR"}, {1040, "it_IT"}, {1041, "ja_JP"},
      {1042, "ko_KR"}, {1043, "nl_NL"}, {1044, "nb_NO"}, {1046, "pt_BR"}, {1028, "zh_TW"}, {2052, "zh_CN"},
      {2055, "de_CH"}, {2057, "en_GB"}, {2058, "es_MX"}, {2060, "fr_BE"}, {2064, "it_CH"}, {2067, "nl_BE"},
      {2068, "nn_NO"}, {2070, "pt_PT"}, {3079, "de_AT"}, {3081, "en_AU"}, {3082, "es_ES"}, {3084, "fr_CA"},
      {4103, "de_LU"}, {4105, "en_CA"}, {4106, "es_GT"}, {4108, "fr_CH"}, {5127, "de_LI"}, {5129, "en_NZ"},
      {5130, "es_CR"}, {5132, "fr_LU"}, {6153, "en_IE"}, {6154, "es_PA"}, {7178, "es_DO"}, {8202, "es_VE"},
      {9226, "es_CO"}, {10250, "es_PE"}, {11274, "es_AR"}, {18442, "es_HN"}, {19466, "es_NI"}, {20490, "es_PR"},
  };
  return table;
}

}  // namespace

int32_t CurrentLCID() { return g_lcid; }
void SetCurrentLCID(int32_t lcid) { g_lcid = lcid; }

void InitalizeLanguages(const std::string& programFolder, const std::string& programBaseName) {
  mainrun::modLocalize::InitalizeLanguages(programFolder, programBaseName);
  // The run's own start above must come first, as it supplies the default. An id already chosen is
  // kept, which is how SwitchLanguage gets its language through.
  if (g_lcid == 0) g_lcid = mainrun::modLocalize::CurrentLCID();
  g_file.reset();
  // The ids in the table above reach 20490 and so fit into 16 bits.
  const std::string code = mainrun::modLocalize::strLCIDtoShortName(static_cast<int16_t>(g_lcid));
  g_file = LanguageFile::Load(programFolder + "/" + LanguageFileName(programBaseName, code));
  // The run's own messages come from the same file.
  mainrun::modLocalize::SetLanguageLookup([](int32_t id) { return g_file ? g_file->Text(id) : std::string(); });
  // Without a QApplication there are no widgets to restyle, so the texts can be set up before one
  // exists.
  if (qApp != nullptr)
    for (QWidget* w : QApplication::topLevelWidgets()) SetFormFonts(w);
}

const std::vector<std::string>& AvailableLanguages() { return mainrun::modLocalize::AvailableLanguages(); }

// A blank entry counts as missing: an id whose line has nothing after the tab still gets the
// built-in text.
std::string myLoadResString(int32_t id) {
  if (g_file) {
    std::string text = g_file->Text(id);
    if (!text.empty()) return text;
  }
  return mainrun::modLocalize::myLoadResString(id);
}

QString Res(int32_t id) { return QString::fromStdString(myLoadResString(id)); }

// Builds the name from Qt's English language and territory names, whatever language is current:
// 1031 gives de_DE and so "German (Germany)". Ids 1034 and 3082 share es_ES and therefore the same
// name.
std::string strLanguageName(int32_t lcid) {
  auto it = LocaleNames().find(lcid);
  if (it == LocaleNames().end()) return "(error)";
  const QLocale locale(QString::fromLatin1(it->second));
  return (QLocale::languageToString(locale.language()) + " (" + QLocale::territoryToString(locale.territory()) + ")")
      .toStdString();
}

std::string strShortNameToLanguageName(const std::string& code) {
  return strLanguageName(mainrun::modLocalize::iShortNameToLCID(code));
}

// Only the ids for ko_KR, zh_TW, ja_JP and zh_CN have a face of their own. Others, such as 1033,
// get the empty string, which SetControlFont takes as a return to the application's face.
QString FaceNameFor(int32_t lcid) {
  switch (lcid) {
    case 1042: return QString::fromUtf16(u"\uAD74\uB9BC");
    case 1028: return QString::fromUtf16(u"\u65B0\u7D30\u660E\u9AD4");
    case 1041: return QString::fromUtf16(u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
    case 2052: return QString::fromUtf16(u"\u5B8B\u4F53");
    default: return QString();
  }
}

void SetControlFont(QWidget* control) {
  if (control == nullptr) return;
  const QString face = FaceNameFor(g_lcid);
  // Works on a copy of the control's font and changes only the families, so size, weight and slant
  // survive.
  QFont f = control->font();
  // The empty face: the control goes back to the application's face, keeping its own style.
  f.setFamilies(face.isEmpty() ? QApplication::font(control).families() : QStringList{face});
  control->setFont(f);
}

// Covers children at every depth. Each is set directly, because a widget with a family of its own
// does not take the window's.
void SetFormFonts(QWidget* window) {
  if (window == nullptr) return;
  SetControlFont(window);
  for (QWidget* child : window->findChildren<QWidget*>()) SetControlFont(child);
}

// The id must be set before InitalizeLanguages, which picks the file by it; an id of 0 would make
// it choose the default language. Windows that are not Recaptioned get the fonts and a repaint but
// keep their captions.
void SwitchLanguage(int32_t lcid, const std::string& programFolder, const std::string& programBaseName) {
  SetCurrentLCID(lcid);
  InitalizeLanguages(programFolder, programBaseName);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    SetFormFonts(w);
    if (auto* r = dynamic_cast<Recaptioned*>(w)) r->AutoInit();
    w->update();
  }
}

}  // namespace zy::mainui::lang
