#include "core/script_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace anvilo {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(const StringMap& map) { return Entries(map.begin(), map.end()); }

BuildRequest fullRequest() {
  BuildRequest request;
  request.runId = "run-7";
  request.project.id = "shop";
  request.project.name = "Shop App";
  request.project.path = "/work/shop";
  request.preset.id = "android-prod";
  request.preset.name = "Android Prod";
  request.preset.platform = BuildPlatform::android;
  request.preset.buildMode = BuildModeOption::profile;
  request.preset.flavor = " prod ";
  request.preset.target = "lib/main_prod.dart";
  request.buildName = "1.2.3";
  request.buildNumber = 45;
  request.dartDefines.set("B", "2");
  request.dartDefines.set("A", "x y");
  return request;
}

GitContext gitOn(std::string branch) {
  GitContext git;
  git.branch = std::move(branch);
  git.commit = "ab12cd3";
  git.isRepository = true;
  return git;
}

TEST(ScriptEnvBuilder, BuildsTheAvEnvironmentInOrder) {
  const ScriptEnvBuilder builder;
  const StringMap env =
      builder.buildAvEnv("/art/run-7", gitOn("main"), fullRequest(), "/tmp/anvilo/run-7", true);
  EXPECT_EQ(entriesOf(env), (Entries{
                                {"AV_PROJECT_ID", "shop"},
                                {"AV_PROJECT_NAME", "Shop App"},
                                {"AV_PROJECT_PATH", "/work/shop"},
                                {"AV_PRESET_ID", "android-prod"},
                                {"AV_PRESET_NAME", "Android Prod"},
                                {"AV_PLATFORM", "android"},
                                {"AV_BUILD_MODE", "profile"},
                                {"AV_FLAVOR", " prod "},
                                {"AV_TARGET", "lib/main_prod.dart"},
                                {"AV_BUILD_NAME", "1.2.3"},
                                {"AV_BUILD_NUMBER", "45"},
                                {"AV_RUN_ID", "run-7"},
                                {"AV_TMP_DIR", "/tmp/anvilo/run-7"},
                                {"AV_ARTIFACT_DIR", "/art/run-7"},
                                {"AV_GIT_BRANCH", "main"},
                                {"AV_GIT_COMMIT", "ab12cd3"},
                                {"AV_DART_DEFINE_ARGS", "--dart-define='A=x y' --dart-define=B=2"},
                                {"AV_FLUTTER", "fvm flutter"},
                                {"AV_DART", "fvm dart"},
                                {"AV_DART_DEFINE_B", "2"},
                                {"AV_DART_DEFINE_A", "x y"},
                            }));
}

TEST(ScriptEnvBuilder, AbsentValuesAreEmpty) {
  const ScriptEnvBuilder builder;
  const StringMap env = builder.buildAvEnv("", GitContext{}, BuildRequest{}, "", false);
  ASSERT_EQ(env.size(), 19u);
  for (const char* key :
       {"AV_PROJECT_ID", "AV_PRESET_ID", "AV_FLAVOR", "AV_TARGET", "AV_BUILD_NAME",
        "AV_BUILD_NUMBER", "AV_RUN_ID", "AV_GIT_BRANCH", "AV_GIT_COMMIT", "AV_DART_DEFINE_ARGS"}) {
    EXPECT_EQ(env.valueOr(key, "absent"), "") << key;
  }
  EXPECT_EQ(env.valueOr("AV_FLUTTER", ""), "flutter");
  EXPECT_EQ(env.valueOr("AV_DART", ""), "dart");
  EXPECT_EQ(env.valueOr("AV_PLATFORM", ""), "other");
  EXPECT_EQ(env.valueOr("AV_BUILD_MODE", ""), "release");
}

