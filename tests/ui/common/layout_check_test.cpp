// The layout check on small windows whose every fault is known: it reports
// what is cut and nothing that is whole.
#include "ui/common/layout_check.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "ui/common/ui_wait.h"
#include "ui/widgets/elided_button.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

// At 49 characters it stays under the 60 at which a finding shortens its quote, so it can be
// expected in full. Doubled, it is cut to 57 characters and "…", which is why the wrapped case
// expects only the opening quote mark.
const QString kLong = QStringLiteral("Ein Text, der deutlich breiter ist als sein Platz");

// A shown window of `width`×`height` with the widgets `fill` puts into its
// column.
std::unique_ptr<QWidget> windowWith(int width, int height,
                                    const std::function<void(QVBoxLayout&)>& fill) {
  auto window = std::make_unique<QWidget>();
  // The root's name starts the path of every widget below it, hence the "probe/" in the expected
  // findings.
  window->setObjectName(QStringLiteral("probe"));
  auto* column = new QVBoxLayout(window.get());
  fill(*column);
  // Takes the spare height, so the widgets above are not spread over the whole window.
  column->addStretch(1);
  window->resize(width, height);
  // The check skips invisible widgets and measures real geometry, so the window must be shown and
  // its layout settled before it is returned.
  window->show();
  waitUntil([&] { return window->isVisible(); });
  spinFor(20);
  return window;
}

// An empty list gives "", so comparing with "" asserts that nothing was found and prints every
// finding when something was.
std::string describe(const QStringList& findings) {
  return findings.join(QLatin1Char('\n')).toStdString();
}

// Hands back the same pointer with its own type, so a widget can be named inside the call that
// adds it to a layout.
template <typename T>
T* named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

TEST(LayoutCheck, WholeTextsGiveNoFinding) {
  auto window = windowWith(420, 400, [](QVBoxLayout& column) {
    column.addWidget(named(new QLabel(QStringLiteral("Kurz")), "short"));
    auto* wrapped =
        named(new QLabel(kLong + QStringLiteral(" und noch länger, in Zeilen")), "wrapped");
    wrapped->setWordWrap(true);
    column.addWidget(wrapped);
    // Far too long on purpose: a widget that shortens its own text must not be reported for its
    // width.
    column.addWidget(named(new ElidedLabel(kLong + kLong), "elided"));
    column.addWidget(named(new ElidedButton(QIcon(), kLong + kLong), "elidedButton"));
    column.addWidget(named(new QPushButton(QStringLiteral("Commit && Push")), "button"));
    column.addWidget(named(new QCheckBox(QStringLiteral("Danach pushen")), "check"));
    auto* field = named(new QLineEdit(QStringLiteral("de.beispiel")), "field");
    column.addWidget(field);
    // Without its "…" this text is the start of the tooltip, and the tooltip is longer. That marks
    // it as shortened on purpose, so the width of 60 px gives no finding even if the text needs
    // more.
    auto* shortened = named(new QLabel(QStringLiteral("Ein Text, der …")), "shortened");
    shortened->setToolTip(kLong);
    shortened->setFixedWidth(60);
    column.addWidget(shortened);
  });
  EXPECT_EQ(describe(layoutFindings(*window)), "");
}

