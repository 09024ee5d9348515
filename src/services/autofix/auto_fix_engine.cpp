/*
 * Turns the facts of a failed log into an ordered list of fix proposals. The learned rules are
 * matched against the log on the pool first, then the built-in rules run for which the facts give
 * cause, and at the end all answers are sorted by urgency. Rules that raise plugin versions share
 * one path: a release is picked from the registry, then written into the pubspec text along with
 * the packages it forces up. Changes are carried as the text before and after, so the code here
 * edits strings and leaves the writing of project files to others.
 */
#include "services/autofix/auto_fix_engine.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/on_pool.h"
#include "core/strings.h"
#include "services/android_sdk_rules.h"
#include "services/autofix/autofix_paths.h"
#include "services/autofix/engine_files.h"
#include "services/autofix/local_plugin_inspector.h"
#include "services/autofix/project_files.h"
#include "services/autofix/pubspec_editor.h"
#include "services/toolchain/toolchain_compat.h"

namespace anvilo {

namespace fs = std::filesystem;
using autofix_detail::join;
using autofix_detail::readIfExists;
using autofix_detail::splitLines;

namespace {

CommandStep pubGet(std::string_view flutter) {
  return fixCommandStep(FixCommandKey::pubGet, flutter);
}

// A learned rule applied to the project as it is now; none when an edit does
// not apply.
std::optional<FixProposal> applyLearnedRule(const LearnedRule& rule, std::string_view matchedLine,
                                            const fs::path& projectPath, std::string_view flutter) {
  // One entry per file, however many edits touch it: `before` stays as read from disk, while
  // `text` collects the edits in turn.
  struct Edited {
    std::string path;  // as the change names it
    std::string before;
    std::string text;
  };
  std::vector<Edited> files;
  const fs::path root = projectPath.lexically_normal();
  for (const LearnedEdit& edit : rule.edits) {
    // Normalised so that different spellings of one file share an entry: `lib/./a.dart` and
    // `lib/a.dart` give the same path.
    const fs::path lexical = (root / edit.file).lexically_normal();
    // Inside the project's real folder, a regular file reached without links.
    std::optional<fs::path> real = writableProjectFile(root, lexical);
    // One edit that cannot be applied gives up the whole rule, as half a fix must not be proposed.
    // An empty search text would match at any position, so it is refused too.
    if (!real || edit.search.empty()) return std::nullopt;
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const Edited& f) { return f.path == lexical.string(); });
    // The file is read at its first edit only. Later edits search the text the earlier ones left,
    // so the order of the rule's edits matters.
    if (it == files.end()) {
      std::optional<std::string> text = readIfExists(*real);
      if (!text) return std::nullopt;
      files.push_back({lexical.string(), *text, *text});
      // The push_back may have moved the elements and made the old iterator invalid.
      it = std::prev(files.end());
    }
    // The search text must occur exactly once, or the place to change is unclear. Searching on
    // from first + 1 also finds overlapping matches: `aa` in `aaa` is found at 0 and at 1, so the
    // rule is dropped.
    size_t first = it->text.find(edit.search);
    if (first == std::string::npos || it->text.find(edit.search, first + 1) != std::string::npos)
      return std::nullopt;
    it->text.replace(first, edit.search.size(), edit.replace);
  }
  FixProposal proposal{.id = "learned_" + rule.id,
                       .title = rule.title,
                       .cause = rule.cause,
                       .confidence = FixConfidence::medium,
                       .source = FixSource::learned,
                       .matchedLine = std::string(trim(matchedLine)),
                       .blocking = true};
  for (const Edited& file : files) proposal.changes.push_back({file.path, file.before, file.text});
  for (FixCommandKey key : rule.commands) proposal.commands.push_back(fixCommandStep(key, flutter));
  std::string note = "Gelernte Regel";
  if (rule.projectName) note += " aus " + *rule.projectName;
  // The first ten characters of an ISO date and time are year, month and day.
  if (rule.createdAt)
    note += ", gespeichert am " + formatIsoDateTime(*rule.createdAt).substr(0, 10);
  proposal.notes.push_back(note + ".");
  return proposal;
}

