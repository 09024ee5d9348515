/*
 * Checks how an editable table of keys and values turns its rows into a reported map, and how it
 * shows inherited entries and secrets. The tests type and click like a user, finding the widgets
 * by object names that end in the row's index. A change runs the harness's callback, which stores
 * the map and hands it straight back through setEntries, so the table has to cope with its own
 * report while the user is still typing. Rows are therefore looked up anew by index, except where
 * a test wants to prove that a field survived.
 */
#include "ui/editors/key_value_table.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <vector>

#include "ui/common/ui_wait.h"
#include "ui/editors/editor_input.h"

namespace anvilo::test {
namespace {

using Entries = KeyValueTable::Entries;

// A table whose owner records every report and echoes it back, as a screen
// that rebuilds on each change does.
struct Harness {
  explicit Harness(const Entries& entries, const Entries& inherited = {})
      : inherited(inherited),
        table(
            buildBrandTheme(Brightness::light), entries,
            [this](const Entries& map) {
              reports.push_back(map);
              // `this->` is needed: plain `inherited` would name the constructor's parameter, a
              // reference that may be gone by the time a report comes in.
              table.setEntries(map, this->inherited);
            },
            inherited) {
    table.show();
  }

  template <typename T>
  T* child(const QString& name) {
    // Carries out pending deleteLater() calls first. Otherwise a widget already given up but not
    // yet destroyed could be found under the name of its successor, or where none is expected.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return table.findChild<T*>(name);
  }
  QLineEdit* key(int i) { return child<QLineEdit>(QStringLiteral("entryKey%1").arg(i)); }
  QLineEdit* value(int i) { return child<QLineEdit>(QStringLiteral("entryValue%1").arg(i)); }
  void click(const QString& name) {
    auto* button = child<QAbstractButton>(name);
    // A failed ASSERT leaves only this method; the test that called click() goes on.
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
  }
  std::vector<std::string> inheritedKeys() {
    std::vector<std::string> keys;
    // Counts up until a name is not found, so it relies on the labels being numbered from 0
    // without gaps.
    for (int i = 0;; ++i) {
      auto* label = child<QLabel>(QStringLiteral("inheritedKey%1").arg(i));
      if (!label) return keys;
      keys.push_back(label->text().toStdString());
    }
  }

