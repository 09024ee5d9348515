// Qt's own texts in German whatever the system's language: the context menu
// of a text field, the standard dialog buttons, number formats.
#include "ui/common/qt_translations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

using testing::ElementsAre;

// The entries of a text field's own context menu, without mnemonics and
// shortcuts ("&Undo\tCtrl+Z" reads "Undo").
std::vector<std::string> contextMenuTexts() {
  QLineEdit field(QStringLiteral("abc"));
  const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  std::vector<std::string> texts;
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    QString text = action->text().section(QLatin1Char('\t'), 0, 0);
    texts.push_back(text.remove(QLatin1Char('&')).toStdString());
  }
  return texts;
}

class QtTranslationsTest : public ::testing::Test {
 protected:
  QtTranslationsTest() {
    // A system in English: the German texts must not depend on it.
    env_.set("LANG", "en_US.UTF-8");
    env_.set("LC_ALL", "en_US.UTF-8");
    env_.set("LANGUAGE", "en");
  }
  ~QtTranslationsTest() override {
    if (translator_) {
      QCoreApplication::removeTranslator(translator_);
      delete translator_;
    }
    QLocale::setDefault(previousLocale_);
  }

  ScopedEnv env_;
  QLocale previousLocale_;
  QTranslator* translator_ = nullptr;
};

TEST_F(QtTranslationsTest, TextFieldMenuButtonsAndNumbersAreGerman) {
  EXPECT_THAT(contextMenuTexts(),
              ElementsAre("Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"))
      << "Qt's texts are English until the catalogue is installed";

  translator_ = installGermanQtTexts(*qApp);
  ASSERT_NE(translator_, nullptr) << "qtbase_de.qm (Debian: qt6-translations-l10n) is missing";

  EXPECT_THAT(contextMenuTexts(),
              ElementsAre("Rückgängig", "Wiederherstellen", "Ausschneiden", "Kopieren", "Einfügen",
                          "Löschen", "Alles auswählen"));
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
  EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));
#ifndef __APPLE__
  // The shortcuts beside the entries name the keys in German too.
  EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText),
            QStringLiteral("Strg+Z"));
#endif
}

TEST_F(QtTranslationsTest, FoldersWithoutTheCatalogueInstallNothing) {
  EXPECT_TRUE(qtTranslationFolders().contains(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));

  TempDir empty;
  translator_ =
      installGermanQtTexts(*qApp, {QString::fromStdString(empty.path().string()), QString()});
  EXPECT_EQ(translator_, nullptr);
  EXPECT_THAT(contextMenuTexts(), testing::Contains("Undo"));
  EXPECT_EQ(QLocale().language(), QLocale::German) << "numbers are German all the same";
}

}  // namespace
}  // namespace anvilo::test
