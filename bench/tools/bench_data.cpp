// Writes the data the benchmark scripts feed the backend with, always the same
// bytes for the same arguments:
//
//   anvilo_bench_data runs FILE [COUNT]   a run history ("runs.json") of COUNT
//                                         runs (default 10000), written by the
//                                         runs repository itself
//   anvilo_bench_data log FILE [LINES]    build output of LINES lines (default
//                                         1000000), some of them coloured
//   anvilo_bench_data load FILE           reads a run history with the runs
//                                         repository and prints how many runs
//                                         it holds: the whole process beside
//                                         another program reading the file
//
// Exits 2 on wrong arguments, 1 when the file cannot be written.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "data/runs_repository.h"

namespace {

namespace fs = std::filesystem;
using namespace anvilo;

using Random = std::mt19937_64;

// A number in [low, high].
int64_t between(Random& random, int64_t low, int64_t high) {
  // Both bounds are inclusive and low must not exceed high. The distribution is made anew for each
  // call, so the generator is the one thing that carries state from draw to draw. An added,
  // removed or moved draw therefore shifts every value drawn after it and changes the rest of the
  // file.
  return std::uniform_int_distribution<int64_t>(low, high)(random);
}

// True with the given chance in percent.
bool chance(Random& random, int percent) { return between(random, 0, 99) < percent; }

// Returns a reference into the given array, so the array has to outlive the result; the callers
// here pass constants of this namespace. Each entry is equally likely.
template <typename T, size_t N>
const T& pick(Random& random, const std::array<T, N>& choices) {
  // The upper bound is inclusive, hence N - 1. An empty array would make the range 0 to -1, so N
  // has to be at least 1.
  return choices[static_cast<size_t>(between(random, 0, N - 1))];
}

// Takes one draw per digit, so a 40-digit commit moves the generator on by 40 calls of between.
std::string hex(Random& random, size_t digits) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(digits);
  for (size_t i = 0; i < digits; ++i) out.push_back(kDigits[between(random, 0, 15)]);
  return out;
}

// Looks like a v4 UUID; drawn from the seeded generator so that every file is
// the same.
std::string uuid(Random& random) {
  // The groups come out as 8-4-4-4-12 digits: the fixed 4 is the version digit and the fixed a a
  // valid variant digit, each followed by three drawn ones. That makes 36 characters with the
  // dashes.
  return hex(random, 8) + "-" + hex(random, 4) + "-4" + hex(random, 3) + "-a" + hex(random, 3) +
         "-" + hex(random, 12);
}

// The id ends up in paths, host names and package names of the generated runs, so it has to stay
// plain ASCII without spaces or quotes. The name is only copied into the run as its project name.
struct Customer {
  std::string id;
  std::string name;
};

// writeRuns goes through this list twice to get its 40 customers. The umlauts take several bytes
// in UTF-8, so the history holds more than ASCII text.
constexpr std::array<std::string_view, 20> kCustomerNames = {
    "Bäckerei Müller",     "Stadtwerke Nordheim", "Kita Sonnenschein",    "Autohaus Krüger",
    "Praxis Dr. Weiß",     "Fitnesswerk",         "Weingut Löffler",      "Hofladen Brandt",
    "Tierarztpraxis Ost",  "Kanzlei Jäger",       "Getränke Schulz",      "Radsport Köhler",
    "Blumen Fröhlich",     "Elektro Haas",        "Möbelhaus Vogt",       "Ferienhof Seeblick",
    "Zahnarzt Dr. Öztürk", "Eisdiele Venezia",    "Sportverein TSV 1860", "Musikschule Klangraum"};

constexpr std::array<std::string_view, 6> kBranches = {"main",
                                                       "develop",
                                                       "release/1.4",
                                                       "feature/checkout-neu",
                                                       "hotfix/login-crash",
                                                       "feature/push-benachrichtigungen"};

