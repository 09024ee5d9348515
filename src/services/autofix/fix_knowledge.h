#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "services/autofix/document_file.h"
#include "services/autofix/fix_proposal.h"

namespace anvilo {

// A discontinued package that the replacement rule knows, with what takes its
// place.
struct PackageReplacement {
  std::string package;
  std::string replacement;
  std::string fallbackConstraint;  // written when the registry cannot be asked
  // Import texts of the old package and what becomes of them, in order.
  std::vector<std::pair<std::string, std::string>> imports;
  std::string note;  // a German sentence for the proposal

  bool operator==(const PackageReplacement&) const = default;
};

// The learned rules, kept in "autofix_rules.json" of the support folder
// ({"schemaVersion": 1, "rules": [rule, …]}, in saving order), and the
// built-in table of package replacements. Rules are read anew at every use, so
// a saved rule counts at the next analysis.
//
// Reads and saves of one object run one after another on the blocking pool
// (see DocumentFile); the coordinator's object is the file's only writer.
class FixKnowledge {
 public:
  FixKnowledge(std::filesystem::path rulesFile, const boost::asio::any_io_executor& pool)
      : file_(std::make_shared<DocumentFile>(std::move(rulesFile), pool)) {}

  const std::filesystem::path& rulesFile() const { return file_->file(); }

  // The stored rules in file order; none for a missing file or one that is no
  // JSON object. A file that cannot be read, or a rule with a field of the
  // wrong type, throws.
  boost::asio::awaitable<std::vector<LearnedRule>> learned() const;
  // Replaces a rule of the same id (the new one goes to the end) or appends it.
  boost::asio::awaitable<void> save(LearnedRule rule) const;

  // The rules of a rules document, as learned() reads them.
  static std::vector<LearnedRule> rulesOf(const std::optional<Json>& document);
  // The document of the rules: two-space indentation, no final line feed.
  static std::string documentText(const std::vector<LearnedRule>& rules);

  // The replacement row of a package, or nothing.
  static std::optional<PackageReplacement> replacementFor(std::string_view package);

 private:
  std::shared_ptr<DocumentFile> file_;
};

}  // namespace anvilo
