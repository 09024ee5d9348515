#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/string_map.h"
#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "models/project.h"
#include "services/codemagic/codemagic_client.h"
#include "services/codemagic/codemagic_token_store.h"
#include "services/codemagic/codemagic_yaml_service.h"
#include "services/git_service.h"

namespace anvilo {

// Where the service is and how its client talks to it; tests point these at
// a fake on this machine.
struct CodemagicServiceOptions {
  std::string baseUrl = CodemagicClient::defaultBaseUri();
  // Hosts of this domain (and its subdomains) may see the token.
  std::string domain = "codemagic.io";
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  CodemagicTransport transport;    // none: the client's default
  CodemagicDownloader downloader;  // none: the client's default
};

// The backend's entry to everything Codemagic: the account's apps, a
// project's link, its cloud builds, the check before a start, step and
// failure logs, artefact files and the plan that makes a workflow build on
// every push. Joins the REST client, the token store, the codemagic.yaml
// service and git; keeps no state, so each operation reads the token anew and
// gets a client of its own.
//
// A small value: a caller that waits copies it first, so the state container
// may replace it (when the token store, yaml or git service changes) while an
// operation still runs. Every operation runs on the backend's event loop;
// file reads and writes go to the blocking pool.
class CodemagicService {
 public:
  template <typename T>
  using Res = Result<T, CodemagicError>;
  using Options = CodemagicServiceOptions;

  // The largest key file createApp reads.
  static constexpr std::uintmax_t kMaxSshKeyBytes = 64 * 1024;

  CodemagicService(CodemagicTokenStore tokens, CodemagicYamlService yaml, GitService git,
                   boost::asio::any_io_executor blockingExecutor, Options options = {});

  const CodemagicTokenStore& tokenStore() const { return tokens_; }
  const CodemagicYamlService& yamlService() const { return yaml_; }
  const GitService& gitService() const { return git_; }
  const Options& options() const { return options_; }

  // A client with the token just read; noToken without one.
  boost::asio::awaitable<Res<CodemagicClient>> client() const;

  boost::asio::awaitable<Res<std::vector<CodemagicApp>>> listApps() const;
  // The apps of the list whose repository is the project's origin, else those
  // named like the project, its folder or its repository; no request.
  boost::asio::awaitable<std::vector<CodemagicApp>> suggestApps(
      Project project, std::vector<CodemagicApp> apps) const;
  boost::asio::awaitable<Res<CodemagicApp>> app(Project project) const;
  // `remote`: the request came from another machine, so the key file must lie
  // under the user's "~/.ssh".
  boost::asio::awaitable<Res<CodemagicApp>> createApp(Project project,
                                                      std::optional<std::string> repositoryUrl,
                                                      std::optional<std::string> sshKeyPath,
                                                      std::optional<std::string> sshPassphrase,
                                                      std::optional<std::string> teamId,
                                                      bool remote) const;
  // The project's branch, else the checked-out one; none when detached.
  boost::asio::awaitable<std::optional<std::string>> defaultBranch(Project project) const;

  boost::asio::awaitable<Res<std::vector<CodemagicBuild>>> recentBuilds(
      Project project, int limit, std::optional<std::string> branch,
      std::optional<std::string> workflowId) const;
  boost::asio::awaitable<Res<CodemagicBuild>> build(std::string buildId) const;
  // The pre-flight check; no request to Codemagic.
  boost::asio::awaitable<StartBuildCheck> checkStart(Project project,
                                                     std::optional<std::string> branch,
                                                     std::optional<std::string> tag,
                                                     std::string workflowId) const;
  boost::asio::awaitable<Res<std::string>> startBuild(Project project,
                                                      std::optional<std::string> branch,
                                                      std::optional<std::string> tag,
                                                      StringMap variables,
                                                      std::string workflowId) const;
  boost::asio::awaitable<Res<Unit>> cancel(std::string buildId) const;

  // The log of the step named (id, exact name, then contained name) cut to
  // its last lines.
  boost::asio::awaitable<Res<std::string>> stepLog(CodemagicBuild build, std::string step,
                                                   int maxLines) const;
  // The failed steps' logs as one text; needs the token only when there is a
  // log to fetch.
  boost::asio::awaitable<Res<std::string>> failureLog(CodemagicBuild build,
                                                      int maxLines = 300) const;
  // The last `maxLines` lines, with a note of how many were left out.
  static std::string tail(std::string_view text, int maxLines);

  // <root>/<project slug>/codemagic/<index>_<build id>/<artefact name's last
  // segment>; the same artefact of the same build always maps to one file.
  static std::filesystem::path artefactFile(const CodemagicArtefact& artefact,
                                            const std::filesystem::path& artifactRoot,
                                            const CodemagicBuild& build, const Project& project);
  // The same, for ids and names from outside: refuses (invalid, German) an
  // empty, "." or ".." part and parts holding "/", "\" or NUL, and a target
  // that does not lie strictly inside the canonical artifact root (a final
  // link is not followed).
  static Res<std::filesystem::path> checkedArtefactFile(const CodemagicArtefact& artefact,
                                                        const std::filesystem::path& artifactRoot,
                                                        const CodemagicBuild& build,
                                                        const Project& project);
  // Streams the artefact to the file through a partial file.
  boost::asio::awaitable<Res<std::filesystem::path>> downloadArtefact(
      CodemagicArtefact artefact, std::filesystem::path file, CodemagicProgress onProgress) const;

  // What makes the workflow build on pushes to the branch: a trigger in the
  // existing file, a starter file, or a note why nothing is written.
  boost::asio::awaitable<AutoBuildPlan> planAutoBuild(Project project, std::string branch,
                                                      std::optional<std::string> workflowId) const;
  // Writes the plan; throws YamlFixConflict (German) when the file changed
  // since planning and std::filesystem::filesystem_error when it cannot be
  // read or written. Does not check where the plan writes: callers taking
  // plans from outside first ask yamlTargetRefusal.
  boost::asio::awaitable<void> applyAutoBuild(AutoBuildPlan plan) const;

  // Nothing when `path` is, canonically, the located codemagic.yaml of one of
  // the projects or "codemagic.yaml" in one's repository root (the project
  // folder outside a repository); else the German refusal. Guards every write
  // and commit of a codemagic.yaml whose path comes from a request.
  boost::asio::awaitable<std::optional<std::string>> yamlTargetRefusal(
      std::string path, std::vector<Project> projects) const;

 private:
  boost::asio::awaitable<bool> isFileDirty(std::filesystem::path file) const;

  CodemagicTokenStore tokens_;
  CodemagicYamlService yaml_;
  GitService git_;
  boost::asio::any_io_executor pool_;
  Options options_;
};

}  // namespace anvilo