// Neighbouring literals join into one entry until the next comma. A comma lost between two entries
// would still compile: the two would merge and the last of the eight would be an empty text.
constexpr std::array<std::string_view, 8> kErrorLines = {
    "lib/src/pages/checkout_page.dart:142:18: Error: The getter 'total' isn't defined for the "
    "class 'Cart'.",
    "lib/src/widgets/product_tile.dart:57:9: Error: No named parameter with the name "
    "'onLongPress'.",
    "lib/main_prod.dart:23:7: Error: Type 'FirebaseOptions' not found.",
    "e: file:///Users/demo/dev/kunde/android/app/src/main/kotlin/MainActivity.kt:12:5 "
    "Unresolved reference: FlutterFragmentActivity",
    "Execution failed for task ':app:mergeReleaseResources'.",
    "ios/Runner/AppDelegate.swift:8:15: error: cannot find 'GeneratedPluginRegistrant' in scope",
    "Error (Xcode): No profiles for 'de.kunde.app' were found: Xcode couldn't find any iOS App "
    "Development provisioning profiles matching 'de.kunde.app'.",
    "Because kunde depends on intl ^0.19.0 which doesn't match any versions, version solving "
    "failed.",
};

// The first entry has to stay first: buildRun adds it by its index to runs with a dirty work tree.
// The escaped quote in the third one has to be escaped again in the JSON.
constexpr std::array<std::string_view, 5> kWarnings = {
    "Git-Arbeitsbaum hat ungesicherte Änderungen",
    "Build-Nummer 0 wurde schon einmal gebaut",
    "Artefakt „app-release.apk\" war größer als 150 MB",
    "Die Signatur nutzt den Debug-Schlüssel",
    "App wurde während des Builds beendet",
};

// The escaped quote and the line feed in the second note make the JSON writer and reader go
// through their escape handling.
constexpr std::array<std::string_view, 6> kNotes = {
    "An den Kunden geschickt, wartet auf Freigabe.",
    "Kunde hat „Freigabe\" per Mail bestätigt.\nTestFlight an QA verteilt.",
    "Crash beim Start auf Android 8 – siehe Ticket #4711.",
    "Nur intern: Zahlungs-Sandbox aktiv, NICHT in den Store!",
    "Screenshots für den Store fehlen noch; Texte kommen von Frau Müller.",
    "Läuft auf dem Pixel 7 und dem iPhone SE (2. Gen.) ohne Auffälligkeiten.",
};

// The views point at string literals, so a preset owns nothing and can be a compile-time constant.
// The last part of the output path becomes the name of the stored artifact.
struct Preset {
  std::string_view id;
  std::string_view name;
  BuildPlatform platform;
  std::string_view command;
  ArtifactType artifact;
  std::string_view output;  // below the project folder
};

// The outer braces belong to std::array, the inner ones to the array it wraps. Only the first
// preset yields an aab, and with it the second artifact that buildRun adds.
constexpr std::array<Preset, 5> kPresets = {{
    {"android-prod", "Android Prod (AAB)", BuildPlatform::android,
     "flutter build appbundle --release --flavor prod -t lib/main_prod.dart", ArtifactType::aab,
     "build/app/outputs/bundle/prodRelease/app-prod-release.aab"},
    {"android-apk", "Android APK (Test)", BuildPlatform::android,
     "flutter build apk --release --flavor staging -t lib/main_staging.dart", ArtifactType::apk,
     "build/app/outputs/flutter-apk/app-staging-release.apk"},
    {"ios-prod", "iOS App Store", BuildPlatform::ios,
     "flutter build ipa --release --flavor prod -t lib/main_prod.dart "
     "--export-options-plist=ios/ExportOptions.plist",
     ArtifactType::ipa, "build/ios/ipa/Kunde.ipa"},
    {"web", "Web (Hosting)", BuildPlatform::web,
     "flutter build web --release --base-href /app/ --web-renderer canvaskit", ArtifactType::webDir,
     "build/web"},
    {"macos", "macOS", BuildPlatform::macos, "flutter build macos --release", ArtifactType::app,
     "build/macos/Build/Products/Release/Kunde.app"},
}};

