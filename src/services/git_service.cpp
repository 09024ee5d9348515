#include "services/git_service.h"

#include <charconv>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "core/regex.h"
#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Millis = std::chrono::milliseconds;

constexpr std::string_view kGitNotFound = "git nicht gefunden";
constexpr std::string_view kNoRepository = "Kein Git-Repository.";
constexpr std::string_view kDetachedHead = "Kein Branch ausgecheckt (detached HEAD).";

// The settings of a GitService. Each operation takes its own copy, so it
// does not depend on the service object living on while it runs.
struct Git {
  ShellMode mode;
  GitTimeouts timeouts;
  std::string executable;

  // Nothing when git could not be started. Through the shell a missing or
  // unusable program shows as exit code 127 or 126, which git itself never
  // uses, so those count as "not started" too.
  asio::awaitable<std::optional<ShellResult>> runRaw(fs::path folder, std::string args,
                                                     Millis timeout) const {
    std::string command = shQuote(executable) + " " + args;
    StringMap env{{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "true"}};
    ShellResult result;
    try {
      result = co_await runShellCommand(std::move(command), mode, timeout, std::move(env),
                                        std::move(folder));
    } catch (const std::system_error&) {
      co_return std::nullopt;
    }
    if (result.exitCode == 126 || result.exitCode == 127) co_return std::nullopt;
    co_return result;
  }

  asio::awaitable<std::optional<ShellResult>> runRaw(fs::path folder, std::string args) const {
    return runRaw(std::move(folder), std::move(args), timeouts.command);
  }

  // The standard output of a successful command.
  asio::awaitable<std::optional<std::string>> run(fs::path folder, std::string args) const {
    std::optional<ShellResult> result = co_await runRaw(std::move(folder), std::move(args));
    if (!succeeded(result)) co_return std::nullopt;
    co_return std::move(result->stdoutText);
  }

  static bool succeeded(const std::optional<ShellResult>& result) {
    return result && result->exitCode == 0;
  }
};

