/*
 * Ties projects to the Codemagic service: it finds and creates apps, checks and starts builds,
 * collects logs, places artefacts and prepares a codemagic.yaml that starts builds by itself. API
 * operations run their local checks first, then get a client from client() and hand its Result on,
 * so expected failures travel as CodemagicError values with German text. Blocking file work goes
 * to the pool, while git and the HTTP calls are awaited. An automatic build takes two steps:
 * planAutoBuild only describes the change and applyAutoBuild writes it. The coroutines take their
 * arguments by value, because a reference could dangle once they are suspended.
 */
#include "services/codemagic/codemagic_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "core/child_process.h"
#include "core/file_io.h"
#include "core/home_io.h"
#include "core/on_pool.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// client() passes this on through data(), which needs a terminating null. It must therefore stay a
// whole string literal and not become a view into a longer text.
constexpr std::string_view kNoToken =
    "Kein Codemagic-API-Token hinterlegt. In Codemagic unter Account settings → API token "
    "kopieren und in den Einstellungen der Anvilo eintragen – oder als CM_API_TOKEN setzen.";
// Every PEM private-key marker line holds these words.
constexpr std::string_view kPrivateKeyMarker = "PRIVATE KEY";
// The longest isFileDirty waits for git before it kills the process group.
constexpr std::chrono::seconds kDirtyCheckTimeout{30};

CodemagicError failure(CodemagicErrorKind kind, std::string message) {
  return CodemagicError{kind, std::move(message), std::nullopt};
}

// Wraps failure() for functions that return a Result. T cannot be deduced from the arguments, so
// each caller names the success type.
template <typename T>
Result<T, CodemagicError> fail(CodemagicErrorKind kind, std::string message) {
  return Err<CodemagicError>{failure(kind, std::move(message))};
}

// Treats missing, empty and whitespace-only text alike. Text that passes comes back untrimmed, so
// callers that need it trimmed do that themselves, as createApp does.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text || isBlank(*text)) return std::nullopt;
  return text;
}

