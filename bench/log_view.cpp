// The log view under a build that prints fast: a backend worker in this
// process (as the window starts it), the UI side's client over loopback HTTP
// and the event socket, the client log store, and an open LogView of
// 1000×700 on the run's buffer. A command run prints N lines ("Zeile 1" …);
// a 1 ms timer on the window's loop measures the largest gap between two of
// its ticks (how long the window could not answer) until the last line is
// both in the buffer and on screen. A second run does the same with a text
// filter set in the view, and the cost of changing the filter over a full
// buffer is measured on its own.
//
//   build/release/bench/bench_log_view            # 100,000 lines
//   build/release/bench/bench_log_view 400000     # another count
//
// A plain program, not Google Benchmark: one measurement is a whole run.

#include "ui/log/log_view.h"

#include <unistd.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_worker.h"
#include "client/api_client.h"
#include "client/client_log_store.h"
#include "client/http_api_transport.h"
#include "models/log_line.h"
#include "models/project.h"
#include "server/worker.h"
#include "ui/theme/theme.h"

namespace {

using namespace anvilo;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kToken[] = "bench-log-view-token-0123456789abcdefghijklmn";

// Peak resident memory of this process in kB (VmHWM).
long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

uint16_t startWorker(std::unique_ptr<BackendWorker>& worker, const AppPaths& paths) {
  return bench::startWorker(worker, paths, kToken, 30s);
}

struct Figures {
  double maxGapMs = 0;
  // From the request on; the run sleeps 0.5 s before it prints.
  double firstMs = 0;
  double receivedMs = 0;
  double shownMs = 0;
  size_t held = 0;
  uint64_t dropped = 0;
  int rows = 0;
  // Where a gap can come from: the store taking one "log" event, the view
  // taking one change of its buffer.
  int logEvents = 0;
  size_t largestFrameBytes = 0;
  double longestLogEventMs = 0;
  int viewUpdates = 0;
  double longestViewUpdateMs = 0;
};

// Times the client log store's handling of each "log" event: one listener
// registered before the store's, one after it (listeners are called in the
// order they registered).
struct LogEventProbe {
  Figures* figures = nullptr;
  QElapsedTimer clock;
  EventSubscription before;
  EventSubscription after;

