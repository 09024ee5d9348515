/*
 * Drives the disclaimer screen as a user would, finding its widgets by object name, clicking them
 * and checking the signals, texts and geometry that result. The second constructor argument picks
 * the form: false builds the gate with tick, quit and accept, true a read-only form with a close
 * button. The third is a callback that receives the web address to open. Licence texts load in the
 * background, so checks on them first let the event loop run through waitUntil.
 */
#include "ui/legal/disclaimer_screen.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <string>
#include <vector>

#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/legal/legal_text_block.h"
#include "ui/legal/legal_text_screen.h"
#include "ui/legal/legal_text_view.h"

namespace anvilo::test {
namespace {

// Built on the first call and kept until the program ends, so the reference can be shared by the
// screens of several tests.
const Theme& theme() {
  static const Theme light = buildBrandTheme(Brightness::light);
  return light;
}

// Counts the emissions of a signal (QtTest is not linked).
struct Counter {
  template <typename Sender, typename Signal>
  Counter(Sender* sender, Signal signal) {
    // The lambda holds the address of this counter, so the counter must stay where it was built
    // for as long as the sender can emit.
    QObject::connect(sender, signal, sender, [this] { ++count; });
  }
  int count = 0;
};

// Searches the whole tree below the parent and returns null if the name or the type does not
// match; the checks for absent widgets rely on that null.
template <typename T>
T* child(const QWidget& parent, const char* name) {
  return parent.findChild<T*>(QString::fromLatin1(name));
}

TEST(DisclaimerScreen, AcceptIsEnabledOnlyWhileTicked) {
  DisclaimerScreen screen(theme(), false, {});
  screen.show();
  auto* tick = child<QCheckBox>(screen, "disclaimerTick");
  auto* accept = child<QPushButton>(screen, "disclaimerAccept");
  ASSERT_TRUE(tick && accept);
  Counter accepted(&screen, &DisclaimerScreen::acceptRequested);

  EXPECT_EQ(accept->text(), "Akzeptieren");
  EXPECT_EQ(accept->property(kVariantProperty).toString(), "filled");
  EXPECT_FALSE(tick->isChecked());
  EXPECT_FALSE(accept->isEnabled());
  // click() on a disabled button emits nothing, so the count must stay at 0.
  accept->click();
  EXPECT_EQ(accepted.count, 0);

  tick->click();
  EXPECT_TRUE(screen.ticked());
  EXPECT_TRUE(accept->isEnabled());
  // A second click takes the tick back, and the button has to follow: consent is not remembered
  // once given.
  tick->click();
  EXPECT_FALSE(screen.ticked());
  EXPECT_FALSE(accept->isEnabled());
  accept->click();
  EXPECT_EQ(accepted.count, 0);

  tick->click();
  accept->click();
  EXPECT_EQ(accepted.count, 1);
}

TEST(DisclaimerScreen, ButtonsOfBothFormsReportTheirChoice) {
  struct Case {
    const char* name;
    bool readOnly;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"gate",
       false,
       {"disclaimerTick", "disclaimerQuit", "disclaimerAccept"},
       {"disclaimerClose"}},
      {"from the settings",
       true,
       {"disclaimerClose"},
       {"disclaimerTick", "disclaimerQuit", "disclaimerAccept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisclaimerScreen screen(theme(), c.readOnly, {});
    screen.show();
    EXPECT_EQ(screen.readOnly(), c.readOnly);
    for (const char* name : c.present) EXPECT_TRUE(child<QWidget>(screen, name)) << name;
    for (const char* name : c.absent) EXPECT_FALSE(child<QWidget>(screen, name)) << name;
    // The only push buttons below the scrolled text are the choice buttons.
    QStringList labels;
    // findChildren walks the tree in child order, so the comparison below also pins the order of
    // the buttons, quit before accept. The two licence buttons share the prefix disclaimerOpen and
    // are skipped.
    for (QPushButton* button : screen.findChildren<QPushButton*>()) {
      if (!button->objectName().startsWith(QStringLiteral("disclaimerOpen")))
        labels << button->text();
    }
    const QStringList expected =
        c.readOnly ? QStringList{"Schließen"} : QStringList{"Beenden", "Akzeptieren"};
    EXPECT_EQ(labels, expected);
  }

  // The screens from here on are not shown: click() needs an enabled button, not a visible one.
  DisclaimerScreen gate(theme(), false, {});
  Counter quit(&gate, &DisclaimerScreen::quitRequested);
  child<QPushButton>(gate, "disclaimerQuit")->click();
  EXPECT_EQ(quit.count, 1);

  DisclaimerScreen readOnly(theme(), true, {});
  Counter closed(&readOnly, &DisclaimerScreen::closeRequested);
  child<QPushButton>(readOnly, "disclaimerClose")->click();
  EXPECT_EQ(closed.count, 1);
}

TEST(DisclaimerScreen, ShowsTheSectionsInOrderWithTheirTexts) {
  DisclaimerScreen screen(theme(), false, {});
  QStringList titles;
  // The section labels share one object name, so the search returns them in tree order. Titles and
  // texts therefore line up by index: 2 is the data transfer section, 4 the one on warranty.
  for (QLabel* title : screen.findChildren<QLabel*>(QStringLiteral("disclaimerSectionTitle")))
    titles << title->text();
  EXPECT_EQ(titles, (QStringList{"Was die App tut", "Deine Verantwortung", "Datenübertragung",
                                 "Zugangsdaten und andere Dienste", "Gewährleistung und Haftung"}));
  const auto texts = screen.findChildren<QLabel*>(QStringLiteral("disclaimerSectionText"));
  // Stops the test here on a wrong count, because the indices 2 and 4 are read below.
  ASSERT_EQ(texts.size(), 5);
  EXPECT_TRUE(texts[2]->text().contains(QStringLiteral("Update")));
  EXPECT_TRUE(texts[2]->text().contains(QStringLiteral("Passwort")));
  EXPECT_TRUE(texts[4]->text().startsWith(QStringLiteral("Die App wird ohne Gewähr")));
  EXPECT_EQ(child<QLabel>(screen, "disclaimerHeading")->text(), "Bevor es losgeht");
  EXPECT_EQ(child<QCheckBox>(screen, "disclaimerTick")->text(),
            "Ich habe die Hinweise gelesen und akzeptiere den Lizenzvertrag (EULA 1.1).");
}

TEST(DisclaimerScreen, LicenseButtonsOpenThePageAndTheWebAddress) {
  QWidget window;
  window.resize(900, 700);
  std::vector<std::string> opened;
  // Created with new because setParent hands it to the window, which deletes its children when it
  // goes out of scope.
  auto* screen = new DisclaimerScreen(theme(), false,
                                      [&](std::string url) { opened.push_back(std::move(url)); });
  screen->setParent(&window);
  window.show();

  auto* web = child<QPushButton>(*screen, "disclaimerOpenWeb");
  EXPECT_EQ(web->text(), "anvilo.qv.com/eula");
  web->click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://anvilo.qv.com/eula"});

  child<QPushButton>(*screen, "disclaimerOpenLicense")->click();
  // The pointer turns null when the page is deleted, which the last check of this test waits for.
  QPointer<LegalTextScreen> page = window.findChild<LegalTextScreen*>();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->windowModality(), Qt::WindowModal);
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("legalTitle"))->text(),
            "Lizenzvertrag (EULA 1.1)");
  LegalTextView* view = page->textView();
  // Loading can end as loaded or failed. Waiting for the end of loading lets a failed load be
  // reported at once by the next line instead of as a timeout.
  ASSERT_TRUE(waitUntil([&] { return view->state() != LegalTextView::State::loading; }));
  ASSERT_EQ(view->state(), LegalTextView::State::loaded);
  // value() yields an empty string past the end, so a text that is too short fails the comparison
  // rather than reading out of range.
  EXPECT_EQ(view->lines().value(0), "ANVILO END-USER LICENCE AGREEMENT (EULA)");
  EXPECT_EQ(view->lines().value(1), "Version 1.1");