// Expects the end of the run, because an item can only be ticked off after it.
std::vector<ChecklistItem> checklist(Random& random, TimePoint finished) {
  std::vector<ChecklistItem> items;
  for (std::string_view label :
       {"Version geprüft", "Auf Testgerät installiert", "Kunde informiert"}) {
    ChecklistItem item;
    item.key = std::string(label);
    item.label = std::string(label);
    item.done = chance(random, 60);
    // The time is drawn only for done items, 1 to 600 minutes after the end of the run; open items
    // keep doneAt unset. How many draws a checklist takes thus depends on its own outcome.
    if (item.done) item.doneAt = finished + std::chrono::minutes(between(random, 1, 600));
    items.push_back(std::move(item));
  }
  return items;
}

// Fills the run from top to bottom, and later fields build on earlier ones: the paths need the id,
// the preset and the version, and the status decides whether artifacts, a checklist or error lines
// follow. A cancelled run gets none of these three. The number serves as the build number and is
// the source of the version.
BuildRun buildRun(Random& random, const Customer& customer, TimePoint started, int number) {
  const Preset& preset = pick(random, kPresets);
  BuildRun run;
  run.id = uuid(random);
  run.projectId = customer.id;
  run.presetId = std::string(preset.id);
  run.projectName = customer.name;
  run.presetName = std::string(preset.name);
  run.platform = preset.platform;
  run.startedAt = started;
  run.finishedAt = started + std::chrono::seconds(between(random, 40, 900)) +
                   std::chrono::milliseconds(between(random, 0, 999));
  // One roll settles the status: 0 to 74 is a success, 75 to 91 a failure, 92 to 99 a
  // cancellation, so 75, 17 and 8 percent.
  const int64_t roll = between(random, 0, 99);
  run.status = roll < 75   ? RunStatus::success
               : roll < 92 ? RunStatus::failed
                           : RunStatus::cancelled;
  run.exitCode = run.status == RunStatus::success ? 0 : run.status == RunStatus::failed ? 1 : 143;
  // The last part goes up every 40 numbers and the middle one every 400, so the version never
  // falls as the number rises: 399 gives 1.0.9, 400 gives 1.1.0 and 500 gives 1.1.2.
  const std::string version =
      "1." + std::to_string(number / 400) + "." + std::to_string(number / 40 % 10);
  run.versionName = version;
  run.buildNumber = number;
  run.commandLine = std::string(preset.command) + " --dart-define=API_BASE=https://api." +
                    customer.id + ".example.com/v2 --dart-define=SENTRY_DSN=https://" +
                    hex(random, 16) + "@o4507.ingest.sentry.io/" +
                    std::to_string(between(random, 100000, 999999)) + " --build-name=" + version +
                    " --build-number=" + std::to_string(number) +
                    " --obfuscate --split-debug-info=build/symbols/" + version;
  run.gitBranch = std::string(pick(random, kBranches));
  run.gitCommit = hex(random, 40);
  run.gitDirty = chance(random, 15);
  run.logPath = "/Users/demo/Library/Application Support/com.qv.anvilo/logs/" + run.id + ".log";
  // Uses the first group of the id to keep folders apart. It is set for every status, and the
  // artifacts below dereference it, so it has to come before them.
  run.artifactDir = "/Users/demo/Builds/qv-anvilo/" + customer.id + "/" + run.presetId + "/" +
                    version + "+" + std::to_string(number) + "-" + run.id.substr(0, 8);
  if (run.status == RunStatus::success) {
    Artifact artifact;
    artifact.type = preset.artifact;
    artifact.sourcePath =
        "/Users/demo/dev/kunden/" + customer.id + "/" + std::string(preset.output);
    // Keeps only the last part of the output path: build/ios/ipa/Kunde.ipa is stored as Kunde.ipa,
    // build/web as web.
    artifact.storedPath =
        *run.artifactDir + "/" + fs::path(std::string(preset.output)).filename().string();
    artifact.sizeBytes = between(random, 8'000'000, 180'000'000);
    artifact.sha256 = hex(random, 64);
    artifact.source = ArtifactSource::flutterOutput;
    run.artifacts.push_back(artifact);
    // The mapping file goes in second, because uploadRun takes the first artifact as the file to
    // upload.
    if (preset.artifact == ArtifactType::aab) {
      Artifact mapping;
      mapping.type = ArtifactType::other;
      mapping.sourcePath = "/Users/demo/dev/kunden/" + customer.id +
                           "/build/app/outputs/mapping/prodRelease/mapping.txt";
      mapping.storedPath = *run.artifactDir + "/mapping.txt";
      mapping.sizeBytes = between(random, 2'000'000, 20'000'000);
      mapping.sha256 = hex(random, 64);
      mapping.source = ArtifactSource::glob;
      run.artifacts.push_back(mapping);
    }
    run.checklist = checklist(random, *run.finishedAt);
  } else if (run.status == RunStatus::failed) {
    const int64_t lines = between(random, 3, 12);
    // Lines are drawn independently, so the same error can appear more than once in a summary.
    for (int64_t i = 0; i < lines; ++i) run.errorSummary.emplace_back(pick(random, kErrorLines));
  }
  if (run.gitDirty) run.warnings.emplace_back(kWarnings[0]);
  // This draw covers the whole list, so a dirty run can carry the first warning twice.
  if (chance(random, 20)) run.warnings.emplace_back(pick(random, kWarnings));
  if (chance(random, 12)) run.notes = std::string(pick(random, kNotes));
  return run;
}

