#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "models/codemagic_yaml.h"
#include "models/project.h"

namespace anvilo {

// A fix that no longer fits the text: the file changed since it was analysed.
class YamlFixConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds, checks and edits a project's codemagic.yaml. Stateless; every call
// reads anew.
class CodemagicYamlService {
 public:
  // The file for a project folder: the link's path when it names one, else a
  // search up to the repository root (at most six folders).
  std::optional<std::filesystem::path> locate(
      const std::filesystem::path& projectFolder,
      const std::optional<std::string>& linkYamlPath = std::nullopt) const;

  // The project's own Flutter version, else the one its ".fvmrc" names.
  std::optional<std::string> expectedFlutterVersion(const Project& project) const;

  // The report of the project's located file, or none without a file. The
  // file is read and checked on the pool; an unreadable file is a finding.
  boost::asio::awaitable<std::optional<CodemagicYamlReport>> inspect(
      Project project, boost::asio::any_io_executor pool) const;
  // The same, on the calling thread (for the pool's own work and tools).
  std::optional<CodemagicYamlReport> inspectNow(const Project& project) const;

  // Never fails: syntax errors and wrong shapes become findings.
  CodemagicYamlReport analyze(std::string_view source,
                              const std::optional<std::string>& expectedFlutter = std::nullopt,
                              const std::optional<std::string>& filePath = std::nullopt) const;

  // The text with the fixes applied, keeping its line separator; throws
  // YamlFixConflict (German message) when a fix no longer fits.
  std::string applyFixes(std::string_view source, const std::vector<YamlFix>& fixes) const;

  // A fix that inserts the push trigger under a block-style workflow's key, or
  // none when that cannot be done safely (flow style, anchors, a trigger there).
  std::optional<YamlFix> triggeringFix(std::string_view source, std::string_view workflowId,
                                       std::string_view branch) const;

  struct StarterOptions {
    bool android = false;
    bool ios = false;
    bool macos = false;
    std::string branch;
    std::optional<std::string> flutterVersion;
    std::string name;
    std::string workflowId;
    std::optional<std::string> workingDirectory;
  };
  // The text of a new file (LF line ends) that builds on every push.
  std::string starterYaml(const StarterOptions& options) const;
};

// A text as a YAML scalar: plain when it cannot be read as anything else,
// else single-quoted.
std::string yamlScalar(std::string_view text);

// The seven lines of a push trigger for a branch at an indentation, each
// ended by a line feed.
std::string triggeringBlock(std::string_view indentation, std::string_view branch);

// Replaces an existing codemagic.yaml through the atomic writer, keeping the
// file's permission bits (a new file gets 0644). Line ends are the caller's
// text as it is.
std::error_code writeCodemagicYaml(const std::filesystem::path& file, std::string_view content);

}  // namespace anvilo
