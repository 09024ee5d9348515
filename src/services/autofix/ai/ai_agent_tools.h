#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "services/autofix/local_plugin_inspector.h"
#include "services/autofix/package_registry_client.h"

namespace anvilo {

// A tool's refusal with a German text; the agent hands it to the model as an
// error result and goes on.
class AiToolRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folders the agent's tools may read: each as written (normalised) and
// as the file system resolves it.
struct ReadableRoot {
  std::filesystem::path lexical;
  std::filesystem::path canonical;

  bool operator==(const ReadableRoot&) const = default;
};

// The seven tools the AI repair agent offers the model: five read (project
// files and folders, a search over the project, the package registry's
// metadata and archives), and "propose_fix" and "give_up", which the agent
// handles itself.
//
// Reads stay inside the readable roots: a path is checked as written and
// again as the file system resolves it (links included), component by
// component, so neither "..", a planted link nor a link folder such as
// "ios/.symlinks" leads out. Credentials files are never read, and every text
// taken from the project is masked (see redact). Walks, reads and searches
// run on the blocking pool; the registry tools on the event loop.
//
// Immutable; serves one agent run. The registry client is shared.
class AiAgentTools {
 public:
  static constexpr size_t kMaxFileBytes = 400000;
  static constexpr size_t kMaxListEntries = 150;
  static constexpr size_t kMaxHits = 100;
  static constexpr size_t kMaxVersions = 40;
  static constexpr size_t kMaxResultChars = 40000;

  AiAgentTools(std::filesystem::path projectPath, std::vector<ReadableRoot> roots,
               std::shared_ptr<PackageRegistryClient> registry,
               boost::asio::any_io_executor blockingExecutor);

  // The project folder and the resolved packages' folders, each normalised
  // and resolved; a root that resolves to "/", to the home folder or to a
  // folder above it is dropped, and so is one that does not exist.
  static std::vector<ReadableRoot> readableRoots(const std::filesystem::path& projectPath,
                                                 const ResolvedPackages& packages,
                                                 const std::filesystem::path& home);

  // The tool table as the model sees it; `registryName` names the package
  // registry in the descriptions, `commandKeys` are the keys "commands" may
  // hold, in order.
  static Json table(std::string_view registryName, const std::vector<std::string>& commandKeys);

  // A short German text for the agent's progress.
  static std::string progressText(std::string_view name, const Json& input,
                                  std::string_view registryName);

  // The "tool_result" block for the tool use; a text over 40000 characters is
  // cut and marked.
  static Json resultBlock(std::string_view toolUseId, std::string text, bool isError);

  // Runs a reading tool. Throws AiToolRefusal for what the model may correct
  // (a path outside, a missing file, an invalid pattern, an unknown package);
  // other errors (a file that is no UTF-8, a folder that cannot be listed)
  // end the run.
  boost::asio::awaitable<std::string> run(std::string name, Json input) const;

  // True for paths of credentials: signing keys and keystores, provisioning
  // profiles, ".env" files, service-account and Firebase files, SSH keys and
  // everything in ".ssh", ".netrc", ".npmrc", ".pypirc", gh's "hosts.yml",
  // "*.key", "*.pfx", keychains and any name containing "credentials". "\"
  // counts as "/"; letter case is ignored.
  static bool isSecretPath(std::string_view path);

  // The text with the values of secrets replaced by "***": every line (log
  // lines after their time stamp and stream tag) whose key names a password,
  // secret, token or key with "=" or ":"; key/value pairs anywhere in a line
  // (quoted keys, "=", ":" or a blank before a quoted value); dart-define
  // values whose name looks secret; whole PEM private-key blocks.
  static std::string redact(std::string_view text);

  // The readable roots (the canonical forms).
  const std::vector<ReadableRoot>& roots() const { return roots_; }

  // The text of a file below the project for the agent's first message,
  // masked; none when it is missing, no regular file, a credentials file,
  // larger than the read limit or leads out of the roots. Blocking; throws
  // std::runtime_error for a file that is no UTF-8.
  std::optional<std::string> readContextFile(const std::string& relative) const;

 private:
  // The path the model named, resolved and checked; refuses a path outside
  // the roots and a credentials file. `mustExist` leaves an existing path's
  // resolved form in `resolved`.
  std::filesystem::path resolve(std::string_view given, std::filesystem::path* resolved) const;

  boost::asio::awaitable<std::string> readFile(std::string path) const;
  boost::asio::awaitable<std::string> listDir(std::string path) const;
  boost::asio::awaitable<std::string> searchProject(std::string pattern) const;
  boost::asio::awaitable<std::string> pubPackage(std::string name) const;
  boost::asio::awaitable<std::string> pubPackageFile(std::string name, std::string version,
                                                     std::string path) const;

  std::filesystem::path projectPath_;
  std::vector<ReadableRoot> roots_;
  std::shared_ptr<PackageRegistryClient> registry_;
  boost::asio::any_io_executor blockingExecutor_;
};

}  // namespace anvilo
