/*
 * Turns the JSON printed by "pub outdated" into package statuses, marks the packages whose files
 * on disk apply the Kotlin Gradle plugin, and asks the engine for matching repairs. report() runs
 * the command and then does the parsing and the disk inspection in one job on the blocking pool.
 * proposals() is a separate second step that works on a finished report. Unusable output gives an
 * empty list, while a member of the wrong type throws, so callers meet two kinds of failure.
 */
#include "services/autofix/package_health.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "core/on_pool.h"
#include "core/shell.h"
#include "core/strings.h"
#include "services/autofix/auto_fix_engine.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A text member that may be missing or null; another type throws.
std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json& value = jsonAt(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw std::invalid_argument("„" + std::string(key) + "\" muss ein Text sein.");
  }
  return value.get<std::string>();
}

// Only the JSON boolean true counts. A missing member, null, the text "true" or the number 1 gives
// false instead of throwing, unlike optionalText.
bool isTrue(const Json& object, std::string_view key) {
  const Json& value = jsonAt(object, key);
  return value.is_boolean() && value.get<bool>();
}

// The first three lines of the text, trimmed, joined by line feeds.
std::string firstLines(std::string_view text, size_t count) {
  // Trimming comes first so that blank lines at the start do not use up the count.
  text = trim(text);
  std::string lines;
  size_t start = 0;
  // With count 3, "a\nb\nc\nd" is cut at offsets 0, 2 and 4 and gives "a\nb\nc". Empty text runs
  // the loop once and gives an empty result.
  for (size_t taken = 0; taken < count && start <= text.size(); ++taken) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (taken > 0) lines += '\n';
    lines += text.substr(start, end - start);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<PackageStatus> PackageHealth::parseOutdated(std::string_view output) {
  const size_t brace = output.find('{');
  if (brace == std::string_view::npos) return {};
  // The false turns parse exceptions off, so broken JSON comes back as a discarded value. Other
  // text after the closing brace also makes the parse fail.
  const Json json = Json::parse(output.substr(brace), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  const Json& packages = jsonAt(json, "packages");
  if (!packages.is_array()) return {};
  std::vector<PackageStatus> statuses;
  for (const Json& entry : packages) {
    // The name is the key by which enrich() joins statuses with resolved packages, so an entry
    // without one is skipped.
    if (!entry.is_object() || !jsonAt(entry, "package").is_string()) continue;
    PackageStatus status;
    status.name = jsonAt(entry, "package").get<std::string>();
    status.kind = optionalText(entry, "kind").value_or("transitive");
    // Each version sits in an object of its own, as in "current": {"version": "1.2.0"}. A null or
    // missing holder means that the version is unknown.
    auto version = [&entry](std::string_view key) -> std::optional<std::string> {
      const Json& holder = jsonAt(entry, key);
      if (!holder.is_object()) return std::nullopt;
      return optionalText(holder, "version");
    };
    status.current = version("current");
    status.upgradable = version("upgradable");
    status.resolvable = version("resolvable");
    status.latest = version("latest");
    status.discontinued = isTrue(entry, "isDiscontinued");
    status.replacedBy = optionalText(entry, "replacedBy");
    statuses.push_back(std::move(status));
  }
  return statuses;
}

PackageHealthReport PackageHealth::enrich(const fs::path& projectPath,
                                          std::vector<PackageStatus> statuses) const {
  const ResolvedPackages packages = inspector_.packages(projectPath);
  for (PackageStatus& status : statuses) {
    // A package that is not among the resolved ones keeps the flag it came with.
    if (const ResolvedPackage* package = packages.find(status.name)) {
      status.appliesKotlinGradlePlugin = inspector_.inspectDirectory(package->root).appliesKgp;
    }
  }
  for (const ResolvedPackage& package : packages.all()) {
    // The list grows during this loop and the search covers the added entries too, so a name that
    // occurs twice among the resolved packages is added once.
    const bool listed = std::any_of(statuses.begin(), statuses.end(),
                                    [&](const PackageStatus& s) { return s.name == package.name; });
    // The name test stands first so that listed packages are not inspected a second time.
    if (listed || !inspector_.inspectDirectory(package.root).appliesKgp) continue;
    PackageStatus added;
    added.name = package.name;
    added.kind = "transitive";
    added.current = package.version;
    added.appliesKotlinGradlePlugin = true;
    statuses.push_back(std::move(added));
  }
  return PackageHealthReport{.packages = std::move(statuses), .error = std::nullopt};
}

asio::awaitable<PackageHealthReport> PackageHealth::report(std::optional<Project> project,
                                                           AppSettings settings,
                                                           std::string flutter,
                                                           asio::any_io_executor blocking) const {
  if (!project) co_return PackageHealthReport{.packages = {}, .error = "Projekt fehlt."};
  std::string command = flutter + " pub outdated --json";
  std::optional<StringMap> environment =
      mergeEnv(settings.extraPath, inheritableEnvironment(), project->defaultEnv);
  std::optional<fs::path> folder = fs::path(project->path);
  const ShellResult result =
      co_await runShellCommand(std::move(command), settings.shellMode, kCommandTimeout,
                               std::move(environment), std::move(folder));
  // The job reaches inspector_ through this on a pool thread, so the PackageHealth object must
  // stay alive until the report is finished.
  auto work = [this, result, projectPath = fs::path(project->path)]() -> PackageHealthReport {
    std::vector<PackageStatus> statuses = parseOutdated(result.stdoutText);
    // The exit code counts only when nothing was parsed: a failed command that still listed
    // packages gives a normal report, and an empty list with exit code 0 goes on to enrich().
    if (statuses.empty() && result.exitCode != 0) {
      // The error output is put before the standard output, so its lines take the three places
      // first.
      return PackageHealthReport{
          .packages = {},
          .error = "flutter pub outdated ist gescheitert: " +
                   firstLines(result.stderrText + result.stdoutText, 3),
      };
    }
    return enrich(projectPath, std::move(statuses));
  };
  co_return co_await onPool(blocking, std::move(work));
}

asio::awaitable<std::vector<FixProposal>> PackageHealth::proposals(const AutoFixEngine& engine,
                                                                   fs::path projectPath,
                                                                   PackageHealthReport report,
                                                                   std::string flutter) const {
  std::vector<FixProposal> proposals;
  for (const PackageStatus& status : report.discontinued()) {
    OutdatedPackage package{.name = status.name,
                            .current = status.current.value_or(""),
                            .discontinued = true,
                            .replacedBy = status.replacedBy};
    // Path and command are copied for each call because the call consumes them, and both are
    // needed again for the next package and for the upgrade below.
    fs::path folder = projectPath;
    std::string command = flutter;
    std::optional<FixProposal> replacement = co_await engine.replaceDiscontinued(
        std::move(folder), std::move(package), std::move(command));
    if (replacement) proposals.push_back(std::move(*replacement));
  }
  // The names are collected first so that a single engine call covers them all. This adds at most
  // one proposal, placed after the replacements.
  std::vector<std::string> names;
  for (const PackageStatus& status : report.withKgp()) names.push_back(status.name);
  if (!names.empty()) {
    fs::path folder = projectPath;
    std::string command = flutter;
    std::optional<FixProposal> upgrade = co_await engine.pluginsBuiltinKotlin(
        std::move(folder), std::move(names), std::move(command));
    if (upgrade) proposals.push_back(std::move(*upgrade));
  }
  co_return proposals;
}

}  // namespace anvilo