  void listenBefore(ApiClient& api) {
    before = api.events([this](const ApiEvent& event) {
      if (event.topic != "log") return;
      clock.start();
      if (!figures) return;
      ++figures->logEvents;
      if (event.encoded) {
        figures->largestFrameBytes = std::max(figures->largestFrameBytes, event.encoded->size());
      }
    });
  }
  void listenAfter(ApiClient& api) {
    after = api.events([this](const ApiEvent& event) {
      if (event.topic == "log" && figures) {
        figures->longestLogEventMs =
            std::max(figures->longestLogEventMs, clock.nsecsElapsed() / 1e6);
      }
    });
  }
};

// Whether the row of the line `text` (one of the last rows; the run's own
// closing lines may follow it) lies fully inside the list's viewport.
bool showsNearTheEnd(QListView& list, const QString& text) {
  const QAbstractItemModel& model = *list.model();
  for (int row = model.rowCount() - 1; row >= std::max(0, model.rowCount() - 8); --row) {
    const QModelIndex index = model.index(row, 0);
    if (index.data().toString() != text) continue;
    return list.viewport()->rect().contains(list.visualRect(index));
  }
  return false;
}

// One run of `count` lines into `view`, measured from the request on.
Figures measureRun(ApiClient& api, client::ClientLogStore& store, LogEventProbe& probe,
                   LogView& view, const std::string& projectId, int64_t count) {
  Figures figures;
  probe.figures = &figures;
  const std::string last = "Zeile " + std::to_string(count);
  // The pause lets the view attach to the run's buffer before the output
  // starts, so that every line travels as an event.
  const std::string command = "sleep 0.5; seq 1 " + std::to_string(count) + " | sed 's/^/Zeile /'";
  QElapsedTimer clock;
  clock.start();
  const Json run = QCoro::waitFor(api.postMap(
      "/builds/commands",
      Json{{"projectId", projectId},
           {"label", "Log-Benchmark"},
           {"presetName", "Eigene Befehle"},
           {"commands", Json::array({Json{{"label", "Ausgabe"}, {"command", command}}})}}));
  const std::string runId = jsonStringOr(jsonAt(run, "id"), "");
  client::LogBufferHandle handle = store.open(runId);
  // The view's slot runs between these two (slots run in connection order).
  QElapsedTimer viewClock;
  QObject::connect(handle.buffer(), &client::LogBuffer::changed, [&] { viewClock.start(); });
  view.setBuffer(handle.buffer());
  QObject::connect(handle.buffer(), &client::LogBuffer::changed, [&] {
    ++figures.viewUpdates;
    figures.longestViewUpdateMs =
        std::max(figures.longestViewUpdateMs, viewClock.nsecsElapsed() / 1e6);
  });
  auto* list = view.findChild<QListView*>(QStringLiteral("logList"));

  QEventLoop loop;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  qint64 previous = clock.nsecsElapsed();
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    figures.maxGapMs = std::max(figures.maxGapMs, (now - previous) / 1e6);
    previous = now;
    const client::LogBuffer* buffer = handle.buffer();
    if (!buffer) return;
    if (figures.firstMs == 0 && buffer->length() > 0 &&
        buffer->view().back().text().starts_with("Zeile ")) {
      figures.firstMs = now / 1e6;
    }
    if (figures.receivedMs == 0) {
      const auto& lines = buffer->view();
      const size_t tail = std::min<size_t>(lines.size(), 8);
      for (size_t i = lines.size() - tail; i < lines.size(); ++i) {
        if (lines[i].text() == last) figures.receivedMs = now / 1e6;
      }
    }
    if (figures.receivedMs > 0 && showsNearTheEnd(*list, QString::fromStdString(last))) {
      figures.shownMs = now / 1e6;
      loop.quit();
    }
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(120s);
  ticker.start();
  loop.exec();
  ticker.stop();
  if (figures.shownMs == 0) std::printf("  (the last line was not shown within two minutes)\n");
  if (const client::LogBuffer* buffer = handle.buffer()) {
    figures.held = buffer->length();
    figures.dropped = buffer->dropped();
  }
  figures.rows = list->model()->rowCount();
  probe.figures = nullptr;
  QObject::disconnect(handle.buffer(), &client::LogBuffer::changed, nullptr, nullptr);
  view.setBuffer(handle.buffer());
  // Let the run end before the next one starts.
  QEventLoop settle;
  QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
  settle.exec();
  return figures;
}

void print(const char* title, const Figures& f) {
  std::printf("%s\n", title);
  std::printf("  largest gap of the 1 ms timer     %8.1f ms\n", f.maxGapMs);
  std::printf("  first line in the buffer after    %8.0f ms\n", f.firstMs);
  std::printf("  last line in the buffer after     %8.0f ms\n", f.receivedMs);
  std::printf("  last line on screen after         %8.0f ms\n", f.shownMs);
  std::printf("  held lines / dropped / rows       %8zu / %llu / %d\n", f.held,
              static_cast<unsigned long long>(f.dropped), f.rows);
  std::printf("  log events / largest frame        %8d / %zu bytes\n", f.logEvents,
              f.largestFrameBytes);
  std::printf("  longest store update of an event  %8.1f ms\n", f.longestLogEventMs);
  std::printf("  view updates / longest one        %8d / %.1f ms\n", f.viewUpdates,
              f.longestViewUpdateMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  applyTheme(app, buildBrandTheme(Brightness::light));

  const fs::path home =
      fs::temp_directory_path() / ("anvilo-bench-log-view-" + std::to_string(getpid()));
  fs::create_directories(home / "projects" / "bench");
  int status = 0;
  {
    std::unique_ptr<BackendWorker> worker;
    const uint16_t port = startWorker(worker, AppPaths(home / "support"));
    auto transport = std::make_shared<HttpApiTransport>(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), kToken);
    ApiClient api(transport);
    LogEventProbe probe;
    probe.listenBefore(api);
    client::ClientLogStore store(api);
    probe.listenAfter(api);
    if (!QCoro::waitFor(transport->waitForEvents(10s))) {
      std::fprintf(stderr, "the event socket did not connect\n");
      return 1;
    }

    // The direct shell (a login shell would read this user's profile) and a
    // project whose folder exists.
    Json settings = QCoro::waitFor(api.getMap("/settings"));
    settings["shellMode"] = "direct";
    settings["notifyOnFinish"] = false;
    QCoro::waitFor(api.put("/settings", settings));
    Project project;
    project.id = "bench";
    project.name = "Benchmark";
    project.path = (home / "projects" / "bench").string();
    QCoro::waitFor(api.put("/config/projects/bench", project.toJson()));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new LogView(buildBrandTheme(Brightness::light), nullptr);
    layout->addWidget(view);
    window.resize(1000, 700);
    window.show();
    // The view as it stands in an open window: its fonts loaded and its rows
    // of each kind painted once.
    client::LogBuffer warmUp;
    warmUp.add(LogLine(LogStream::system, "Build gestartet"));
    warmUp.add(LogLine(LogStream::stdOut, "Zeile 0"));
    warmUp.add(LogLine(LogStream::stdErr, "warning: Aufwärmen"));
    view->setBuffer(&warmUp);
    warmUp.flush();
    QEventLoop settle;
    QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
    settle.exec();

    std::printf("%lld lines through the log view (1000x700, offscreen)\n",
                static_cast<long long>(count));
    const Figures plain = measureRun(api, store, probe, *view, project.id, count);
    print("without filter", plain);

    auto* filter = view->findChild<QLineEdit*>(QStringLiteral("logFilter"));
    QElapsedTimer clock;
    clock.start();
    filter->setText(QStringLiteral("zeile"));
    const double filterMs = clock.nsecsElapsed() / 1e6;
    const int matching =
        view->findChild<QListView*>(QStringLiteral("logList"))->model()->rowCount();
    std::printf("setting the filter over %zu held lines %8.2f ms (%d rows pass)\n", plain.held,
                filterMs, matching);

    const Figures filtered = measureRun(api, store, probe, *view, project.id, count);
    print("with the filter \"zeile\"", filtered);
    std::printf("peak memory of the process (VmHWM)  %8ld kB\n", peakKilobytes());
    if (plain.held != client::LogBuffer::kDefaultCapacity || plain.shownMs == 0 ||
        filtered.shownMs == 0) {
      status = 1;
    }
    view->setBuffer(nullptr);
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return status;
}