std::optional<CodemagicError> linkError(const Project& project) {
  if (project.codemagic) return std::nullopt;
  return failure(CodemagicErrorKind::invalid,
                 "„" + project.name +
                     "\" ist mit keiner Codemagic-App verknüpft (Projekt bearbeiten → Codemagic).");
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// The last non-empty "/"-separated part.
std::string lastPart(std::string_view path) {
  // Empty parts are skipped, so a trailing slash does no harm: "/work/shop/" splits into "",
  // "work", "shop" and "", and gives "shop". A path of slashes alone gives an empty string.
  std::string_view last;
  for (std::string_view part : splitViews(path, '/')) {
    if (!part.empty()) last = part;
  }
  return std::string(last);
}

// The path with links and "." and ".." resolved as far as it exists.
fs::path canonicalish(const fs::path& path) {
  std::error_code ec;
  // The weak form also accepts paths whose end does not exist yet, such as the folder of a first
  // download. If resolving fails, "." and ".." are still removed from the text, but links stay
  // unresolved.
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// `inner` lies strictly below `outer` (both already canonical).
bool strictlyInside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not string prefixes. With outer "/a/b", inner "/a/b/c" gives
  // "c" and passes, while "/a/bc" gives "../bc" and is refused. Equal paths give ".", and paths
  // with no relative form give an empty result; both count as not inside.
  const fs::path relative = inner.lexically_relative(outer);
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

// A name from outside that becomes one path part of a target file.
bool isSafePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  // The length 3 is spelled out because the set ends with a null character, which a plain C string
  // would drop.
  return part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Reads the key file for createApp; the refusal (German) or the text.
Result<std::string, CodemagicError> readSshKey(const std::string& given, bool remote) {
  const fs::path file = expandTilde(given);
  // Names the path as the user typed it, not the expanded one.
  auto unreadable = [&](const std::string& why) {
    return fail<std::string>(CodemagicErrorKind::invalid,
                             "SSH-Schlüssel nicht lesbar: " + given + " (" + why + ")");
  };
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  // A missing file can be reported through the type alone. Setting the code here makes the next
  // check answer with the system's "no such file" text instead of calling it a non-regular file.
  if (!ec && status.type() == fs::file_type::not_found) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) return unreadable(ec.message());
  if (!fs::is_regular_file(status)) return unreadable("keine reguläre Datei");
  if (remote) {
    // From another machine only the user's own key folder is offered, so a
    // request cannot ship any other readable secret of this one.
    const fs::path sshFolder = canonicalish(fs::path(defaultHomeDirectory()) / ".ssh");
    // Resolves links before comparing, so a link in ~/.ssh that points to a file elsewhere is
    // judged by its target and refused. A path that cannot be resolved is refused as well.
    const fs::path real = fs::canonical(file, ec);
    if (ec || !strictlyInside(real, sshFolder)) {
      return fail<std::string>(CodemagicErrorKind::invalid,
                               "Aus der Ferne lassen sich nur SSH-Schlüssel unter ~/.ssh "
                               "verwenden: " +
                                   given);
    }
  }
  std::string text;
  // The size limit is applied while reading, so a huge file never ends up in memory as a whole.
  ec = readBoundedFile(file, text, CodemagicService::kMaxSshKeyBytes);
  if (ec == std::errc::file_too_large) {
    return unreadable("größer als " + byteLimitText(CodemagicService::kMaxSshKeyBytes));
  }
  if (ec) return unreadable(ec.message());
  // Only looks for the marker words anywhere in the text; the key itself is not parsed. This
  // mainly catches a public key chosen by mistake.
  if (text.find(kPrivateKeyMarker) == std::string::npos) {
    return fail<std::string>(CodemagicErrorKind::invalid,
                             "Die Datei ist kein privater SSH-Schlüssel (der öffentliche endet "
                             "auf .pub).");
  }
  return Ok<std::string>{std::move(text)};
}

// Writes the plan's file; runs on the pool.
void writePlan(const AutoBuildPlan& plan, const CodemagicYamlService& yaml) {
  // Either creates the planned file or applies the planned fix. A plan with neither, which carries
  // just a note, changes nothing. Failures leave as exceptions, not as a Result.
  const fs::path file(plan.path);
  if (plan.create) {
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link with a missing target counts as an
    // existing file and is not overwritten. Time may have passed since the plan was made, hence
    // the new look.
    if (fs::exists(fs::symlink_status(file, ec))) {
      throw YamlFixConflict(plan.path + " gibt es inzwischen – bitte neu prüfen.");
    }
    if (const std::error_code written = writeCodemagicYaml(file, *plan.create)) {
      throw fs::filesystem_error("codemagic.yaml nicht geschrieben", file, written);
    }
    return;
  }
  if (!plan.fix) return;
  // The file is read again, so the fix is applied to its present content and not to the text
  // planAutoBuild saw.
  std::string content;
  if (const std::error_code ec = readProjectFile(file, content)) {
    throw fs::filesystem_error("codemagic.yaml nicht lesbar", file, ec);
  }
  const std::string edited = yaml.applyFixes(content, {*plan.fix});
  if (const std::error_code written = writeCodemagicYaml(file, edited)) {
    throw fs::filesystem_error("codemagic.yaml nicht geschrieben", file, written);
  }
}

}  // namespace

// The pool serves the blocking file work here and is also passed to every client for its download
// writes.
CodemagicService::CodemagicService(CodemagicTokenStore tokens, CodemagicYamlService yaml,
                                   GitService git, asio::any_io_executor blockingExecutor,
                                   Options options)
    : tokens_(std::move(tokens)),
      yaml_(std::move(yaml)),
      git_(std::move(git)),
      pool_(std::move(blockingExecutor)),
      options_(std::move(options)) {}

// Asks the token store on each call and builds a new client from the answer; the service itself
// keeps neither token nor client. Without a token no client is made, so nothing is sent.
asio::awaitable<CodemagicService::Res<CodemagicClient>> CodemagicService::client() const {
  const CodemagicToken token = co_await tokens_.read();
  if (!token.token) co_return fail<CodemagicClient>(CodemagicErrorKind::noToken, kNoToken.data());
  co_return Ok<CodemagicClient>{CodemagicClient(CodemagicClient::Options{
      .token = *token.token,
      .baseUrl = options_.baseUrl,
      .domain = options_.domain,
      .timeout = options_.timeout,
      .transport = options_.transport,
      .downloader = options_.downloader,
      .blockingExecutor = pool_,
  })};
}

