/*
 * Exercises the log view on top of a LogBuffer, from added lines to rows, counter, notes and
 * clipboard text. Lines enter the buffer with add() and reach the view once the buffer announces
 * them, through flush() or its own timer. LogLineModel then brings its rows in line with what the
 * buffer holds and what passes the text filter and the errors-only toggle. Tests that work on the
 * model alone call sync() instead of waiting for an announcement. A full buffer drops its oldest
 * lines, so a row can briefly outlive its line.
 */
#include "ui/log/log_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/log_buffer.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/editors/editor_input.h"
#include "ui/log/log_line_model.h"
#include "ui/log/log_row_delegate.h"
#include "ui/log/toggle_chip.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;
using client::LogBuffer;

// A buffer that announces only on flush(), so a test decides when the view
// hears of new lines.
std::unique_ptr<LogBuffer> quietBuffer(size_t capacity = LogBuffer::kDefaultCapacity) {
  // An hour is far longer than a test runs, so the buffer's timer plays no part.
  return std::make_unique<LogBuffer>(capacity, std::chrono::hours(1));
}

// Lines added here stay unannounced: the caller still has to call flush(), or sync() on a bare
// model.
void addLines(LogBuffer& buffer, const std::vector<std::string>& texts,
              LogStream stream = LogStream::stdOut) {
  for (const std::string& text : texts) buffer.add(LogLine(stream, text));
}

// A shown window of 1000×700 holding only the log view, with a toast host.
struct ShownLog {
  // The buffer is passed as a plain pointer and stays with the test. Declaring it before this
  // struct means the view is destroyed first.
  explicit ShownLog(LogBuffer* buffer, std::function<void()> openInConsole = {}) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new LogView(buildBrandTheme(Brightness::light), buffer, std::move(openInConsole));
    layout->addWidget(view);
    host = new ToastHost(window.get(), 300ms);
    window->resize(1000, 700);
    window->show();
  }

  // A missing widget is recorded as a failure under its name, but the test goes on and gets null.
  // A test that expects a widget to be absent therefore calls findChild itself.
  template <typename T>
  T* find(const char* name) const {
    auto* widget = view->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(widget) << name;
    return widget;
  }
  QListView* list() const { return find<QListView>("logList"); }
  QString counter() const { return find<QLabel>("logCounter")->text(); }
  // The texts of the list's rows, top to bottom.
  std::vector<std::string> rows() const {
    // Read from the model rather than from the screen, so rows scrolled out of sight are included.
    std::vector<std::string> texts;
    const QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      texts.push_back(model->index(row, 0).data().toString().toStdString());
    }
    return texts;
  }
  // The note of the line area, or nothing while the list shows.
  QString emptyNote() const {
    // isVisible() also requires the parents to be shown, which is why the constructor shows the
    // window.
    auto* note = find<QLabel>("logEmpty");
    return note->isVisible() ? note->text() : QString();
  }
  // Replaces the old text instead of adding to it. Blanks go into the field as typed; trimming
  // them is up to the view.
  void typeFilter(const QString& text) const {
    auto* field = find<QLineEdit>("logFilter");
    field->clear();
    typeText(field, text);
  }
  QScrollBar* scrollBar() const { return list()->verticalScrollBar(); }
  // The maximum must be above 0, since a list that fits its viewport has value and maximum both at
  // 0 and would count as being at its end.
  bool atEnd() const {
    return scrollBar()->maximum() > 0 && scrollBar()->value() == scrollBar()->maximum();
  }

  // Owns the view, which addWidget made its child, so the raw pointer below is valid as long as
  // this window exists.
  std::unique_ptr<QWidget> window;
  LogView* view;
  ToastHost* host;
};

