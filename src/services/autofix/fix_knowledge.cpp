/*
 * Keeps learned repair rules in one JSON document and looks up packages in a fixed replacement
 * table. Reading goes from the file through rulesOf; saving runs the same parser inside the file's
 * update callback, changes the list and hands back the whole new text. The object holds no rules
 * itself, so a save works on the document that the callback receives, not on an earlier read.
 */
#include "services/autofix/fix_knowledge.h"

#include <algorithm>

namespace anvilo {

std::vector<LearnedRule> FixKnowledge::rulesOf(const std::optional<Json>& document) {
  std::vector<LearnedRule> rules;
  if (!document) return rules;
  const Json& list = jsonAt(*document, "rules");
  if (!list.is_array()) return rules;
  for (const Json& element : list) {
    // Skipping other elements here keeps fromJson's object check from throwing over them.
    if (element.is_object()) rules.push_back(LearnedRule::fromJson(element));
  }
  return rules;
}

std::string FixKnowledge::documentText(const std::vector<LearnedRule>& rules) {
  Json list = Json::array();
  for (const auto& rule : rules) list.push_back(rule.toJson());
  return dumpJson(Json{{"schemaVersion", 1}, {"rules", std::move(list)}}, 2);
}

boost::asio::awaitable<std::vector<LearnedRule>> FixKnowledge::learned() const {
  std::optional<Json> document = co_await file_->read();
  co_return rulesOf(document);
}

boost::asio::awaitable<void> FixKnowledge::save(LearnedRule rule) const {
  // save is no coroutine but returns update's awaitable, so the callback has to own the rule: the
  // parameter may be gone when it runs.
  return file_->update([rule = std::move(rule)](const std::optional<Json>& document) {
    std::vector<LearnedRule> rules = rulesOf(document);
    // Erasing before appending leaves one rule per id, even when the same rule is saved twice.
    std::erase_if(rules, [&](const LearnedRule& stored) { return stored.id == rule.id; });
    rules.push_back(rule);
    return std::optional<std::string>(documentText(rules));
  });
}

std::optional<PackageReplacement> FixKnowledge::replacementFor(std::string_view package) {
  static const std::vector<PackageReplacement> table{{
      .package = "flutter_markdown",
      .replacement = "flutter_markdown_plus",
      .fallbackConstraint = "^1.0.12",
      .imports = {{"package:flutter_markdown/flutter_markdown.dart",
                   "package:flutter_markdown_plus/flutter_markdown_plus.dart"}},
      .note = "flutter_markdown_plus ist der vom Flutter-Team empfohlene Fork mit denselben "
              "Klassen (MarkdownBody, Markdown, MarkdownStyleSheet).",
  }};
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const PackageReplacement& row) { return row.package == package; });
  if (it == table.end()) return std::nullopt;
  return *it;
}

}  // namespace anvilo