// Describes the upload of an earlier build and copies project, preset, platform and version from
// it. The build must have its end time set, since it is dereferenced without a check; buildRun
// sets it for every status.
BuildRun uploadRun(Random& random, const BuildRun& build) {
  BuildRun run;
  run.id = uuid(random);
  run.kind = RunKind::upload;
  run.projectId = build.projectId;
  run.presetId = build.presetId;
  run.projectName = build.projectName;
  run.presetName = build.presetName;
  run.platform = build.platform;
  // The start hangs on the end of the build, 5 seconds to an hour later, and not on the clock that
  // writeRuns advances.
  run.startedAt = *build.finishedAt + std::chrono::seconds(between(random, 5, 3600));
  run.finishedAt = run.startedAt + std::chrono::seconds(between(random, 20, 400));
  run.status = chance(random, 88) ? RunStatus::success : RunStatus::failed;
  run.exitCode = run.status == RunStatus::success ? 0 : 1;
  run.versionName = build.versionName;
  run.buildNumber = build.buildNumber;
  run.relatedRunId = build.id;
  // The fallback name serves a build without artifacts. writeRuns hands over successful builds
  // only, and those have at least one, with its stored path set.
  const std::string file = build.artifacts.empty() ? "app.aab" : *build.artifacts[0].storedPath;
  run.commandLine =
      build.platform == BuildPlatform::ios
          ? "xcrun altool --upload-app --type ios --file '" + file +
                "' --apiKey ABCD1234EF --apiIssuer 69a6de70-03db-47e3-e053-5b8c7c11a4d1"
          : "fastlane supply --aab '" + file + "' --track internal --json_key " +
                "'/Users/demo/.config/anvilo/play-" + build.projectId +
                ".json' --package_name de." + build.projectId + ".app --release_status draft";
  run.logPath = "/Users/demo/Library/Application Support/com.qv.anvilo/logs/" + run.id + ".log";
  if (run.status == RunStatus::failed) {
    run.errorSummary.emplace_back(
        "Google Api Error: Invalid request - APK specifies a version code that has already been "
        "used.");
  }
  return run;
}