asio::awaitable<CodemagicService::Res<std::vector<CodemagicApp>>> CodemagicService::listApps()
    const {
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  // The client must stay a local of this coroutine until the awaited call has finished, since that
  // call is a member coroutine working on it. The other methods follow the same pattern.
  const CodemagicClient c = std::move(made).value();
  co_return co_await c.listApps();
}

asio::awaitable<std::vector<CodemagicApp>> CodemagicService::suggestApps(
    Project project, std::vector<CodemagicApp> apps) const {
  const std::optional<std::string> remote = co_await git_.remoteUrl(project.path);
  // No remote leaves this empty, which skips the comparison by address. Both sides are normalized,
  // so different spellings of one repository can match.
  const std::string normalized = remote ? normalizeRepoUrl(*remote) : "";
  std::vector<CodemagicApp> out;
  if (!normalized.empty()) {
    for (const CodemagicApp& app : apps) {
      if (app.repositoryUrl && normalizeRepoUrl(*app.repositoryUrl) == normalized) {
        out.push_back(app);
      }
    }
    // An address match is the stronger evidence, so names are tried only when no address matched.
    if (!out.empty()) co_return out;
  }
  // Fallback by name: an app fits if its name equals the project name, the last part of the
  // repository address or the project's folder name. For a project "Shop" in "/work/shop-app"
  // without a remote, apps called "shop" or "Shop-App" are suggested.
  std::set<std::string> names{toLowerAscii(project.name)};
  if (!normalized.empty()) names.insert(lastPart(normalized));
  if (std::string folder = lastPart(project.path); !folder.empty()) {
    names.insert(toLowerAscii(folder));
  }
  for (const CodemagicApp& app : apps) {
    if (names.contains(toLowerAscii(app.appName))) out.push_back(app);
  }
  co_return out;
}

asio::awaitable<CodemagicService::Res<CodemagicApp>> CodemagicService::app(Project project) const {
  if (auto missing = linkError(project)) co_return Err<CodemagicError>{*missing};
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  std::string appId = project.codemagic->appId;
  co_return co_await c.getApp(std::move(appId));
}

asio::awaitable<CodemagicService::Res<CodemagicApp>> CodemagicService::createApp(
    Project project, std::optional<std::string> repositoryUrl,
    std::optional<std::string> sshKeyPath, std::optional<std::string> sshPassphrase,
    std::optional<std::string> teamId, bool remote) const {
  // A given address wins over the git remote. Everything local, including the key file, is settled
  // before the token is read, so a bad input is reported first.
  std::optional<std::string> repository = nonBlank(repositoryUrl);
  if (!repository) repository = nonBlank(co_await git_.remoteUrl(project.path));
  if (!repository) {
    co_return fail<CodemagicApp>(CodemagicErrorKind::invalid,
                                 "„" + project.name +
                                     "\" hat kein Remote „origin\" – Codemagic braucht ein "
                                     "Repository, das es klonen kann.");
  }
  std::optional<std::string> key;
  if (const auto path = nonBlank(sshKeyPath)) {
    std::string given(trim(*path));
    // The pool hands back only values it can make empty.
    auto read = [given, remote] { return std::optional(readSshKey(given, remote)); };
    // The key is read on the pool because file access blocks. `given` and `remote` are copied into
    // the job, so it does not depend on this frame.
    std::optional<Result<std::string, CodemagicError>> text =
        co_await onPool(pool_, std::move(read));
    if (text->isErr()) co_return Err<CodemagicError>{text->error()};
    key = std::move(*text).value();
  }
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  std::string url(trim(*repository));
  co_return co_await c.addApp(std::move(url), std::move(key), std::move(sshPassphrase),
                              std::move(teamId));
}

