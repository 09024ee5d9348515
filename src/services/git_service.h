#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/enums.h"
#include "models/git.h"

namespace anvilo {

// How long each kind of git command may run before its process group is
// killed (it then counts as failed, with the output collected so far).
struct GitTimeouts {
  // Every command not named below.
  std::chrono::milliseconds command{std::chrono::seconds(30)};
  // "git fetch --quiet" of syncStatus.
  std::chrono::milliseconds fetch{std::chrono::seconds(60)};
  // The commits of commitAndPush and commitPath.
  std::chrono::milliseconds commit{std::chrono::seconds(120)};
  // Pushing a tag, and "git push origin HEAD" of commitAndPushFile.
  std::chrono::milliseconds refPush{std::chrono::seconds(120)};
  // "git pull --ff-only".
  std::chrono::milliseconds pull{std::chrono::seconds(180)};
  // The push of push (and so of commitAndPush).
  std::chrono::milliseconds push{std::chrono::seconds(180)};

  bool operator==(const GitTimeouts&) const = default;
};

// Whether a local branch is on "origin" and how far it is ahead of it.
struct GitRemoteStatus {
  int64_t ahead = 0;
  bool onRemote = false;

  bool operator==(const GitRemoteStatus&) const = default;
};

// A German one-line outcome.
struct GitMessageResult {
  std::string message;
  bool ok = false;

  bool operator==(const GitMessageResult&) const = default;
};

// Outcome of committing the web build output; `commit` is the new commit's
// abbreviated hash.
struct GitCommitResult {
  std::optional<std::string> commit;
  std::string message;
  bool ok = false;

  bool operator==(const GitCommitResult&) const = default;
};

// The backend's only way to git. Every operation runs git as child processes
// through the shell, one command line at a time, in a folder, and turns the
// output into git records or short German results. It never merges, rebases,
// stashes or discards: a pull is fast-forward only, and a checkout is refused
// while the working tree has changes.
//
// Children get this process's environment plus GIT_TERMINAL_PROMPT=0 and
// GIT_ASKPASS=true, so git fails instead of waiting for credentials. Git that
// cannot be started (a missing folder, a missing program) counts as no answer:
// reading operations give their empty value, the others say "git nicht
// gefunden". Output that is no valid UTF-8 throws OutputEncodingError.
//
// Every outside value reaches the command line quoted; ref, branch and tag
// names starting with "-" are refused outright, since git would read them as
// options.
//
// A small value; each operation works on its own copy of it, so the service
// may be replaced or destroyed while operations are still running. Nothing
// serialises two operations on the same folder.
class GitService {
 public:
  // `gitExecutable` is the program run as git (a name looked up on PATH or a
  // path).
  explicit GitService(ShellMode shellMode = ShellMode::loginShell, GitTimeouts timeouts = {},
                      std::string gitExecutable = "git")
      : shellMode_(shellMode), timeouts_(timeouts), gitExecutable_(std::move(gitExecutable)) {}

  ShellMode shellMode() const { return shellMode_; }
  const GitTimeouts& timeouts() const { return timeouts_; }
  const std::string& gitExecutable() const { return gitExecutable_; }

  // Branch ("HEAD" when detached), short commit and the number of changed
  // files; the value for no repository when the folder is missing or no work
  // tree.
  boost::asio::awaitable<GitContext> read(std::filesystem::path folder) const;

  // Every changed or untracked file (untracked folders listed file by file).
  boost::asio::awaitable<std::vector<GitChange>> changes(std::filesystem::path folder) const;

  // The local branch names in git's order.
  boost::asio::awaitable<std::vector<std::string>> localBranches(
      std::filesystem::path folder) const;

  // The current branch against its upstream, after a "git fetch" when `fetch`
  // (whose failure is ignored).
  boost::asio::awaitable<GitSyncStatus> syncStatus(std::filesystem::path folder,
                                                   bool fetch = false) const;

  // Nothing when the branch does not resolve locally (or looks like an option).
  boost::asio::awaitable<std::optional<GitRemoteStatus>> remoteStatus(std::filesystem::path folder,
                                                                      std::string branch) const;

