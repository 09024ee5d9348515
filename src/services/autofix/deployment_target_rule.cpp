// The rule that raises Apple deployment targets below Xcode's minimum.

#include "core/on_pool.h"
#include "core/regex.h"
#include "services/android_sdk_rules.h"
#include "services/autofix/auto_fix_engine.h"
#include "services/autofix/engine_files.h"

namespace anvilo {

namespace fs = std::filesystem;
using autofix_detail::readIfExists;

namespace {

// Every match whose version (group 2) is below the minimum gets the minimum.
std::string raise(const Regex& pattern, const std::string& text, const std::string& minimum) {
  // The patterns passed in must have three groups: the text before the version, the version, and
  // the text after it. With minimum 13.0, "platform :ios, '11.0'" becomes "platform :ios, '13.0'",
  // while '14.0' is returned as matched, so a target is never lowered.
  return pattern.replaceAll(text, [&](const RegexMatch& m) {
    if (AndroidSdkRules::compareVersions(m.str(2), minimum) >= 0) return std::string(m.str());
    return std::string(m.str(1)) + minimum + std::string(m.str(3));
  });
}

}  // namespace

boost::asio::awaitable<std::optional<FixProposal>> AutoFixEngine::deploymentTargetRule(
    const LogFacts& facts, const fs::path& project, const std::string& flutter) const {
  // Both the platform and the minimum are dereferenced unchecked, so the facts must hold them
  // before this rule is asked. Any platform other than "macos" is treated as iOS.
  const bool macos = *facts.deploymentPlatform == "macos";
  const std::string folder = macos ? "macos" : "ios";
  // CocoaPods calls the macOS platform :osx in a Podfile, so the symbol differs from the folder
  // name.
  const std::string symbol = macos ? "osx" : "ios";
  const std::string setting = macos ? "MACOSX_DEPLOYMENT_TARGET" : "IPHONEOS_DEPLOYMENT_TARGET";
  const std::string name = macos ? "macOS" : "iOS";
  const std::string minimum = *facts.deploymentMinimum;

  // Captures copies, since the job runs on a pool thread. An unreadable file throws out of it
  // instead of yielding a partial proposal.
  auto work = [project, folder, symbol, setting, minimum] {
    // With multiLine, ^ matches at each line start, so a platform line commented out with # is not
    // touched.
    const Regex platformLine(R"((^\s*platform\s+:)" + symbol + R"(\s*,\s*['"])([\d.]+)(['"]))",
                             {.multiLine = true});
    // Matches the assignment a post_install hook makes, such as ['IPHONEOS_DEPLOYMENT_TARGET'] =
    // '11.0', with either kind of quote.
    const Regex hookSetting(R"((\[['"])" + setting + R"(['"]\]\s*=\s*['"])([\d.]+)(['"]))");
    // The project file writes the value unquoted and ends it with a semicolon, as in
    // IPHONEOS_DEPLOYMENT_TARGET = 12.0;
    const Regex projectSetting("(" + setting + R"( = )([\d.]+)(;))");
    std::vector<FileChange> changes;
    const fs::path podfile = project / folder / "Podfile";
    if (auto text = readIfExists(podfile)) {
      // Both patterns run over the same text so that the Podfile yields a single change holding
      // both edits; two changes would each start from the old text.
      std::string after = raise(hookSetting, raise(platformLine, *text, minimum), minimum);
      if (after != *text) changes.push_back({podfile.string(), *text, after});
    }
    const fs::path pbxproj = project / folder / "Runner.xcodeproj/project.pbxproj";
    if (auto text = readIfExists(pbxproj)) {
      std::string after = raise(projectSetting, *text, minimum);
      if (after != *text) changes.push_back({pbxproj.string(), *text, after});
    }
    return changes;
  };
  std::vector<FileChange> changes = co_await onPool(pool_, std::move(work));
  // Missing files and targets already at or above the minimum both end here, without a proposal.
  if (changes.empty()) co_return std::nullopt;
  // The file edits are only described here, not written. pub get is listed before pod install
  // because a stock Flutter Podfile reads the configuration that pub get generates.
  co_return FixProposal{.id = "deployment_target_" + folder,
                        .title = name + "-Deployment-Target auf " + minimum + " anheben",
                        .cause = "Xcode unterstützt für " + name +
                                 " nur noch Deployment-Targets ab " + minimum +
                                 ". Podfile und Runner-Projekt stehen darunter, deshalb scheitern "
                                 "alle Pods. Angehoben werden nur "
                                 "Werte unter " +
                                 minimum + "; danach baut pod install die Pods neu auf. Ältere " +
                                 name + "-Versionen können die App danach nicht mehr installieren.",
                        .confidence = FixConfidence::high,
                        .source = FixSource::rule,
                        .changes = std::move(changes),
                        .commands = {fixCommandStep(FixCommandKey::pubGet, flutter),
                                     fixCommandStep(FixCommandKey::podInstall, flutter, folder)},
                        .matchedLine = facts.deploymentLine,
                        .blocking = true};
}

}  // namespace anvilo