Git gitOf(const GitService& service) {
  return {service.shellMode(), service.timeouts(), service.gitExecutable()};
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

// The trimmed text, or nothing when it is empty (or there is none).
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Git's error text for a message: standard error, else standard output.
std::string errorText(const std::optional<ShellResult>& result) {
  if (!result) return std::string(kGitNotFound);
  std::string error = trimmed(result->stderrText);
  return GitService::withoutUrlCredentials(error.empty() ? trimmed(result->stdoutText) : error);
}

// Git's whole output for the user: both streams, trimmed, the empty left out.
std::string outputText(const std::optional<ShellResult>& result) {
  if (!result) return std::string(kGitNotFound);
  std::string out = trimmed(result->stdoutText);
  std::string err = trimmed(result->stderrText);
  if (out.empty()) return GitService::withoutUrlCredentials(err);
  if (err.empty()) return GitService::withoutUrlCredentials(out);
  return GitService::withoutUrlCredentials(out + "\n" + err);
}

// A name git would take for an option instead of a ref.
bool looksLikeOption(std::string_view name) { return !name.empty() && name.front() == '-'; }

std::string optionBranchMessage(std::string_view branch) {
  return "Ungültiger Branch-Name „" + std::string(branch) + "\" – er darf nicht mit „-\" beginnen.";
}

std::string optionTagMessage(std::string_view tag) {
  return "Ungültiger Tag-Name „" + std::string(tag) + "\" – er darf nicht mit „-\" beginnen.";
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string> accessHint(std::string_view out) {
  if (containsAny(out, {"Authentication failed", "could not read Username", "Permission denied",
                        "terminal prompts disabled"})) {
    return "Keine Berechtigung für das Remote. Zugangsdaten für git (SSH-Schlüssel oder "
           "Credential Helper) auf diesem Mac einrichten.";
  }
  if (containsAny(out, {"Could not resolve host", "unable to access"})) {
    return "Das Remote ist nicht erreichbar.";
  }
  return std::nullopt;
}

std::optional<std::string> pushHint(std::string_view out) {
  if (containsAny(out, {"rejected", "fetch first"})) {
    return "Der Remote hat neuere Commits. Erst „Pull\", dann erneut pushen.";
  }
  return accessHint(out);
}

std::optional<std::string> pullHint(std::string_view out) {
  if (containsAny(out, {"Not possible to fast-forward", "diverged", "fast-forward"})) {
    return "Lokal und im Remote gibt es unterschiedliche Commits. Das muss jemand von Hand "
           "zusammenführen – die Anvilo merged nicht.";
  }
  if (containsAny(out, {"would be overwritten"})) {
    return "Lokale Änderungen würden überschrieben. Erst committen oder verwerfen, dann erneut "
           "holen.";
  }
  if (containsAny(out, {"no tracking information"})) {
    return "Der Branch hat keinen Upstream im Remote.";
  }
  return accessHint(out);
}

// Why pull, push and the commits cannot go on: no repository or no branch.
std::optional<std::string> guardProblem(const GitContext& context) {
  if (!context.isRepository) return std::string(kNoRepository);
  if (!context.branch || *context.branch == "HEAD") return std::string(kDetachedHead);
  return std::nullopt;
}

// The paths as shell words, for after "--".
std::string quotedPaths(const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& path : paths) {
    if (!list.empty()) list += ' ';
    list += shQuote(path);
  }
  return list;
}

asio::awaitable<GitContext> readIn(Git git, fs::path folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) co_return GitContext{};
  std::optional<std::string> inside = co_await git.run(folder, "rev-parse --is-inside-work-tree");
  if (!inside || trim(*inside) != "true") co_return GitContext{};

  std::optional<std::string> branch = co_await git.run(folder, "rev-parse --abbrev-ref HEAD");
  std::optional<std::string> commit = co_await git.run(folder, "rev-parse --short HEAD");
  std::optional<std::string> status = co_await git.run(folder, "status --porcelain");

  GitContext context;
  context.isRepository = true;
  context.branch = nonEmptyTrimmed(branch);
  context.commit = nonEmptyTrimmed(commit);
  if (status) {
    for (std::string_view line : splitLines(*status)) {
      if (!isBlank(line)) ++context.changedFiles;
    }
  }
  context.dirty = context.changedFiles > 0;
  co_return context;
}

asio::awaitable<GitSyncStatus> syncStatusIn(Git git, fs::path folder, bool fetch) {
  std::optional<std::string> upstream = nonEmptyTrimmed(
      co_await git.run(folder, "rev-parse --abbrev-ref --symbolic-full-name '@{u}'"));
  if (!upstream) co_return GitSyncStatus{};
  if (fetch) co_await git.runRaw(folder, "fetch --quiet", git.timeouts.fetch);

  GitSyncStatus status;
  status.upstream = std::move(upstream);
  std::optional<std::string> counts =
      co_await git.run(folder, "rev-list --left-right --count 'HEAD...@{u}'");
  if (counts) {
    std::vector<std::string_view> parts;
    std::string_view rest = trim(*counts);
    while (!rest.empty()) {
      size_t end = 0;
      while (end < rest.size() && !isBlank(rest.substr(end, 1))) ++end;
      parts.push_back(rest.substr(0, end));
      rest = trimLeft(rest.substr(end));
    }
    if (!parts.empty()) status.ahead = parseInteger(parts[0]).value_or(0);
    if (parts.size() >= 2) status.behind = parseInteger(parts[1]).value_or(0);
  }
  co_return status;
}

