#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/shell.h"
#include "core/strings.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// Runs a set-up command in the folder; the test fails unless it succeeds.
// Its standard output, trimmed.
inline std::string sh(const std::filesystem::path& folder, const std::string& command) {
  ShellResult result = runAsync([&](auto) {
    return runShellCommand(command, ShellMode::direct, std::chrono::seconds(30), std::nullopt,
                           folder);
  });
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.stdoutText << result.stderrText;
  return std::string(trim(result.stdoutText));
}

// Real git for a test: a configuration of its own in `env` (no system or user
// settings, a fixed author, English messages; a backend started afterwards
// inherits it), and in `repos` a bare repository "origin.git" with a clone
// "work" that has one pushed commit "Start" (README.md) on "main".
inline void setUpGitRepos(ScopedEnv& env, const TempDir& repos) {
  env.set("HOME", (repos / "home").c_str());
  env.set("XDG_CONFIG_HOME", (repos / "home/.config").c_str());
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_AUTHOR_NAME", "Test");
  env.set("GIT_AUTHOR_EMAIL", "test@example.com");
  env.set("GIT_COMMITTER_NAME", "Test");
  env.set("GIT_COMMITTER_EMAIL", "test@example.com");
  env.set("LC_ALL", "C");
  std::filesystem::create_directories(repos / "home");
  sh(repos.path(), "git init -q --bare -b main origin.git");
  sh(repos.path(), "git init -q -b main work");
  const std::filesystem::path work = repos / "work";
  sh(work, "git remote add origin ../origin.git");
  repos.write("work/README.md", "hello\n");
  sh(work, "git add README.md && git commit -q -m Start && git push -q -u origin main");
}

}  // namespace anvilo::test
