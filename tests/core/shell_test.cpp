#include "core/shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs one command to its end on a context of its own.
ShellResult run(std::string command, std::chrono::milliseconds timeout = 10s,
                std::optional<StringMap> environment = {},
                std::optional<fs::path> workingDirectory = {}, ShellMode mode = ShellMode::direct) {
  asio::io_context context;
  auto future = asio::co_spawn(context,
                               runShellCommand(std::move(command), mode, timeout,
                                               std::move(environment), std::move(workingDirectory)),
                               asio::use_future);
  context.run();
  return future.get();
}

using Entries = std::vector<StringMap::Entry>;

Entries entries(const StringMap& map) { return Entries(map.begin(), map.end()); }

TEST(Shell, DefaultShellIsTheFirstExistingCandidate) {
  std::string expected = "/bin/sh";
  for (const char* candidate : {"/bin/zsh", "/usr/bin/zsh", "/bin/bash", "/bin/sh"}) {
    if (fs::is_regular_file(candidate)) {
      expected = candidate;
      break;
    }
  }
  EXPECT_EQ(defaultShellPath(), expected);
}

struct InvocationCase {
  const char* command;
  bool simple;
};

TEST(Shell, ExecIsPutOnlyBeforeASingleSimpleCommand) {
  const InvocationCase cases[] = {
      {"flutter build apk --release", true},
      {"  flutter  doctor -v ", true},
      {"dart\tpub get", true},
      {"testing the builtin prefix", true},
      {"cd ios && pod install", false},
      {"FOO=1 make", false},
      {"export X=1", false},
      {"a; b", false},
      {"flutter doctor | grep x", false},
      {"echo $(date)", false},
      {"(cd ios)", false},
      {"sleep 1 &", false},
      {"first\nsecond", false},
      {"", false},
      {"   \t ", false},
      {". ./env.sh", false},
      {"source env.sh", false},
      {"[ -f pubspec.yaml ]", false},
      {"[[ -n x ]]", false},
      {"{ echo x; }", false},
      {"exec flutter run", false},
      {"while true", false},
      {"! grep -q x pubspec.yaml", false},
      {"!grep", true},
      {"typeset -x ANVILO=1", false},
      {"declare -x ANVILO", false},
      {"local x", false},
      {"readonly X", false},
      {"wait", false},
      {"command -v flutter", false},
      {"builtin cd ios", false},
      {"time flutter build apk", false},
      {"if true", false},
      {"for x in a b", false},
      {"case x in", false},
      {"until false", false},
      {"select x in a", false},
      {"function f {", false},
      {"coproc cat", false},
      {"print -r hallo", false},
      {"setopt null_glob", false},
      {"noglob flutter build", false},
      {"shift", false},
      {"return 3", false},
      {"getopts ab x", false},
      {"timeout 5 flutter doctor", true},
      {"waiter", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(canExec(c.command), c.simple);
    std::string script = c.simple ? "exec " + std::string(c.command) : std::string(c.command);
    EXPECT_EQ(shellInvocation(c.command, ShellMode::loginShell),
              (ShellInvocation{defaultShellPath(), {"-lc", script}}));
    EXPECT_EQ(shellInvocation(c.command, ShellMode::direct),
              (ShellInvocation{defaultShellPath(), {"-c", script}}));
  }
}

TEST(Shell, BuiltinsAndKeywordsRunInTheShellItself) {
  // With "exec" in front each of these would be looked up as a program.
  struct Case {
    const char* command;
    ShellResult expected;
  };
  const Case cases[] = {
      {"wait", {0, "", ""}},
      {"command -v cd", {0, "cd\n", ""}},
      {"if true; then echo ja; fi", {0, "ja\n", ""}},
      {"{ echo block; }", {0, "block\n", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(c.command), c.expected);
  }
}

TEST(Shell, MergeEnvPutsExtraFoldersFirstAndDropsRepeatsAndEmptyParts) {
  StringMap base{{"HOME", "/Users/qv"}, {"PATH", "/usr/bin:/opt/homebrew/bin::/bin"}, {"A", "1"}};
  EXPECT_EQ(
      entries(mergeEnv({"/opt/homebrew/bin", "  "}, base)),
      (Entries{{"HOME", "/Users/qv"}, {"PATH", "/opt/homebrew/bin:/usr/bin:/bin"}, {"A", "1"}}));

  // Without extra folders PATH stays exactly as it was, repeats and all.
  EXPECT_EQ(mergeEnv({}, base), base);

  // Extra folders are kept as written (not trimmed) and each only once.
  EXPECT_EQ(*mergeEnv({" /x", "/y", "/y", "/bin"}, base).find("PATH"),
            " /x:/y:/bin:/usr/bin:/opt/homebrew/bin");

  // Only blank extra folders still clean PATH up, as the list is not empty.
  EXPECT_EQ(*mergeEnv({" "}, StringMap{{"PATH", "/a::/a"}}).find("PATH"), "/a");
  // With nothing to put in, an absent PATH stays absent.
  EXPECT_EQ(mergeEnv({""}, StringMap{{"HOME", "/h"}}), (StringMap{{"HOME", "/h"}}));
  // An absent PATH counts as empty; the new one goes last.
  EXPECT_EQ(entries(mergeEnv({"/tools"}, StringMap{{"HOME", "/h"}})),
            (Entries{{"HOME", "/h"}, {"PATH", "/tools"}}));
}

TEST(Shell, MergeEnvLayersProjectPresetAndExtraInThatOrder) {
  StringMap base{{"PATH", "/bin"}, {"SHARED", "base"}};
  StringMap project{{"SHARED", "project"}, {"P", "$HOME/p"}, {"BOTH", "project"}};
  StringMap preset{{"BOTH", "preset"}, {"Q", "q"}};
  StringMap extra{{"Q", "extra"}, {"PATH", "/only"}};
  EXPECT_EQ(entries(mergeEnv({"/x"}, base, project, preset, extra)), (Entries{{"PATH", "/only"},
                                                                              {"SHARED", "project"},
                                                                              {"P", "$HOME/p"},
                                                                              {"BOTH", "preset"},
                                                                              {"Q", "extra"}}));
}

TEST(Shell, MergeEnvLeavesOutTheApplicationsOwnSecretsUnlessALayerSetsThem) {
  StringMap base{{"PATH", "/bin"}, {"ANTHROPIC_API_KEY", "sk-ant"}, {"CM_API_TOKEN", "cm"}};
  EXPECT_EQ(entries(mergeEnv({}, base)), (Entries{{"PATH", "/bin"}}));
  StringMap project{{"CM_API_TOKEN", "projekt"}};
  StringMap request{{"ANTHROPIC_API_KEY", "anfrage"}};
  EXPECT_EQ(
      entries(mergeEnv({}, base, project, {}, request)),
      (Entries{{"PATH", "/bin"}, {"CM_API_TOKEN", "projekt"}, {"ANTHROPIC_API_KEY", "anfrage"}}));
  EXPECT_TRUE(isOwnSecretName("CM_API_TOKEN"));
  EXPECT_FALSE(isOwnSecretName("CM_API_TOKEN_X"));
}

TEST(RunShellCommand, ChildrenDoNotInheritTheApplicationsOwnSecrets) {
  test::ScopedEnv scoped;
  scoped.set("ANTHROPIC_API_KEY", "sk-ant-geheim");
  scoped.set("CM_API_TOKEN", "cm-geheim");
  scoped.set("ANVILO_INHERITED", "bleibt");
  const std::string print =
      "printf '%s|%s|%s' \"${ANTHROPIC_API_KEY-fehlt}\" \"${CM_API_TOKEN-fehlt}\" "
      "\"$ANVILO_INHERITED\"";
  EXPECT_EQ(run(print).stdoutText, "fehlt|fehlt|bleibt");
  EXPECT_EQ(run("env").stdoutText.find("geheim"), std::string::npos);
  // Given explicitly, a secret reaches the child.
  EXPECT_EQ(run(print, 10s, StringMap{{"CM_API_TOKEN", "ausdrücklich"}}).stdoutText,
            "fehlt|ausdrücklich|bleibt");
  EXPECT_FALSE(inheritableEnvironment().contains("ANTHROPIC_API_KEY"));
  EXPECT_TRUE(currentEnvironment().contains("ANTHROPIC_API_KEY")) << "our own view stays whole";
}

TEST(Shell, CurrentEnvironmentIsThisProcessesEnvironment) {
  {
    test::ScopedEnv scoped;
    scoped.set("ANVILO_SHELL_TEST", "a=b ü");
    StringMap env = currentEnvironment();
    ASSERT_NE(env.find("ANVILO_SHELL_TEST"), nullptr);
    EXPECT_EQ(*env.find("ANVILO_SHELL_TEST"), "a=b ü");
  }
  EXPECT_FALSE(currentEnvironment().contains("ANVILO_SHELL_TEST"));
}

TEST(RunShellCommand, CollectsBothStreamsAndTheExitCode) {
  EXPECT_EQ(run("printf 'Grüße\\n'; echo warn >&2; exit 3"), (ShellResult{3, "Grüße\n", "warn\n"}));
  EXPECT_EQ(run("true"), (ShellResult{0, "", ""}));
  // A child ended by a signal does not pass for a success.
  EXPECT_EQ(run("echo x; kill -TERM $$").exitCode, 128 + SIGTERM);
  // A missing program is the shell's own failure, not a start error.
  ShellResult missing = run("anvilo-no-such-tool --version");
  EXPECT_EQ(missing.exitCode, 127);
  EXPECT_NE(missing.stderrText, "");
  // The login shell takes the same command (with a home of its own: the real
  // user's profile may do anything).
  test::TempDir home;
  test::ScopedEnv scoped;
  scoped.set("HOME", home.path().c_str());
  scoped.set("ZDOTDIR", home.path().c_str());
  EXPECT_EQ(run("echo login", 20s, {}, {}, ShellMode::loginShell).stdoutText, "login\n");
}

TEST(RunShellCommand, LaysTheGivenEnvironmentOverOurs) {
  test::ScopedEnv scoped;
  scoped.set("ANVILO_INHERITED", "from us");
  test::FakeTools tools;
  tools.add("greet", "printf '%s|%s|%s' \"$ANVILO_INHERITED\" \"$GIT_TERMINAL_PROMPT\" \"$1\"");
  ShellResult result =
      run("greet hallo", 10s,
          StringMap{{"PATH", tools.pathWithSystem()}, {"GIT_TERMINAL_PROMPT", "0"}});
  EXPECT_EQ(result, (ShellResult{0, "from us|0|hallo", ""}));
  EXPECT_EQ(tools.calls("greet"), (std::vector<std::vector<std::string>>{{"hallo"}}));
}

TEST(RunShellCommand, RunsInTheWorkingFolderAndFailsToStartInAMissingOne) {
  test::TempDir dir;
  EXPECT_EQ(run("pwd -P", 10s, {}, dir.path()).stdoutText,
            fs::canonical(dir.path()).string() + "\n");
  EXPECT_THROW(run("pwd", 10s, {}, dir / "missing"), std::system_error);
}

TEST(RunShellCommand, OutputThatIsNotUtf8FailsAfterTheChildEnded) {
  test::TempDir dir;
  fs::path marker = dir / "ended";
  EXPECT_THROW(run("printf 'a\\377b'; touch '" + marker.string() + "'"), OutputEncodingError);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_THROW(run("printf '\\303' >&2"), OutputEncodingError);
}

TEST(RunShellCommand, ATimeOutKillsTheWholeGroupAndReportsMinusOne) {
  auto start = Clock::now();
  // The shell forks sleep, which holds the pipes: only killing the group ends it.
  ShellResult result = run("echo before; sleep 5; echo done", 1s);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(result, (ShellResult{-1, "before\n", ""}));
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 3s);
}

}  // namespace
}  // namespace anvilo