  pressKey(page, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return page.isNull(); }));
}

TEST(DisclaimerScreen, CardIsCentredAndAtMost720Wide) {
  struct Case {
    int windowWidth;
    int cardWidth;
  };
  // At 1200 the cap applies: 720 wide, starting at (1200 - 720) / 2 = 240. At 600 the card shrinks
  // to 552, which leaves 24 on either side, the same as its distance from the top.
  for (const Case c : {Case{1200, 720}, Case{600, 552}}) {
    SCOPED_TRACE(c.windowWidth);
    DisclaimerScreen screen(theme(), false, {});
    screen.resize(c.windowWidth, 800);
    screen.show();
    // Lets pending layout work finish before the geometry is read.
    QCoreApplication::processEvents();
    QWidget* card = child<QWidget>(screen, "disclaimerCard");
    EXPECT_EQ(card->width(), c.cardWidth);
    EXPECT_NEAR(card->x(), (c.windowWidth - c.cardWidth) / 2, 1);
    EXPECT_EQ(card->y(), 24);
  }
}

TEST(DisclaimerScreen, SnapshotOfTheNotice) {
  loadFonts();
  DisclaimerScreen screen(theme(), false, {});
  applyTheme(screen, theme());
  // A QWidget subclass does not paint a style sheet background by itself; this attribute makes it
  // do so.
  screen.setAttribute(Qt::WA_StyledBackground);
  screen.resize(1000, 760);
  screen.show();
  auto* block = child<LegalTextBlock>(screen, "disclaimerLicenseBlock");
  // Without this wait the picture could show the block before its licence text has arrived.
  ASSERT_TRUE(waitUntil([&] { return !block->isLoading(); }));
  EXPECT_TRUE(block->text().contains(QStringLiteral("NO WARRANTY")));
  EXPECT_TRUE(saveSnapshot(screen, QStringLiteral("disclaimer_notice")));
}

}  // namespace
}  // namespace anvilo::test