// A clean run has no preset, version or artifacts and is always a success. The related id may be
// empty: then there has been no build yet, or the last one has already been used up by an upload.
BuildRun cleanRun(Random& random, const Customer& customer, TimePoint started,
                  const std::optional<std::string>& related) {
  BuildRun run;
  run.id = uuid(random);
  run.kind = RunKind::clean;
  run.projectId = customer.id;
  run.projectName = customer.name;
  run.startedAt = started;
  run.finishedAt = started + std::chrono::seconds(between(random, 2, 90));
  run.status = RunStatus::success;
  run.exitCode = 0;
  run.commandMode = CommandMode::custom;
  run.relatedRunId = related;
  run.commandLine = "cd '/Users/demo/dev/kunden/" + customer.id +
                    "' && flutter clean && rm -rf ios/Pods ios/Podfile.lock "
                    "~/Library/Developer/Xcode/DerivedData/Runner-* build .dart_tool";
  run.logPath = "/Users/demo/Library/Application Support/com.qv.anvilo/logs/" + run.id + ".log";
  if (chance(random, 30)) run.warnings.emplace_back("3 Ordner waren schon leer");
  return run;
}

int writeRuns(const fs::path& file, int count) {
  // The fixed seed and the fixed start time below make the output repeatable. No draw depends on
  // the count, so a history of 100 runs holds the same runs as the oldest 100 of a longer one.
  Random random(20240101);
  std::vector<Customer> customers;
  for (size_t i = 0; i < 40; ++i) {
    Customer customer;
    customer.name = std::string(kCustomerNames[i % kCustomerNames.size()]);
    // The second round through the names gets a suffix, so that all 40 differ: index 20 is the
    // first name again, with the suffix and the id kunde-21.
    if (i >= kCustomerNames.size()) customer.name += " (Filiale)";
    customer.id = "kunde-" + std::to_string(i + 1);
    customers.push_back(customer);
  }
  std::vector<BuildRun> runs;
  runs.reserve(static_cast<size_t>(count));
  TimePoint time = parseIsoDateTime("2022-03-01T07:30:00.000").value();
  // Holds a copy, not a pointer into the vector of runs, so it does not depend on where that
  // vector keeps its elements.
  std::optional<BuildRun> lastBuild;
  while (static_cast<int>(runs.size()) < count) {
    // The gap averages 91.5 minutes, so 10,000 runs span about 635 days.
    time += std::chrono::minutes(between(random, 3, 180));
    // The upper bound has to match the 40 customers made above; the index is not checked.
    const Customer& customer = customers[static_cast<size_t>(between(random, 0, 39))];
    const int64_t roll = between(random, 0, 99);
    // After a successful build the roll gives 14 percent uploads, 10 percent cleans and 76 percent
    // builds. Without one, the rolls below 14 fall through to the next branch, so cleans rise to
    // 24 percent.
    if (roll < 14 && lastBuild && lastBuild->status == RunStatus::success) {
      runs.push_back(uploadRun(random, *lastBuild));
      // Forgetting the build keeps it from being uploaded twice. Until the next build there are no
      // further uploads, and cleans carry no related id.
      lastBuild.reset();
    } else if (roll < 24) {
      std::optional<std::string> related;
      if (lastBuild) related = lastBuild->id;
      runs.push_back(cleanRun(random, customer, time, related));
    } else {
      // The number is the position in the whole history, not per customer. Build numbers are
      // therefore unique and rising, with gaps where uploads and cleans stand.
      runs.push_back(buildRun(random, customer, time, static_cast<int>(runs.size()) + 1));
      lastBuild = runs.back();
    }
  }
  // Newest first, as the history keeps them.
  std::vector<BuildRun> newestFirst(runs.rbegin(), runs.rend());
  RunsRepository repository(file);
  auto saved = repository.save(newestFirst);
  if (saved.isErr()) {
    std::cerr << saved.error().display() << "\n";
    return 1;
  }
  return 0;
}

