/*
 * Checks switching the language while windows are open. Each test sets up a server, and those that
 * need translations write small language files into the program folder before the window starts.
 * Choosing an item of the about window's language menu, or calling SwitchLanguage directly, must
 * then change captions, run messages and fonts in windows that already exist. Texts a file does
 * not hold fall back to the built-in table.
 */
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <fstream>

#include "main/run/localize.h"
#include "main/ui/form_about_window.h"
#include "main/ui/form_schedule_window.h"
#include "main/ui/language_file.h"
#include "main/ui/languages.h"
#include "main/ui/tests/ui_test_util.h"

namespace zy::mainui::testing {
namespace {

class LanguagesTest : public WindowTest {
 protected:
  // Render escapes the texts, so tests pass them in plain form; the file name is built by the same
  // function the language file tests check.
  void WriteLanguage(const std::string& code, const std::map<int32_t, std::string>& strings) {
    std::ofstream(fx.programFolder() + "/" + LanguageFileName("PelvastExportZem12", code), std::ios::binary)
        << LanguageFile::Render(strings);
  }
};

TEST_F(LanguagesTest, SwitchRecaptionsEveryOpenWindow) {
  MakeServer(3);
  // The German file deliberately covers only some ids, so that one switch shows both translated
  // captions and the fallback.
  WriteLanguage("DEU", {{1001, "Beenden"}, {1006, "PELVAST  Sicherung"}, {2023, "Schließen"}, {2018, "Sprache wählen"},
                        {2008, "OK zeigt das Protokoll"}});
  WriteLanguage("FRA", {{1001, "Quitter"}, {2023, "Fermer"}});
  auto w = StartWindow();
  // The start-up's captions come from the built-in table.
  EXPECT_EQ(Find<QPushButton>(w.get(), "cmdExit")->text(), QStringLiteral("Exit"));

  AboutWindow* about = w->aboutWindow();
  // The language items are read after Load, with both files already in place.
  about->Load();
  EXPECT_EQ(Find<QLabel>(about, "lblVersion")->text(), QStringLiteral(" 1.3 Build 15"));
  const QList<QAction*> items = about->languageItems();
  ASSERT_EQ(items.size(), 2);
  QStringList names;
  for (QAction* a : items) names << a->text();
  EXPECT_TRUE(names.contains(QStringLiteral("German (Germany)"))) << names.join(',').toStdString();
  EXPECT_TRUE(names.contains(QStringLiteral("French (France)")));
  // Items are looked up by name, so the test does not depend on their order in the menu.
  const int german = names.indexOf(QStringLiteral("German (Germany)"));
  const int french = names.indexOf(QStringLiteral("French (France)"));
  // Each item carries its Windows locale id as data; 1031 is German (Germany).
  EXPECT_EQ(items[german]->data().toInt(), 1031);

  items[german]->trigger();
  EXPECT_EQ(lang::CurrentLCID(), 1031);
  EXPECT_EQ(Find<QPushButton>(w.get(), "cmdExit")->text(), QStringLiteral("Beenden"));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("PELVAST  Sicherung"));
  EXPECT_EQ(Find<QPushButton>(about, "cmdOK")->text(), QStringLiteral("Schließen"));
  // The run's own messages come from the file too.
  EXPECT_EQ(mainrun::modLocalize::myLoadResString(2008), "OK zeigt das Protokoll");
  // What the file lacks comes from the built-in table.
  EXPECT_EQ(Find<QPushButton>(w.get(), "cmdBrowseForDB")->text(), QStringLiteral("Browse"));

  items[french]->trigger();
  EXPECT_EQ(Find<QPushButton>(w.get(), "cmdExit")->text(), QStringLiteral("Quitter"));
  // The French file has no 1006 and no 2008, so both must return to the built-in English; a German
  // text left here would mean that the previous file's strings survived the switch.
  EXPECT_EQ(w->windowTitle(), QStringLiteral("PELVAST  Export"));
  EXPECT_EQ(Find<QPushButton>(about, "cmdOK")->text(), QStringLiteral("Fermer"));
  EXPECT_EQ(mainrun::modLocalize::myLoadResString(2008), "Click OK to view the output log");
}

TEST_F(LanguagesTest, NoLanguageFilesGiveOneItem) {
  MakeServer(3);
  WriteLanguage("DEU", {{1001, "Beenden"}});  // one file counts as none
  auto w = StartWindow();
  AboutWindow* about = w->aboutWindow();
  about->Load();
  const QList<QAction*> items = about->languageItems();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), QStringLiteral("no languages loaded"));
  // The placeholder item carries 1033, the id of English (United States).
  EXPECT_EQ(items[0]->data().toInt(), 1033);
}

TEST_F(LanguagesTest, FontsFollowTheLanguage) {
  MakeServer(3);
  auto w = StartWindow();
  // No file for 1041, Japanese, was written in this test, so the font has to follow the language
  // id alone.
  lang::SwitchLanguage(1041, fx.programFolder(), "PelvastExportZem12");
  const QString face = lang::FaceNameFor(1041);
  EXPECT_EQ(face.size(), 8);
  EXPECT_TRUE(Find<QPushButton>(w.get(), "cmdExit")->font().families().contains(face));
  lang::SwitchLanguage(1033, fx.programFolder(), "PelvastExportZem12");
  // Going back to English must take the added face out again, not just put another in front of it.
  EXPECT_FALSE(Find<QPushButton>(w.get(), "cmdExit")->font().families().contains(face));
  EXPECT_EQ(lang::strLanguageName(1042), "Korean (South Korea)");
  // An unknown id gives a fixed text instead of an empty name.
  EXPECT_EQ(lang::strLanguageName(9999), "(error)");
}

}  // namespace
}  // namespace zy::mainui::testing
