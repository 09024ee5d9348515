// The AI agent's project search as a repair run calls it: "search_project"
// through AiAgentTools::run on an event loop with the blocking pool, over a
// generated Flutter project of 5,000 source files (about 60 MB) with a pattern
// that matches nothing, while a 1 ms timer on the loop measures its longest
// stall. Beside it, in the same run, GNU grep over the same tree with the
// same file kinds and skipped folders (`grep -rnE --include … --exclude-dir …`),
// once in the UTF-8 locale the search reads its files in and once in the C
// locale. Before measuring, both search for a marker planted in searched and
// in skipped files, so that the two are seen to read the same files.
//
//   build/release/bench/bench_ai_tools [REPEATS] [FILES]
//
// A plain program, not Google Benchmark: grep is a child process, and the
// stall is a property of the loop around the whole search.

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/shell_quote.h"
#include "services/autofix/ai/ai_agent_tools.h"

namespace {

using namespace anvilo;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace anvilo::bench;

// What the search reads: its file kinds and the folders it never enters
// (besides every hidden one), as grep is told them.
const char* const kIncluded[] = {"*.dart", "*.yaml", "*.yml",   "*.gradle", "*.kts", "*.properties",
                                 "*.xml",  "*.json", "*.plist", "*.swift",  "*.kt",  "*.java",
                                 "*.rb",   "*.txt",  "*.md",    "*Podfile"};
const char* const kSkipped[] = {".*",   ".git",         ".dart_tool", "build",
                                "Pods", "node_modules", ".symlinks",  ".fvm"};

// Model-written, as the agent's searches are: a literal with a class and a
// repeat. No generated line holds it.
constexpr const char* kNowhere = "RetryPolicy[A-Z][a-z]+Interceptor";
constexpr const char* kMarker = "ZqxMarker";

struct Random {
  uint64_t seed = 4711;
  uint64_t next() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

const char* const kWords[] = {"cart",    "order",  "invoice", "customer", "catalogue", "payment",
                              "session", "review", "address", "shipment", "voucher",   "profile"};

std::string word(Random& random) { return kWords[random.below(12)]; }
std::string capitalWord(Random& random) {
  std::string w = word(random);
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// One line of the file kind; Dart widgets carry their "key", as real ones do.
std::string line(const std::string& kind, Random& random, size_t n) {
  const std::string i = std::to_string(random.below(1000));
  if (kind == "dart") {
    switch (random.below(12)) {
      case 0:
        return "import 'package:shop/src/" + word(random) + "/" + word(random) + "_" + i +
               ".dart';";
      case 1:
        return "class " + capitalWord(random) + "View" + i + " extends StatelessWidget {";
      case 2:
        return "  const " + capitalWord(random) + "View" + i + "({super.key, required this." +
               word(random) + "});";
      case 3:
        return "  final " + capitalWord(random) + "Repository " + word(random) + "Repository;";
      case 4:
        return "  @override";
      case 5:
        return "  Widget build(BuildContext context) {";
      case 6:
        return "    return Padding(padding: const EdgeInsets.all(" + i + ".0), child: Text(" +
               word(random) + ".title));";
      case 7:
        return "  // Loads page " + i + " of the " + word(random) +
               " list and keeps it for the next visit.";
      case 8:
        return "  Future<List<" + capitalWord(random) + ">> load" + capitalWord(random) +
               "(int page) async => api.fetch(page: page, size: " + i + ");";
      case 9:
        return "      final value = await " + word(random) + "Service.find(id: '" + i +
               "', locale: locale);";
      case 10:
        return "    }";
      default:
        return "  }";
    }
  }
  if (kind == "kt" || kind == "java" || kind == "swift") {
    switch (random.below(6)) {
      case 0:
        return "import com.example.shop." + word(random) + "." + capitalWord(random) + "Handler" +
               i;
      case 1:
        return "    override fun on" + capitalWord(random) + "(call: MethodCall, result: Result) {";
      case 2:
        return "        val " + word(random) + " = call.argument<String>(\"" + word(random) +
               "\") ?: return";
      case 3:
        return "        channel.invokeMethod(\"" + word(random) + "Changed\", mapOf(\"id\" to " +
               i + "))";
      case 4:
        return "    // The " + word(random) + " plugin answers on the main thread only.";
      default:
        return "    }";
    }
  }
  if (kind == "xml" || kind == "plist") {
    switch (random.below(4)) {
      case 0:
        return "    <string name=\"" + word(random) + "_title_" + i + "\">" + capitalWord(random) +
               " " + i + "</string>";
      case 1:
        return "    <key>NS" + capitalWord(random) + "UsageDescription</key>";
      case 2:
        return "    <item android:drawable=\"@drawable/" + word(random) + "_" + i + "\" />";
      default:
        return "    <dimen name=\"" + word(random) + "_margin\">" + i + "dp</dimen>";
    }
  }
  if (kind == "gradle" || kind == "kts" || kind == "properties") {
    switch (random.below(4)) {
      case 0:
        return "    implementation \"com.example:" + word(random) + "-sdk:" + i + ".2.0\"";
      case 1:
        return "        minSdkVersion flutter.minSdkVersion // " + word(random);
      case 2:
        return "org.gradle.jvmargs=-Xmx" + i + "M -XX:MaxMetaspaceSize=512m";
      default:
        return "    " + word(random) + "Options { enabled = true }";
    }
  }
  if (kind == "json" || kind == "yaml" || kind == "md") {
    switch (random.below(3)) {
      case 0:
        return "  \"" + word(random) + "_" + i + "\": \"" + capitalWord(random) + " " +
               word(random) + " " + std::to_string(n) + "\",";
      case 1:
        return "  " + word(random) + "_" + i + ": ^" + std::to_string(random.below(9)) + "." + i +
               ".0";
      default:
        return "- The " + word(random) + " screen shows " + i + " entries of the " + word(random) +
               " list.";
    }
  }
  return "# " + word(random) + " " + i;
}

// A file of the kind of about `bytes`, with the marker on one line when asked.
std::string fileText(const std::string& kind, size_t bytes, Random& random, bool marker) {
  std::string text;
  const size_t markerAt = random.below(std::max<size_t>(1, bytes / 60));
  for (size_t n = 0; text.size() < bytes; ++n) {
    text += line(kind, random, n);
    if (marker && n == markerAt) text += std::string(" // ") + kMarker;
    text += '\n';
  }
  return text;
}

struct Tree {
  size_t files = 0;
  uint64_t bytes = 0;
  size_t skippedFiles = 0;
  uint64_t skippedBytes = 0;
  size_t markers = 0;  // in searched files
};

// The project: sources of the searched kinds in the usual Flutter places, and
// beside them what the search leaves out: build output, the tool folders,
// Pods, a hidden folder, and files of other kinds.
Tree generate(const fs::path& root, size_t files) {
  Random random;
  Tree tree;
  struct Place {
    const char* folder;
    const char* kind;
    int share;  // of 100
  };
  const Place places[] = {{"lib/src", "dart", 62},
                          {"test", "dart", 10},
                          {"android/app/src/main/kotlin/com/example/shop", "kt", 6},
                          {"android/app/src/main/res/values", "xml", 5},
                          {"ios/Runner", "swift", 5},
                          {"ios/Runner", "plist", 2},
                          {"android", "gradle", 2},
                          {"assets/i18n", "json", 5},
                          {"packages/shop_core/lib", "dart", 3}};
  size_t made = 0;
  for (const Place& place : places) {
    const size_t count = place.share == 3 ? files - made : files * size_t(place.share) / 100;
    for (size_t i = 0; i < count; ++i, ++made) {
      // Between 2 KB and 22 KB, some 12 KB on average.
      const size_t bytes = 2000 + random.below(20000);
      const bool marker = made % 100 == 7;
      const fs::path file = root / place.folder / ("part_" + std::to_string(i / 200)) /
                            (std::string(place.kind == std::string("dart") ? "page_" : "Part") +
                             std::to_string(i) + "." + place.kind);
      const std::string text = fileText(place.kind, bytes, random, marker);
      writeText(file, text);
      tree.files += 1;
      tree.bytes += text.size();
      tree.markers += marker ? 1 : 0;
    }
  }
  writeText(root / "pubspec.yaml", "name: shop\ndependencies:\n  flutter:\n    sdk: flutter\n");
  writeText(root / "ios/Podfile", "platform :ios, '13.0'\n");
  tree.files += 2;
  // What is never searched, each with markers: 1,200 files, some 14 MB.
  const char* const skipped[] = {"build/app/intermediates", ".dart_tool/build", "ios/Pods/Firebase",
                                 "node_modules/tool/lib",   ".idea/libraries",  "lib/assets_raw"};
  for (size_t folder = 0; folder < 6; ++folder) {
    for (size_t i = 0; i < 200; ++i) {
      const bool otherKind = folder == 5;  // beside the sources, of a kind not searched
      const std::string name =
          "gen_" + std::to_string(i) + (otherKind ? ".dart.bak" : (i % 2 ? ".json" : ".dart"));
      const std::string text = fileText(i % 2 ? "json" : "dart", 12000, random, i % 10 == 3);
      writeText(root / skipped[folder] / name, text);
      tree.skippedFiles += 1;
      tree.skippedBytes += text.size();
    }
  }
  return tree;
}

std::string grepCommand(const fs::path& root, const char* pattern, const char* locale) {
  std::string command = std::string("LC_ALL=") + locale + " grep -rnE";
  for (const char* kind : kIncluded) command += " --include=" + shQuote(kind);
  for (const char* folder : kSkipped) command += " --exclude-dir=" + shQuote(folder);
  return command + " -e " + shQuote(pattern) + " " + shQuote(root.string());
}

// Elapsed milliseconds of grep with its output counted in lines.
double grepOnce(const fs::path& root, const char* pattern, const char* locale,
                size_t* lines = nullptr) {
  const std::string command = grepCommand(root, pattern, locale) + " | wc -l";
  const Clock::time_point start = Clock::now();
  FILE* output = ::popen(command.c_str(), "r");
  size_t counted = 0;
  if (output == nullptr || std::fscanf(output, "%zu", &counted) != 1) {
    std::fprintf(stderr, "grep could not be run: %s\n", command.c_str());
  }
  if (output != nullptr) ::pclose(output);
  const double elapsed = millis(Clock::now() - start);
  if (lines != nullptr) *lines = counted;
  return elapsed;
}

struct Measured {
  double searchMs = 0;
  double longestStallMs = 0;
  std::string answer;
};

// One search on the loop, with the 1 ms timer beside it.
Measured searchOnce(const AiAgentTools& tools, asio::io_context& loop, const char* pattern) {
  Measured measured;
  auto search = [&]() -> asio::awaitable<void> {
    const Clock::time_point start = Clock::now();
    std::string name = "search_project";
    Json input{{"pattern", pattern}};
    measured.answer = co_await tools.run(std::move(name), std::move(input));
    measured.searchMs = millis(Clock::now() - start);
  };
  measured.longestStallMs = stallBeside(loop, search);
  return measured;
}

size_t lineCount(const std::string& text) {
  if (text.empty() || text == "Keine Treffer.") return 0;
  return size_t(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const size_t files = argc > 2 ? size_t(std::max(10, std::atoi(argv[2]))) : 5000;
  const fs::path root =
      fs::temp_directory_path() / ("anvilo-bench-ai-tools-" + std::to_string(::getpid()));
  const fs::path project = root / "shop";
  const Tree tree = generate(project, files);

  asio::io_context loop;
  asio::thread_pool pool(3);
  const ReadableRoot readable{.lexical = project, .canonical = fs::canonical(project)};
  const AiAgentTools tools(project, {readable}, nullptr, pool.get_executor());

  std::printf("tree: %zu searched files, %.1f MB; %zu skipped files, %.1f MB\n", tree.files,
              double(tree.bytes) / 1e6, tree.skippedFiles, double(tree.skippedBytes) / 1e6);

  // The same files on both sides: each finds the markers of the searched
  // files only (the search stops at its 100 hits).
  size_t grepMarkers = 0;
  grepOnce(project, kMarker, "C.UTF-8", &grepMarkers);
  const size_t ourMarkers = lineCount(searchOnce(tools, loop, kMarker).answer);
  std::printf("marker lines: planted %zu, grep %zu, search %zu (at most %zu)\n", tree.markers,
              grepMarkers, ourMarkers, AiAgentTools::kMaxHits);
  if (grepMarkers != tree.markers || ourMarkers != std::min(tree.markers, AiAgentTools::kMaxHits)) {
    std::fprintf(stderr, "the two read different files\n");
  }

  std::vector<double> ours;
  std::vector<double> grepUtf8;
  std::vector<double> grepC;
  double stall = 0;
  std::string answer;
  searchOnce(tools, loop, kNowhere);  // warm the page cache
  grepOnce(project, kNowhere, "C.UTF-8");
  for (int i = 0; i < repeats; ++i) {
    Measured measured = searchOnce(tools, loop, kNowhere);
    ours.push_back(measured.searchMs);
    stall = std::max(stall, measured.longestStallMs);
    answer = measured.answer;
    grepUtf8.push_back(grepOnce(project, kNowhere, "C.UTF-8"));
    grepC.push_back(grepOnce(project, kNowhere, "C"));
  }

  std::printf("pattern %s: \"%s\"\n", kNowhere, answer.c_str());
  std::printf("search_project (median of %d):  %8.1f ms\n", repeats, median(ours));
  std::printf("grep -rnE, C.UTF-8 (same run):  %8.1f ms  (ratio %.2f)\n", median(grepUtf8),
              median(ours) / median(grepUtf8));
  std::printf("grep -rnE, C (same run):        %8.1f ms  (ratio %.2f)\n", median(grepC),
              median(ours) / median(grepC));
  std::printf(
      "longest stall of the loop:      %8.2f ms  (idle loop, same run: %.2f ms)\n", stall,
      idleStall(loop, std::chrono::milliseconds(static_cast<int64_t>(median(ours) * repeats))));

  pool.join();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
