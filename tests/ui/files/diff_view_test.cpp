/*
 * Checks how a view of file changes lays out its rows, headers and separators, and that it stays
 * within its greatest height. Each test passes path, old text and new text along with a root
 * folder, then reads the result back from the child widgets by object name. No user input is
 * involved; only the height test shows the view, since it needs a finished layout.
 */
#include "ui/files/diff_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <string>
#include <vector>

namespace anvilo::test {
namespace {

struct Row {
  QString kind;
  QString number;
  QString marker;
  QString text;
  bool operator==(const Row&) const = default;
};

// findChildren lists siblings in the order they were added, so the result can be compared with the
// expected rows from top to bottom.
std::vector<Row> rowsOf(const DiffView& view) {
  std::vector<Row> rows;
  for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("diffRow"))) {
    rows.push_back({row->property("kind").toString(),
                    row->findChild<QLabel*>(QStringLiteral("diffLineNumber"))->text(),
                    row->findChild<QLabel*>(QStringLiteral("diffMarker"))->text(),
                    row->findChild<QLabel*>(QStringLiteral("diffText"))->text()});
  }
  return rows;
}

// Built on the first call and kept until the program ends, so the reference stays valid for a view
// that holds on to it.
const Theme& theme() {
  static const Theme light = buildBrandTheme(Brightness::light);
  return light;
}

TEST(DiffView, RowsCarryNumbersMarkersAndKinds) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"removed last line keeps its old number",
       "a\nb\nc",
       "a\nb",
       {{"same", "1", "", "a"}, {"same", "2", "", "b"}, {"removed", "3", " -", "c"}}},
      {"added line shows its new number",
       "a\nc",
       "a\nb\nc",
       {{"same", "1", "", "a"}, {"added", "2", " +", "b"}, {"same", "3", "", "c"}}},
      {"equal texts show no rows", "same\n", "same\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiffView view(theme(), {{"/root/lib/main.dart", c.before, c.after}}, QStringLiteral("/root"));
    EXPECT_EQ(rowsOf(view), c.rows);
    const auto headers = view.findChildren<QLabel*>(QStringLiteral("diffHeader"));
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(), QStringLiteral("lib/main.dart"));
  }
}

TEST(DiffView, HunksAreSeparatedAndPathsRelative) {
  std::string before;
  for (int i = 1; i <= 20; ++i) before += "line " + std::to_string(i) + "\n";
  std::string after = before;
  after.replace(after.find("line 2\n"), 7, "LINE 2\n");
  after.replace(after.find("line 19\n"), 8, "LINE 19\n");
  DiffView view(theme(),
                {{"/work/app/pubspec.yaml", before, after}, {"/work/app/a/b.txt", "x", "y"}},
                QStringLiteral("/work/app"));
  QStringList headers;
  for (QLabel* header : view.findChildren<QLabel*>(QStringLiteral("diffHeader")))
    headers << header->text();
  EXPECT_EQ(headers, (QStringList{QStringLiteral("pubspec.yaml"), QStringLiteral("a/b.txt")}));
  EXPECT_EQ(view.findChildren<QLabel*>(QStringLiteral("diffEllipsis")).size(), 1);
  for (QLabel* label : view.findChildren<QLabel*>(QStringLiteral("diffText")))
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(DiffView, HeightIsLimitedAndContentScrolls) {
  std::string after;
  for (int i = 1; i <= 200; ++i) after += "line " + std::to_string(i) + "\n";
  DiffView view(theme(), {{"/p/big.txt", "", after}}, QStringLiteral("/p"));
  view.resize(600, 1000);
  view.show();
  // The resize asked for 1000, so this shows that the limit holds against a larger request.
  EXPECT_LE(view.height(), DiffView::kDiffViewMaxHeight);
  std::size_t rows = 0;
  // The expected number comes from lineDiff itself, so the test does not settle whether the empty
  // old text or the final newline adds a row; 200 is just the lower bound.
  for (const DiffHunk& hunk : lineDiff("", after)) rows += hunk.lines.size();
  EXPECT_GE(rows, 200U);
  EXPECT_EQ(static_cast<std::size_t>(view.findChildren<QWidget*>(QStringLiteral("diffRow")).size()),
            rows);
  auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("diffScroll"));
  ASSERT_NE(scroll, nullptr);
  // A maximum above 0 means that the content is taller than the visible part, so the capped rows
  // can still be reached.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace anvilo::test
