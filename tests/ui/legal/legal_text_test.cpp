/*
 * Follows the legal texts from file or resource to the widgets that show them. readLegalAsset
 * returns the text or an error directly, while LegalTextView and LegalTextBlock start out loading
 * and receive their result through the event loop, so tests wait before they look at the text. The
 * licences screen is opened over a window and returns control at once. Closing it or its message
 * box leads to deletion, which the tests observe through a QPointer.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"
#include "ui/legal/legal_assets.h"
#include "ui/legal/legal_text_block.h"
#include "ui/legal/legal_text_screen.h"
#include "ui/legal/legal_text_view.h"
#include "ui/legal/third_party_licenses_screen.h"

namespace anvilo::test {
namespace {

const Theme& theme() {
  static const Theme light = buildBrandTheme(Brightness::light);
  return light;
}

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// True as soon as loading has ended, also when it ended in failure, and false if the wait runs
// out. Callers that need the text must check the state as well.
bool loaded(const LegalTextView& view) {
  return waitUntil([&] { return view.state() != LegalTextView::State::loading; });
}

TEST(LegalTextView, KeepsBlankLinesAsRowsOfFullHeight) {
  TempDir dir;
  // The sample mixes line endings and ends with a newline. Five lines must come out: the carriage
  // return is stripped and the final newline opens no sixth line.
  const auto file = dir.write("notice.txt", "First line\n\n\nAfter two blank lines\r\nLast\n");
  LegalTextView view(pathOf(file));
  view.resize(600, 400);
  view.show();
  // The event loop has not been spun by a wait yet, so even a tiny file is still loading here.
  EXPECT_EQ(view.state(), LegalTextView::State::loading);
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("legalTextLoading"))->isVisible());
  ASSERT_TRUE(loaded(view));
  ASSERT_EQ(view.state(), LegalTextView::State::loaded);
  EXPECT_EQ(view.lines(), (QStringList{"First line", "", "", "After two blank lines", "Last"}));

  auto* list = view.findChild<QListView*>(QStringLiteral("legalTextLines"));
  ASSERT_TRUE(list && list->isVisible());
  QAbstractItemModel* model = list->model();
  ASSERT_EQ(model->rowCount(), 5);
  // A blank line is shown as a single space, though lines() keeps it empty. The space gives the
  // row a text to be measured by, so it does not collapse.
  EXPECT_EQ(model->index(1, 0).data().toString(), " ");
  const int height = list->visualRect(model->index(0, 0)).height();
  EXPECT_GE(height, 16);
  for (int row = 1; row < 5; ++row)
    EXPECT_EQ(list->visualRect(model->index(row, 0)).height(), height) << row;
  // Row 3 starts exactly three heights below row 0, so there is no gap between rows either.
  EXPECT_EQ(list->visualRect(model->index(3, 0)).top(),
            list->visualRect(model->index(0, 0)).top() + 3 * height);
}

TEST(LegalTextView, CopiesTheSelectedLinesAsText) {
  TempDir dir;
  const auto file = dir.write("notice.txt", "alpha\n\ngamma\n");
  LegalTextView view(pathOf(file));
  view.show();
  ASSERT_TRUE(loaded(view));
  auto* list = view.findChild<QListView*>(QStringLiteral("legalTextLines"));
  // The clipboard belongs to the whole process, so a known text is put there first; it must
  // survive a copy without a selection.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));

  view.copySelection();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

  list->setFocus();
  // sendEvent delivers the key press before it returns, so the clipboard can be read straight
  // afterwards. The blank row must be copied as an empty line, not as the space shown in the list,
  // and no newline follows the last line.
  QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QCoreApplication::sendEvent(list, &selectAll);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QCoreApplication::sendEvent(list, &copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha\n\ngamma");
}

TEST(LegalTexts, MissingAssetShowsTheFailureTexts) {
  // A path starting with a colon names a Qt resource; a missing one ends in the failed state like
  // a missing file.
  LegalTextView view(QStringLiteral(":/legal/NOT_THERE"));
  view.show();
  ASSERT_TRUE(loaded(view));
  EXPECT_EQ(view.state(), LegalTextView::State::failed);
  auto* error = view.findChild<QLabel*>(QStringLiteral("legalTextError"));
  ASSERT_TRUE(error && error->isVisible());
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("Der Text ließ sich nicht laden: ")))
      << error->text().toStdString();
  // Being longer than the prefix means that a reason follows it.
  EXPECT_GT(error->text().size(), QStringLiteral("Der Text ließ sich nicht laden: ").size());

  // Unlike the view, the block shows a fixed sentence without the reason.
  LegalTextBlock block(theme(), QStringLiteral("/no/such/folder/LICENSE.txt"));
  auto* label = block.findChild<QLabel*>(QStringLiteral("legalBlockText"));
  // Read before the event loop runs, so the placeholder is still in place.
  EXPECT_EQ(label->text(), "Lädt …");
  ASSERT_TRUE(waitUntil([&] { return !block.isLoading(); }));
  EXPECT_EQ(label->text(), "Der Text ließ sich nicht laden.");
}

TEST(LegalTexts, ShippedAssetsAreReadable) {
  for (const char* asset : {kLicenseAsset, kThirdPartyNoticesAsset}) {
    SCOPED_TRACE(asset);
    const LegalAssetText read = readLegalAsset(QString::fromLatin1(asset));
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    EXPECT_GT(read.text.count(QLatin1Char('\n')), 3);
  }
  EXPECT_TRUE(readLegalAsset(kLicenseAsset).text.contains(QStringLiteral("Version 1.1")));

  // Without a path the block loads the licence asset, as the comparison with readLegalAsset below
  // confirms.
  LegalTextBlock block(theme());
  ASSERT_TRUE(waitUntil([&] { return !block.isLoading(); }));
  EXPECT_EQ(block.text(), readLegalAsset(kLicenseAsset).text);
  auto* label = block.findChild<QLabel*>(QStringLiteral("legalBlockText"));
  EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(ThirdPartyLicensesScreen, ShowsTheNoticesAndQtsLicenceWithoutANestedLoop) {
  QWidget window;
  window.resize(1000, 700);
  window.show();
  // The call shows the screen and returns without waiting for it to close. The QPointer notices
  // when the screen is deleted later.
  QPointer<ThirdPartyLicensesScreen> screen = ThirdPartyLicensesScreen::openOver(&window);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_EQ(screen->windowModality(), Qt::WindowModal);
  EXPECT_EQ(screen->size(), window.size());
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("legalTitle"))->text(), "Lizenzen Dritter");
  ASSERT_TRUE(loaded(*screen->textView()));
  EXPECT_TRUE(screen->textView()->lines().join('\n').contains(QStringLiteral("Overpass")));

  auto* qt = screen->findChild<QPushButton*>(QStringLiteral("thirdPartyQtLicense"));
  ASSERT_TRUE(qt);
  qt->click();  // returns at once: the box is open, not running a loop
  QPointer<QMessageBox> box = screen->findChild<QMessageBox*>(QStringLiteral("qtLicenseBox"));
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  // qVersion() reports the Qt library in use at run time, so the text has to name that version.
  EXPECT_TRUE(box->text().contains(QString::fromLatin1(qVersion())));
  EXPECT_TRUE(box->text().contains(QStringLiteral("LGPL")));
  box->button(QMessageBox::Close)->click();
  // Closing the box must also delete it; otherwise boxes would pile up below the screen.
  EXPECT_TRUE(waitUntil([&] { return box.isNull(); }));

  screen->findChild<QWidget*>(QStringLiteral("legalBack"))->setFocus();
  // Looked up as a plain widget and cast to the button base class, so the click works whichever
  // button class the screen uses.
  qobject_cast<QAbstractButton*>(screen->findChild<QWidget*>(QStringLiteral("legalBack")))->click();
  // The window is still alive here, so the screen must have been deleted by its own closing.
  EXPECT_TRUE(waitUntil([&] { return screen.isNull(); }));
}

}  // namespace
}  // namespace anvilo::test
