// The backend worker without a window, for tests and benchmarks that talk to
// it over HTTP like the window does:
//
//   backend_harness --home DIR [--token TOKEN]
//
// runs the worker with DIR as the home folder, prints one JSON line
// {"port": …, "token": …} once the server listens, and runs until its standard
// input closes. A failed start prints the error to standard error and exits 1.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"
#include "server/worker.h"

int main(int argc, char** argv) {
  std::optional<std::string> home;
  std::optional<std::string> token;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg == "--token" && i + 1 < argc) {
      token = argv[++i];
    } else {
      std::cerr << "Aufruf: backend_harness --home ORDNER [--token TOKEN]\n";
      return 2;
    }
  }
  if (!home) {
    std::cerr << "--home fehlt.\n";
    return 2;
  }
  // Before any thread starts: everything below reads the home folder from it.
  ::setenv("HOME", home->c_str(), 1);

  std::promise<anvilo::Json> started;
  bool answered = false;
  anvilo::WorkerStart start;
  start.token = token;
  start.reply = [&started, &answered](anvilo::Json message) {
    if (!message.is_array() || message.empty() || !message[0].is_string()) return;
    const std::string tag = message[0].get<std::string>();
    if ((tag == "ready" || tag == "failed") && !answered) {
      answered = true;
      started.set_value(std::move(message));
    }
  };
  auto worker = anvilo::BackendWorker::start(std::move(start));
  anvilo::Json message = started.get_future().get();
  if (message[0] == "failed") {
    std::cerr << "Backend startet nicht: " << message[1].get<std::string>() << "\n";
    std::_Exit(1);
  }
  std::cout << anvilo::Json{{"port", message[1]}, {"token", message[2]}}.dump() << std::endl;

  // Until the parent closes our standard input.
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  worker.reset();
  return 0;
}
