/*
 * Checks that an editable list of texts reports trimmed, non-empty items while its rows keep what
 * was typed. The harness's callback stores each report and passes it back through setItems at
 * once, so blank rows and outer spaces have to survive a list that lacks them. A list that really
 * differs replaces the rows.
 */
#include "ui/editors/string_list_editor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <vector>

#include "ui/editors/editor_input.h"

namespace anvilo::test {
namespace {

using Items = StringListEditor::Items;

// An editor whose owner records every report and echoes it back.
struct Harness {
  explicit Harness(const Items& items)
      : editor(
            buildBrandTheme(Brightness::light), items,
            [this](const Items& list) {
              reports.push_back(list);
              editor.setItems(list);
            },
            QStringLiteral("Muster"), QStringLiteral("build/**/*.aab")) {
    editor.show();
  }
  QLineEdit* text(int i) {
    // Pending deletions are carried out first, so that a removed row's field cannot be found by
    // its old name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return editor.findChild<QLineEdit*>(QStringLiteral("itemText%1").arg(i));
  }
  void click(const QString& name) {
    auto* button = editor.findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
  }

  // Declared before the editor, whose callback writes to it, so it is built earlier and destroyed
  // later.
  std::vector<Items> reports;
  StringListEditor editor;
};

TEST(StringListEditor, ShowsItemsWithLabelAndHint) {
  Harness h(Items{"a", "b"});
  EXPECT_EQ(h.text(0)->text(), "a");
  EXPECT_EQ(h.text(1)->text(), "b");
  EXPECT_EQ(h.text(0)->placeholderText(), "build/**/*.aab");
  EXPECT_EQ(h.editor.findChild<QPushButton*>("addItem")->text(), "Muster hinzufügen");
}

TEST(StringListEditor, ReportsTrimmedNonEmptyTextsAndKeepsBlankRowsOnEcho) {
  Harness h(Items{"a"});
  h.click("addItem");
  EXPECT_TRUE(h.reports.empty());
  h.click("addItem");
  typeText(h.text(2), "  x  ");
  // The spaces count too: "  x  " is five key presses and five reports, even where the trimmed
  // list stays the same.
  ASSERT_EQ(h.reports.size(), 5u);  // one per key press
  EXPECT_EQ(h.reports.back(), (Items{"a", "x"}));
  ASSERT_NE(h.text(1), nullptr);
  EXPECT_EQ(h.text(1)->text(), "");
  typeText(h.text(1), "   ");
  EXPECT_EQ(h.reports.back(), (Items{"a", "x"}));
  EXPECT_EQ(h.text(2)->text(), "  x  ");

  h.editor.setItems({"z"});
  EXPECT_EQ(h.text(0)->text(), "z");
  EXPECT_EQ(h.text(1), nullptr);
}

TEST(StringListEditor, RemoveReportsTheRest) {
  Harness h(Items{"a", "b", "c"});
  h.click("itemRemove1");
  // Removing the middle row renumbers the rest, so "c" moves from index 2 to 1.
  EXPECT_EQ(h.reports.back(), (Items{"a", "c"}));
  EXPECT_EQ(h.text(1)->text(), "c");
  EXPECT_EQ(h.text(2), nullptr);
}

}  // namespace
}  // namespace anvilo::test