TEST(LogView, CounterNamesVisibleHeldAndDroppedLines) {
  struct Case {
    int64_t visible;
    int64_t held;
    uint64_t dropped;
    const char* expected;
  };
  // As long as nothing was dropped, the visible count stands alone: 1 visible of 40 held reads "1
  // Zeile". Once lines were dropped, held and dropped counts join it, and singular or plural
  // follows the held count: 0 visible of 1 held reads "0 von 1 Zeile".
  const Case cases[] = {
      {0, 0, 0, "0 Zeilen"},
      {1, 1, 0, "1 Zeile"},
      {1, 40, 0, "1 Zeile"},
      {230, 230, 0, "230 Zeilen"},
      {150, 20000, 3120, "150 von 20000 Zeilen (3120 verworfen, vollständig auf Platte)"},
      {0, 1, 7, "0 von 1 Zeile (7 verworfen, vollständig auf Platte)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(LogView::counterText(c.visible, c.held, c.dropped).toStdString(), c.expected);
  }
}

TEST(LogView, ShowsItsToolbarAndTheEmptyNotes) {
  auto buffer = quietBuffer();
  ShownLog log(buffer.get());
  auto* filter = log.find<QLineEdit>("logFilter");
  EXPECT_EQ(filter->size(), QSize(260, 32));
  EXPECT_EQ(filter->placeholderText(), "Filtern …");
  EXPECT_EQ(log.find<ToggleChip>("logErrorsOnly")->text(), "Nur Fehler");
  EXPECT_FALSE(log.find<ToggleChip>("logErrorsOnly")->isChecked());
  EXPECT_EQ(log.find<ToggleChip>("logFollow")->text(), "Am Ende festhalten");
  EXPECT_TRUE(log.find<ToggleChip>("logFollow")->isChecked());
  EXPECT_EQ(log.find<QToolButton>("logCopy")->toolTip(), "Log kopieren");
  // No console action was passed to this view, so the button must not exist at all rather than be
  // disabled.
  EXPECT_FALSE(log.view->findChild<QToolButton*>(QStringLiteral("logConsole")));

  EXPECT_EQ(log.counter(), "0 Zeilen");
  EXPECT_EQ(log.emptyNote(), "Noch keine Ausgabe.");
  EXPECT_FALSE(log.list()->isVisible());

  addLines(*buffer, {"flutter build apk", "Running Gradle task"});
  // flush() reaches the view before it returns, so the checks below need no waiting.
  buffer->flush();
  EXPECT_EQ(log.counter(), "2 Zeilen");
  EXPECT_EQ(log.emptyNote(), "");
  EXPECT_TRUE(log.list()->isVisible());

  // Two lines are still held here. The note must tell a filter without matches from a log without
  // output, and the counter shows the 0 visible lines.
  log.typeFilter(QStringLiteral("xcodebuild"));
  EXPECT_EQ(log.counter(), "0 Zeilen");
  EXPECT_EQ(log.emptyNote(), "Keine Zeile passt zum Filter.");
  EXPECT_FALSE(log.list()->isVisible());
}

TEST(LogView, ConsoleButtonCallsTheOwnersAction) {
  auto buffer = quietBuffer();
  int opened = 0;
  ShownLog log(buffer.get(), [&] { ++opened; });
  auto* console = log.find<QToolButton>("logConsole");
  EXPECT_EQ(console->toolTip(), "Log in Console öffnen");
  // Console sits to the right of copy.
  EXPECT_GT(console->x(), log.find<QToolButton>("logCopy")->x());
  console->click();
  EXPECT_EQ(opened, 1);
}

TEST(LogView, FilterIgnoresCaseAndSurroundingBlanks) {
  auto buffer = quietBuffer();
  addLines(*buffer, {"Running Gradle task 'assembleRelease'", "gradle daemon started",
                     "ÄRGER mit Übersetzungen", "Built build/app/outputs/app-release.apk", ""});
  buffer->flush();
  ShownLog log(buffer.get());
  struct Case {
    const char* typed;
    std::vector<std::string> rows;
  };
  // The typed text is trimmed and compared without regard to case, umlauts included. Blanks inside
  // it count, as in "task 'ASSEMBLE". Three blanks trim to an empty filter, which lets all five
  // lines pass, the empty one too.
  const Case cases[] = {
      {"  GRADLE ", {"Running Gradle task 'assembleRelease'", "gradle daemon started"}},
      {"ärger", {"ÄRGER mit Übersetzungen"}},
      {"ÜBER", {"ÄRGER mit Übersetzungen"}},
      {"APK", {"Built build/app/outputs/app-release.apk"}},
      {"task 'ASSEMBLE", {"Running Gradle task 'assembleRelease'"}},
      {"   ",
       {"Running Gradle task 'assembleRelease'", "gradle daemon started", "ÄRGER mit Übersetzungen",
        "Built build/app/outputs/app-release.apk", ""}},
      {"xyz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    log.typeFilter(QString::fromUtf8(c.typed));
    EXPECT_EQ(log.view->filter(), QString::fromUtf8(c.typed).trimmed());
    EXPECT_EQ(log.rows(), c.rows);
    // Nothing was dropped, so the counter has its short form, with the singular for exactly one
    // row.
    EXPECT_EQ(log.counter().toStdString(),
              std::to_string(c.rows.size()) + (c.rows.size() == 1 ? " Zeile" : " Zeilen"));
  }
}

TEST(LogLineModel, ComparesInLowerCaseWithAndWithoutPlainAscii) {
  struct Case {
    const char* text;
    const char* filter;
    bool expected;
  };
  // Both sides are lowered, not folded. "STRASSE" becomes "strasse" and does not match "Straße",
  // because ß stays ß. The capital ẞ does lower to ß, so "GRÖẞE" matches "größe". An empty filter
  // matches any text; an empty text matches no other filter.
  const Case cases[] = {
      {"BUILD FAILED", "failed", true},
      {"build failed", "FAILED", true},
      {"Straße gesperrt", "STRASSE", false},
      {"Größe: 12 MB", "GRÖSSE", false},
      {"Größe: 12 MB", "größe", true},
      {"GRÖẞE", "größe", true},
      {"Übersetzung fehlt", "ü", true},
      {"plain ascii", "ä", false},
      {"plain ascii", "", true},
      {"", "a", false},
      {"ends with needle", "NEEDLE", true},
      {"needle", "needles", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.filter);
    // containsLowered expects the filter already lowered, once as QString and once as UTF-8.
    // Lowering the line's text is its own job, as the "BUILD FAILED" case shows.
    const QString lower = QString::fromUtf8(c.filter).toLower();
    EXPECT_EQ(LogLineModel::containsLowered(c.text, lower, lower.toStdString()), c.expected);
  }
}

TEST(LogView, ErrorsOnlyCountsAndCopiesOnlyErrorLinesWhateverTheFilter) {
  auto buffer = quietBuffer();
  // Three of these five lines count as errors. The FAILURE line came through stdOut and counts by
  // its text, while both stdErr lines count by their stream, even the mere warning. The system
  // line does not count.
  addLines(*buffer, {"Resolving dependencies...", "FAILURE: Build failed with an exception."});
  addLines(*buffer, {"warning: unused import", "Gradle-Fehler im Schritt"}, LogStream::stdErr);
  addLines(*buffer, {"Build gestartet"}, LogStream::system);
  buffer->flush();
  ShownLog log(buffer.get());
  QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));

  log.find<ToggleChip>("logErrorsOnly")->click();
  EXPECT_TRUE(log.view->errorsOnly());
  EXPECT_EQ(log.counter(), "3 Zeilen");
  EXPECT_EQ(log.rows(),
            (std::vector<std::string>{"FAILURE: Build failed with an exception.",
                                      "warning: unused import", "Gradle-Fehler im Schritt"}));

  // The text filter narrows the list, never the copy.
  log.typeFilter(QStringLiteral("gradle"));
  // Of the three error lines just "Gradle-Fehler im Schritt" contains the filter text.
  EXPECT_EQ(log.counter(), "1 Zeile");
  log.find<QToolButton>("logCopy")->click();
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied, QString::fromStdString(buffer->asText(true)));
  // Three lines need two newlines, so the copy has none at its end. Lines the text filter hides
  // are still among them.
  EXPECT_EQ(copied.count(QLatin1Char('\n')), 2);
  // The copied form carries a stream tag that the rows of the list do not show.
  EXPECT_TRUE(copied.contains(QStringLiteral("[err] warning: unused import")));
  EXPECT_FALSE(copied.contains(QStringLiteral("Resolving")));
  EXPECT_TRUE(waitUntil([&] {
    QWidget* toast = log.host->currentToast();
    return toast &&
           toast->findChild<QLabel*>(QStringLiteral("toastMessage"))->text() == "Log kopiert";
  }));

  // The filter "gradle" is still set, yet with the toggle off the whole log is copied.
  log.find<ToggleChip>("logErrorsOnly")->click();
  log.find<QToolButton>("logCopy")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(buffer->asText(false)));
}

