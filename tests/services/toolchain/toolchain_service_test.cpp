#include "services/toolchain/toolchain_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/shell.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using namespace std::chrono_literals;
using test::FakeTools;
using test::TempDir;

StringMap systemOnly() {
  StringMap base = inheritableEnvironment();
  base.set("PATH", "/usr/bin:/bin");
  return base;
}

TEST(ToolchainServiceReport, ChecksTheSevenToolsInOrderAndCountsOnlyRequiredOnes) {
  FakeTools tools;
  tools.add("fvm", "echo 3.2.1");
  tools.add("flutter", "exit 0");  // found, with nothing to say
  tools.add("git", "echo 'git version 2.39.2'");
  tools.add("java", "echo 'openjdk version \"17.0.10\" 2024-01-16' >&2\nexit 0");
  tools.add("zip", "printf 'Copyright (c) 1990-2008 Info-ZIP\\nThis is Zip 3.0\\nmore\\n'");
  tools.add("xcrun", "echo broken >&2\nexit 1");
  const ToolchainService service;
  const ToolchainReport report = test::runAsync([&](auto) {
    return service.check({tools.binDir().string()}, ShellMode::direct, systemOnly());
  });
  ASSERT_EQ(report.entries.size(), 7u);
  const std::vector<ToolchainEntry> expected = {
      {"fvm", "fvm --version", true, "3.2.1", true},
      {"flutter", "flutter --version", true, "", false},
      {"git", "git --version", true, "git version 2.39.2", true},
      {"java", "java -version 2>&1", true, "openjdk version \"17.0.10\" 2024-01-16", false},
      {"xcrun", "xcrun --version", false, "broken", false},
      {"pod", "pod --version", false, report.entries[5].output, false},
      {"zip", "zip -v | head -2", true, "Copyright (c) 1990-2008 Info-ZIP\nThis is Zip 3.0", false},
  };
  EXPECT_EQ(report.entries, expected);
  EXPECT_NE(report.entries[5].output.find("pod"), std::string::npos);  // the shell's complaint
  EXPECT_FALSE(report.hasProblems());
  EXPECT_LT(std::chrono::system_clock::now() - report.checkedAt, 1h);

  // Without fvm the report has problems.
  FakeTools withoutFvm;
  withoutFvm.add("git", "echo 'git version 2.39.2'");
  const ToolchainReport missing = test::runAsync([&](auto) {
    return service.check({withoutFvm.binDir().string()}, ShellMode::direct, systemOnly());
  });
  EXPECT_FALSE(missing.entries[0].found);
  EXPECT_TRUE(missing.hasProblems());
}

TEST(ToolchainServiceReport, AToolThatHangsIsKilledAndNotFound) {
  FakeTools tools;
  tools.add("slow", "echo started\nexec sleep 60");
  const ToolchainService service({.tool = 300ms});
  StringMap environment = mergeEnv({tools.binDir().string()}, systemOnly());
  const ToolchainEntry entry = test::runAsync(
      [&](auto) { return service.run("slow", "slow", ShellMode::direct, environment, true); });
  EXPECT_FALSE(entry.found);
  EXPECT_EQ(entry.output, "started");
}

TEST(ToolchainServiceDaemons, TheProjectsWrapperStopsItsDaemonsElsePkillStopsAll) {
  TempDir project;
  project.write("android/gradlew",
                "#!/bin/sh\necho \"Stopping Daemon(s) in $(pwd)\"\n"
                "echo '1 Daemon stopped' >&2\nexit 3\n");
  std::filesystem::permissions(project / "android/gradlew", std::filesystem::perms::owner_all);
  EXPECT_EQ(ToolchainService::daemonStopCommand(project.path().string()),
            "cd android && ./gradlew --stop");
  EXPECT_EQ(ToolchainService::daemonStopCommand(std::nullopt), "pkill -f \"GradleDaemon\" || true");
  TempDir plain;
  EXPECT_EQ(ToolchainService::daemonStopCommand(plain.path().string()),
            "pkill -f \"GradleDaemon\" || true");

  const ToolchainService service;
  const std::string output = test::runAsync(
      [&](auto) { return service.stopGradleDaemons(project.path().string(), ShellMode::direct); });
  EXPECT_EQ(output,
            "Stopping Daemon(s) in " + (project / "android").string() + "\n1 Daemon stopped");

  // pkill runs through the shell with the application's own PATH.
  FakeTools tools;
  tools.add("pkill", "echo none found\nexit 1");
  test::ScopedEnv env;
  env.set("PATH", tools.pathWithSystem().c_str());
  const std::string all = test::runAsync(
      [&](auto) { return service.stopGradleDaemons(plain.path().string(), ShellMode::direct); });
  EXPECT_EQ(all, "none found");
  EXPECT_EQ(tools.calls("pkill"), (std::vector<std::vector<std::string>>{{"-f", "GradleDaemon"}}));
}

}  // namespace
}  // namespace anvilo
