#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace anvilo {

// One dependency line of a pubspec.
struct PubspecDependency {
  size_t lineIndex = 0;  // in the text split at "\n", from 0
  std::string line;      // the whole line as it stands
  // The version constraint written on the line, without surrounding quotes;
  // none when nothing follows the colon (a path, git or sdk dependency).
  std::optional<std::string> constraint;

  bool operator==(const PubspecDependency&) const = default;
};

// Dependencies by name, in the order the names were first found.
using PubspecDependencies = std::vector<std::pair<std::string, PubspecDependency>>;

// Reads and rewrites the dependency lines of a project's "pubspec.yaml" line
// by line, without a YAML parser, so that comments, order and formatting stay
// as they are; and the small model of version constraints the repair rules
// pick versions with. Stateless; works on texts only, never on files.
//
// Only the top-level sections "dependencies", "dev_dependencies" and
// "dependency_overrides" hold dependencies, and an entry is a line indented by
// exactly two blanks: `^  ([A-Za-z0-9_]+):[ \t]*(.*?)[ \t]*(#.*)?$`. A line with
// a carriage return at its end matches no entry.
class PubspecEditor {
 public:
  // Entries of "dependencies" and "dev_dependencies" always (a later one of
  // the same name replaces the earlier, at the earlier's place); one of
  // "dependency_overrides" only when its name was not found before.
  static PubspecDependencies dependencies(std::string_view text);
  static const PubspecDependency* find(const PubspecDependencies& dependencies,
                                       std::string_view name);

  // The text with the dependency's constraint replaced ("  <name>: <quoted
  // constraint>", its trailing comment kept); none when the dependency is not
  // there or has no plain constraint.
  static std::optional<std::string> setConstraint(std::string_view text, std::string_view name,
                                                  std::string_view constraint);
  // The text with the dependency's line replaced by another package with the
  // constraint ("  <to>: <quoted constraint>", no comment); none as above.
  static std::optional<std::string> rename(std::string_view text, std::string_view from,
                                           std::string_view to, std::string_view constraint);

  // Negative, 0 or positive: the first three numbers before any "+" and "-"
  // decide; on a tie a version with "-" (a prerelease) sorts before one
  // without. Prerelease labels are not compared; parts after the third are
  // ignored; a part that is no number counts 0.
  static int compare(std::string_view a, std::string_view b);
  // The version a constraint starts at: after "^", else the bound of ">=" or
  // ">", else a bare version, else "0.0.0".
  static std::string lowerBound(std::string_view constraint);
  // Whether the constraint admits the version: empty and "any" admit all; a
  // caret form up to the next breaking version; comparisons all hold; a bare
  // version only what compares equal.
  static bool allows(std::string_view constraint, std::string_view version);
  // Whether some version meets both: the higher lower bound must be allowed by both.
  static bool intersects(std::string_view a, std::string_view b);
  // A constraint with a blank, "<" or ">" in double quotes, else as it is.
  static std::string quote(std::string_view constraint);
};

}  // namespace anvilo