TEST(LogView, CounterNamesDroppedLinesOnceTheBufferIsFull) {
  auto buffer = quietBuffer(5);
  ShownLog log(buffer.get());
  addLines(*buffer, {"eins", "zwei", "drei", "vier", "fünf"});
  buffer->flush();
  EXPECT_EQ(log.counter(), "5 Zeilen");

  // Eight lines into a capacity of 5 push out the first three. The counter now switches to its
  // long form although all held lines are visible.
  addLines(*buffer, {"sechs", "sieben", "acht"});
  buffer->flush();
  EXPECT_EQ(log.counter(), "5 von 5 Zeilen (3 verworfen, vollständig auf Platte)");
  EXPECT_EQ(log.rows(), (std::vector<std::string>{"vier", "fünf", "sechs", "sieben", "acht"}));

  // The capital S is lowered, so it finds "sechs" and "sieben" but none of the other three held
  // lines.
  log.typeFilter(QStringLiteral("S"));
  EXPECT_EQ(log.counter(), "2 von 5 Zeilen (3 verworfen, vollständig auf Platte)");
}

// The rows after each announced batch are the held lines that pass, whatever
// mix of growth and dropping came before, and no batch needs a model reset.
TEST(LogLineModel, FollowsGrowthAndDroppingWithoutReset) {
  struct Case {
    const char* name;
    QString filter;
    bool errorsOnly;
  };
  const Case cases[] = {
      {"unfiltered", {}, false},
      {"text", QStringLiteral("7"), false},
      {"errors", {}, true},
      {"both", QStringLiteral("1"), true},
  };
  // Lines added between two announcements; the capacity is 10.
  const std::vector<int> batches = {3, 0, 4, 6, 1, 25, 2, 10, 9, 11, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = quietBuffer(10);
    LogLineModel model;
    model.setFilter(c.filter);
    model.setErrorsOnly(c.errorsOnly);
    model.setBuffer(buffer.get());
    // Counting starts after filter, toggle and buffer are set, so a reset caused by the setup does
    // not count.
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    int next = 0;
    for (const int batch : batches) {
      for (int i = 0; i < batch; ++i, ++next) {
        // Numbers divisible by 3 go to stdErr, which gives the errors-only cases a regular mix of
        // passing and hidden lines.
        const LogStream stream = next % 3 == 0 ? LogStream::stdErr : LogStream::stdOut;
        buffer->add(LogLine(stream, "Zeile " + std::to_string(next)));
      }
      // One call has to take in the whole batch. A batch of 0 changes nothing; 25 into a capacity
      // of 10 removes all earlier rows, and 15 of the new lines are gone before the model hears of
      // them.
      model.sync();
      std::vector<std::string> expected;
      // The expectation is worked out afresh from the held lines, independent of the model's
      // step-by-step updates.
      for (const LogLine& line : buffer->view()) {
        if (c.errorsOnly && !line.isError()) continue;
        // A plain case-sensitive search is enough, because the filters here are digits. An empty
        // filter is found at position 0 and hides nothing.
        if (line.text().find(c.filter.toStdString()) == std::string::npos) continue;
        expected.push_back(line.text());
      }
      std::vector<std::string> shown;
      for (int row = 0; row < model.rowCount(); ++row) {
        // Right after sync() a row must have its line; null is allowed just between dropping and
        // the next announcement.
        ASSERT_TRUE(model.line(row));
        shown.push_back(model.index(row).data().toString().toStdString());
      }
      EXPECT_EQ(shown, expected) << "after " << next << " lines";
    }
    // A reset would make a list view lose its selection, so growth and dropping must arrive as
    // inserted and removed rows.
    EXPECT_EQ(resets, 0);
  }
}