// Build output as flutter and gradle write it: mostly plain, every twentieth
// line coloured, every hundredth a long one.
int writeLog(const fs::path& file, int64_t count) {
  Random random(4711);
  std::ofstream out(file, std::ios::binary);
  if (!out) {
    std::cerr << "Kann " << file << " nicht schreiben.\n";
    return 1;
  }
  std::string buffer;
  buffer.reserve(1 << 20);
  for (int64_t i = 1; i <= count; ++i) {
    if (i % 100 == 0) {
      buffer += "[  +" + std::to_string(between(random, 1, 999)) +
                " ms] executing: /opt/android-sdk/build-tools/34.0.0/aapt2 compile --legacy -o "
                "build/app/intermediates/merged_res/release/" +
                hex(random, 12) + ".flat src/main/res/values/strings.xml";
    } else if (i % 20 == 0) {
      buffer +=
          "\x1b[33mwarning:\x1b[0m [options] source value 8 is obsolete and will be "
          "removed in a future release (\x1b[1m" +
          std::to_string(i) + "\x1b[0m)";
    } else if (i % 7 == 0) {
      buffer += "> Task :app:compileReleaseKotlin UP-TO-DATE (" + std::to_string(i) +
                ") w: unchecked cast in GeneratedPluginRegistrant.java";
    } else {
      buffer += "[   +" + std::to_string(between(random, 0, 99)) +
                " ms] Compiling lib/src/features/module_" + std::to_string(i % 997) + "/widget_" +
                hex(random, 8) + ".dart (#" + std::to_string(i) + ")";
    }
    buffer.push_back('\n');
    // Writes in blocks of about 1 MiB. The margin of 512 bytes is more than the longest line made
    // here, so the next line still fits into the reserved space and the buffer need not grow.
    if (buffer.size() > (1 << 20) - 512) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  // Writes what is left after the last full block. With a count of 0 that is nothing, and the file
  // stays empty.
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // Closing comes before the check because it flushes the stream, and a full disk may show only
  // then. The error state sticks, so a failed write from the loop is caught here as well.
  out.close();
  if (!out) {
    std::cerr << "Kann " << file << " nicht schreiben.\n";
    return 1;
  }
  return 0;
}

// Accepts a whole decimal number from 0 up and nothing else: "10k" fails because the parse stops
// before the end, "-5" because it is negative, an empty text or one too large for 64 bits because
// from_chars reports an error.
std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The history as the backend reads it at its start.
int loadRuns(const fs::path& file) {
  const RunsLoadResult loaded = RunsRepository(file).load();
  if (loaded.error) {
    std::cerr << loaded.error->display() << "\n";
    return 1;
  }
  // Only the count goes to standard output; error texts go to standard error, so a script can read
  // the number as it is.
  std::cout << loaded.runs.size() << "\n";
  return 0;
}

// Returns the exit code, so that main can print the help and leave in one statement.
int usage() {
  std::cerr << "Aufruf: anvilo_bench_data runs DATEI [ANZAHL] | log DATEI [ZEILEN] | load DATEI\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  const std::string_view mode = argv[1];
  const fs::path file = argv[2];
  // Empty means that no count was given, which is not the same as 0: an explicit 0 asks for an
  // empty file or history, while an empty value selects the default.
  std::optional<int64_t> count;
  if (argc == 4) {
    count = number(argv[3]);
    // A bad count ends the program before any file is touched.
    if (!count) return usage();
  }
  if (mode == "runs") return writeRuns(file, static_cast<int>(count.value_or(10'000)));
  if (mode == "log") return writeLog(file, count.value_or(1'000'000));
  // Loading takes no count, so a third argument leads to the usage text here, as an unknown mode
  // does.
  if (mode == "load" && !count) return loadRuns(file);
  return usage();
}
