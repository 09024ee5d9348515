#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "models/file_patch.h"
#include "services/autofix/fix_knowledge.h"
#include "services/autofix/fix_proposal.h"
#include "services/autofix/log_facts.h"
#include "services/autofix/package_registry_client.h"

namespace anvilo {

// The result of raising plugins in the pubspec: the one change, a line per
// raised package and per companion raised with it, the notes on major
// version jumps, the names that could not be raised, and whether every
// chosen version was confirmed from its archive.
struct Upgrade {
  FileChange change;
  std::vector<std::string> lines;
  std::vector<std::string> majorNotes;
  std::vector<std::string> notDirect;
  bool verified = true;

  bool operator==(const Upgrade&) const = default;
};

// The version picked for one package, with the companion packages (name and
// constraint, in order) that must move with it.
struct VersionPick {
  std::string version;
  bool verified = false;
  std::vector<std::pair<std::string, std::string>> companions;

  bool operator==(const VersionPick&) const = default;
};

// The line of versions that share breaking changes: "0.<minor>" below 1, else
// the major number as written (0.10.8 and 0.10.9 share 0.10; 1.2.0 and 1.9.9
// share 1).
std::string packageMajorKey(std::string_view version);

// Whether a plugin's Android script sets a Kotlin language version below the
// minimum; false when it sets none.
bool languageVersionBelow(const PluginAndroidInfo& info, std::string_view minimum);

// The documentation sites that proposals link to.
struct AutoFixDocSites {
  std::string flutter = "https://docs.flutter.dev";
  std::string kotlin = "https://kotlinlang.org";
};

// Turns the facts of a failed build's log into proposals: the learned rules
// first, then the built-in rules in a fixed order, sorted blocking first and
// by confidence (stably). It reads project files but never writes them.
//
// Lives on the backend worker's event loop. File reading, the matching of
// learned rules and the scanning of project files run on the blocking pool;
// the registry client is asked from the loop. The engine keeps no state of its
// own between calls.
class AutoFixEngine {
 public:
  using DocSites = AutoFixDocSites;

  // How long the learned rules may spend on one log each: a rule whose pattern
  // needs longer (each line already bounded, see RegexOptions::untrusted)
  // counts as not matching.
  static constexpr std::chrono::milliseconds kLearnedRuleBudget{50};

  // `registry`: the shared registry client; none makes one of its own with its
  // defaults (cache in "autofix/pub" of the support folder).
  AutoFixEngine(const AppPaths& paths, boost::asio::any_io_executor pool,
                std::shared_ptr<PackageRegistryClient> registry = nullptr, DocSites docs = {});

  const std::shared_ptr<PackageRegistryClient>& packageRegistry() const { return registry_; }
  const FixKnowledge& knowledge() const { return knowledge_; }

  // The sorted proposals for the facts. `flutter` ("flutter" or "fvm
  // flutter") only goes into command lines; `log` is the raw log text the
  // learned rules search. A project file that exists but cannot be read, and
  // an unreadable rules file, throw.
  boost::asio::awaitable<std::vector<FixProposal>> propose(LogFacts facts, std::string flutter,
                                                           std::string log,
                                                           std::filesystem::path projectPath,
                                                           bool includeWarnings) const;

  // One package raised to "^<target>" ("upgrade_<name>"); none without a
  // pubspec, a plain constraint of the package or a change.
  boost::asio::awaitable<std::optional<FixProposal>> upgradePackage(
      std::filesystem::path projectPath, std::string name, std::string target,
      std::optional<std::string> current, std::string flutter) const;

  // The replacement of a discontinued package the built-in table knows
  // ("discontinued_<name>"): the pubspec and the imports of the Dart sources.
  boost::asio::awaitable<std::optional<FixProposal>> replaceDiscontinued(
      std::filesystem::path projectPath, OutdatedPackage package, std::string flutter) const;

  // Plugins raised to versions whose Android script applies no Kotlin Gradle
  // plugin of its own ("plugins_builtin_kotlin").
  boost::asio::awaitable<std::optional<FixProposal>> pluginsBuiltinKotlin(
      std::filesystem::path projectPath, std::vector<std::string> names, std::string flutter) const;

  using Acceptance = std::function<bool(const PluginAndroidInfo&)>;

  // Raises each named direct dependency to the lowest major line whose newest
  // version passes `accept`, confirmed from the registry's archives (at most
  // six archive checks per package), else to its fallback version, with the
  // companions the new version needs; none when the pubspec stays as it is.
  // `accept` must outlive the call.
  boost::asio::awaitable<std::optional<Upgrade>> upgradePlugins(
      std::filesystem::path projectPath, std::vector<std::string> names, const Acceptance& accept,
      std::map<std::string, std::string> fallbacks = {}) const;

  // The version to raise one package to; see upgradePlugins. `pubspec` is
  // the project's text, for the companions. `accept` must outlive the call.
  boost::asio::awaitable<std::optional<VersionPick>> pick(std::string name,
                                                          const Acceptance& accept,
                                                          std::optional<std::string> locked,
                                                          std::optional<std::string> fallback,
                                                          std::filesystem::path projectPath,
                                                          std::string pubspec) const;

  // The note on a jump to a new major version, with the changelog's address.
  std::string majorNote(std::string_view name, std::string_view from, std::string_view to) const;

  // The proposals of the learned rules for a log, in rule order (blocking;
  // for the pool): see the learned-rule matching of the engine.
  static std::vector<FixProposal> learnedProposals(const std::vector<LearnedRule>& rules,
                                                   std::string_view log,
                                                   const std::filesystem::path& projectPath,
                                                   std::string_view flutter);

  // Blocking first, then by confidence; ties keep their order.
  static void sortProposals(std::vector<FixProposal>& proposals);

 private:
  boost::asio::awaitable<std::vector<FixProposal>> languageVersionRule(
      const LogFacts& facts, const std::filesystem::path& project,
      const std::string& flutter) const;
  boost::asio::awaitable<std::vector<FixProposal>> compileSdkRule(
      const LogFacts& facts, const std::filesystem::path& project,
      const std::string& flutter) const;
  boost::asio::awaitable<std::optional<FixProposal>> deploymentTargetRule(
      const LogFacts& facts, const std::filesystem::path& project,
      const std::string& flutter) const;
  boost::asio::awaitable<std::optional<FixProposal>> kotlinVersionRule(
      const LogFacts& facts, const std::filesystem::path& project) const;
  boost::asio::awaitable<std::optional<FixProposal>> appBuiltinKotlinRule(
      const std::filesystem::path& project) const;

  std::string registryName() const;

  boost::asio::any_io_executor pool_;
  std::shared_ptr<PackageRegistryClient> registry_;
  FixKnowledge knowledge_;
  DocSites docs_;
};

}  // namespace anvilo