  // This and `reports` stand before the table because its callback uses them: members are built in
  // this order and destroyed in reverse.
  Entries inherited;
  std::vector<Entries> reports;
  KeyValueTable table;
};

TEST(KeyValueTable, RowsAreSortedByKeyAndEmptyTextShowsOnlyWithoutEntries) {
  Harness filled(Entries{{"B", "2"}, {"A", "1"}});
  EXPECT_EQ(filled.key(0)->text(), "A");
  EXPECT_EQ(filled.value(1)->text(), "2");
  EXPECT_FALSE(filled.child<QLabel>("entriesEmpty")->isVisible());

  Harness empty(Entries{});
  EXPECT_TRUE(empty.child<QLabel>("entriesEmpty")->isVisible());
  EXPECT_EQ(empty.child<QLabel>("entriesEmpty")->text(), "Keine Einträge");
  Harness onlyInherited(Entries{}, {{"X", "1"}});
  EXPECT_FALSE(onlyInherited.child<QLabel>("entriesEmpty")->isVisible());
}

TEST(KeyValueTable, ReportedMapFollowsTheRows) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QString>> typed;
    Entries expected;
  };
  const Case cases[] = {
      {"later duplicate wins", {{"A", "1"}, {"A", "2"}}, {{"A", "2"}}},
      {"blank key skipped", {{"  ", "x"}, {"B", "y"}}, {{"B", "y"}}},
      {"key trimmed, value kept", {{"  K  ", " v "}}, {{"K", " v "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(Entries{});
    // The new row must be at index i each time, although the echo has just come back. In the blank
    // key case row 0 is missing from the reported map, yet it has to stay for "B" to land in row
    // 1.
    for (size_t i = 0; i < c.typed.size(); ++i) {
      h.click("addEntry");
      typeText(h.key(static_cast<int>(i)), c.typed[i].first);
      typeText(h.value(static_cast<int>(i)), c.typed[i].second);
    }
    ASSERT_FALSE(h.reports.empty());
    EXPECT_EQ(h.reports.back(), c.expected);
    // The echo must not rewrite the field: the map holds "K", but the field still reads "  K  ".
    EXPECT_EQ(h.key(static_cast<int>(c.typed.size()) - 1)->text(), c.typed.back().first);
  }
}

TEST(KeyValueTable, BlankRowSurvivesEchoAndDifferentMapRebuilds) {
  Harness h(Entries{{"A", "1"}});
  h.click("addEntry");
  EXPECT_TRUE(h.reports.empty());
  // The pointer is kept to show that the echo leaves the same field in place. A rebuilt row would
  // have another field, and the user would lose focus and cursor in the middle of a word.
  QLineEdit* typedInto = h.value(0);
  typeText(typedInto, "2");  // echo of {A: 12} arrives
  EXPECT_EQ(h.value(0), typedInto);
  EXPECT_EQ(typedInto->cursorPosition(), 2);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports.back(), (Entries{{"A", "12"}}));
  ASSERT_NE(h.key(1), nullptr);
  EXPECT_EQ(h.key(1)->text(), "");

  // This map differs from what the rows stand for, so the rows are built anew in key order and the
  // blank one goes, leaving no row 2.
  h.table.setEntries({{"Z", "9"}, {"M", "5"}});
  EXPECT_EQ(h.key(0)->text(), "M");
  EXPECT_EQ(h.key(1)->text(), "Z");
  EXPECT_EQ(h.key(2), nullptr);
}

TEST(KeyValueTable, InheritedLinesFollowTheTypedKeys) {
  Harness h(Entries{}, {{"SHARED", "p"}, {"OTHER", "o"}});
  EXPECT_EQ(h.inheritedKeys(), (std::vector<std::string>{"OTHER", "SHARED"}));
  EXPECT_EQ(h.child<QLabel>("inheritedIcon0")->toolTip(), "Vom Projekt geerbt");
  h.click("addEntry");
  typeText(h.key(0), "SHARED");
  // An own entry hides the inherited one of the same key; removing the row below brings it back.
  EXPECT_EQ(h.inheritedKeys(), (std::vector<std::string>{"OTHER"}));
  h.click("entryRemove0");
  EXPECT_EQ(h.inheritedKeys(), (std::vector<std::string>{"OTHER", "SHARED"}));
  EXPECT_EQ(h.reports.back(), Entries{});
}

TEST(KeyValueTable, InheritedSecretsShowFourToTwelveDots) {
  // The dots follow the length within limits: 2 characters give 4 dots, 30 give 12, and 7 stay 7.
  // Very short and very long secrets thus do not show their length.
  Harness h(Entries{}, {{"API_KEY", "ab"}, {"B_TOKEN", std::string(30, 'x')}, {"C_URL", "plain"}});
  EXPECT_EQ(h.child<QLabel>("inheritedValue0")->text(), QString(4, QChar(0x2022)));
  EXPECT_EQ(h.child<QLabel>("inheritedValue1")->text(), QString(12, QChar(0x2022)));
  EXPECT_EQ(h.child<QLabel>("inheritedValue2")->text(), "plain");
  EXPECT_EQ(inheritedSecretMask(QString(7, 'x')), QString(7, QChar(0x2022)));
}

TEST(KeyValueTable, SecretValuesAreMaskedUntilRevealedAndRemovalHidesAll) {
  Harness h(Entries{{"A_TOKEN", "t"}, {"B_SECRET", "s"}, {"C_PASSWORD", "p"}, {"D_URL", "u"}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.value(i)->echoMode(), QLineEdit::Password) << i;
  EXPECT_EQ(h.value(3)->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(h.value(0)->displayText(), QString(QChar(0x2022)));
  EXPECT_FALSE(h.child<QToolButton>("entryReveal3")->isVisible());
  EXPECT_EQ(h.child<QToolButton>("entryReveal2")->toolTip(), "Anzeigen");

  h.click("entryReveal2");
  EXPECT_EQ(h.value(2)->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(h.child<QToolButton>("entryReveal2")->toolTip(), "Verbergen");
  EXPECT_TRUE(h.reports.empty());

  // The rows move up: the value revealed in row 2 is now in row 1 and must be masked again, or the
  // revealed state could end up on another secret.
  h.click("entryRemove0");
  EXPECT_EQ(h.key(0)->text(), "B_SECRET");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(h.value(i)->echoMode(), QLineEdit::Password) << i;

  // Typing a secret-looking key masks the value at once.
  typeText(h.key(2), "_KEY");
  // Row 2 is the former D_URL, whose key now reads D_URL_KEY.
  EXPECT_EQ(h.value(2)->echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace anvilo::test
