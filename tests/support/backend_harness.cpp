// The backend worker without a window, for tests and benchmarks that talk to
// it over HTTP like the window does:
//
//   backend_harness --home DIR [--token TOKEN] [--tool NAME=PATH]… [--service NAME=URL]…
//
// runs the worker with DIR as the home folder, prints one JSON line
// {"port": …, "token": …} once the server listens, and runs until its standard
// input closes. A failed start prints the error to standard error and exits 1.
// --tool replaces a tool that the backend starts by its absolute path (a fake
// of a test), --service the base URL of an outside service (a fake server on
// loopback); --help lists the names of both. The remote access serves the web
// interface from "ANVILO_WEB_ROOT" when it is set.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "server/remote_access.h"
#include "server/worker.h"

namespace {

// A seam of --tool or --service: name, what it is, where it goes.
struct Seam {
  std::string_view name;
  std::string_view description;
  std::function<void(anvilo::BackendOptions&, std::string)> set;
};

const std::vector<Seam>& toolSeams() {
  static const std::vector<Seam> seams{
      {"security", "Schlüsselbund-Werkzeug (/usr/bin/security)",
       [](anvilo::BackendOptions& options, std::string path) {
         options.state.securityProgram = std::move(path);
       }},
      {"keytool", "Java-Schlüsselspeicher-Werkzeug (keytool)",
       [](anvilo::BackendOptions& options, std::string path) {
         options.state.keytoolProgram = std::move(path);
       }},
      {"plutil", "Property-List-Werkzeug (/usr/bin/plutil)",
       [](anvilo::BackendOptions& options, std::string path) {
         options.state.plutilProgram = std::move(path);
       }},
      {"open", "Öffnet Dateien und Apps (open)",
       [](anvilo::BackendOptions& options, std::string path) {
         options.state.openProgram = std::move(path);
       }},
      {"git", "Versionsverwaltung (git)",
       [](anvilo::BackendOptions& options, std::string path) {
         options.state.gitExecutable = std::move(path);
       }},
      {"xcrun", "Simulator-Werkzeug der System-Bereinigung (xcrun)",
       [](anvilo::BackendOptions& options, std::string path) {
         options.state.xcrunProgram = std::move(path);
       }},
  };
  return seams;
}

const std::vector<Seam>& serviceSeams() {
  static const std::vector<Seam> seams{
      {"appStoreConnectApi", "App Store Connect API (https://api.appstoreconnect.apple.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.appStoreConnectApi = std::move(url);
       }},
      {"googlePlayApi", "Google Play Developer API (https://androidpublisher.googleapis.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.googlePlayApi = std::move(url);
       }},
      {"cloudStorageApi", "Google Cloud Storage (https://storage.googleapis.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.cloudStorageApi = std::move(url);
       }},
      {"microsoftStoreApi",
       "Microsoft Store Einreichungs-API (https://manage.devcenter.microsoft.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.microsoftStoreApi = std::move(url);
       }},
      {"microsoftLogin", "Microsoft-Anmeldung (https://login.microsoftonline.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.microsoftLogin = std::move(url);
       }},
      {"anthropicApi", "Claude API für KI-Reparatur und Release Notes (https://api.anthropic.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.anthropicApi = std::move(url);
       }},
      {"codemagicApi", "Codemagic REST API (https://api.codemagic.io)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.codemagicApi = std::move(url);
       }},
      {"codemagicWeb", "Codemagic-Weboberfläche (https://codemagic.io)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.codemagicWeb = std::move(url);
       }},
      {"codemagicDomain",
       "Codemagic-Domain, deren Hosts das Token sehen dürfen (codemagic.io; für einen "
       "Test-Server 127.0.0.1)",
       [](anvilo::BackendOptions& options, std::string domain) {
         options.state.origins.codemagicDomain = std::move(domain);
       }},
      {"pubRegistry", "Paketregister pub.dev (https://pub.dev)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.pubRegistry = std::move(url);
       }},
      {"flutterReleaseStorage",
       "Ablage der Flutter-Releases mit releases_macos.json (https://storage.googleapis.com)",
       [](anvilo::BackendOptions& options, std::string url) {
         options.state.origins.flutterReleaseStorage = std::move(url);
       }},
  };
  return seams;
}

constexpr std::string_view kUsage =
    "Aufruf: backend_harness --home ORDNER [--token TOKEN] [--tool NAME=PFAD]… "
    "[--service NAME=URL]…\n";

void printSeams(std::string_view title, const std::vector<Seam>& seams) {
  std::cout << title << "\n";
  for (const Seam& seam : seams) std::cout << "  " << seam.name << "  " << seam.description << "\n";
}

void printHelp() {
  std::cout << kUsage;
  printSeams("Werkzeuge für --tool:", toolSeams());
  printSeams("Dienste für --service:", serviceSeams());
}

// Applies "NAME=VALUE" to the seam of that name; false for an unknown name or
// a missing value.
bool applySeam(const std::vector<Seam>& seams, std::string_view assignment,
               anvilo::BackendOptions& options) {
  const size_t equals = assignment.find('=');
  if (equals == std::string_view::npos || equals + 1 == assignment.size()) return false;
  const std::string_view name = assignment.substr(0, equals);
  for (const Seam& seam : seams) {
    if (seam.name == name) {
      seam.set(options, std::string(assignment.substr(equals + 1)));
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> home;
  std::optional<std::string> token;
  anvilo::BackendOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      printHelp();
      return 0;
    } else if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg == "--token" && i + 1 < argc) {
      token = argv[++i];
    } else if (arg == "--tool" && i + 1 < argc) {
      if (!applySeam(toolSeams(), argv[++i], options)) {
        std::cerr << "Unbekanntes Werkzeug: " << argv[i] << " (siehe --help)\n";
        return 2;
      }
    } else if (arg == "--service" && i + 1 < argc) {
      if (!applySeam(serviceSeams(), argv[++i], options)) {
        std::cerr << "Unbekannter Dienst: " << argv[i] << " (siehe --help)\n";
        return 2;
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!home) {
    std::cerr << "--home fehlt.\n";
    return 2;
  }
  // Before any thread starts: everything below reads the home folder from it.
  ::setenv("HOME", home->c_str(), 1);

  anvilo::WorkerStart start;
  start.token = token;
  // As the application: "ANVILO_WEB_ROOT" names the web interface's folder.
  start.webRoot = anvilo::RemoteAccess::defaultWebRoot();
  start.options = std::move(options);
  anvilo::BackendWorker::Settled settled =
      anvilo::BackendWorker::startAndWait(std::move(start), std::chrono::minutes(2));
  auto worker = std::move(settled.worker);
  if (!settled.message) {
    std::cerr << "Das Backend meldet sich nicht.\n";
    std::_Exit(1);
  }
  const anvilo::Json& message = *settled.message;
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