// The declaration order of FixConfidence is the ranking: sortProposals puts smaller values first,
// so reordering the enum reorders the proposals.
int confidenceRank(FixConfidence confidence) { return static_cast<int>(confidence); }

}  // namespace

// Names the line of versions within which a caret constraint stays. Below 1.0 the second number
// marks breaking changes, so it belongs to the key: `2.5.1` gives `2`, `0.13.4` gives `0.13`, and
// a bare `0` gives `0`.
std::string packageMajorKey(std::string_view version) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = version.find('.', start);
    // At the last part `dot` is npos; the huge length that results is cut to the end of the text
    // by substr. The loop adds at least one part even for an empty version, so parts[0] below
    // exists.
    parts.push_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts[0] == "0" && parts.size() > 1) return "0." + std::string(parts[1]);
  return std::string(parts[0]);
}

// An unknown language version counts as not below the minimum.
bool languageVersionBelow(const PluginAndroidInfo& info, std::string_view minimum) {
  return info.languageVersion &&
         AndroidSdkRules::compareVersions(*info.languageVersion, minimum) < 0;
}

// A client passed in replaces the default one with its cache folder. The rules path comes from the
// same function the coordinator uses, so with equal paths both work on one rules file.
AutoFixEngine::AutoFixEngine(const AppPaths& paths, boost::asio::any_io_executor pool,
                             std::shared_ptr<PackageRegistryClient> registry, DocSites docs)
    : pool_(std::move(pool)),
      registry_(registry ? std::move(registry)
                         : std::make_shared<PackageRegistryClient>(PackageRegistryClient::Options{
                               .cacheDir = autofixPubCacheDir(paths), .blockingExecutor = pool_})),
      knowledge_(autofixRulesFile(paths), pool_),
      docs_(std::move(docs)) {}

std::string AutoFixEngine::registryName() const { return registry_->registryName(); }

// Gives at most one proposal per rule, for the first log line its pattern matches. Rules without
// edits or without a usable pattern are passed over.
std::vector<FixProposal> AutoFixEngine::learnedProposals(const std::vector<LearnedRule>& rules,
                                                         std::string_view log,
                                                         const fs::path& projectPath,
                                                         std::string_view flutter) {
  std::vector<FixProposal> proposals;
  // These are views into `log`, as is `matched` later, so the caller has to keep the text alive
  // for the whole call.
  const std::vector<std::string_view> lines = splitLines(log);
  for (const LearnedRule& rule : rules) {
    if (rule.edits.empty()) continue;
    std::optional<Regex> pattern = rule.regex();
    if (!pattern) continue;
    // Each line's search is bounded; the budget bounds the whole log.
    const auto deadline = std::chrono::steady_clock::now() + kLearnedRuleBudget;
    std::optional<std::string_view> matched;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (pattern->search(lines[i])) {
        matched = lines[i];
        break;
      }
      // The clock is read only after every eighth line, to keep its cost low. A rule that runs out
      // of time counts as not matching, and the next one starts with a fresh budget.
      if (i % 8 == 7 && std::chrono::steady_clock::now() > deadline) break;
    }
    if (!matched) continue;
    if (auto proposal = applyLearnedRule(rule, *matched, projectPath, flutter)) {
      proposals.push_back(std::move(*proposal));
    }
  }
  return proposals;
}

// Blocking proposals come first, then the smaller confidence value. The sort is stable, so equal
// ones keep the order in which propose added them: learned rules ahead of built-in ones.
void AutoFixEngine::sortProposals(std::vector<FixProposal>& proposals) {
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const FixProposal& a, const FixProposal& b) {
                     if (a.blocking != b.blocking) return a.blocking;
                     return confidenceRank(a.confidence) < confidenceRank(b.confidence);
                   });
}