asio::awaitable<std::optional<std::string>> CodemagicService::defaultBranch(Project project) const {
  // The branch set in the project wins over the one checked out.
  if (auto branch = nonBlank(project.gitBranch)) co_return branch;
  const GitContext context = co_await git_.read(project.path);
  const std::optional<std::string> branch = nonBlank(context.branch);
  // Git reports "HEAD" as the branch name when a commit is checked out directly. That is no branch
  // to build, so the caller gets none.
  if (!branch || *branch == "HEAD") co_return std::nullopt;
  co_return branch;
}

asio::awaitable<CodemagicService::Res<std::vector<CodemagicBuild>>> CodemagicService::recentBuilds(
    Project project, int limit, std::optional<std::string> branch,
    std::optional<std::string> workflowId) const {
  if (auto missing = linkError(project)) co_return Err<CodemagicError>{*missing};
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  std::string appId = project.codemagic->appId;
  co_return co_await c.listBuilds(std::move(appId), std::move(branch), limit,
                                  std::move(workflowId));
}

// A build ID is enough here, so the project needs no link; cancel() works the same way.
asio::awaitable<CodemagicService::Res<CodemagicBuild>> CodemagicService::build(
    std::string buildId) const {
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  co_return co_await c.getBuild(std::move(buildId));
}

asio::awaitable<StartBuildCheck> CodemagicService::checkStart(Project project,
                                                              std::optional<std::string> branch,
                                                              std::optional<std::string> tag,
                                                              std::string workflowId) const {
  // A blocker means the build should not be started, and warnings leave the decision to the user.
  // startBuild does not repeat these checks apart from the link, so callers who want them ask here
  // first.
  StartBuildCheck check;
  if (!project.codemagic) {
    check.blocker = "Projekt ist nicht mit Codemagic verknüpft.";
    co_return check;
  }
  const bool hasBranch = branch && !branch->empty();
  const bool hasTag = tag && !tag->empty();
  // Equal flags cover both wrong cases at once: branch and tag both given, or neither.
  if (hasBranch == hasTag) {
    check.blocker = "Entweder einen Branch oder einen Tag angeben.";
    co_return check;
  }
  const std::optional<CodemagicYamlReport> report = co_await yaml_.inspect(project, pool_);
  if (!report || !report->path) {
    check.warnings.push_back("Keine codemagic.yaml gefunden – ob „" + workflowId +
                             "\" existiert, lässt sich lokal nicht prüfen.");
  } else if (report->hasErrors()) {
    // A file with errors only gives a warning, and its workflow list is then not consulted, so a
    // missing ID blocks only when the file was read without errors.
    const auto errors =
        std::count_if(report->findings.begin(), report->findings.end(),
                      [](const YamlFinding& f) { return f.severity == IssueSeverity::error; });
    check.warnings.push_back("Die lokale codemagic.yaml hat Fehler (" + std::to_string(errors) +
                             "). Liegt derselbe Stand im Remote, scheitert der Build gleich zu "
                             "Beginn.");
  } else if (!report->workflowById(workflowId)) {
    std::vector<std::string> ids;
    for (const CodemagicWorkflow& w : report->workflows) ids.push_back(w.id);
    check.blocker = "Workflow „" + workflowId +
                    "\" steht nicht in der codemagic.yaml. Vorhanden: " + joined(ids, ", ") + ".";
    check.warnings.clear();
    co_return check;
  }
  if (hasBranch) {
    // Only a branch is compared with its remote; tags skip this block. An empty state means git
    // could not tell, and then nothing is warned about.
    const std::optional<GitRemoteStatus> state = co_await git_.remoteStatus(project.path, *branch);
    if (state && !state->onRemote) {
      check.warnings.push_back("„" + *branch +
                               "\" gibt es lokal, aber nicht auf origin (Stand des letzten "
                               "Fetch). Codemagic baut nur, was gepusht ist.");
    } else if (state && state->ahead > 0) {
      check.warnings.push_back("„" + *branch + "\" hat " + std::to_string(state->ahead) +
                               " lokale Commit(s), die noch nicht gepusht sind. Codemagic baut "
                               "den Stand auf origin.");
    }
    // The path is tested first because the report may be empty or have found no file.
    if (report && report->path && co_await isFileDirty(*report->path)) {
      check.warnings.push_back(
          "Die codemagic.yaml hat lokale Änderungen. Codemagic liest die Datei aus dem "
          "Repository – erst committen und pushen.");
    }
  }
  co_return check;
}