TEST(ScriptEnvBuilder, DefineNamesAreNormalised) {
  struct Case {
    const char* name;
    Entries defines;
    Entries expectedExtra;           // after the 19 fixed variables
    std::string expectedDefineArgs;  // AV_DART_DEFINE_ARGS
  };
  const Case cases[] = {
      {"same normalised name: the later wins in place",
       {{"api.url", "first"}, {"API-URL", "second"}},
       {{"AV_DART_DEFINE_API_URL", "second"}},
       "--dart-define=API-URL=second --dart-define=api.url=first"},
      {"a define named args replaces the fixed variable", {{"args", "mine"}}, {}, "mine"},
      {"empty key sets nothing", {{"", "v"}}, {}, "--dart-define='=v'"},
      {"every character, not byte, becomes one underscore",
       {{"grüße-1", "x"}},
       {{"AV_DART_DEFINE_GR__E_1", "x"}},
       "--dart-define='grüße-1=x'"},
  };
  const ScriptEnvBuilder builder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildRequest request;
    for (const auto& [key, value] : c.defines) request.dartDefines.set(key, value);
    const Entries all = entriesOf(builder.buildAvEnv("", GitContext{}, request, "", false));
    ASSERT_EQ(all.size(), 19 + c.expectedExtra.size());
    EXPECT_EQ(Entries(all.begin() + 19, all.end()), c.expectedExtra);
    EXPECT_EQ(all[16].first, "AV_DART_DEFINE_ARGS");
    EXPECT_EQ(all[16].second, c.expectedDefineArgs);
  }
}

TEST(ScriptEnvBuilder, ResolvesKnownPlaceholdersAndWarnsOnceForUnknownOnes) {
  const ScriptEnvBuilder builder;
  const StringMap env{{"AV_RUN_ID", "run-7"}, {"AV_BUILD_NAME", "1.2.3"}, {"AV_EMPTY", ""}};
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"known twice, unknown twice",
       "echo {{AV_RUN_ID}} {{FOO}}\ncp a {{AV_RUN_ID}}.log {{FOO}}",
       "echo run-7 {{FOO}}\ncp a run-7.log {{FOO}}",
       {"Unbekannter Platzhalter {{FOO}} – bleibt unverändert stehen"}},
      {"warnings in order of first use",
       "{{ZED}} {{AV_BUILD_NAME}} {{ALPHA}} {{ZED}}",
       "{{ZED}} 1.2.3 {{ALPHA}} {{ZED}}",
       {"Unbekannter Platzhalter {{ZED}} – bleibt unverändert stehen",
        "Unbekannter Platzhalter {{ALPHA}} – bleibt unverändert stehen"}},
      {"blanks inside are no placeholder",
       "echo {{ AV_RUN_ID }} {{AV_RUN_ID }} {{}}",
       "echo {{ AV_RUN_ID }} {{AV_RUN_ID }} {{}}",
       {}},
      {"names are case-sensitive",
       "{{av_run_id}}",
       "{{av_run_id}}",
       {"Unbekannter Platzhalter {{av_run_id}} – bleibt unverändert stehen"}},
      {"extra braces around", "{{{AV_RUN_ID}}}", "{run-7}", {}},
      {"empty value becomes a reference", "x={{AV_EMPTY}}", "x=${AV_EMPTY}", {}},
      {"no placeholders", "flutter build apk", "flutter build apk", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = builder.resolvePlaceholders(c.script, env);
    EXPECT_EQ(resolved.script, c.expected);
    EXPECT_EQ(resolved.warnings, c.warnings);
  }
}

TEST(ScriptEnvBuilder, UnsafeValuesBecomeVariableReferences) {
  const ScriptEnvBuilder builder;
  const StringMap env{{"AV_GIT_BRANCH", "main; touch pwned"},
                      {"AV_BUILD_NAME", "$(touch pwned)"},
                      {"AV_FLAVOR", "=ls"},
                      {"AV_TARGET", "lib/main.dart"},
                      {"AV_DART_DEFINE_API_KEY", "abc123"},
                      {"1X", "a b"}};
  const auto resolved = builder.resolvePlaceholders(
      "git checkout {{AV_GIT_BRANCH}} && echo \"{{AV_BUILD_NAME}}\" {{AV_FLAVOR}} {{AV_TARGET}} "
      "{{1X}} {{AV_DART_DEFINE_API_KEY}}",
      env);
  EXPECT_EQ(resolved.script,
            "git checkout ${AV_GIT_BRANCH} && echo \"${AV_BUILD_NAME}\" ${AV_FLAVOR} lib/main.dart "
            "'a b' ${AV_DART_DEFINE_API_KEY}");
  EXPECT_TRUE(resolved.warnings.empty());
}

struct ShellRun {
  int exitCode = -1;
  std::string output;
};