boost::asio::awaitable<std::vector<FixProposal>> AutoFixEngine::propose(
    LogFacts facts, std::string flutter, std::string log, fs::path projectPath,
    bool includeWarnings) const {
  std::vector<LearnedRule> rules = co_await knowledge_.learned();
  // Copied captures only: g++ 12 frees moved captures of a lambda made in a
  // coroutine frame twice.
  const auto sharedLog = std::make_shared<const std::string>(std::move(log));
  // The lambda does not capture `this`, which works only while learnedProposals is a static
  // member.
  auto matchRules = [rules, sharedLog, projectPath, flutter] {
    return learnedProposals(rules, *sharedLog, projectPath, flutter);
  };
  std::vector<FixProposal> proposals = co_await onPool(pool_, std::move(matchRules));
  // Both helpers take lvalue references and move out of them, so a rule's answer needs a name
  // before it can be passed in.
  auto append = [&](std::vector<FixProposal>& more) {
    for (auto& proposal : more) proposals.push_back(std::move(proposal));
  };
  auto appendOne = [&](std::optional<FixProposal>& one) {
    if (one) proposals.push_back(std::move(*one));
  };

  // Each rule's answer is named before it is used: g++ 12 may destroy a
  // temporary of a co_await expression twice.
  if (facts.languageVersionUsed) {
    std::vector<FixProposal> language = co_await languageVersionRule(facts, projectPath, flutter);
    append(language);
  }
  // Needs both facts: the module to change and the version it asks for.
  if (facts.compileSdkModule && facts.compileSdkRequired) {
    std::vector<FixProposal> compileSdk = co_await compileSdkRule(facts, projectPath, flutter);
    append(compileSdk);
  }
  if (facts.deploymentPlatform && facts.deploymentMinimum) {
    std::optional<FixProposal> deployment =
        co_await deploymentTargetRule(facts, projectPath, flutter);
    appendOne(deployment);
  }
  // Asked on every call, whatever the facts say. An answer that does not block the build is a mere
  // warning and is dropped when the caller wants none.
  std::optional<FixProposal> kotlin = co_await kotlinVersionRule(facts, projectPath);
  if (kotlin && (kotlin->blocking || includeWarnings)) appendOne(kotlin);
  // From here on the rules deal with warnings only, so a caller without interest in them also
  // saves their lookups.
  if (includeWarnings) {
    if (facts.appAppliesKgp) {
      std::optional<FixProposal> app = co_await appBuiltinKotlinRule(projectPath);
      appendOne(app);
    }
    if (!facts.pluginsApplyingKgp.empty()) {
      std::optional<FixProposal> plugins =
          co_await pluginsBuiltinKotlin(projectPath, facts.pluginsApplyingKgp, flutter);
      appendOne(plugins);
    }
    const std::vector<OutdatedPackage> discontinued = facts.discontinued();
    for (const OutdatedPackage& package : discontinued) {
      std::optional<FixProposal> replacement =
          co_await replaceDiscontinued(projectPath, package, flutter);
      appendOne(replacement);
    }
  }
  sortProposals(proposals);
  co_return proposals;
}

// Builds the German note for a jump to a new major line. Trailing slashes of the registry address
// are cut first, so that the joined path has no double slash.
std::string AutoFixEngine::majorNote(std::string_view name, std::string_view from,
                                     std::string_view to) const {
  std::string base = registry_->baseUrl();
  while (base.ends_with('/')) base.pop_back();
  return std::string(name) + " springt von " + std::string(from) + " auf " + std::string(to) +
         " (neue Hauptversion). Changelog: " + base + "/packages/" + std::string(name) +
         "/changelog – nach dem Anwenden prüft flutter analyze, ob der Code noch kompiliert.";
}