TEST(LogLineModel, RowsWhoseLinesLeftBeforeTheAnnouncementShowNothing) {
  auto buffer = quietBuffer(3);
  LogLineModel model;
  model.setBuffer(buffer.get());
  addLines(*buffer, {"a", "b", "c"});
  model.sync();
  // With a capacity of 3 these two lines push out a and b while the model has not been told yet.
  addLines(*buffer, {"d", "e"});
  // Not yet announced: the rows still name a, b, c; a and b have left.
  ASSERT_EQ(model.rowCount(), 3);
  // The model looks lines up in the buffer instead of keeping copies. For a line that has left it
  // must return null and an invalid value, not the text of a neighbour.
  EXPECT_FALSE(model.line(0));
  EXPECT_FALSE(model.index(1).data().isValid());
  EXPECT_EQ(model.index(2).data().toString(), "c");
  // Catches up: the rows of a and b go, d and e are appended, and c moves from row 2 to row 0.
  model.sync();
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(0).data().toString(), "c");
  EXPECT_EQ(model.index(2).data().toString(), "e");
}

TEST(LogView, CopiesTheSelectedRowsInTheirOrder) {
  auto buffer = quietBuffer();
  addLines(*buffer, {"eins", "zwei", "drei", "vier"});
  addLines(*buffer, {"fünf"}, LogStream::stdErr);
  buffer->flush();
  ShownLog log(buffer.get());
  QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
  QListView* list = log.list();
  const QAbstractItemModel* model = list->model();
  // Picked from the bottom up; the copy keeps the log's order.
  for (const int row : {4, 1}) {
    list->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select);
  }
  // The copy action is attached to the list itself. Triggering it directly needs neither keyboard
  // focus nor an active window.
  const QList<QAction*> actions = list->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QKeySequence::Copy));
  actions[0]->trigger();
  const QString copied = QGuiApplication::clipboard()->text();
  const std::deque<LogLine>& lines = buffer->view();
  // No filter is set, so rows 1 and 4 are also positions 1 and 4 in the buffer. The copy uses the
  // file form of the lines, not the bare text shown in the rows.
  EXPECT_EQ(copied, QString::fromStdString(lines[1].fileLine() + "\n" + lines[4].fileLine()));
  EXPECT_TRUE(copied.endsWith(QStringLiteral("[err] fünf")));
}

