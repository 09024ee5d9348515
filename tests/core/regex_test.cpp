#include "core/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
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

TEST(Regex, UntrustedPatternsFindWhatTrustedOnesFindAcrossTheirWindows) {
  const RegexOptions untrusted{.untrusted = true};
  std::string line(3 * kUntrustedWindow, '-');
  line.replace(kUntrustedWindow - 1, 2, "xy");        // across the end of the first window
  line.replace(2 * kUntrustedWindow + 10, 3, "äöü");  // in the third
  struct Case {
    const char* pattern;
    std::optional<size_t> position;
  };
  const Case cases[] = {
      {"(?<=x)y", kUntrustedWindow},
      {"äöü", 2 * kUntrustedWindow + 10},
      {"-+$", 2 * kUntrustedWindow + 16},  // after the six bytes of äöü
      {"^-+x", 0},
      {"z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto trusted = Regex(c.pattern).find(line);
    auto bounded = Regex(c.pattern, untrusted).find(line);
    ASSERT_EQ(bounded.has_value(), c.position.has_value());
    ASSERT_EQ(trusted.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_EQ(bounded->position(), *c.position);
      EXPECT_EQ(bounded->str(), trusted->str());
    }
  }
  // Greedy backtracking over a whole long line stays within the bounds.
  std::string longLine = "needle" + std::string(kUntrustedTextLimit - 6, 'a');
  EXPECT_TRUE(Regex("^.*needle", {.caseInsensitive = true, .untrusted = true}).search(longLine));
  EXPECT_EQ(Regex("a+", untrusted).findAll("a-aa-aaa").size(), 3u);
}

TEST(Regex, UntrustedPatternsGiveUpAsNoMatch) {
  const RegexOptions untrusted{.untrusted = true};
  // Nested repeats backtrack exponentially; without bounds this search would
  // run for hours.
  std::string as(5000, 'a');
  EXPECT_FALSE(Regex("(a+)+b", untrusted).search(as + "cb"));
  EXPECT_FALSE(Regex("(a|aa)*(?:b|c)d", untrusted).search(as + "c!d"));
  // Each start position below the step bound, but many of them.
  std::string near(kUntrustedTextLimit - 2, 'a');
  EXPECT_FALSE(Regex("a{1,100}a{0,100}b", untrusted).search(near + "-b"));
  // A text over the length bound is not searched.
  std::string longer(kUntrustedTextLimit + 1, 'a');
  EXPECT_FALSE(Regex("a", untrusted).search(longer));
  EXPECT_TRUE(Regex("a").search(longer));
  EXPECT_TRUE(Regex("a", untrusted).search(longer.substr(1)));
}

TEST(Regex, TheOutcomeTellsABoundFromNoMatch) {
  const RegexOptions untrusted{.untrusted = true};
  const std::string as(5000, 'a');
  struct Case {
    const char* pattern;
    std::string text;
    RegexOptions options;
    SearchOutcome outcome;
  };
  const std::vector<Case> cases{
      {"a+b", as + "b", untrusted, SearchOutcome::found},
      {"z", as, untrusted, SearchOutcome::notFound},
      {"(a+)+b", as + "cb", untrusted, SearchOutcome::gaveUp},
      {"a", std::string(kUntrustedTextLimit + 1, 'a'), untrusted, SearchOutcome::gaveUp},
      {"a", std::string(kUntrustedTextLimit + 1, 'a'), {}, SearchOutcome::found},
      {"z", std::string(kUntrustedTextLimit + 1, 'a'), {}, SearchOutcome::notFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Regex regex(c.pattern, c.options);
    EXPECT_EQ(regex.searchOutcome(c.text), c.outcome);
    EXPECT_EQ(regex.search(c.text), c.outcome == SearchOutcome::found);
  }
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