// Finds the version to raise a package to: the lowest major line above the locked version whose
// newest release is accepted, which keeps the jump small. `accept` is held by reference across the
// registry calls, so the caller must keep it alive until the coroutine has finished.
boost::asio::awaitable<std::optional<VersionPick>> AutoFixEngine::pick(
    std::string name, const Acceptance& accept, std::optional<std::string> locked,
    std::optional<std::string> fallback, fs::path projectPath, std::string pubspec) const {
  std::shared_ptr<PackageRegistryClient> registry = registry_;
  std::optional<PubPackageInfo> info = co_await registry->package(name);
  auto readPin = [projectPath] { return ToolchainCompat().inspect(projectPath).fvmrc; };
  std::optional<FileValue> pin = co_await onPool(pool_, std::move(readPin));
  std::optional<std::string> flutterVersion;
  if (pin) flutterVersion = pin->value;

  if (info) {
    std::vector<PubVersion> candidates;
    for (const PubVersion& version : info->versions) {
      // A hyphen marks a pre-release, as in `3.0.0-beta`.
      if (version.version.find('-') != std::string::npos) continue;
      // Only versions above the locked one count, so a pick from the registry never lowers a
      // package. Without a locked version all of them stay in.
      if (locked && PubspecEditor::compare(version.version, *locked) <= 0) continue;
      if (!satisfiesLowerBound(version.flutter, flutterVersion)) continue;
      candidates.push_back(version);
    }
    // The grouping below compares with the last line only and so relies on ascending order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PubVersion& a, const PubVersion& b) {
                       return PubspecEditor::compare(a.version, b.version) < 0;
                     });
    // The newest version of each major line, lines ascending.
    std::vector<std::pair<std::string, PubVersion>> lines;
    for (const PubVersion& version : candidates) {
      std::string key = packageMajorKey(version.version);
      // A later version of the same line replaces the earlier one: 1.4.0, 2.0.0 and 2.3.1 leave
      // 1.4.0 for key `1` and 2.3.1 for key `2`.
      if (!lines.empty() && lines.back().first == key) {
        lines.back().second = version;
      } else {
        lines.emplace_back(std::move(key), version);
      }
    }
    size_t checked = 0;
    for (const auto& [key, version] : lines) {
      // Each line costs a registry request, so at most six are looked at, starting with the
      // lowest.
      if (checked++ == 6) break;
      std::optional<PluginAndroidInfo> android = co_await registry->androidInfo(version, name);
      // No answer about a version ends the search and leads to the fallback, whereas a version
      // without an Android part, or one not accepted, only moves on to the next line.
      if (!android) break;
      if (!android->hasAndroid) continue;
      if (!accept(*android)) continue;
      VersionPick picked{.version = version.version, .verified = true};
      // Raising the package can clash with other constraints of the same pubspec. Each dependency
      // of the picked version that the project also declares with a constraint is checked, and the
      // ones that no longer overlap become companions.
      const PubspecDependencies own = PubspecEditor::dependencies(pubspec);
      for (const auto& [dependency, required] : version.dependencies) {
        const PubspecDependency* mine = PubspecEditor::find(own, dependency);
        if (mine == nullptr || !mine->constraint) continue;
        if (PubspecEditor::intersects(*mine->constraint, required)) continue;
        // If the project has `^1.2.0` and the picked version needs `^2.1.0`, the ranges do not
        // meet and 2.1.0 is above 1.2.0, so the companion becomes `^2.1.0`. If the needed lower
        // bound is not above the project's own, the dependency is left alone, since this would be
        // a downgrade.
        std::string low = PubspecEditor::lowerBound(required);
        if (PubspecEditor::compare(low, PubspecEditor::lowerBound(*mine->constraint)) <= 0)
          continue;
        picked.companions.emplace_back(dependency, "^" + low);
      }
      co_return picked;
    }
  }
  // Reached when the registry knows nothing of the package or no line was accepted. The fallback
  // has not been tested against `accept`, hence verified is false.
  if (fallback) co_return VersionPick{.version = *fallback, .verified = false};
  co_return std::nullopt;
}

