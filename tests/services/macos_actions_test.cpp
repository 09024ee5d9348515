#include "services/macos_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;

using Operation = std::function<asio::awaitable<bool>(const MacosActions&)>;

bool runOperation(const Operation& operation) {
  const MacosActions actions;
  return test::runAsync([&](auto) { return operation(actions); });
}

// A fake "open" first on PATH for the length of a test.
class FakeOpen {
 public:
  explicit FakeOpen(const char* body = "exit 0") {
    tools_.add("open", body);
    env_.set("PATH", tools_.pathWithSystem().c_str());
  }
  std::vector<Args> calls() const { return tools_.calls("open"); }

 private:
  FakeTools tools_;
  ScopedEnv env_;
};

struct OperationCase {
  const char* name;
  Operation operation;
  Args expected;
};

const std::vector<OperationCase>& operationCases() {
  static const std::vector<OperationCase> cases{
      {"OpenPath",
       [](const MacosActions& a) { return a.openPath("/work/out/app.ipa"); },
       {"/work/out/app.ipa"}},
      {"OpenPathWithWebAddress",
       [](const MacosActions& a) { return a.openPath("https://example.com/-/x?a=1&b=2"); },
       {"https://example.com/-/x?a=1&b=2"}},
      {"OpenPathTakesTextLiterally",
       [](const MacosActions& a) { return a.openPath("/tmp/My App's \"dir\"/a b;$(x).ipa"); },
       {"/tmp/My App's \"dir\"/a b;$(x).ipa"}},
      {"OpenDirectoryOf",
       [](const MacosActions& a) { return a.openDirectoryOf("/work/out/app.ipa"); },
       {"/work/out"}},
      {"OpenDirectoryOfAFileInTheRoot",
       [](const MacosActions& a) { return a.openDirectoryOf("/app.ipa"); },
       {"/"}},
      {"RevealInFinder",
       [](const MacosActions& a) { return a.revealInFinder("/work/out/app.ipa"); },
       {"-R", "/work/out/app.ipa"}},
      {"OpenTerminalAt",
       [](const MacosActions& a) { return a.openTerminalAt("/work/project"); },
       {"-a", "Terminal", "/work/project"}},
      {"OpenInConsole",
       [](const MacosActions& a) { return a.openInConsole("/work/logs/run.log"); },
       {"-a", "Console", "/work/logs/run.log"}},
      {"OpenWithAppAndPath",
       [](const MacosActions& a) { return a.openWithApp("Xcode", "/work/project/ios"); },
       {"-a", "Xcode", "/work/project/ios"}},
      {"OpenWithAppAlone",
       [](const MacosActions& a) { return a.openWithApp("Transporter"); },
       {"-a", "Transporter"}},
  };
  return cases;
}

std::string caseName(const testing::TestParamInfo<OperationCase>& info) { return info.param.name; }

class MacosActionsArguments : public testing::TestWithParam<OperationCase> {};

TEST_P(MacosActionsArguments, StartsOpenWithExactlyTheseArguments) {
  FakeOpen open;
  EXPECT_TRUE(runOperation(GetParam().operation));
  EXPECT_EQ(open.calls(), std::vector<Args>{GetParam().expected});
}

TEST_P(MacosActionsArguments, NonZeroExitIsFalse) {
  FakeOpen open("echo 'The file does not exist.' >&2\nexit 1");
  EXPECT_FALSE(runOperation(GetParam().operation));
  EXPECT_EQ(open.calls().size(), 1u);
}

TEST_P(MacosActionsArguments, MissingOpenIsFalse) {
  TempDir emptyBin;
  ScopedEnv env;
  env.set("PATH", emptyBin.path().c_str());
  EXPECT_FALSE(runOperation(GetParam().operation));
}

INSTANTIATE_TEST_SUITE_P(Operations, MacosActionsArguments, testing::ValuesIn(operationCases()),
                         caseName);

// Operands "open" would read as options are refused before anything starts.
class MacosActionsRefusal : public testing::TestWithParam<OperationCase> {};

TEST_P(MacosActionsRefusal, RefusesWithoutStartingOpen) {
  FakeOpen open;
  EXPECT_FALSE(runOperation(GetParam().operation));
  EXPECT_TRUE(open.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, MacosActionsRefusal,
    testing::Values(
        OperationCase{"OpenPath", [](const MacosActions& a) { return a.openPath("-R"); }},
        OperationCase{"OpenDirectoryOf",
                      [](const MacosActions& a) { return a.openDirectoryOf("-a/Finder"); }},
        OperationCase{"RevealInFinder",
                      [](const MacosActions& a) { return a.revealInFinder("--help"); }},
        OperationCase{"OpenTerminalAt",
                      [](const MacosActions& a) { return a.openTerminalAt("-n"); }},
        OperationCase{"OpenInConsole", [](const MacosActions& a) { return a.openInConsole("-e"); }},
        OperationCase{"OpenWithAppPath",
                      [](const MacosActions& a) { return a.openWithApp("Xcode", "-F"); }},
        OperationCase{"OpenWithAppName", [](const MacosActions& a) { return a.openWithApp("-g"); }},
        OperationCase{
            "NulByte",
            [](const MacosActions& a) { return a.openPath(std::string("/tmp/a\0-R", 9)); }}),
    caseName);

TEST(MacosActions, UsesTheGivenProgram) {
  FakeTools tools;
  const fs::path program = tools.add("my-open", "exit 0");
  const MacosActions actions(program.string());
  EXPECT_TRUE(test::runAsync([&](auto) { return actions.revealInFinder("/x"); }));
  EXPECT_EQ(tools.calls("my-open"), (std::vector<Args>{{"-R", "/x"}}));
}

struct FolderCase {
  const char* path;
  const char* folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class MacosActionsContainingFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(MacosActionsContainingFolder, DropsTheLastComponent) {
  EXPECT_EQ(MacosActions::containingFolder(GetParam().path), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, MacosActionsContainingFolder,
                         testing::Values(FolderCase{"/a/b/c.ipa", "/a/b"},
                                         FolderCase{"/c.ipa", "/"}, FolderCase{"/a/b/", "/a"},
                                         FolderCase{"/a//c.ipa", "/a"}, FolderCase{"//c.ipa", "/"},
                                         FolderCase{"/", "/"}, FolderCase{"c.ipa", "."},
                                         FolderCase{"a/c.ipa", "a"}));

TEST(MacosActions, TransporterInstalledWhenItsFolderExists) {
  TempDir applications;
  const fs::path app = applications / "Transporter.app";
  const MacosActions actions("open", app);
  EXPECT_FALSE(actions.transporterInstalled());
  applications.write("Transporter.app", "not a bundle");
  EXPECT_FALSE(actions.transporterInstalled());
  fs::remove(app);
  fs::create_directories(app / "Contents");
  EXPECT_TRUE(actions.transporterInstalled());
}

}  // namespace
}  // namespace anvilo