TEST(LogView, EveryRowIsSeventeenHighAlsoWithoutText) {
  auto buffer = quietBuffer();
  // Covers the two extremes: an empty text, which could collapse a row, and 5000 characters, which
  // could wrap or widen one.
  addLines(*buffer, {"vorher", "", "nachher", std::string(5000, 'x')});
  buffer->flush();
  ShownLog log(buffer.get());
  ASSERT_EQ(log.rows().size(), 4u);
  QListView* list = log.list();
  // With uniform sizes the view may measure one row and use the result for the rest, which is
  // right only as long as rows really have equal height.
  EXPECT_TRUE(list->uniformItemSizes());
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    EXPECT_EQ(rect.height(), LogRowDelegate::kRowHeight);
    // No spacing between rows: row 3 begins exactly three row heights down.
    EXPECT_EQ(rect.top(), row * LogRowDelegate::kRowHeight);
    // Rows span the width and never wrap, so no horizontal scrolling.
    EXPECT_GE(rect.width(), list->viewport()->width());
  }
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
}

TEST(LogView, ANewBufferKeepsFilterAndToggles) {
  auto first = quietBuffer();
  addLines(*first, {"alte Warnung", "alter Fehler"}, LogStream::stdErr);
  first->flush();
  ShownLog log(first.get());
  // The leading blank shows the difference between the field, which keeps the text as typed, and
  // filter(), which returns it trimmed.
  log.typeFilter(QStringLiteral(" fehler"));
  log.find<ToggleChip>("logErrorsOnly")->click();
  log.find<ToggleChip>("logFollow")->click();
  EXPECT_EQ(log.rows(), (std::vector<std::string>{"alter Fehler"}));

  auto second = quietBuffer();
  // Both lines contain "Fehler" but came through stdOut and do not count as errors, so the toggle
  // hides them. Just the stdErr line below passes both conditions.
  addLines(*second, {"neuer Fehler", "Fehler ohne Fehlerflag"});
  addLines(*second, {"noch ein Fehler"}, LogStream::stdErr);
  second->flush();
  // Switching the buffer replaces the rows and leaves field, filter and both toggles alone. The
  // new lines were flushed before the switch, so the view must read what the buffer already holds.
  log.view->setBuffer(second.get());
  EXPECT_EQ(log.view->buffer(), second.get());
  EXPECT_EQ(log.find<QLineEdit>("logFilter")->text(), " fehler");
  EXPECT_EQ(log.view->filter(), "fehler");
  EXPECT_TRUE(log.view->errorsOnly());
  EXPECT_TRUE(log.find<ToggleChip>("logErrorsOnly")->isChecked());
  EXPECT_FALSE(log.view->follow());
  EXPECT_FALSE(log.find<ToggleChip>("logFollow")->isChecked());
  EXPECT_EQ(log.rows(), (std::vector<std::string>{"noch ein Fehler"}));

  // The old buffer no longer reaches the view; the new one does.
  addLines(*first, {"späterer Fehler"}, LogStream::stdErr);
  // The line just added would pass both filter and toggle, so a leftover connection to the old
  // buffer would show up in the counter.
  first->flush();
  EXPECT_EQ(log.counter(), "1 Zeile");
  addLines(*second, {"letzter Fehler"}, LogStream::stdErr);
  second->flush();
  EXPECT_EQ(log.rows(), (std::vector<std::string>{"noch ein Fehler", "letzter Fehler"}));

  // A buffer that goes away while shown leaves an empty view.
  second.reset();
  // Filter and errors-only are still set, but without a buffer the note is the one for missing
  // output, not the one for a filter without matches.
  EXPECT_EQ(log.counter(), "0 Zeilen");
  EXPECT_EQ(log.emptyNote(), "Noch keine Ausgabe.");
}