asio::awaitable<CodemagicService::Res<std::string>> CodemagicService::startBuild(
    Project project, std::optional<std::string> branch, std::optional<std::string> tag,
    StringMap variables, std::string workflowId) const {
  if (auto missing = linkError(project)) co_return Err<CodemagicError>{*missing};
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  // Empty strings count as not given, as in checkStart, so the client sees either a value or
  // nothing.
  if (branch && branch->empty()) branch.reset();
  if (tag && tag->empty()) tag.reset();
  std::string appId = project.codemagic->appId;
  co_return co_await c.startBuild(std::move(appId), std::move(branch), std::move(tag),
                                  std::move(variables), std::move(workflowId));
}

asio::awaitable<CodemagicService::Res<Unit>> CodemagicService::cancel(std::string buildId) const {
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  co_return co_await c.cancelBuild(std::move(buildId));
}

asio::awaitable<CodemagicService::Res<std::string>> CodemagicService::stepLog(CodemagicBuild build,
                                                                              std::string step,
                                                                              int maxLines) const {
  // Flattens steps and their substeps into one list, each step before its own substeps. The
  // pointers lead into `build`, which this coroutine owns, so it must not be changed while they
  // are in use.
  std::vector<const CodemagicBuildAction*> candidates;
  for (const CodemagicBuildAction& action : build.buildActions) {
    candidates.push_back(&action);
    for (const CodemagicBuildAction& sub : action.subactions) candidates.push_back(&sub);
  }
  const std::string wanted = toLowerAscii(step);
  const CodemagicBuildAction* found = nullptr;
  // Three passes from strict to loose: exact ID, whole name ignoring case, then part of a name.
  // With steps "Build iOS" and "Build", asking for "build" finds the second one, because whole
  // names are tried before parts.
  for (const CodemagicBuildAction* a : candidates) {
    if (a->id && *a->id == step) {
      found = a;
      break;
    }
  }
  for (const CodemagicBuildAction* a : candidates) {
    if (found) break;
    if (toLowerAscii(a->name) == wanted) found = a;
  }
  for (const CodemagicBuildAction* a : candidates) {
    if (found) break;
    if (toLowerAscii(a->name).find(wanted) != std::string::npos) found = a;
  }
  if (!found) {
    // Offers only the top-level names, although substeps can be asked for too.
    std::vector<std::string> names;
    for (const CodemagicBuildAction& action : build.buildActions) names.push_back(action.name);
    co_return fail<std::string>(
        CodemagicErrorKind::notFound,
        "Schritt „" + step + "\" nicht gefunden. Vorhanden: " + joined(names, ", "));
  }
  if (!nonBlank(found->logUrl)) {
    co_return fail<std::string>(CodemagicErrorKind::notFound,
                                "„" + found->name + "\" hat kein Log.");
  }
  std::string url = *found->logUrl;
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  Res<std::string> log = co_await c.fetchStepLog(std::move(url));
  if (log.isErr()) co_return log;
  co_return Ok<std::string>{tail(log.value(), maxLines)};
}