asio::awaitable<GitSyncResult> pushIn(Git git, fs::path folder) {
  GitContext context = co_await readIn(git, folder);
  if (auto problem = guardProblem(context)) co_return GitSyncResult{false, *problem, ""};
  const std::string& branch = *context.branch;
  // A ref file can carry any name; one like "--mirror" must not reach push's options.
  if (looksLikeOption(branch)) co_return GitSyncResult{false, optionBranchMessage(branch), ""};

  GitSyncStatus sync = co_await syncStatusIn(git, folder, false);
  std::string args = sync.upstream ? "push" : "push -u origin " + GitService::quoteRef(branch);
  std::optional<ShellResult> result = co_await git.runRaw(folder, args, git.timeouts.push);
  std::string out = outputText(result);
  if (!Git::succeeded(result)) {
    std::string message = pushHint(out).value_or("git push ist gescheitert.");
    co_return GitSyncResult{false, std::move(message), std::move(out)};
  }
  co_return GitSyncResult{true, "Gepusht.", std::move(out)};
}

asio::awaitable<std::vector<GitChange>> changesIn(Git git, fs::path folder) {
  std::optional<std::string> out =
      co_await git.run(std::move(folder), "status --porcelain --untracked-files=all");
  if (!out) co_return std::vector<GitChange>{};
  co_return GitChange::parsePorcelain(*out);
}

asio::awaitable<std::vector<std::string>> localBranchesIn(Git git, fs::path folder) {
  std::optional<std::string> out =
      co_await git.run(std::move(folder), "for-each-ref --format='%(refname:short)' refs/heads");
  std::vector<std::string> branches;
  if (!out) co_return branches;
  // The shell has taken the format's quotes off, so a quote in the output
  // belongs to the branch name and stays.
  for (std::string_view line : splitLines(*out)) {
    std::string name = trimmed(line);
    if (!name.empty()) branches.push_back(std::move(name));
  }
  co_return branches;
}

asio::awaitable<std::optional<GitRemoteStatus>> remoteStatusIn(Git git, fs::path folder,
                                                               std::string branch) {
  if (looksLikeOption(branch)) co_return std::nullopt;
  std::string verifyBranch = "rev-parse --verify --quiet " + GitService::quoteRef(branch);
  if (!co_await git.run(folder, std::move(verifyBranch))) co_return std::nullopt;
  std::string remoteRef = "refs/remotes/origin/" + branch;
  std::string verifyRemote = "rev-parse --verify --quiet " + GitService::quoteRef(remoteRef);
  if (!co_await git.run(folder, std::move(verifyRemote))) co_return GitRemoteStatus{0, false};
  std::string countArgs =
      "rev-list --count " + GitService::quoteRef(remoteRef) + ".." + GitService::quoteRef(branch);
  std::optional<std::string> count = co_await git.run(folder, std::move(countArgs));
  int64_t ahead = count ? parseInteger(trim(*count)).value_or(0) : 0;
  co_return GitRemoteStatus{ahead, true};
}

asio::awaitable<std::optional<int64_t>> commitsSinceIn(Git git, fs::path folder, std::string commit,
                                                       std::string ref) {
  if (looksLikeOption(commit) || looksLikeOption(ref)) co_return std::nullopt;
  std::string args = "rev-list --count " + GitService::quoteRef(commit + ".." + ref);
  std::optional<std::string> out = co_await git.run(std::move(folder), std::move(args));
  if (!out) co_return std::nullopt;
  co_return parseInteger(trim(*out));
}

asio::awaitable<std::optional<std::vector<std::string>>> commitLogIn(
    Git git, fs::path folder, std::optional<std::string> from, std::string to, int64_t max) {
  // "--output=<file>" would make git log write a file.
  if ((from && looksLikeOption(*from)) || looksLikeOption(to)) co_return std::nullopt;
  std::string range = from ? *from + ".." + to : to;
  std::string args = "log --no-merges -n " + std::to_string(max) + " --format='%h %s' " +
                     GitService::quoteRef(range);
  std::optional<std::string> out = co_await git.run(std::move(folder), std::move(args));
  if (!out) co_return std::nullopt;
  std::vector<std::string> commits;
  for (std::string_view line : splitLines(*out)) {
    std::string entry = trimmed(line);
    if (!entry.empty()) commits.push_back(std::move(entry));
  }
  co_return commits;
}

