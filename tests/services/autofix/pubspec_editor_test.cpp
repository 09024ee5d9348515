/*
 * Feeds literal pubspec text and version strings to the static functions of PubspecEditor and
 * compares the results, with no files or shared state. The first two tests cover reading
 * dependencies and rewriting single lines, the last two the version order and the constraint logic
 * built on such versions. Edits are checked against the complete resulting text, so an unintended
 * change elsewhere fails too.
 */
#include "services/autofix/pubspec_editor.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

// The traps here are an entry nested deeper than two blanks, a tab-indented one, and an http
// override whose constraint must not replace the one under dependencies.
constexpr std::string_view kPubspec =
    "name: shop\n"
    "# a comment\n"
    "dependencies:\n"
    "  flutter:\n"
    "    sdk: flutter\n"
    "  path: ^1.8.0 # pinned\n"
    "  http: '^2.0.0'\n"
    "    deeper: 1.0.0\n"
    "\tcamera: ^0.10.0\n"
    "    four_blanks: ^1.0.0\n"
    "dev_dependencies:\n"
    "  lints: \">=3.0.0 <4.0.0\"\n"
    "dependency_overrides:\n"
    "  http: ^9.9.9\n"
    "  intl: 0.19.0\n"
    "flutter:\n"
    "  uses-material-design: true\n";

TEST(PubspecEditor, FindsTheDependenciesOfTheThreeSections) {
  PubspecDependencies found = PubspecEditor::dependencies(kPubspec);
  std::vector<std::string> names;
  for (const auto& [name, dependency] : found) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"flutter", "path", "http", "lints", "intl"}));
  EXPECT_FALSE(PubspecEditor::find(found, "flutter")->constraint);  // nested sdk entry
  // Line indexes count from zero: name is 0, dependencies 2, and path 5.
  EXPECT_EQ(*PubspecEditor::find(found, "path"),
            (PubspecDependency{5, "  path: ^1.8.0 # pinned", "^1.8.0"}));
  EXPECT_EQ(PubspecEditor::find(found, "http")->constraint, "^2.0.0");  // not the override
  EXPECT_EQ(PubspecEditor::find(found, "lints")->constraint, ">=3.0.0 <4.0.0");
  EXPECT_EQ(PubspecEditor::find(found, "intl")->constraint, "0.19.0");
  EXPECT_EQ(PubspecEditor::find(found, "camera"), nullptr);
  // With CRLF line endings nothing is recognised, so such text gives an empty result.
  EXPECT_TRUE(PubspecEditor::dependencies("dependencies:\r\n  http: ^1.0.0\r\n").empty());
}

TEST(PubspecEditor, SetsConstraintsKeepingEverythingElse) {
  auto changed = PubspecEditor::setConstraint(kPubspec, "path", ">=1.9.0 <2.0.0");
  ASSERT_TRUE(changed);
  std::string expected(kPubspec);
  // 23 is the length of the old line without its newline. The new range contains a blank and so
  // gains quotes.
  expected.replace(expected.find("  path: ^1.8.0 # pinned"), 23,
                   "  path: \">=1.9.0 <2.0.0\" # pinned");
  EXPECT_EQ(*changed, expected);
  EXPECT_EQ(PubspecEditor::setConstraint("dependencies:\n  a: 1.0.0", "a", "^2.0.0"),
            "dependencies:\n  a: ^2.0.0");
  // flutter exists but has a nested sdk entry instead of a constraint, so there is no value to
  // replace.
  EXPECT_FALSE(PubspecEditor::setConstraint(kPubspec, "flutter", "^1.0.0"));
  EXPECT_FALSE(PubspecEditor::setConstraint(kPubspec, "missing", "^1.0.0"));

  // Unlike setConstraint, rename writes the line afresh and drops its trailing comment.
  auto renamed = PubspecEditor::rename("dependencies:\n  flutter_markdown: ^0.6.0 # old\n",
                                       "flutter_markdown", "flutter_markdown_plus", "^1.0.12");
  EXPECT_EQ(renamed, "dependencies:\n  flutter_markdown_plus: ^1.0.12\n");
}

TEST(PubspecEditor, ComparesVersions) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Build suffixes and the names of pre-releases don't count, missing parts are zero, a fourth
  // part is ignored, and a non-numeric part such as x equals 0.
  const Case cases[] = {
      {"1.0.0+5", "1.0.0+9", 0},   {"1.0.0-beta", "1.0.0-alpha", 0},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.10.0", "1.9.9", 1},
      {"2", "2.0.0", 0},           {"1.2.3.4", "1.2.3.9", 0},
      {"0.10.8", "0.11.0", -1},    {"x.1", "0.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int order = PubspecEditor::compare(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.sign);
  }
}

TEST(PubspecEditor, ConstraintsBoundsAndIntersections) {
  struct Allow {
    const char* constraint;
    const char* version;
    bool allowed;
  };
  // A caret keeps the first non-zero part fixed. 2.0.0-dev.1 passes ^1.2.0 because it sorts just
  // below the excluded 2.0.0.
  const Allow cases[] = {
      {"^1.2.3", "1.2.3", true},
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},
      {"^0.3.1", "0.3.9", true},
      {"^0.3.1", "0.4.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.3+1", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0.3", "0.0.3-dev", false},
      {"^1.2.0", "2.0.0-dev.1", true},
      {"any", "7.0.0", true},
      {"", "0.0.1", true},
      {"2.1.0", "2.1.0", true},
      {"2.1.0", "2.1.1", false},
      {">=1.0.0 <1.5.0", "1.4.9", true},
      {">=1.0.0 <1.5.0", "1.5.0", false},
      {">1.0.0", "1.0.0", false},
      {"<=2.0.0", "2.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.constraint) + " / " + c.version);
    EXPECT_EQ(PubspecEditor::allows(c.constraint, c.version), c.allowed);
  }
  EXPECT_EQ(PubspecEditor::lowerBound(" ^1.4.0 "), "1.4.0");
  EXPECT_EQ(PubspecEditor::lowerBound(">=1.0.0 <2.0.0"), "1.0.0");
  // The bound loses its strictness here: 2.0.0 is returned although >2.0.0 excludes it.
  EXPECT_EQ(PubspecEditor::lowerBound(">2.0.0"), "2.0.0");
  EXPECT_EQ(PubspecEditor::lowerBound("3.1.0"), "3.1.0");
  EXPECT_EQ(PubspecEditor::lowerBound("<2.0.0"), "0.0.0");
  EXPECT_EQ(PubspecEditor::lowerBound("any"), "0.0.0");
  // Both ranges contain 1.4.0 to just below 1.5.0.
  EXPECT_TRUE(PubspecEditor::intersects(">=1.0.0 <1.5.0", "^1.4.0"));
  EXPECT_FALSE(PubspecEditor::intersects("^1.0.0", "^2.0.0"));
  EXPECT_EQ(PubspecEditor::quote("^1.2.3"), "^1.2.3");
  EXPECT_EQ(PubspecEditor::quote(">=1.0.0 <2.0.0"), "\">=1.0.0 <2.0.0\"");
}

}  // namespace
}  // namespace anvilo
