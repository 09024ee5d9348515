#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/shell.h"
#include "support/async.h"
#include "support/harness_process.h"

namespace anvilo::test {
namespace {

struct Outcome {
  int exitCode = 0;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

Outcome runHarness(std::vector<std::string> args) {
  return runAsync([&](auto executor) -> boost::asio::awaitable<Outcome> {
    ProcessSpec process;
    process.executable = harnessProgram().string();
    process.args = args;
    process.environment = inheritableEnvironment();
    auto child = ChildProcess::start(executor, process);
    Outcome outcome;
    outcome.exitCode = co_await child->run([&outcome](bool isStdErr, std::string line) {
      (isStdErr ? outcome.err : outcome.out).push_back(std::move(line));
    });
    co_return outcome;
  });
}

TEST(HarnessTools, HelpListsTheToolsAndServicesThatCanBeReplaced) {
  const Outcome help = runHarness({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const std::string name :
       {"security", "keytool", "plutil", "open", "git", "xcrun", "appStoreConnectApi",
        "googlePlayApi", "cloudStorageApi", "microsoftStoreApi", "microsoftLogin", "anthropicApi",
        "pubRegistry", "codemagicApi", "codemagicWeb", "codemagicDomain"}) {
    bool listed = false;
    for (const std::string& line : help.out) {
      if (line.rfind("  " + name + "  ", 0) == 0) listed = true;
    }
    EXPECT_TRUE(listed) << name << ": " << ::testing::PrintToString(help.out);
  }
}

TEST(HarnessTools, AnUnknownToolOrAMissingPathIsRefused) {
  for (const std::string assignment : {"nothing=/bin/true", "security=", "security"}) {
    SCOPED_TRACE(assignment);
    const Outcome outcome = runHarness({"--home", "/nonexistent", "--tool", assignment});
    EXPECT_EQ(outcome.exitCode, 2);
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err[0], "Unbekanntes Werkzeug: " + assignment + " (siehe --help)");
  }
  for (const std::string assignment : {"security=/bin/true", "googlePlayApi=", "googlePlayApi"}) {
    SCOPED_TRACE(assignment);
    const Outcome outcome = runHarness({"--home", "/nonexistent", "--service", assignment});
    EXPECT_EQ(outcome.exitCode, 2);
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err[0], "Unbekannter Dienst: " + assignment + " (siehe --help)");
  }
}

}  // namespace
}  // namespace anvilo::test