asio::awaitable<std::vector<std::string>> commitsBetweenIn(Git git, fs::path folder,
                                                           std::optional<std::string> from,
                                                           std::string to, int64_t max) {
  std::optional<std::vector<std::string>> commits =
      co_await commitLogIn(std::move(git), std::move(folder), std::move(from), std::move(to), max);
  co_return commits.value_or(std::vector<std::string>{});
}

asio::awaitable<CheckoutResult> checkoutIn(Git git, fs::path folder, std::string branch) {
  if (looksLikeOption(branch)) co_return CheckoutResult{false, optionBranchMessage(branch)};

  GitContext context = co_await readIn(git, folder);
  if (!context.isRepository) co_return CheckoutResult{false, std::string(kNoRepository)};
  if (context.branch == branch) {
    co_return CheckoutResult{true, "Bereits auf „" + branch + "\"."};
  }
  if (context.dirty) {
    co_return CheckoutResult{
        false, "Der Working Tree hat " + std::to_string(context.changedFiles) +
                   " geänderte Datei(en). Erst committen oder verwerfen, dann wechseln – sonst "
                   "wandern die Änderungen mit auf „" +
                   branch + "\"."};
  }

  // The "--" makes git take the name as a branch only; without it a name that
  // is no branch but a file would restore that file instead.
  std::string checkoutArgs = "checkout " + GitService::quoteRef(branch) + " --";
  std::optional<ShellResult> result = co_await git.runRaw(folder, std::move(checkoutArgs));
  if (!Git::succeeded(result)) {
    std::string message;
    if (result) {
      for (const std::string* stream : {&result->stdoutText, &result->stderrText}) {
        if (isBlank(*stream)) continue;
        if (!message.empty()) message += '\n';
        message += *stream;
      }
      message = GitService::withoutUrlCredentials(trimmed(message));
    }
    if (message.empty()) message = "git checkout „" + branch + "\" fehlgeschlagen.";
    co_return CheckoutResult{false, std::move(message)};
  }

  GitContext after = co_await readIn(git, folder);
  if (after.branch == branch) {
    co_return CheckoutResult{
        true, "Auf „" + branch + "\" gewechselt (" + after.commit.value_or("?") + ")."};
  }
  co_return CheckoutResult{false, "Nach dem Wechsel steht HEAD auf „" + after.branch.value_or("?") +
                                      "\" statt auf „" + branch + "\"."};
}

asio::awaitable<GitSyncResult> pullIn(Git git, fs::path folder) {
  GitContext context = co_await readIn(git, folder);
  if (auto problem = guardProblem(context)) co_return GitSyncResult{false, *problem, ""};

  std::optional<ShellResult> result =
      co_await git.runRaw(folder, "pull --ff-only", git.timeouts.pull);
  std::string out = outputText(result);
  if (!Git::succeeded(result)) {
    std::string message = pullHint(out).value_or("git pull ist gescheitert.");
    co_return GitSyncResult{false, std::move(message), std::move(out)};
  }
  bool upToDate = containsAny(out, {"Already up to date", "Bereits aktuell"});
  co_return GitSyncResult{true, upToDate ? "Schon aktuell." : "Neue Commits geholt.",
                          std::move(out)};
}

asio::awaitable<GitSyncResult> commitAndPushIn(Git git, fs::path folder,
                                               std::vector<std::string> paths, std::string message,
                                               bool push) {
  if (paths.empty()) co_return GitSyncResult{false, "Keine Dateien ausgewählt.", ""};
  if (isBlank(message)) co_return GitSyncResult{false, "Die Commit-Nachricht fehlt.", ""};
  GitContext context = co_await readIn(git, folder);
  if (auto problem = guardProblem(context)) co_return GitSyncResult{false, *problem, ""};

  std::string list = quotedPaths(paths);
  std::string addArgs = "add -A -- " + list;
  std::optional<ShellResult> added = co_await git.runRaw(folder, std::move(addArgs));
  if (!Git::succeeded(added)) co_return GitSyncResult{false, "git add: " + errorText(added), ""};

  std::string commitArgs = "commit -q -m " + shQuote(trim(message)) + " -- " + list;
  std::optional<ShellResult> committed =
      co_await git.runRaw(folder, std::move(commitArgs), git.timeouts.commit);
  if (!Git::succeeded(committed)) {
    co_return GitSyncResult{false, "git commit: " + errorText(committed), outputText(committed)};
  }

  std::string shortHash =
      nonEmptyTrimmed(co_await git.run(folder, "rev-parse --short HEAD")).value_or("?");
  if (!push) co_return GitSyncResult{true, "Committet (" + shortHash + ").", ""};

  GitSyncResult pushed = co_await pushIn(git, folder);
  if (pushed.ok) {
    co_return GitSyncResult{true, "Committet (" + shortHash + ") und gepusht.",
                            std::move(pushed.output)};
  }
  co_return GitSyncResult{
      false, "Committet (" + shortHash + "), aber der Push ist gescheitert: " + pushed.message,
      std::move(pushed.output)};
}