// Raises several plugins in one pubspec change. Gives nothing when there is no pubspec or when its
// text ends up as it was; otherwise the result also lists the names that could not be raised.
boost::asio::awaitable<std::optional<Upgrade>> AutoFixEngine::upgradePlugins(
    fs::path projectPath, std::vector<std::string> names, const Acceptance& accept,
    std::map<std::string, std::string> fallbacks) const {
  const fs::path pubspecFile = projectPath / "pubspec.yaml";
  // File access stays on the pool. The locked versions are gathered only if there is a pubspec to
  // change.
  auto read = [pubspecFile, projectPath] {
    std::optional<std::string> text = readIfExists(pubspecFile);
    std::map<std::string, std::string> locked;
    if (text) {
      const ResolvedPackages resolved = LocalPluginInspector().packages(projectPath);
      for (const ResolvedPackage& package : resolved.all()) {
        if (package.version) locked[package.name] = *package.version;
      }
    }
    return std::make_pair(std::move(text), std::move(locked));
  };
  auto gathered = co_await onPool(pool_, std::move(read));
  const std::optional<std::string>& original = gathered.first;
  const std::map<std::string, std::string>& lockedVersions = gathered.second;
  if (!original) co_return std::nullopt;

  Upgrade upgrade;
  std::string text = *original;
  for (const std::string& name : names) {
    // Parsed anew for each name, because the previous name or its companions may have changed the
    // text.
    const PubspecDependencies current = PubspecEditor::dependencies(text);
    const PubspecDependency* dependency = PubspecEditor::find(current, name);
    // Without an entry that has a version constraint there is nothing to raise here.
    if (dependency == nullptr || !dependency->constraint) {
      upgrade.notDirect.push_back(name);
      continue;
    }
    const std::string constraint = *dependency->constraint;
    std::optional<std::string> locked;
    if (auto it = lockedVersions.find(name); it != lockedVersions.end()) locked = it->second;
    std::optional<std::string> fallback;
    if (auto it = fallbacks.find(name); it != fallbacks.end()) fallback = it->second;
    std::optional<VersionPick> picked =
        co_await pick(name, accept, locked, fallback, projectPath, *original);
    std::optional<std::string> raised;
    if (picked) raised = PubspecEditor::setConstraint(text, name, "^" + picked->version);
    // The same list also takes names for which no version was picked or whose constraint could not
    // be set.
    if (!raised) {
      upgrade.notDirect.push_back(name);
      continue;
    }
    // A single unverified pick makes the whole upgrade unverified.
    if (!picked->verified) upgrade.verified = false;
    // Shows the locked version as the starting point, or the constraint if none is locked.
    upgrade.lines.push_back(name + " " + locked.value_or(constraint) + " → ^" + picked->version);
    // Going from 0.10.5 to 0.11.0 compares `0.10` with `0.11` and so earns a note, while 2.1.0 to
    // 2.4.0 does not. Without a locked version there is nothing to compare.
    if (locked && packageMajorKey(*locked) != packageMajorKey(picked->version)) {
      upgrade.majorNotes.push_back(majorNote(name, *locked, picked->version));
    }
    text = std::move(*raised);
    for (const auto& [companion, companionConstraint] : picked->companions) {
      // A companion that cannot be set is left out, and the raise of the plugin itself stays.
      if (auto withCompanion = PubspecEditor::setConstraint(text, companion, companionConstraint)) {
        text = std::move(*withCompanion);
        upgrade.lines.push_back(companion + " → " + companionConstraint + " (gehört zu " + name +
                                ")");
      }
    }
  }
  if (text == *original) co_return std::nullopt;
  upgrade.change = FileChange{pubspecFile.string(), *original, text};
  co_return upgrade;
}

// Raises one package to a target the caller has already chosen; neither the registry nor an
// acceptance test is asked. Gives nothing when the pubspec is missing, the constraint cannot be
// set or it already has this value.
boost::asio::awaitable<std::optional<FixProposal>> AutoFixEngine::upgradePackage(
    fs::path projectPath, std::string name, std::string target, std::optional<std::string> current,
    std::string flutter) const {
  const fs::path pubspecFile = projectPath / "pubspec.yaml";
  auto read = [pubspecFile] { return readIfExists(pubspecFile); };
  std::optional<std::string> text = co_await onPool(pool_, std::move(read));
  if (!text) co_return std::nullopt;
  std::optional<std::string> raised = PubspecEditor::setConstraint(*text, name, "^" + target);
  if (!raised || *raised == *text) co_return std::nullopt;
  // Can be true only if `current` is set, which is what allows it to be dereferenced for the note
  // further down.
  const bool major = current && packageMajorKey(*current) != packageMajorKey(target);
  FixProposal proposal{.id = "upgrade_" + name,
                       .title = name + " auf " + target + " anheben",
                       .cause = (current ? name + " " + *current : name) + " → ^" + target + ". " +
                                (major ? "Neue Hauptversion – Änderungen an der API sind möglich."
                                       : "Gleiche Hauptversion."),
                       .confidence = major ? FixConfidence::medium : FixConfidence::high,
                       .source = FixSource::rule,
                       .changes = {{pubspecFile.string(), *text, *raised}},
                       .commands = {pubGet(flutter)},
                       .blocking = false};
  if (major) proposal.notes.push_back(majorNote(name, *current, target));
  co_return proposal;
}