TEST(LogView, FollowBringsTheListBackToTheLastLine) {
  // Announced by the buffer's own timer, as in a running build.
  LogBuffer buffer(LogBuffer::kDefaultCapacity, 20ms);
  ShownLog log(&buffer);
  // Enough lines to overflow the viewport; otherwise there would be no scroll range and atEnd()
  // could not become true.
  for (int i = 1; i <= 300; ++i)
    buffer.add(LogLine(LogStream::stdOut, "Zeile " + std::to_string(i)));
  ASSERT_TRUE(waitUntil([&] { return log.atEnd(); }));

  // Scrolled up by hand: the next line jumps back.
  log.scrollBar()->setValue(0);
  buffer.add(LogLine(LogStream::stdOut, "Zeile 301"));
  ASSERT_TRUE(waitUntil([&] { return log.atEnd() && log.rows().size() == 301; }));
  const QModelIndex last = log.list()->indexAt(
      QPoint(20, log.list()->viewport()->height() - LogRowDelegate::kRowHeight / 2));
  EXPECT_EQ(last.row(), 300);

  // Follow off: new lines leave the position alone.
  log.find<ToggleChip>("logFollow")->click();
  log.scrollBar()->setValue(0);
  buffer.add(LogLine(LogStream::stdOut, "Zeile 302"));
  ASSERT_TRUE(waitUntil([&] { return log.rows().size() == 302; }));
  // The row count may change before a scroll would happen, so a little more time passes before the
  // position is checked.
  spinFor(100);
  EXPECT_EQ(log.scrollBar()->value(), 0);

  // Turning it on does not scroll by itself; the next line does.
  log.find<ToggleChip>("logFollow")->click();
  // Gives an unwanted scroll time to happen, since a check made at once could miss it.
  spinFor(100);
  EXPECT_EQ(log.scrollBar()->value(), 0);
  buffer.add(LogLine(LogStream::stdOut, "Zeile 303"));
  EXPECT_TRUE(waitUntil([&] { return log.atEnd() && log.rows().size() == 303; }));
}

TEST(LogView, SnapshotOfABuildLog) {
  // The icon font and Overpass, as the application has them.
  loadFonts();
  // The test adds 47 lines in total, so a capacity of 40 drops 7 and the picture includes the long
  // form of the counter.
  auto buffer = quietBuffer(40);
  ShownLog log(buffer.get(), [] {});
  buffer->add(LogLine(LogStream::system, "Build gestartet: flutter build appbundle --release"));
  for (int i = 1; i <= 44; ++i) {
    if (i % 9 == 0) {
      buffer->add(LogLine(LogStream::stdErr, "warning: [options] source value 8 is obsolete"));
    } else if (i % 13 == 0) {
      buffer->add(LogLine(LogStream::stdOut, ""));
    } else {
      buffer->add(LogLine(LogStream::stdOut,
                          "[  +" + std::to_string(i * 7) +
                              " ms] executing: aapt2 compile -o build/app/intermediates/res/" +
                              std::string(static_cast<size_t>(i * 3), 'x') + ".flat"));
    }
  }
  buffer->add(LogLine(LogStream::stdOut, "FAILURE: Build failed with an exception."));
  buffer->add(LogLine(LogStream::system, "Build fehlgeschlagen (Exit-Code 1)"));
  buffer->flush();
  // Follow is on by default, so the list ends up at the failure lines; the picture must not be
  // taken before that scroll.
  ASSERT_TRUE(waitUntil([&] { return log.atEnd(); }));
  spinFor(50);
  // The path is relative to the working directory. mkpath also succeeds if the folder already
  // exists, so repeated runs pass and save to the same file name.
  ASSERT_TRUE(QDir().mkpath(QStringLiteral("snapshots")));
  EXPECT_TRUE(log.window->grab().save(QStringLiteral("snapshots/log_view.png")));
}

}  // namespace
}  // namespace anvilo::test