asio::awaitable<GitCommitResult> commitPathIn(Git git, fs::path folder, std::string message) {
  GitContext context = co_await readIn(git, folder);
  if (auto problem = guardProblem(context)) {
    co_return GitCommitResult{std::nullopt, *problem, false};
  }

  const std::string webFolder = shQuote("build/web");
  std::string addArgs = "add -A -- " + webFolder;
  std::optional<ShellResult> added = co_await git.runRaw(folder, std::move(addArgs));
  if (!Git::succeeded(added)) {
    co_return GitCommitResult{std::nullopt, "git add: " + errorText(added), false};
  }

  std::string diffArgs = "diff --cached --quiet -- " + webFolder;
  std::optional<ShellResult> staged = co_await git.runRaw(folder, std::move(diffArgs));
  if (!staged) co_return GitCommitResult{std::nullopt, std::string(kGitNotFound), false};
  if (staged->exitCode == 0) {
    co_return GitCommitResult{std::nullopt, "Keine Änderungen in build/web.", true};
  }

  std::string commitArgs = "commit -q -m " + shQuote(message) + " -- " + webFolder;
  std::optional<ShellResult> committed =
      co_await git.runRaw(folder, std::move(commitArgs), git.timeouts.commit);
  if (!Git::succeeded(committed)) {
    co_return GitCommitResult{std::nullopt, "git commit: " + errorText(committed), false};
  }

  std::optional<std::string> commit =
      nonEmptyTrimmed(co_await git.run(folder, "rev-parse --short HEAD"));
  std::string text = "Committet auf „" + *context.branch + "\" (" + commit.value_or("?") + ").";
  co_return GitCommitResult{std::move(commit), std::move(text), true};
}

asio::awaitable<GitMessageResult> commitAndPushFileIn(Git git, fs::path file, std::string message) {
  // Git runs in the file's folder and is given the bare file name: a relative
  // path would otherwise count twice, and an absolute one through a symbolic
  // link (/tmp on a Mac) would lie "outside the repository" for git.
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = shQuote(file.filename().string());

  std::string addArgs = "add -- " + name;
  std::optional<ShellResult> added = co_await git.runRaw(folder, std::move(addArgs));
  if (!Git::succeeded(added)) co_return GitMessageResult{"git add: " + errorText(added), false};

  std::string commitArgs = "commit -m " + shQuote(message) + " -- " + name;
  std::optional<ShellResult> committed = co_await git.runRaw(folder, std::move(commitArgs));
  if (!Git::succeeded(committed)) {
    co_return GitMessageResult{"git commit: " + errorText(committed), false};
  }

  std::optional<ShellResult> pushed =
      co_await git.runRaw(folder, "push origin HEAD", git.timeouts.refPush);
  if (!Git::succeeded(pushed)) {
    co_return GitMessageResult{"Committet, aber der Push ist gescheitert: " + errorText(pushed),
                               false};
  }
  co_return GitMessageResult{"Committet und gepusht.", true};
}