asio::awaitable<CodemagicService::Res<std::string>> CodemagicService::failureLog(
    CodemagicBuild build, int maxLines) const {
  std::vector<CodemagicBuildAction> steps;
  for (CodemagicBuildAction& action : build.failedActions()) {
    if (nonBlank(action.logUrl)) steps.push_back(std::move(action));
  }
  const std::optional<std::string> message = nonBlank(build.message);
  // Answered before a client is made, so this works without a token or network.
  if (steps.empty()) {
    co_return Ok<std::string>{message ? "Codemagic meldet: " + *message
                                      : "Kein gescheiterter Schritt mit Log gefunden."};
  }
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  std::string text;
  if (message) text += "Codemagic meldet: " + *message + "\n\n";
  // Logs are fetched one after another, and `maxLines` applies to each step, not to the whole
  // text. A log that cannot be fetched becomes a line in the text, so the remaining steps still
  // appear and the result stays Ok.
  for (const CodemagicBuildAction& step : steps) {
    text += "=== " + step.name + " (" + step.status.value_or("") + ") ===\n";
    std::string url = *step.logUrl;
    Res<std::string> log = co_await c.fetchStepLog(std::move(url));
    if (log.isOk()) {
      text += tail(log.value(), maxLines) + "\n";
    } else {
      text += "Log nicht abrufbar: " + log.error().message + "\n";
    }
    text += "\n";
  }
  co_return Ok<std::string>{std::string(trimRight(text))};
}

// Keeps the last `maxLines` lines under a note that counts the dropped ones. "a\nb\nc\n" with 2
// has three lines, so one is skipped and the note is followed by "b\nc". Text that fits comes back
// unchanged, including its final line break.
std::string CodemagicService::tail(std::string_view text, int maxLines) {
  std::vector<std::string_view> lines = splitViews(text, '\n');
  // A final line break ends the last line; it does not start another.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  // Negative limits become 0 before the cast, which would otherwise turn them into a huge number
  // and keep everything. With 0 only the note remains.
  const size_t keep = static_cast<size_t>(std::max(maxLines, 0));
  if (lines.size() <= keep) return std::string(text);
  const size_t skipped = lines.size() - keep;
  std::string out = "… (" + std::to_string(skipped) + " Zeilen ausgelassen)\n";
  for (size_t i = skipped; i < lines.size(); ++i) {
    if (i > skipped) out += '\n';
    out += lines[i];
  }
  return out;
}

// Only composes the path and touches no file. Build 42 with ID "abc" and artefact "out/app.apk"
// gives "<root>/<project slug>/codemagic/42_abc/app.apk". The index is left out when the build has
// none.
fs::path CodemagicService::artefactFile(const CodemagicArtefact& artefact,
                                        const fs::path& artifactRoot, const CodemagicBuild& build,
                                        const Project& project) {
  const std::string folder = build.index ? std::to_string(*build.index) + "_" + build.id : build.id;
  std::string name = artefact.name;
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return fs::path(expandTilde(artifactRoot.string())) / slugify(project.id) / "codemagic" / folder /
         name;
}

CodemagicService::Res<fs::path> CodemagicService::checkedArtefactFile(
    const CodemagicArtefact& artefact, const fs::path& artifactRoot, const CodemagicBuild& build,
    const Project& project) {
  const std::string index = build.index ? std::to_string(*build.index) : "";
  // Stricter than artefactFile, which would cut "out/app.apk" down to its last part; here a name
  // with a slash is refused.
  if (!isSafePart(build.id) || (build.index && !isSafePart(index)) || !isSafePart(artefact.name)) {
    return fail<fs::path>(CodemagicErrorKind::invalid,
                          "Build-ID und Artefaktname dürfen weder leer noch „.\" oder „..\" "
                          "sein und kein „/\", „\\\" oder Nullzeichen enthalten.");
  }
  // The root is resolved as well, since the comparison below needs both paths in canonical form. A
  // root that is itself a link would otherwise never contain its own files.
  const fs::path root = canonicalish(fs::path(expandTilde(artifactRoot.string())));
  const fs::path target = artefactFile(artefact, root, build, project);
  // The folder may hold links; the file itself is replaced, never followed.
  const fs::path real = canonicalish(target.parent_path()) / target.filename();
  // The names are already clean parts, so this catches links: a project or build folder that leads
  // out of the root.
  if (!strictlyInside(real, root)) {
    return fail<fs::path>(CodemagicErrorKind::invalid,
                          "Das Ziel des Artefakts liegt außerhalb des Artefakt-Ordners.");
  }
  return Ok<fs::path>{real};
}