TEST(LayoutCheck, ReportsWhatIsCut) {
  struct Case {
    const char* name;
    std::function<void(QVBoxLayout&)> fill;
    // Only the start of the finding: the pixel counts that follow a text depend on the font. Where
    // the test sets the sizes itself, the numbers are part of it.
    const char* finding;
  };
  const Case cases[] = {
      {"label narrower than its text",
       [](QVBoxLayout& column) {
         auto* label = named(new QLabel(kLong), "label");
         label->setFixedWidth(80);
         column.addWidget(label);
       },
       "probe/label: text „Ein Text, der deutlich breiter ist als sein Platz\" needs"},
      {"wrapped label lower than its lines",
       [](QVBoxLayout& column) {
         auto* label = named(new QLabel(kLong + kLong), "wrapped");
         label->setWordWrap(true);
         // The check asks the label for its height at 120 px width and compares that with 20,
         // which is too low for so many lines. A wrapped label is judged by height alone.
         label->setFixedSize(120, 20);
         column.addWidget(label);
       },
       "probe/wrapped: wrapped text „"},
      {"button narrower than its text",
       [](QVBoxLayout& column) {
         auto* button = named(new QPushButton(QStringLiteral("Projekt bearbeiten")), "button");
         button->setFixedWidth(50);
         column.addWidget(button);
       },
       "probe/button: text „Projekt bearbeiten\" needs"},
      {"check box narrower than its text",
       [](QVBoxLayout& column) {
         auto* box = named(new QCheckBox(QStringLiteral("In pubspec.yaml zurückschreiben")), "box");
         box->setFixedWidth(70);
         column.addWidget(box);
       },
       "probe/box: text „In pubspec.yaml zurückschreiben\" needs"},
      {"field narrower than its value",
       [](QVBoxLayout& column) {
         auto* field = named(new QLineEdit(QStringLiteral("de.beispiel.kundenapp")), "field");
         field->setFixedWidth(70);
         column.addWidget(field);
       },
       "probe/field: value „de.beispiel.kundenapp\" needs"},
      {"field narrower than its hint",
       [](QVBoxLayout& column) {
         auto* field = named(new QLineEdit, "hinted");
         // With no value in the field the placeholder is measured instead, and the finding says
         // "hint" rather than "value".
         field->setPlaceholderText(QStringLiteral("leer = ohne --flavor"));
         field->setFixedWidth(70);
         column.addWidget(field);
       },
       "probe/hinted: hint „leer = ohne --flavor\" needs"},
      {"label cut by its parent",
       [](QVBoxLayout& column) {
         auto* box = named(new QWidget, "box");
         box->setFixedSize(100, 30);
         auto* label = named(new QLabel(QStringLiteral("Übernehmen"), box), "inner");
         // The label starts at 60 in a box 100 wide, so 40 of its 90 px remain visible. It sits
         // outside any layout, because a layout would move it back inside. The box is a plain
         // QWidget, which the check does not measure, so the label stays the only finding.
         label->setGeometry(60, 0, 90, 30);
         column.addWidget(box);
       },
       "probe/box/inner: cut by its surroundings, shows 40×30 of 90×30 px"},
      {"scroll area wider inside than its viewport",
       [](QVBoxLayout& column) {
         auto* scroll = named(new QScrollArea, "scroll");
         scroll->setWidgetResizable(true);
         auto* content = new QWidget;
         // Wider than the 420 px window, so the resizable content cannot shrink to the viewport
         // and the horizontal bar appears.
         content->setMinimumWidth(900);
         scroll->setWidget(content);
         column.addWidget(scroll);
       },
       "probe/scroll: scrolls sideways"},
      {"scroll area hiding the right part of its content",
       [](QVBoxLayout& column) {
         auto* scroll = named(new QScrollArea, "hidden");
         scroll->setWidgetResizable(true);
         // With the bar switched off, the check falls back to comparing the content's width with
         // the viewport's, which gives the exact 900 in the finding.
         scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         auto* content = new QWidget;
         content->setMinimumWidth(900);
         scroll->setWidget(content);
         column.addWidget(scroll);
       },
       "probe/hidden: content needs 900 px"},
      {"mnemonic in a button",
       [](QVBoxLayout& column) {
         // A lone "&" is dropped but the spaces on both sides stay, hence the two spaces in the
         // expected text.
         column.addWidget(named(new QPushButton(QStringLiteral("Commit & Push")), "commit"));
       },
       "probe/commit: „Commit & Push\" shows as „Commit  Push\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = windowWith(420, 400, c.fill);
    const QStringList findings = layoutFindings(*window);
    // Exactly one finding per window also proves that the same fault is not reported twice. It has
    // to be an ASSERT, as the next line reads the first entry.
    ASSERT_EQ(findings.size(), 1) << describe(findings);
    EXPECT_TRUE(findings[0].startsWith(QString::fromUtf8(c.finding))) << findings[0].toStdString();
  }
}

TEST(LayoutCheck, LooksIntoScrolledContentOnlySideways) {
  // A label below the visible part of a scroll area is scrolled to, not cut.
  auto window = windowWith(300, 200, [](QVBoxLayout& column) {
    auto* scroll = named(new QScrollArea, "scroll");
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    // Thirty rows do not fit into a window 200 px high. Once the check passes the viewport on its
    // way up from a row, it clips only left and right, so the rows further down keep their full
    // height.
    for (int i = 0; i < 30; ++i) inner->addWidget(new QLabel(QStringLiteral("Zeile %1").arg(i)));
    scroll->setWidget(content);
    column.addWidget(scroll);
  });
  EXPECT_EQ(describe(layoutFindings(*window)), "");
}

TEST(LayoutCheck, TellsMnemonicsFromDoubledAmpersands) {
  using layout_detail::hasMnemonic;
  using layout_detail::withoutMnemonic;
  // An "&" before a space counts as a mnemonic just like one before a letter; only a doubled one
  // is taken as a plain character.
  EXPECT_TRUE(hasMnemonic(QStringLiteral("Commit & Push")));
  EXPECT_TRUE(hasMnemonic(QStringLiteral("&Datei")));
  EXPECT_FALSE(hasMnemonic(QStringLiteral("Commit && Push")));
  EXPECT_FALSE(hasMnemonic(QStringLiteral("Kein Zeichen")));
  EXPECT_EQ(withoutMnemonic(QStringLiteral("Commit && Push")), "Commit & Push");
  EXPECT_EQ(withoutMnemonic(QStringLiteral("&Datei")), "Datei");
}

}  // namespace
}  // namespace anvilo::test