asio::awaitable<GitMessageResult> tagCommitIn(Git git, fs::path folder, std::string tag,
                                              std::string commit, std::string message, bool push) {
  // "git tag -a -d …" would delete instead of set.
  if (looksLikeOption(tag)) co_return GitMessageResult{optionTagMessage(tag), false};
  std::string missingCommit = "Commit " + commit + " gibt es in diesem Repository nicht.";
  // No commit name starts with "-"; such a text is an option, not a commit.
  if (looksLikeOption(commit)) co_return GitMessageResult{std::move(missingCommit), false};

  std::string verifyTag =
      "rev-parse --verify --quiet " + GitService::quoteRef("refs/tags/" + tag + "^{commit}");
  std::optional<std::string> existing = co_await git.run(folder, std::move(verifyTag));
  std::string verifyCommit =
      "rev-parse --verify --quiet " + GitService::quoteRef(commit + "^{commit}");
  std::optional<std::string> target = co_await git.run(folder, std::move(verifyCommit));
  if (!target) co_return GitMessageResult{std::move(missingCommit), false};

  if (!existing) {
    std::string tagArgs = "tag -a " + GitService::quoteRef(tag) + " " +
                          GitService::quoteRef(commit) + " -m " + shQuote(message);
    std::optional<ShellResult> tagged = co_await git.runRaw(folder, std::move(tagArgs));
    if (!Git::succeeded(tagged)) co_return GitMessageResult{"git tag: " + errorText(tagged), false};
  } else if (trim(*existing) != trim(*target)) {
    co_return GitMessageResult{
        "Tag " + tag + " zeigt schon auf einen anderen Commit – nicht verschoben.", false};
  }

  if (!push) co_return GitMessageResult{"Tag " + tag + " gesetzt.", true};
  std::string pushArgs = "push origin " + GitService::quoteRef("refs/tags/" + tag);
  std::optional<ShellResult> pushed =
      co_await git.runRaw(folder, std::move(pushArgs), git.timeouts.refPush);
  if (!Git::succeeded(pushed)) {
    co_return GitMessageResult{"Tag " + tag + " gesetzt, Push gescheitert: " + errorText(pushed),
                               false};
  }
  co_return GitMessageResult{"Tag " + tag + " gesetzt und gepusht.", true};
}

asio::awaitable<std::optional<std::string>> repoRootIn(Git git, fs::path folder) {
  co_return nonEmptyTrimmed(co_await git.run(std::move(folder), "rev-parse --show-toplevel"));
}

asio::awaitable<std::optional<std::string>> remoteUrlIn(Git git, fs::path folder) {
  std::optional<std::string> url =
      nonEmptyTrimmed(co_await git.run(std::move(folder), "remote get-url origin"));
  if (!url) co_return std::nullopt;
  co_return GitService::withoutUrlCredentials(*url);
}

}  // namespace

// The operations copy the service's settings at the call, so an operation
// started before the service is replaced runs on with the settings it began with.

asio::awaitable<GitContext> GitService::read(fs::path folder) const {
  return readIn(gitOf(*this), std::move(folder));
}

asio::awaitable<std::vector<GitChange>> GitService::changes(fs::path folder) const {
  return changesIn(gitOf(*this), std::move(folder));
}

asio::awaitable<std::vector<std::string>> GitService::localBranches(fs::path folder) const {
  return localBranchesIn(gitOf(*this), std::move(folder));
}

asio::awaitable<GitSyncStatus> GitService::syncStatus(fs::path folder, bool fetch) const {
  return syncStatusIn(gitOf(*this), std::move(folder), fetch);
}

asio::awaitable<std::optional<GitRemoteStatus>> GitService::remoteStatus(fs::path folder,
                                                                         std::string branch) const {
  return remoteStatusIn(gitOf(*this), std::move(folder), std::move(branch));
}

asio::awaitable<std::optional<int64_t>> GitService::commitsSince(fs::path folder,
                                                                 std::string commit,
                                                                 std::string ref) const {
  return commitsSinceIn(gitOf(*this), std::move(folder), std::move(commit), std::move(ref));
}