asio::awaitable<CodemagicService::Res<fs::path>> CodemagicService::downloadArtefact(
    CodemagicArtefact artefact, fs::path file, CodemagicProgress onProgress) const {
  // The target path is used as handed in; checkedArtefactFile is the place where names from
  // outside are tested.
  if (artefact.url.empty()) {
    co_return fail<fs::path>(CodemagicErrorKind::invalid,
                             "„" + artefact.name + "\" hat keine Download-URL.");
  }
  Res<CodemagicClient> made = co_await client();
  if (made.isErr()) co_return Err<CodemagicError>{made.error()};
  const CodemagicClient c = std::move(made).value();
  co_return co_await c.downloadArtefact(std::move(artefact.url), std::move(file),
                                        std::move(onProgress));
}

asio::awaitable<AutoBuildPlan> CodemagicService::planAutoBuild(
    Project project, std::string branch, std::optional<std::string> workflowId) const {
  workflowId = nonBlank(workflowId);
  // Writes nothing. The plan carries a fix for an existing file, the text of a new one, or just a
  // note saying why there is nothing to apply.
  const std::optional<CodemagicYamlReport> report = co_await yaml_.inspect(project, pool_);
  AutoBuildPlan plan;
  if (report && report->path) {
    plan.path = *report->path;
    if (report->workflows.empty()) {
      plan.note = "Die codemagic.yaml enthält keinen lesbaren Workflow – erst reparieren.";
      co_return plan;
    }
    // The workflow asked for wins, then the project's default, then the first in the file. front()
    // is valid because an empty list has returned above.
    std::string id = workflowId ? *workflowId
                     : project.codemagic && nonBlank(project.codemagic->defaultWorkflowId)
                         ? *project.codemagic->defaultWorkflowId
                         : report->workflows.front().id;
    const CodemagicWorkflow* workflow = report->workflowById(id);
    if (!workflow) {
      plan.note = "Workflow „" + id + "\" steht nicht in der codemagic.yaml.";
      co_return plan;
    }
    plan.workflowId = id;
    if (const std::optional<std::string> trigger = workflow->automaticTrigger()) {
      plan.note = "„" + id + "\" startet bereits automatisch (" + *trigger + ").";
      plan.alreadyTriggered = true;
      co_return plan;
    }
    // No fix comes back when the text cannot be edited automatically; the note then asks for a
    // change by hand.
    plan.fix = yaml_.triggeringFix(report->source, id, branch);
    if (!plan.fix) {
      plan.note = "„" + id +
                  "\" lässt sich nicht automatisch ergänzen (Anker oder Flow-Stil). Bitte "
                  "„triggering\" von Hand eintragen.";
    }
    co_return plan;
  }

  const fs::path folder = canonicalish(fs::absolute(fs::path(project.path)));
  const std::optional<std::string> gitRoot = co_await git_.repoRoot(project.path);
  // A new file belongs in the root of the repository, even if the project lies in a subfolder.
  // Outside a repository the project folder takes its place. Both paths are resolved so that the
  // relative path below comes out right.
  const fs::path root = gitRoot ? canonicalish(fs::path(*gitRoot)) : folder;
  plan.path = (root / "codemagic.yaml").string();
  plan.workflowId = workflowId.value_or("default-workflow");
  CodemagicYamlService::StarterOptions starter;
  // The platforms are guessed from the folders present. The error code variant makes an unreadable
  // folder count as absent instead of throwing.
  auto look = [folder] {
    std::error_code ec;
    return std::array<bool, 3>{fs::is_directory(folder / "android", ec),
                               fs::is_directory(folder / "ios", ec),
                               fs::is_directory(folder / "macos", ec)};
  };
  const std::array<bool, 3> platforms = co_await onPool(pool_, std::move(look));
  starter.android = platforms[0];
  starter.ios = platforms[1];
  starter.macos = platforms[2];
  starter.branch = branch;
  auto expected = [yaml = yaml_, project] { return yaml.expectedFlutterVersion(project); };
  starter.flutterVersion = co_await onPool(pool_, std::move(expected));
  starter.name = project.name;
  starter.workflowId = *plan.workflowId;
  // A project below the root needs its working directory in the file: "/repo/apps/shop" under
  // "/repo" gives "apps/shop". For the root itself the result is "." and the option stays unset.
  if (const fs::path relative = folder.lexically_relative(root);
      !relative.empty() && relative != "." && *relative.begin() != "..") {
    starter.workingDirectory = relative.generic_string();
  }
  plan.create = yaml_.starterYaml(starter);
  co_return plan;
}