// Swaps a discontinued package for its successor in the pubspec and in the Dart sources, as one
// proposal. Only packages with a row in the replacement table are handled, since the row says how
// the imports change.
boost::asio::awaitable<std::optional<FixProposal>> AutoFixEngine::replaceDiscontinued(
    fs::path projectPath, OutdatedPackage package, std::string flutter) const {
  std::optional<PackageReplacement> row = FixKnowledge::replacementFor(package.name);
  if (!row) co_return std::nullopt;
  // If the log names another successor than the table, the row's import mapping would not fit it,
  // so no proposal is made. If the log names none, the table decides.
  if (package.replacedBy && *package.replacedBy != row->replacement) co_return std::nullopt;
  const fs::path pubspecFile = projectPath / "pubspec.yaml";
  auto read = [pubspecFile] { return readIfExists(pubspecFile); };
  std::optional<std::string> pubspec = co_await onPool(pool_, std::move(read));
  if (!pubspec) co_return std::nullopt;

  std::shared_ptr<PackageRegistryClient> registry = registry_;
  std::optional<PubPackageInfo> replacement = co_await registry->package(row->replacement);
  // The latest release gets a caret in front; the table's fallback is a complete constraint and is
  // used as it stands.
  std::string constraint =
      replacement && replacement->latest ? "^" + *replacement->latest : row->fallbackConstraint;
  std::optional<std::string> renamed =
      PubspecEditor::rename(*pubspec, package.name, row->replacement, constraint);
  if (!renamed) co_return std::nullopt;

  // Captures copies of the path and the import pairs, so the work on the pool does not depend on
  // `row`.
  auto rewriteImports = [projectPath, imports = row->imports] {
    std::vector<FileChange> changes;
    for (const char* folder : {"lib", "test", "integration_test"}) {
      std::error_code error;
      const fs::path dir = projectPath / folder;
      // symlink_status does not follow links, so a linked folder is skipped, just like a missing
      // one.
      if (!fs::is_directory(fs::symlink_status(dir, error))) continue;
      std::vector<fs::path> sources;
      for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
           it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (fs::is_regular_file(status) && it->path().extension() == ".dart")
          sources.push_back(it->path());
      }
      // A listing that broke off must not go on: the proposal would remove the old package from
      // the pubspec while unseen files still import it.
      if (error) throw fs::filesystem_error("Ordner nicht lesbar", dir, error);
      // Directory iteration has no fixed order; sorting gives the same list of changes on every
      // run.
      std::sort(sources.begin(), sources.end());
      for (const fs::path& source : sources) {
        std::string before = readIfExists(source).value_or("");
        std::string after = before;
        for (const auto& [from, to] : imports) {
          // The search goes on behind the inserted text, so a new name that contains the old one
          // is not replaced again: with `a` to `ab`, the text `a` becomes `ab` and the next search
          // starts at 2.
          for (size_t at = after.find(from); at != std::string::npos;
               at = after.find(from, at + to.size())) {
            after.replace(at, from.size(), to);
          }
        }
        if (after != before)
          changes.push_back({source.string(), std::move(before), std::move(after)});
      }
    }
    return changes;
  };
  std::vector<FileChange> dartChanges = co_await onPool(pool_, std::move(rewriteImports));
  const size_t imports = dartChanges.size();
  FixProposal proposal{.id = "discontinued_" + package.name,
                       .title = package.name + " durch " + row->replacement + " ersetzen",
                       .cause = package.name + " ist eingestellt. " + row->note +
                                " Geändert werden pubspec.yaml und " + std::to_string(imports) +
                                " Import" + (imports == 1 ? "" : "e") + ".",
                       .confidence = FixConfidence::high,
                       .source = FixSource::rule,
                       .changes = {{pubspecFile.string(), *pubspec, *renamed}},
                       .commands = {pubGet(flutter)},
                       .blocking = false};
  // The pubspec change stays first, and the sources follow folder by folder in sorted order.
  for (auto& change : dartChanges) proposal.changes.push_back(std::move(change));
  co_return proposal;
}

}  // namespace anvilo