asio::awaitable<std::vector<std::string>> GitService::commitsBetween(
    fs::path folder, std::optional<std::string> from, std::string to, int64_t max) const {
  return commitsBetweenIn(gitOf(*this), std::move(folder), std::move(from), std::move(to), max);
}

asio::awaitable<std::optional<std::vector<std::string>>> GitService::commitLog(
    fs::path folder, std::optional<std::string> from, std::string to, int64_t max) const {
  return commitLogIn(gitOf(*this), std::move(folder), std::move(from), std::move(to), max);
}

asio::awaitable<CheckoutResult> GitService::checkout(fs::path folder, std::string branch) const {
  return checkoutIn(gitOf(*this), std::move(folder), std::move(branch));
}

asio::awaitable<GitSyncResult> GitService::pull(fs::path folder) const {
  return pullIn(gitOf(*this), std::move(folder));
}

asio::awaitable<GitSyncResult> GitService::push(fs::path folder) const {
  return pushIn(gitOf(*this), std::move(folder));
}

asio::awaitable<GitSyncResult> GitService::commitAndPush(fs::path folder,
                                                         std::vector<std::string> paths,
                                                         std::string message, bool push) const {
  return commitAndPushIn(gitOf(*this), std::move(folder), std::move(paths), std::move(message),
                         push);
}

asio::awaitable<GitCommitResult> GitService::commitPath(fs::path folder,
                                                        std::string message) const {
  return commitPathIn(gitOf(*this), std::move(folder), std::move(message));
}

asio::awaitable<GitMessageResult> GitService::commitAndPushFile(fs::path file,
                                                                std::string message) const {
  return commitAndPushFileIn(gitOf(*this), std::move(file), std::move(message));
}

asio::awaitable<GitMessageResult> GitService::tagCommit(fs::path folder, std::string tag,
                                                        std::string commit, std::string message,
                                                        bool push) const {
  return tagCommitIn(gitOf(*this), std::move(folder), std::move(tag), std::move(commit),
                     std::move(message), push);
}

asio::awaitable<std::optional<std::string>> GitService::repoRoot(fs::path folder) const {
  return repoRootIn(gitOf(*this), std::move(folder));
}

asio::awaitable<std::optional<std::string>> GitService::remoteUrl(fs::path folder) const {
  return remoteUrlIn(gitOf(*this), std::move(folder));
}

std::string GitService::withoutUrlCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t authority = std::string_view::npos;
    for (std::string_view scheme : {"https://", "http://"}) {
      if (pos + scheme.size() <= text.size() &&
          toLowerAscii(text.substr(pos, scheme.size())) == scheme) {
        authority = pos + scheme.size();
        break;
      }
    }
    if (authority == std::string_view::npos) {
      out += text[pos++];
      continue;
    }
    // The authority ends where the path, query or fragment begins, or where
    // the URL ends in running text (a blank or a quote around it).
    size_t end = text.find_first_of("/?#'\"<>` \t\r\n", authority);
    if (end == std::string_view::npos) end = text.size();
    std::string_view host = text.substr(authority, end - authority);
    // The last "@": a password may hold one of its own, a host name never does.
    size_t at = host.rfind('@');
    out.append(text.substr(pos, authority - pos));
    out.append(at == std::string_view::npos ? host : host.substr(at + 1));
    pos = end;
  }
  return out;
}

std::string GitService::quoteRef(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string GitService::uploadTagName(std::string_view prefix,
                                      const std::optional<std::string>& version,
                                      std::optional<int64_t> buildNumber) {
  std::string name = std::string(prefix) + "/" + version.value_or("0");
  if (buildNumber) name += "+" + std::to_string(*buildNumber);

  // What git's ref name rules forbid.
  static const Regex forbidden(R"([\s~^:?*\[\\]|\.\.|@\{)");
  name = forbidden.replaceAll(name, [](const RegexMatch&) { return std::string("-"); });
  static const Regex badEnding(R"(\.lock$|\.$)");
  if (auto match = badEnding.find(name)) name.erase(match->position(), match->length());
  return name;
}

}  // namespace anvilo
