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

bool isTrue(const Json& object, std::string_view key) {
  const Json& value = jsonAt(object, key);
  return value.is_boolean() && value.get<bool>();
}

// The text before the first "."; "0." and the second part below 1.0.
std::string majorKey(std::string_view version) {
  const size_t dot = version.find('.');
  const std::string_view first = version.substr(0, dot);
  if (first == "0" && dot != std::string_view::npos) {
    const std::string_view rest = version.substr(dot + 1);
    return "0." + std::string(rest.substr(0, rest.find('.')));
  }
  return std::string(first);
}

// The first three numbers of a version, before any "+" and "-".
std::array<int64_t, 3> leadingNumbers(std::string_view version) {
  version = version.substr(0, version.find('+'));
  version = version.substr(0, version.find('-'));
  std::array<int64_t, 3> numbers{0, 0, 0};
  size_t start = 0;
  for (size_t index = 0; index < 3 && start <= version.size(); ++index) {
    const size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int64_t number = 0;
    bool digits = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      number = number * 10 + (c - '0');
      if (number > 1'000'000'000'000) break;
    }
    numbers[index] = digits ? number : 0;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

std::vector<PackageStatus> filtered(const std::vector<PackageStatus>& packages,
                                    bool (*keep)(const PackageStatus&)) {
  std::vector<PackageStatus> kept;
  for (const PackageStatus& status : packages) {
    if (keep(status)) kept.push_back(status);
  }
  return kept;
}

// The first three lines of the text, trimmed, joined by line feeds.
std::string firstLines(std::string_view text, size_t count) {
  text = trim(text);
  std::string lines;
  size_t start = 0;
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

bool PackageStatus::isDirect() const { return kind == "direct" || kind == "dev"; }

bool PackageStatus::hasMajorUpdate() const {
  if (!current || !latest) return false;
  if (majorKey(*current) == majorKey(*latest)) return false;
  return leadingNumbers(*latest) > leadingNumbers(*current);
}

Json PackageStatus::toJson() const {
  Json json{{"name", name}, {"kind", kind}};
  if (current) json["current"] = *current;
  if (upgradable) json["upgradable"] = *upgradable;
  if (resolvable) json["resolvable"] = *resolvable;
  if (latest) json["latest"] = *latest;
  if (discontinued) json["discontinued"] = true;
  if (replacedBy) json["replacedBy"] = *replacedBy;
  if (appliesKotlinGradlePlugin) json["appliesKotlinGradlePlugin"] = true;
  return json;
}

PackageStatus PackageStatus::fromJson(const Json& json) {
  auto text = [&json](std::string_view key) -> std::optional<std::string> {
    const Json& value = jsonAt(json, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  };
  PackageStatus status;
  status.name = text("name").value_or("");
  status.kind = text("kind").value_or("transitive");
  status.current = text("current");
  status.upgradable = text("upgradable");
  status.resolvable = text("resolvable");
  status.latest = text("latest");
  status.discontinued = isTrue(json, "discontinued");
  status.replacedBy = text("replacedBy");
  status.appliesKotlinGradlePlugin = isTrue(json, "appliesKotlinGradlePlugin");
  return status;
}

std::vector<PackageStatus> PackageHealthReport::direct() const {
  return filtered(packages, [](const PackageStatus& s) { return s.isDirect(); });
}

std::vector<PackageStatus> PackageHealthReport::majorUpdates() const {
  return filtered(packages, [](const PackageStatus& s) {
    return s.isDirect() && s.hasMajorUpdate() && !s.discontinued;
  });
}

std::vector<PackageStatus> PackageHealthReport::discontinued() const {
  return filtered(packages, [](const PackageStatus& s) { return s.discontinued; });
}

std::vector<PackageStatus> PackageHealthReport::withKgp() const {
  return filtered(packages, [](const PackageStatus& s) { return s.appliesKotlinGradlePlugin; });
}

Json PackageHealthReport::toJson() const {
  Json list = Json::array();
  for (const PackageStatus& status : packages) list.push_back(status.toJson());
  Json json{{"packages", std::move(list)}};
  if (error) json["error"] = *error;
  return json;
}

PackageHealthReport PackageHealthReport::fromJson(const Json& json) {
  PackageHealthReport report;
  for (const Json& status : jsonObjectList(jsonAt(json, "packages"))) {
    report.packages.push_back(PackageStatus::fromJson(status));
  }
  if (const Json& error = jsonAt(json, "error"); error.is_string()) {
    report.error = error.get<std::string>();
  }
  return report;
}

std::vector<PackageStatus> PackageHealth::parseOutdated(std::string_view output) {
  const size_t brace = output.find('{');
  if (brace == std::string_view::npos) return {};
  const Json json = Json::parse(output.substr(brace), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  const Json& packages = jsonAt(json, "packages");
  if (!packages.is_array()) return {};
  std::vector<PackageStatus> statuses;
  for (const Json& entry : packages) {
    if (!entry.is_object() || !jsonAt(entry, "package").is_string()) continue;
    PackageStatus status;
    status.name = jsonAt(entry, "package").get<std::string>();
    status.kind = optionalText(entry, "kind").value_or("transitive");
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
    if (const ResolvedPackage* package = packages.find(status.name)) {
      status.appliesKotlinGradlePlugin = inspector_.inspectDirectory(package->root).appliesKgp;
    }
  }
  for (const ResolvedPackage& package : packages.all()) {
    const bool listed = std::any_of(statuses.begin(), statuses.end(),
                                    [&](const PackageStatus& s) { return s.name == package.name; });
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
  auto work = [this, result, projectPath = fs::path(project->path)]() -> PackageHealthReport {
    std::vector<PackageStatus> statuses = parseOutdated(result.stdoutText);
    if (statuses.empty() && result.exitCode != 0) {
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
    fs::path folder = projectPath;
    std::string command = flutter;
    std::optional<FixProposal> replacement = co_await engine.replaceDiscontinued(
        std::move(folder), std::move(package), std::move(command));
    if (replacement) proposals.push_back(std::move(*replacement));
  }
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