// Runs the script file with /bin/sh in the folder, with the environment laid
// over this process's own, as the script runner does.
ShellRun runShellScript(const fs::path& script, const StringMap& overlay, const fs::path& folder) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : overlay) merged[key] = value;
  std::vector<std::string> texts;
  for (const auto& [key, value] : merged) texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh";
  std::string path = script.string();
  char* argv[] = {shell.data(), path.data(), nullptr};

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(shell.c_str(), argv, envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ShellRun run;
  char buffer[512];
  ssize_t count = 0;
  while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, count);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ScriptEnvBuilder, OutsideValuesStayInertWhenTheScriptRuns) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  BuildRequest request = fullRequest();
  request.buildName = "$(touch pwned-build-name)";
  request.project.name = "x'; touch pwned-project; echo '";
  request.preset.name = "line\ntouch pwned-newline";
  request.preset.flavor.reset();
  request.dartDefines.set("EVIL", "`touch pwned-define` & touch pwned-bg | cat");
  request.dartDefines.set("API_KEY", "abc123");
  const std::string branch = "main; touch pwned-branch";

  const ScriptEnvBuilder builder;
  const StringMap env = builder.buildAvEnv("/art", gitOn(branch), request, "/tmp", false);
  const std::string script =
      "printf '%s' \"{{AV_GIT_BRANCH}}\" > branch.txt\n"
      "echo {{AV_GIT_BRANCH}} {{AV_BUILD_NAME}} {{AV_PROJECT_NAME}} > unquoted.txt\n"
      "echo {{AV_PRESET_NAME}} {{AV_DART_DEFINE_EVIL}} >> unquoted.txt\n"
      "printf '%s' \"{{AV_BUILD_NAME}}\" > build-name.txt\n"
      "printf '%s' \"{{AV_PROJECT_NAME}}\" > project.txt\n"
      "printf '%s' \"{{AV_PRESET_NAME}}\" > preset.txt\n"
      "printf '%s' \"{{AV_DART_DEFINE_EVIL}}\" > define.txt\n"
      "printf '[%s]' \"{{AV_FLAVOR}}\" > flavor.txt\n"
      "printf '%s' {{AV_DART_DEFINE_API_KEY}} > key.txt\n"
      "printf '%s' {{AV_RUN_ID}}\n";
  const auto resolved = builder.resolvePlaceholders(script, env);
  ASSERT_TRUE(resolved.warnings.empty());
  EXPECT_EQ(resolved.script.find("abc123"), std::string::npos);  // secrets stay in the environment
  const fs::path file = dir.write("script.sh", builder.ensureShebang(resolved.script));

  const ShellRun run = runShellScript(file, env, dir / "work");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "run-7");  // safe values are written in directly
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(dir.read("work/branch.txt"), branch);
  EXPECT_EQ(dir.read("work/build-name.txt"), "$(touch pwned-build-name)");
  EXPECT_EQ(dir.read("work/project.txt"), "x'; touch pwned-project; echo '");
  EXPECT_EQ(dir.read("work/preset.txt"), "line\ntouch pwned-newline");
  EXPECT_EQ(dir.read("work/define.txt"), "`touch pwned-define` & touch pwned-bg | cat");
  EXPECT_EQ(dir.read("work/flavor.txt"), "[]");
  EXPECT_EQ(dir.read("work/key.txt"), "abc123");
}

class NamedShell : public ScriptEnvBuilder {
 public:
  std::string shellPath() const override { return "/bin/zsh"; }
};

TEST(ScriptEnvBuilder, EnsureShebang) {
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
  };
  const Case cases[] = {
      {"no shebang", "flutter build apk\n", "#!/bin/zsh\nflutter build apk\n"},
      {"own shebang kept", "#!/bin/bash\necho hi", "#!/bin/bash\necho hi"},
      {"after blank lines kept", "\n\n  \t#!/usr/bin/env bash\necho hi",
       "\n\n  \t#!/usr/bin/env bash\necho hi"},
      {"comment is no shebang", "# !/bin/bash\n", "#!/bin/zsh\n# !/bin/bash\n"},
      {"empty", "", "#!/bin/zsh\n"},
  };
  const NamedShell builder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(builder.ensureShebang(c.script), c.expected);
  }
  EXPECT_EQ(ScriptEnvBuilder().ensureShebang("x"), "#!/bin/sh\nx");
}

}  // namespace
}  // namespace anvilo
