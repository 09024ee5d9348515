#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "services/autofix/auto_fix_engine.h"
#include "services/autofix/autofix_fixture.h"
#include "services/autofix/fake_registry.h"

namespace anvilo::test {

// A project folder with the resolved packages of a real one: each plugin in a
// package cache of its own, listed in ".dart_tool/package_config.json" and
// "pubspec.lock".
class FixtureProject {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view relative) const { return dir_ / relative; }
  std::filesystem::path write(std::string_view relative, std::string_view text) const {
    return dir_.write(relative, text);
  }
  std::string read(std::string_view relative) const { return dir_.read(relative); }

  // A resolved plugin at the version, with its Android build script (none:
  // no Android part).
  void plugin(const std::string& name, const std::string& version,
              std::optional<std::string> androidScript) {
    const std::filesystem::path root = cache_ / (name + "-" + version);
    cache_.write((name + "-" + version) + "/lib/" + name + ".dart", "");
    if (androidScript)
      cache_.write((name + "-" + version) + "/android/build.gradle", *androidScript);
    packages_.push_back({name, version, root});
    writeResolution();
  }

 private:
  struct Package {
    std::string name;
    std::string version;
    std::filesystem::path root;
  };
  void writeResolution() {
    Json list = Json::array();
    std::string lock = "packages:\n";
    for (const Package& p : packages_) {
      list.push_back(
          Json{{"name", p.name}, {"rootUri", "file://" + p.root.string()}, {"packageUri", "lib/"}});
      lock += "  " + p.name +
              ":\n    dependency: \"direct main\"\n    source: hosted\n    version: \"" +
              p.version + "\"\n";
    }
    dir_.write(".dart_tool/package_config.json",
               dumpJson(Json{{"configVersion", 2}, {"packages", list}}, 2));
    dir_.write("pubspec.lock", lock);
  }

  TempDir dir_;
  TempDir cache_;
  std::vector<Package> packages_;
};

// The engine with a registry client that asks the fake registry.
class EngineTest : public AutofixTest {
 protected:
  std::shared_ptr<PackageRegistryClient> makeRegistry() {
    return std::make_shared<PackageRegistryClient>(
        PackageRegistryClient::Options{.baseUrl = registry_.url(),
                                       .cacheDir = support_ / "autofix/pub",
                                       .blockingExecutor = pool()});
  }
  std::shared_ptr<AutoFixEngine> makeEngine() {
    return std::make_shared<AutoFixEngine>(AppPaths(support_.path()), pool(), makeRegistry());
  }

  std::vector<FixProposal> propose(std::string_view log, bool includeWarnings = true) {
    LogFacts facts = LogFactParser().parse(log);
    return run([&] {
      return engine_->propose(facts, "flutter", std::string(log), project_.path(), includeWarnings);
    });
  }
  // The registry's host, as the texts name it.
  std::string registryHost() const { return "127.0.0.1"; }

  FakeRegistry registry_;
  FixtureProject project_;
  std::shared_ptr<AutoFixEngine> engine_ = makeEngine();
};

// The ids of the proposals, in order.
inline std::vector<std::string> idsOf(const std::vector<FixProposal>& proposals) {
  std::vector<std::string> ids;
  for (const auto& proposal : proposals) ids.push_back(proposal.id);
  return ids;
}

inline const FixProposal* findProposal(const std::vector<FixProposal>& proposals,
                                       std::string_view id) {
  for (const auto& proposal : proposals) {
    if (proposal.id == id) return &proposal;
  }
  return nullptr;
}

}  // namespace anvilo::test
