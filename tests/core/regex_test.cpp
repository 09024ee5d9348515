#include "core/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace anvilo {
namespace {

TEST(Regex, FollowsEcmaScriptSemantics) {
  struct Case {
    const char* pattern;
    RegexOptions options;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"error", {}, "Build error: x", true},  // anywhere in the text
      {"error", {}, "Build ERROR", false},    // case-sensitive by default
      {"error", {.caseInsensitive = true}, "ERROR", true},
      {"done$", {}, "done\n", false},  // "$" only at the very end
      {"^b$", {}, "a\nb", false},
      {"^b$", {.multiLine = true}, "a\nb\nc", true},
      {"a.b", {}, "a\nb", false},
      {"a.b", {.dotAll = true}, "a\nb", true},
      {"^\\d+$", {}, "\xd9\xa3", false},  // "\d" is ASCII only (Arabic-Indic 3)
      {"^\\w+$", {}, "größe", false},
      {"^.{5}$", {}, "größe", true},  // "." is one character, not one byte
      {"(?<=v)\\d", {}, "v1", true},  // lookbehind
      {"(?<!v)\\d", {}, "v1", false},
      {"\\u00e4", {}, "ä", true},  // ECMAScript "\u" escapes
      {"caf\\x65", {}, "cafe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    EXPECT_EQ(Regex(c.pattern, c.options).search(c.text), c.matches);
  }
}

TEST(Regex, FindGivesPositionsGroupsAndNamedGroups) {
  Regex version(R"(version:\s*(?<name>\d+\.\d+\.\d+)(?:\+(\d+))?)");
  auto m = version.find("name: app\nversion: 1.2.3+45\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->position(), 10u);
  EXPECT_EQ(m->str(), "version: 1.2.3+45");
  EXPECT_EQ(m->str(1), "1.2.3");
  EXPECT_EQ(m->named("name"), "1.2.3");
  EXPECT_EQ(m->str(2), "45");
  EXPECT_EQ(m->groupCount(), 2u);
  EXPECT_FALSE(m->named("missing"));

  auto noBuild = version.find("version: 2.0.0");
  ASSERT_TRUE(noBuild);
  EXPECT_FALSE(noBuild->matched(2));
  EXPECT_EQ(noBuild->str(2), "");
  EXPECT_FALSE(version.find("kein treffer"));
  EXPECT_FALSE(version.find("version: 1.0.0", 99));
}

TEST(Regex, FindAllMakesProgressOnEmptyMatchesWithoutSplittingCharacters) {
  auto matches = Regex("x*").findAll("äx");
  ASSERT_EQ(matches.size(), 3u);  // "" before ä, "x", "" at the end
  EXPECT_EQ(matches[0].position(), 0u);
  EXPECT_EQ(matches[1].str(), "x");
  EXPECT_EQ(matches[2].position(), 3u);

  EXPECT_EQ(Regex("\\d+").findAll("a1 b22 c333").size(), 3u);
}

TEST(Regex, ReplaceAllUsesTheFunctionForEveryMatch) {
  Regex placeholder(R"(\{\{(\w+)\}\})");
  std::string out =
      placeholder.replaceAll("flutter build {{flavor}} --{{mode}} {{flavor}}",
                             [](const RegexMatch& m) { return "<" + std::string(m.str(1)) + ">"; });
  EXPECT_EQ(out, "flutter build <flavor> --<mode> <flavor>");
  EXPECT_EQ(placeholder.replaceAll("nichts", [](const RegexMatch&) { return "?"; }), "nichts");
}

TEST(Regex, BadPatternsThrowOrGiveNothingWithAReason) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  std::string error;
  EXPECT_FALSE(Regex::tryCompile("[a-", {}, &error));
  EXPECT_FALSE(error.empty());
  auto good = Regex::tryCompile("ok");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->pattern(), "ok");
}

TEST(Regex, InvalidUtf8InTheTextIsNoFailure) {
  EXPECT_TRUE(Regex("error").search("\xff\xfe error \xc3"));
  EXPECT_FALSE(Regex("^abc$").search("ab\xff"));
}

TEST(Regex, LongLinesDoNotExhaustTheStack) {
  std::string line(1024 * 1024, 'a');
  line += 'b';
  EXPECT_TRUE(Regex("^(?:a|c)*b$").search(line));
  EXPECT_FALSE(Regex("^(a|c)*d$").search(line));
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
  Regex pattern(R"(FAILURE: (\w+))");
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto m = pattern.find("* FAILURE: Build failed");
        if (m && m->str(1) == "Build") ++found;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 8000);
}

}  // namespace
}  // namespace anvilo
