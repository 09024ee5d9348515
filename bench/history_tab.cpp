// The history tab over a long run history: a backend worker in this process
// reads a "runs.json" (written by `anvilo_bench_data runs`), the UI side's
// client state loads it over loopback HTTP, and a HistoryTab of 1280×820
// (offscreen) shows it. Measured, each as the median of a few rounds:
//   - opening the tab: made, shown, laid out and painted once;
//   - the resident memory before the first tab and with it open;
//   - one change of the run mirror (the notes of one run, as the notes field
//     sends them) until the tab is painted again, and the tab's own share of
//     it (its refresh on the mirror's signal alone);
//   - scrolling a page and jumping to the end, each until painted, beside
//     painting the same screen again;
//   - opening the detail of the first row.
//
//   build/release/bench/bench_history_tab RUNS.json [ROUNDS]   # 5 rounds
//
// A plain program, not Google Benchmark: a round is a whole screen.

#include "ui/history/history_tab.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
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
#include <vector>

#include "bench_support.h"
#include "bench_worker.h"
#include "client/api_client.h"
#include "client/client_state.h"
#include "client/http_api_transport.h"
#include "server/worker.h"
#include "ui/theme/theme.h"

namespace {

using namespace anvilo;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kToken[] = "bench-history-tab-token-0123456789abcdefghijk";

// A field of /proc/self/status in kB (VmRSS, VmHWM).
long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

uint16_t startWorker(std::unique_ptr<BackendWorker>& worker, const AppPaths& paths) {
  return bench::startWorker(worker, paths, kToken, 60s);
}

// Lets the loop run for a while (answers of requests, deferred deletes).
void spin(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

// Everything posted handled (layouts, deferred deletes) and the window
// painted, as the next frame would.
void settle(QWidget& window) {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  window.repaint();
}

template <typename Step>
double timed(QWidget& window, Step step) {
  QElapsedTimer clock;
  clock.start();
  step();
  settle(window);
  return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: bench_history_tab RUNS.json\n");
    return 2;
  }
  const fs::path runsFile = argv[1];
  const int kRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  applyTheme(app, buildBrandTheme(Brightness::light));

  const fs::path home =
      fs::temp_directory_path() / ("anvilo-bench-history-tab-" + std::to_string(getpid()));
  const AppPaths paths(home / "support");
  fs::create_directories(paths.supportDir());
  fs::copy_file(runsFile, paths.runsFile());
  int status = 0;
  {
    std::unique_ptr<BackendWorker> worker;
    const uint16_t port = startWorker(worker, paths);
    auto transport = std::make_shared<HttpApiTransport>(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), kToken);
    auto api = std::make_shared<ApiClient>(transport);
    if (!QCoro::waitFor(transport->waitForEvents(10s))) {
      std::fprintf(stderr, "the event socket did not connect\n");
      return 1;
    }
    client::ClientState state(api);
    state.setHomeDirectory(home.string());
    QCoro::waitFor(state.config().load());
    QCoro::waitFor(state.runs().load());
    const size_t runs = state.runs().state().size();
    if (runs == 0) {
      std::fprintf(stderr, "no runs loaded\n");
      return 1;
    }

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1280, 820);
    window.show();
    settle(window);
    spin(200ms);
    const long rssBefore = statusKilobytes("VmRSS");

    // Each figure is printed as soon as it is measured: a slow one does not
    // hide those before it.
    const auto line = [](const char* what, const std::string& value) {
      std::printf("  %-36s %s\n", what, value.c_str());
      std::fflush(stdout);
    };
    const auto ms = [](double value) {
      char text[32];
      std::snprintf(text, sizeof text, "%9.2f ms", value);
      return std::string(text);
    };
    std::printf("%zu runs in the history tab (1280x820, offscreen), %d rounds\n", runs, kRounds);

    QElapsedTimer tabClock;
    std::vector<double> tabShare;
    QObject::connect(&state.runs(), &client::RunsNotifier::changed, [&] { tabClock.start(); });
    std::vector<double> opening;
    long rssOpen = 0;
    HistoryTab* tab = nullptr;
    for (int round = 0; round < kRounds; ++round) {
      if (tab != nullptr) {
        delete tab;
        tab = nullptr;
        settle(window);
      }
      opening.push_back(timed(window, [&] {
        tab = new HistoryTab(state);
        layout->addWidget(tab);
      }));
      if (round == 0) {
        spin(200ms);
        rssOpen = statusKilobytes("VmRSS");
      }
    }
    line("opening the tab until painted", ms(bench::median(opening)));
    line("resident memory before / open", std::to_string(rssBefore) + " / " +
                                              std::to_string(rssOpen) + " kB (+" +
                                              std::to_string(rssOpen - rssBefore) + " kB)");

    // The tab's slot alone: between a listener connected before the tab was
    // made and one connected after it (slots run in connection order).
    QObject::connect(&state.runs(), &client::RunsNotifier::changed,
                     [&] { tabShare.push_back(tabClock.nsecsElapsed() / 1e6); });
    std::vector<double> signal;
    for (int round = 0; round < kRounds; ++round) {
      signal.push_back(timed(window, [&] { emit state.runs().changed(); }));
    }
    line("the mirror's signal until painted", ms(bench::median(signal)));
    line("the tab's refresh on it alone", ms(bench::median(tabShare)));
    const std::string someRun = state.runs().state()[runs / 2].id;
    std::vector<double> change;
    for (int round = 0; round < kRounds; ++round) {
      change.push_back(
          timed(window, [&] { state.runs().setNotes(someRun, "Notiz " + std::to_string(round)); }));
      // The backend's answer and its "run" event come back meanwhile.
      spin(500ms);
    }
    line("one run's notes until painted", ms(bench::median(change)));

    auto* list = tab->findChild<QScrollArea*>(QStringLiteral("historyList"));
    QScrollBar* bar = list->verticalScrollBar();
    std::vector<double> still;
    for (int round = 0; round < kRounds; ++round) still.push_back(timed(window, [] {}));
    line("painting it again, nothing changed", ms(bench::median(still)));
    std::vector<double> page;
    for (int round = 0; round < kRounds; ++round) {
      page.push_back(timed(window, [&] { bar->setValue(bar->value() + bar->pageStep()); }));
    }
    line("scrolling a page until painted", ms(bench::median(page)));
    line("to the end", ms(timed(window, [&] { bar->setValue(bar->maximum()); })));
    line("back to the top", ms(timed(window, [&] { bar->setValue(0); })));
    int rowWidgets = 0;
    for (QWidget* row : tab->findChildren<QWidget*>(QStringLiteral("runRow"))) {
      if (!row->isHidden()) ++rowWidgets;
    }
    line("row widgets shown (collapsed)", std::to_string(rowWidgets));
    QWidget* rowLine = tab->findChild<QWidget*>(QStringLiteral("runRowLine"));
    line("opening the first row's detail", ms(timed(window, [&] {
           const QPointF at(4, 4);
           QMouseEvent press(QEvent::MouseButtonPress, at, rowLine->mapToGlobal(at), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
           QApplication::sendEvent(rowLine, &press);
           QMouseEvent release(QEvent::MouseButtonRelease, at, rowLine->mapToGlobal(at),
                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
           QApplication::sendEvent(rowLine, &release);
         })));
    line("peak memory of the process (VmHWM)", std::to_string(statusKilobytes("VmHWM")) + " kB");
    delete tab;
    // The notes requests still on their way.
    spin(300ms);
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return status;
}