asio::awaitable<void> CodemagicService::applyAutoBuild(AutoBuildPlan plan) const {
  // The job owns the plan and its own copy of the YAML service, so it needs nothing from this
  // frame while it runs on the pool.
  auto write = [plan = std::move(plan), yaml = yaml_] { writePlan(plan, yaml); };
  co_await onPool(pool_, std::move(write));
}

asio::awaitable<std::optional<std::string>> CodemagicService::yamlTargetRefusal(
    std::string path, std::vector<Project> projects) const {
  const std::string refusal = "„" + path +
                              "\" ist keine codemagic.yaml eines eingerichteten "
                              "Projekts.";
  // A relative path would depend on the process's current folder, so it is refused without looking
  // at the projects.
  if (isBlank(path) || !fs::path(path).is_absolute()) co_return refusal;
  const fs::path wanted = canonicalish(fs::path(path));
  for (const Project& project : projects) {
    const std::optional<std::string> gitRoot = co_await git_.repoRoot(project.path);
    // Two files are accepted per project: the one its link or the search locates, and
    // codemagic.yaml in the root, where planAutoBuild would create it. Both sides are resolved, so
    // another spelling or a link to the same file still matches.
    auto allowed = [yaml = yaml_, project, gitRoot, wanted] {
      const std::optional<std::string> linkPath =
          project.codemagic ? project.codemagic->yamlPath : std::nullopt;
      if (const auto located = yaml.locate(fs::path(project.path), linkPath)) {
        if (canonicalish(fs::absolute(*located)) == wanted) return true;
      }
      const fs::path root = gitRoot ? fs::path(*gitRoot) : fs::absolute(fs::path(project.path));
      return canonicalish(root / "codemagic.yaml") == wanted;
    };
    // An empty result means the path is allowed, and the first project that fits ends the search.
    // With no projects every path is refused.
    if (co_await onPool(pool_, std::move(allowed))) co_return std::nullopt;
  }
  co_return refusal;
}

// Asks git for the state of this one file. The porcelain output is empty when nothing changed,
// while a modified or untracked file gives a line. Any failure counts as not dirty, so checkStart
// merely leaves out its warning.
asio::awaitable<bool> CodemagicService::isFileDirty(fs::path file) const {
  ProcessSpec spec;
  spec.executable = git_.gitExecutable();
  // The "--" ends the options, so a file name is never taken for one.
  spec.args = {"status", "--porcelain", "--", file.string()};
  spec.environment = inheritableEnvironment();
  // Keeps git from asking for credentials on a terminal, where nobody would answer.
  spec.environment.set("GIT_TERMINAL_PROMPT", "0");
  // Git looks for the repository from here, so the one that holds the file is used, whatever
  // folder this process runs in.
  spec.workingDirectory = file.parent_path();
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(co_await asio::this_coro::executor, spec);
  } catch (const std::exception&) {
    co_return false;
  }
  asio::steady_timer limit(co_await asio::this_coro::executor, kDirtyCheckTimeout);
  // The handler shares ownership of the child, so it stays valid until the timer is done. A
  // cancelled wait arrives with an error code and must not kill; the exit check spares a child
  // that has already ended.
  limit.async_wait([child](const boost::system::error_code& ec) {
    if (!ec && !child->exited()) child->signalGroup(SIGKILL);
  });
  std::string output;
  // Error output is ignored, so a warning from git does not make the file look changed.
  auto collect = [&output](bool isStdErr, std::string line) {
    if (!isStdErr) output += line;
  };
  int code = -1;
  try {
    code = co_await child->run(collect);
  } catch (const std::exception&) {
    code = -1;
  }
  // Without this the pending wait would hold on to the child until the time limit runs out.
  limit.cancel();
  co_return code == 0 && !isBlank(output);
}

}  // namespace anvilo