  // The number of commits in "<commit>..<ref>"; nothing when git gives none.
  boost::asio::awaitable<std::optional<int64_t>> commitsSince(std::filesystem::path folder,
                                                              std::string commit,
                                                              std::string ref = "HEAD") const;

  // "<short hash> <subject>" of at most `max` non-merge commits, newest first:
  // those after `from` up to `to`, or the history up to `to`.
  boost::asio::awaitable<std::vector<std::string>> commitsBetween(std::filesystem::path folder,
                                                                  std::optional<std::string> from,
                                                                  std::string to = "HEAD",
                                                                  int64_t max = 50) const;
  // The same, but nothing when git gives no answer (no repository, a commit
  // it does not know, a name that looks like an option, git missing), so that
  // a failure is not taken for an empty history.
  boost::asio::awaitable<std::optional<std::vector<std::string>>> commitLog(
      std::filesystem::path folder, std::optional<std::string> from, std::string to = "HEAD",
      int64_t max = 50) const;

  // Switches to the branch (also one that exists only on the remote), but
  // never with a dirty working tree.
  boost::asio::awaitable<CheckoutResult> checkout(std::filesystem::path folder,
                                                  std::string branch) const;

  // "git pull --ff-only", with a hint for the usual failures.
  boost::asio::awaitable<GitSyncResult> pull(std::filesystem::path folder) const;

  // "git push", or "git push -u origin <branch>" when the branch has no
  // upstream yet.
  boost::asio::awaitable<GitSyncResult> push(std::filesystem::path folder) const;

  // Adds and commits exactly the given paths (relative to the folder), then
  // pushes when asked. A commit whose push fails stays and says so.
  boost::asio::awaitable<GitSyncResult> commitAndPush(std::filesystem::path folder,
                                                      std::vector<std::string> paths,
                                                      std::string message, bool push = true) const;

  // Commits the folder "build/web" (a web build's output) on the current
  // branch; ok without a commit when nothing in it changed.
  boost::asio::awaitable<GitCommitResult> commitPath(std::filesystem::path folder,
                                                     std::string message) const;

  // Adds, commits and pushes ("git push origin HEAD") this one file, in the
  // repository that holds it.
  boost::asio::awaitable<GitMessageResult> commitAndPushFile(std::filesystem::path file,
                                                             std::string message) const;

  // "<prefix>/<version or 0>[+<build number>]", made a valid tag name:
  // characters git refuses in refs become "-", a final ".lock" or "." goes.
  static std::string uploadTagName(std::string_view prefix,
                                   const std::optional<std::string>& version,
                                   std::optional<int64_t> buildNumber);

  // Sets an annotated tag on the commit (never moving an existing one; one
  // already on that commit stays as it is) and pushes it when asked.
  boost::asio::awaitable<GitMessageResult> tagCommit(std::filesystem::path folder, std::string tag,
                                                     std::string commit, std::string message,
                                                     bool push) const;

  // "git rev-parse --show-toplevel"; nothing outside a repository.
  boost::asio::awaitable<std::optional<std::string>> repoRoot(std::filesystem::path folder) const;

  // The URL of the remote "origin" without credentials (see
  // withoutUrlCredentials); nothing without one.
  boost::asio::awaitable<std::optional<std::string>> remoteUrl(std::filesystem::path folder) const;

  // The text with the user info taken out of every http(s) URL in it, so a
  // token kept in a remote URL ("https://user:token@host/…", also
  // "https://token@host/…") is never shown or passed on. Other forms stay as
  // they are: "git@host:org/repo.git" and "ssh://git@host/…" name an SSH user,
  // no secret. Every text of git's this service hands out goes through it.
  static std::string withoutUrlCredentials(std::string_view text);

  // A ref, branch or tag name or a commit range as one shell word: always in
  // single quotes, each single quote inside written as '\''.
  static std::string quoteRef(std::string_view name);

 private:
  ShellMode shellMode_;
  GitTimeouts timeouts_;
  std::string gitExecutable_;
};

}  // namespace anvilo
