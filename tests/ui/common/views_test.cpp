/*
 * Builds the small shared widgets directly with a brand theme and checks what a user would see of
 * them. Parts are found by their object names; colours are read either from a label's style sheet
 * or from the pixels of a grabbed image. Tables of cases cover the variants, with SCOPED_TRACE
 * naming the one that failed. Where positions, clicks or toasts matter, the widget or its window
 * is shown first.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "ui/common/copyable_code_block.h"
#include "ui/common/issue_list.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/status_dot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"

namespace anvilo::test {
namespace {

// `point` is in the widget's own coordinates, but the grabbed image counts device pixels. On a
// screen with ratio 2 the point (2, 2) therefore reads image pixel (4, 4); without the scaling,
// checks near an edge would hit the wrong place.
QColor pixelAt(QWidget& widget, QPoint point) {
  const QImage image = widget.grab().toImage();
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(
      QPoint(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio)));
}

// Errors come first, then warnings, and the index in the path runs on across both: issues(1, 1)
// gives an error at projects[0].id and a warning at projects[1].id.
std::vector<ConfigIssue> issues(int errors, int warnings) {
  std::vector<ConfigIssue> list;
  for (int i = 0; i < errors + warnings; ++i)
    list.push_back({i < errors ? IssueSeverity::error : IssueSeverity::warning,
                    "projects[" + std::to_string(i) + "].id", "fehlt"});
  return list;
}

TEST(MessageBanner, ColoursFollowSeverityAndBrightness) {
  const Theme light = buildBrandTheme(Brightness::light);
  const Theme dark = buildBrandTheme(Brightness::dark);
  struct Case {
    const char* name;
    // Only a reference, so the themes above must outlive the table of cases; the expected colours
    // are copies.
    const Theme& theme;
    IssueSeverity severity;
    QColor background;
    QColor foreground;
  };
  const Case cases[] = {
      {"error light", light, IssueSeverity::error, light.colors().errorContainer,
       light.colors().onErrorContainer},
      {"error dark", dark, IssueSeverity::error, dark.colors().errorContainer,
       dark.colors().onErrorContainer},
      {"warning light", light, IssueSeverity::warning, QColor(0xFF, 0xF4, 0xE0),
       QColor(0x6B, 0x4A, 0x00)},
      {"warning dark", dark, IssueSeverity::warning, QColor(0x3A, 0x2E, 0x12),
       QColor(0xF5, 0xD5, 0x8A)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageBanner::backgroundColor(c.theme, c.severity), c.background);
    EXPECT_EQ(MessageBanner::foregroundColor(c.theme, c.severity), c.foreground);
    MessageBanner banner(c.theme, QStringLiteral("Kaputt"), c.severity);
    banner.resize(400, 60);
    // A point close to the corner reads the banner's fill and not its icon or text.
    EXPECT_EQ(pixelAt(banner, QPoint(2, 2)), c.background);
    auto* message = banner.findChild<QLabel*>(QStringLiteral("bannerMessage"));
    EXPECT_TRUE(message->styleSheet().contains(cssColor(c.foreground)));
  }
}

TEST(MessageBanner, ShowsDetailsInMonospaceAndActionsAtTheRight) {
  // Made without a parent and never deleted here: the banner is expected to become their parent,
  // as checked below, and so destroys them with itself.
  auto* retry = new QPushButton(QStringLiteral("Erneut"));
  auto* close = new QPushButton(QStringLiteral("Schließen"));
  MessageBanner banner(buildBrandTheme(Brightness::light), QStringLiteral("Build fehlgeschlagen"),
                       IssueSeverity::error, {retry, close},
                       {QStringLiteral("exit code 1"), QStringLiteral("a <b> & c")});
  banner.resize(600, 120);
  // Showing the banner runs its layout; before that the x positions compared below would mean
  // nothing.
  banner.show();
  EXPECT_EQ(banner.findChild<QLabel*>(QStringLiteral("bannerMessage"))->text(),
            "Build fehlgeschlagen");
  const auto details = banner.findChildren<QLabel*>(QStringLiteral("bannerDetail"));
  ASSERT_EQ(details.size(), 2);
  EXPECT_TRUE(details[0]->text().contains("exit code 1"));
  // The detail must arrive escaped, so that "<b>" in a build's output is shown as characters and
  // not read as markup. Checking with contains() leaves room for markup around the text.
  EXPECT_TRUE(details[1]->text().contains("a &lt;b&gt; &amp; c"));
  EXPECT_EQ(details[0]->font().families().value(0), "Menlo");
  EXPECT_EQ(details[0]->font().pixelSize(), 12);
  EXPECT_EQ(retry->parentWidget(), &banner);
  EXPECT_LT(retry->x(), close->x());
  EXPECT_GT(retry->x(), banner.findChild<QLabel*>(QStringLiteral("bannerMessage"))->x());
  EXPECT_EQ(banner.findChild<QLabel*>(QStringLiteral("bannerIcon"))->size(), QSize(18, 18));
}

TEST(IssueList, ShowsTheFirstIssuesAndCountsTheRest) {
  const Theme theme = buildBrandTheme(Brightness::light);
  struct Case {
    int errors;
    int warnings;
    int max;
    int lines;
    const char* more;
  };
  // 10 errors and 4 warnings are 14 issues; with a maximum of 12 the list shows 12 lines and
  // counts 2 more. Exactly 4 of 4 needs no closing line, while 5 with a maximum of 4 leaves 1.
  const Case cases[] = {
      {10, 4, 12, 12, "… und 2 weitere"},
      {3, 0, 12, 3, nullptr},
      {2, 2, 4, 4, nullptr},
      {1, 4, 4, 4, "… und 1 weitere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors + c.warnings);
    IssueList list(theme, issues(c.errors, c.warnings), c.max);
    const auto lines = list.findChildren<QWidget*>(QStringLiteral("issueLine"));
    EXPECT_EQ(lines.size(), c.lines);
    const auto texts = list.findChildren<QLabel*>(QStringLiteral("issueText"));
    // An assertion, because texts[0] is read next and would be out of range in an empty list.
    ASSERT_EQ(texts.size(), c.lines);
    EXPECT_EQ(texts[0]->text(), "projects[0].id: fehlt");
    auto* more = list.findChild<QLabel*>(QStringLiteral("issueMore"));
    if (c.more) {
      ASSERT_TRUE(more);
      EXPECT_EQ(more->text(), QString::fromUtf8(c.more));
    } else {
      // With nothing left over the label must not exist at all, rather than be there with an empty
      // text.
      EXPECT_FALSE(more);
    }
  }
}

TEST(IssueList, ColoursBySeverityAndShowsNothingWhenEmpty) {
  const Theme theme = buildBrandTheme(Brightness::light);
  IssueList empty(theme, {}, 12);
  EXPECT_TRUE(empty.findChildren<QLabel*>().isEmpty());
  EXPECT_TRUE(empty.isHidden());

  IssueList list(theme, issues(1, 1), 12);
  const auto texts = list.findChildren<QLabel*>(QStringLiteral("issueText"));
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0]->styleSheet().contains(cssColor(theme.colors().error)));
  EXPECT_TRUE(texts[1]->styleSheet().contains("#8a5e00"));
}

TEST(SectionHeader, ShowsSubtitleAndTrailingOnlyWhenGiven) {
  const Theme theme = buildBrandTheme(Brightness::light);
  SectionHeader plain(theme, QStringLiteral("Presets"));
  EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(), "Presets");
  EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("sectionTitle"))->property("role"),
            "titleSmall");
  // Without a subtitle no label is made, so no empty line can take up room under the title.
  EXPECT_FALSE(plain.findChild<QLabel*>(QStringLiteral("sectionSubtitle")));

  auto* add = new QPushButton(QStringLiteral("Hinzufügen"));
  // The header takes over the button as its child, which the parent check below confirms; it must
  // not be deleted here as well.
  SectionHeader full(theme, QStringLiteral("Presets"), QStringLiteral("Alle Build-Varianten"), add);
  auto* subtitle = full.findChild<QLabel*>(QStringLiteral("sectionSubtitle"));
  ASSERT_TRUE(subtitle);
  EXPECT_EQ(subtitle->text(), "Alle Build-Varianten");
  EXPECT_TRUE(subtitle->styleSheet().contains(cssColor(theme.colors().outline)));
  EXPECT_EQ(add->parentWidget(), &full);
  const QMargins margins = full.layout()->contentsMargins();
  EXPECT_EQ(margins.top(), 16);
  EXPECT_EQ(margins.bottom(), 8);
}

TEST(StatusDot, PaintsACircleOfItsSize) {
  struct Case {
    int size;
    QString tooltip;
  };
  // The sizes are odd, so size / 2 is exactly the middle pixel: 9 / 2 gives 4, with four pixels on
  // either side.
  for (const Case& c : {Case{9, QString()}, Case{7, QStringLiteral("Läuft")}, Case{11, {}}}) {
    SCOPED_TRACE(c.size);
    StatusDot dot(QColor(0x2E, 0x7D, 0x32), c.size, c.tooltip);
    EXPECT_EQ(dot.size(), QSize(c.size, c.size));
    EXPECT_EQ(dot.toolTip(), c.tooltip);
    EXPECT_EQ(pixelAt(dot, QPoint(c.size / 2, c.size / 2)), QColor(0x2E, 0x7D, 0x32));
    // A circle leaves its corners to the background.
    EXPECT_NE(pixelAt(dot, QPoint(0, 0)), QColor(0x2E, 0x7D, 0x32));
  }
}

TEST(CopyableCodeBlock, ShowsLimitedTextAndPlaceholder) {
  struct Case {
    QString text;
    std::optional<int> maxLines;
    QString shown;
  };
  // The empty text turns into the placeholder. No limit keeps the three lines, a limit of 2 cuts
  // the third without adding a mark, and a text of exactly two lines stays as it is.
  const Case cases[] = {
      {QStringLiteral(""), std::nullopt, QStringLiteral("(leer)")},
      {QStringLiteral("a\nb\nc"), std::nullopt, QStringLiteral("a\nb\nc")},
      {QStringLiteral("a\nb\nc"), 2, QStringLiteral("a\nb")},
      {QStringLiteral("a\nb"), 2, QStringLiteral("a\nb")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(CopyableCodeBlock::shownText(c.text, c.maxLines), c.shown);
  }
  CopyableCodeBlock block(buildBrandTheme(Brightness::light), QString(), QStringLiteral("Befehl"));
  auto* code = block.findChild<QLabel*>(QStringLiteral("codeText"));
  EXPECT_TRUE(code->text().contains("(leer)"));
  EXPECT_EQ(code->font().families().value(0), "Menlo");
  EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("codeLabel"))->text(), "Befehl");
  // No edit callback was passed, so there must be no edit button; the next test passes one and
  // finds it.
  EXPECT_FALSE(block.findChild<QToolButton*>(QStringLiteral("codeEdit")));
}

TEST(CopyableCodeBlock, CopiesTheRealTextWithAToastAndOffersEditing) {
  // The empty text matters here: the block displays "(leer)" for it, yet copying must put the
  // real, empty text on the clipboard and not the placeholder.
  for (const QString& text : {QString(), QStringLiteral("flutter build ipa --release")}) {
    SCOPED_TRACE(text.toStdString());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    int edits = 0;
    auto* block = new CopyableCodeBlock(buildBrandTheme(Brightness::light), text, {}, std::nullopt,
                                        [&] { ++edits; });
    layout->addWidget(block);
    // The block is never handed this host. The two share nothing but the window, and the toast
    // still has to appear here after a copy.
    auto* host = new ToastHost(&window);
    window.resize(700, 300);
    window.show();
    // A known earlier content tells copying an empty text from not copying at all: without a copy
    // the clipboard would still read "vorher".
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));

    auto* edit = block->findChild<QToolButton*>(QStringLiteral("codeEdit"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->toolTip(), "Im Preset-Editor bearbeiten");
    edit->click();
    EXPECT_EQ(edits, 1);

    auto* copy = block->findChild<QToolButton*>(QStringLiteral("codeCopy"));
    EXPECT_EQ(copy->toolTip(), "Kopieren");
    EXPECT_LT(edit->x(), copy->x());
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    // The toast may not be there right after the click, so the check repeats while events run and
    // tests for null before it looks for the label.
    EXPECT_TRUE(waitUntil([&] {
      QWidget* toast = host->currentToast();
      return toast &&
             toast->findChild<QLabel*>(QStringLiteral("toastMessage"))->text() == "Befehl kopiert";
    }));
  }
}

TEST(CopyableCodeBlock, PaintsItsBoxInTheSurfaceColours) {
  const Theme theme = buildBrandTheme(Brightness::dark);
  CopyableCodeBlock block(theme, QStringLiteral("ls"));
  block.resize(300, 60);
  // In a box 60 high, y = 58 lies within the bottom margin of 8, clear of the text, and so shows
  // the fill. y = 0 is the topmost row, where the border is drawn.
  EXPECT_EQ(pixelAt(block, QPoint(150, 58)), theme.colors().surfaceContainerHighest);
  EXPECT_EQ(pixelAt(block, QPoint(150, 0)), theme.colors().outlineVariant);
  const QMargins margins = block.layout()->contentsMargins();
  EXPECT_EQ(margins, QMargins(10, 8, 4, 8));
}

}  // namespace
}  // namespace anvilo::test
