/*
 * Runs one AI repair analysis as a bounded conversation with Claude and returns either a checked
 * proposal or a German reason why there is none. The analysis first checks the daily budget, then
 * gathers package data and a first message with facts, build files and log excerpt, and after that
 * loops: ask the model, book the cost, answer its tool calls. A proposed fix is applied to file
 * texts in memory only; what comes out is the before and after text of each file, and nothing is
 * written to disk here. A refused proposal or tool call goes back to the model as an error result,
 * so it can correct itself in the next step. File work runs on the blocking pool, while the ledger
 * shared with other runs decides before each request whether to go on.
 */
#include "services/autofix/ai/ai_fixer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <system_error>
#include <utility>

#include "core/file_io.h"
#include "core/home_io.h"
#include "core/on_pool.h"
#include "core/regex.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "services/autofix/project_files.h"
#include "services/autofix/pubspec_editor.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Read in this order into the first message; a file the project lacks is simply skipped, so Groovy
// and Kotlin variants can both be listed.
constexpr std::array<std::string_view, 12> kBuildFiles{
    "pubspec.yaml",
    ".fvmrc",
    "android/settings.gradle",
    "android/settings.gradle.kts",
    "android/build.gradle",
    "android/build.gradle.kts",
    "android/app/build.gradle",
    "android/app/build.gradle.kts",
    "android/gradle.properties",
    "android/gradle/wrapper/gradle-wrapper.properties",
    "ios/Podfile",
    "macos/Podfile",
};

// Folders an edit may never reach into: git runs what ".git/config" and the
// hooks name at the next "git status" (which the application runs itself),
// and build output, tool caches and hidden folders are no project sources.
bool protectedTarget(const fs::path& relative) {
  // Only the folders are tested for a leading dot or the name "build": "android/build/x.txt" is
  // protected, while "android/build.gradle" and a top-level ".fvmrc" stay editable.
  const fs::path folder = relative.parent_path();
  for (const fs::path& part : folder) {
    const std::string name = part.string();
    if (name.starts_with('.') || name == "build") return true;
  }
  const std::string file = relative.filename().string();
  // These names are refused as the last component too, since the loop above sees parent folders
  // only; ".git" can be a plain file, as in a git worktree.
  return file == ".git" || file == ".gitmodules" || file == ".dart_tool";
}

// Counts the bytes that do not continue a UTF-8 sequence, so "für" is 3 characters though it takes
// 4 bytes.
size_t characterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The last `limit` characters of a UTF-8 text.
std::string lastCharacters(const std::string& text, size_t limit) {
  // Walks back from the end and counts lead bytes only, so the cut never splits a character: for
  // "aüb" and a limit of 2, "b" and the first byte of "ü" count, and "üb" is returned. A shorter
  // text comes back whole.
  size_t characters = 0;
  for (size_t i = text.size(); i > 0; --i) {
    if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) continue;
    if (++characters == limit) return text.substr(i - 1);
  }
  return text;
}

// The lines are views into `log`, which must outlive them. "\n", "\r" and "\r\n" each end one
// line, so progress output rewritten with "\r" is split as well; a break at the very end adds no
// empty line.
std::vector<std::string_view> logLines(std::string_view log) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(log.substr(start));
      break;
    }
    lines.push_back(log.substr(start, end - start));
    // Skips both bytes of "\r\n": in "a\r\nb" the break is found at 1 and the next line starts at
    // 3.
    start = end + (log[end] == '\r' && end + 1 < log.size() && log[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// Lenient reading of model input: null gives an empty string, and another value such as a number
// is turned into text instead of being refused.
std::string textOf(const Json& input, std::string_view key) {
  const Json& value = jsonAt(input, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return jsonScalarText(value);
}

std::string money(double usd) { return fmt::format("{:.2f}", usd); }

// The model's label up to its first " (".
std::string shortLabel(const ClaudeModel& model) {
  // Without " (" `find` gives npos, and the substring is then the whole label.
  return model.label.substr(0, model.label.find(" ("));
}

}  // namespace

// Proposal and reason appear only when set, the cost in every case; token usage is left out of the
// JSON.
Json AiFixResult::toJson() const {
  Json json = Json::object();
  if (proposal) json["proposal"] = proposal->toApiJson();
  if (reason) json["reason"] = *reason;
  json["costUsd"] = costUsd;
  return json;
}

Json AiFixSession::toJson() const {
  Json json{{"running", running}};
  if (progress) json["progress"] = *progress;
  if (result) json["result"] = result->toJson();
  return json;
}

AiFixer::AiFixer(Parts parts) : parts_(std::move(parts)) {
  // An empty home and a missing clock get the system's values, so the rest of the class can use
  // both without a check.
  if (parts_.home.empty()) parts_.home = defaultHomeDirectory();
  if (!parts_.clock) parts_.clock = [] { return std::chrono::system_clock::now(); };
}

double AiFixer::budget() const {
  // An infinite or NaN limit becomes 0, because a comparison "spent >= limit" would never be true
  // for it. With 0 the check in `analyze` already stops at nothing spent.
  return std::isfinite(parts_.dailyBudgetUsd) ? parts_.dailyBudgetUsd : 0.0;
}

TimePoint AiFixer::now() const { return parts_.clock(); }

// Only the registry name varies. The demands made here, such as a search text that occurs exactly
// once and no edits outside the project, are the ones `validate` enforces, so change both
// together.
std::string AiFixer::systemPrompt(std::string_view registryName) {
  const std::string registry(registryName);
  return "You repair failed Flutter builds for the qv Anvilo, a macOS tool that builds "
         "customer-specific Flutter apps. You receive the failing build log, facts extracted "
         "from it, the project's build files, and a list of earlier repair attempts for this "
         "failure.\n"
         "\n"
         "Find the root cause, then call propose_fix with the smallest change to the project's "
         "files that makes the build pass. Use the read-only tools first whenever the cause is "
         "not certain from what you were given: read the files you intend to change, read a "
         "plugin's android/build.gradle in its package folder, check " +
         registry +
         " for which version of a package fixes the issue. Base version choices on what the "
         "tools show, not on memory.\n"
         "\n"
         "Rules for the fix:\n"
         "- Edits are exact search/replace pairs on existing files inside the project. Each "
         "\"search\" must appear exactly once in its file, including whitespace, so copy it from "
         "read_file output. Keep edits minimal; do not reformat.\n"
         "- Never edit files in the pub cache or the Flutter SDK. If a plugin is broken, upgrade "
         "it in pubspec.yaml or work around it in the project's Gradle files.\n"
         "- Do not touch signing configuration, keystores, or credentials.\n"
         "- Prefer upgrading a package over a workaround. When you raise a package by a major "
         "version, say so in \"cause\".\n"
         "- Only list commands that are needed after the edits (usually pub_get when "
         "pubspec.yaml changes).\n"
         "- If an earlier attempt is listed, do not repeat it; explain what was different about "
         "it.\n"
         "- If you cannot find a fix you are confident in, call give_up with the reason instead "
         "of guessing.\n"
         "\n"
         "Write \"title\" and \"cause\" in German, for the developer who will confirm the "
         "change: what is broken, why, and what the change does, in two to four sentences. "
         "\"signature\" is a regular expression that matches the one log line identifying this "
         "failure, generic enough to match the same failure in another project (no absolute "
         "paths, no timestamps).\n";
}

// Picks the lines around error markers plus the end of the log, then keeps the last
// kMaxExcerptChars characters if that is still too long, since the end matters most.
std::string AiFixer::logExcerpt(std::string_view log) {
  static const Regex marker(
      R"re((^|\s)(e:|error:|Error:|FAILURE|What went wrong|Exception|BUILD FAILED|Warning: Flutter support|WARNING: Your))re");
  const std::vector<std::string_view> lines = logLines(log);
  std::vector<bool> selected(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!marker.search(lines[i])) continue;
    // The test keeps the unsigned index from wrapping below zero. A marker on line index 20
    // selects 15 to 32: five lines before it and twelve after; overlapping windows merge because
    // only flags are set.
    const size_t from = i >= 5 ? i - 5 : 0;
    const size_t to = std::min(lines.size(), i + 13);
    for (size_t j = from; j < to; ++j) selected[j] = true;
  }
  // The last 200 lines are taken whether or not a marker matched, so a log without any known
  // marker still gives an excerpt.
  for (size_t j = lines.size() > 200 ? lines.size() - 200 : 0; j < lines.size(); ++j) {
    selected[j] = true;
  }
  std::string excerpt;
  std::optional<size_t> previous;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!selected[i]) continue;
    // Marks a gap between two selected lines, for instance 10 followed by 20; lines left out
    // before the first selected one get no mark.
    if (previous && *previous + 1 != i) excerpt += "…\n";
    excerpt += lines[i];
    excerpt += '\n';
    previous = i;
  }
  if (characterCount(excerpt) > kMaxExcerptChars)
    excerpt = lastCharacters(excerpt, kMaxExcerptChars);
  return redact(excerpt);
}

// Builds the first user message. It reads files through `tools`, which masks secrets and enforces
// the readable roots, and it blocks, so `analyze` calls it on the pool.
std::string AiFixer::context(const AiFixRequest& request, const AiAgentTools& tools,
                             const ResolvedPackages& packages) {
  std::string text = "# Project\nRoot: " + request.projectPath.string() + "\n\n";
  text += "# Facts extracted from the log\n" + dumpJson(request.facts.toJson(), 2) + "\n\n";
  std::optional<std::string> pubspec;
  for (std::string_view file : kBuildFiles) {
    std::optional<std::string> content = tools.readContextFile(std::string(file));
    if (!content) continue;
    // Kept before the size check: a pubspec too long to be quoted still provides the list of
    // resolved dependency versions below.
    if (file == "pubspec.yaml") pubspec = content;
    if (characterCount(*content) > kMaxBuildFileChars) continue;
    text += "# File: " + std::string(file) + "\n```\n" + *content;
    // Puts the closing fence on a line of its own when the file does not end with a newline.
    if (!content->empty() && !content->ends_with('\n')) text += '\n';
    text += "```\n\n";
  }
  if (pubspec) {
    std::string versions;
    for (const auto& [name, dependency] : PubspecEditor::dependencies(*pubspec)) {
      const ResolvedPackage* package = packages.find(name);
      // Dependencies that are not resolved or carry no version are passed over; if none remain,
      // the heading is left out too.
      if (package == nullptr || !package->version) continue;
      versions += name + " " + *package->version + "\n";
    }
    if (!versions.empty()) {
      text += "# Resolved versions of direct dependencies (pubspec.lock)\n" + versions + "\n";
    }
  }
  if (request.facts.failedModule) {
    // Gives the model the folder of the failing plugin, which usually lies outside the project, so
    // that it can read the plugin's Gradle file there.
    if (const ResolvedPackage* module = packages.find(*request.facts.failedModule)) {
      text += "# Failing module " + module->name + " " + module->version.value_or("") +
              " is located at " + module->root.string() +
              " (read-only; read its android/build.gradle with read_file).\n\n";
    }
  }
  if (!request.attempts.empty()) {
    text += "# Earlier attempts for this failure (already applied, build still failed)\n";
    for (size_t i = 0; i < request.attempts.size(); ++i) {
      const AiAttempt& attempt = request.attempts[i];
      text += "## Attempt " + std::to_string(i + 1) + ": " + attempt.summary + "\n";
      text += "```diff\n" + attempt.diff;
      if (!attempt.diff.empty() && !attempt.diff.ends_with('\n')) text += '\n';
      text += "```\n";
      if (attempt.resultingError) text += "Then failed with: " + *attempt.resultingError + "\n";
      text += "\n";
    }
  }
  text += "# Build log (excerpt)\n```\n" + logExcerpt(request.log) + "```\n";
  return text;
}

// Returns the proposal, or a German text the model can act on. A file that cannot be read or is no
// UTF-8 throws instead, and `analyze` does not catch that, so it ends the run.
std::variant<FixProposal, std::string> AiFixer::validate(const Json& input,
                                                         const fs::path& projectPath,
                                                         std::string_view flutter) const {
  const std::vector<Json> edits = jsonObjectList(jsonAt(input, "edits"));
  if (edits.empty()) return std::string("Keine Änderungen angegeben.");
  const fs::path project = projectPath.lexically_normal();

  struct Touched {
    fs::path path;
    std::string before;
    std::string after;
  };
  // One entry per file, however many edits it gets; `before` stays the text from disk while
  // `after` collects the edits.
  std::vector<Touched> touched;
  std::vector<LearnedEdit> learned;
  for (const Json& edit : edits) {
    const std::string given = textOf(edit, "path");
    const std::string search = textOf(edit, "search");
    const std::string replace = textOf(edit, "replace");
    fs::path path(given);
    // Absolute paths are accepted as long as they lie in the project. Normalising comes before the
    // checks: in "/p/app" the path "lib/../../x" becomes "/p/x", relative "../x", and is refused.
    if (path.is_relative()) path = project / path;
    path = path.lexically_normal();
    const fs::path relative = path.lexically_relative(project);
    if (relative.empty() || *relative.begin() == ".." || !pathWithin(project, path) ||
        path == project) {
      return given + " liegt außerhalb des Projekts.";
    }
    // Tested on the full normalised path and before the file is opened, so the text of a
    // credentials file never gets into a proposal.
    if (isSecretPath(path.generic_string()))
      return given + " enthält Zugangsdaten – nicht änderbar.";
    if (protectedTarget(relative)) {
      return given +
             " liegt in einem geschützten Ordner (Git, Build oder versteckt) – nicht "
             "änderbar.";
    }
    std::error_code error;
    // The overload with an error code keeps a missing or unreachable path from throwing; it counts
    // as not existing.
    if (!fs::is_regular_file(path, error)) return given + " existiert nicht.";
    // Checked as the applier checks: the real file inside the real project,
    // no link on the way (a planted one would lead the edit out).
    if (!writableProjectFile(project, path)) return given + " liegt außerhalb des Projekts.";
    // A later edit to the same file finds the entry here and searches the text the earlier edits
    // left, so the order of the edits matters.
    auto file = std::find_if(touched.begin(), touched.end(),
                             [&path](const Touched& t) { return t.path == path; });
    if (file == touched.end()) {
      // The size is checked before reading, so a huge file is not loaded first.
      const uintmax_t size = fs::file_size(path, error);
      if (error || size > AiAgentTools::kMaxFileBytes) {
        return given + " ist zu groß für eine Änderung.";
      }
      std::string text;
      if (std::error_code readError = readWholeFile(path, text)) {
        throw std::runtime_error("„" + given +
                                 "\" kann nicht gelesen werden: " + readError.message());
      }
      if (!isValidUtf8(text)) throw std::runtime_error("„" + given + "\" ist kein gültiges UTF-8.");
      touched.push_back(Touched{path, text, text});
      // Taken anew because `push_back` may move the elements and invalidate the old iterator.
      file = touched.end() - 1;
    }
    // An empty search text would match at position 0, so it is treated as not found.
    const size_t first = search.empty() ? std::string::npos : file->after.find(search);
    // The second search starts one character after the first hit, so overlapping hits count too:
    // "aa" in "aaa" is found at 0 and 1 and is refused as ambiguous.
    if (first == std::string::npos || file->after.find(search, first + 1) != std::string::npos) {
      return "In " + given +
             " kommt der Suchtext nicht genau einmal vor. Datei mit read_file lesen und den Text "
             "exakt übernehmen.";
    }
    file->after.replace(first, search.size(), replace);
    // Recorded relative to the project with forward slashes, unlike the changes below, which carry
    // the full path.
    learned.push_back(LearnedEdit{relative.generic_string(), search, replace});
  }

  FixProposal proposal;
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  proposal.id = "ai_" + std::to_string(millis);
  const Json& title = jsonAt(input, "title");
  // The fallback title applies only when the value is null; an empty string from the model stays
  // empty.
  proposal.title = title.is_null() ? std::string("KI-Vorschlag") : textOf(input, "title");
  proposal.cause = textOf(input, "cause");
  proposal.confidence = enumFromJson<FixConfidence>(Json(textOf(input, "confidence")));
  proposal.source = FixSource::ai;
  // Edits to one file have been merged by now, so each file yields a single change, in the order
  // the files were first named.
  for (const Touched& file : touched) {
    proposal.changes.push_back(FileChange{file.path.string(), file.before, file.after});
  }
  const Json& commands = jsonAt(input, "commands");
  if (commands.is_array()) {
    for (const Json& command : commands) {
      const std::string text = command.is_string() ? command.get<std::string>()
                               : command.is_null() ? std::string()
                                                   : jsonScalarText(command);
      const std::optional<FixCommandKey> key = fixCommandFromKey(text);
      // An unknown command key is dropped without refusing the whole proposal. The two lists below
      // are filled together, so equal positions belong to the same command.
      if (!key) continue;
      proposal.commandKeys.push_back(*key);
      proposal.commands.push_back(fixCommandStep(*key, flutter));
    }
  }
  proposal.notes = {"Vorschlag von " + shortLabel(parts_.model) + " – vor dem Anwenden prüfen."};
  proposal.blocking = true;
  // A signature that is empty or does not compile is left unset; the proposal is valid without it.
  const std::string signature = textOf(input, "signature");
  // Written by the model and run on every later log line: compiled bounded.
  if (!signature.empty() && Regex::tryCompile(signature, RegexOptions{.untrusted = true})) {
    proposal.signature = signature;
  }
  proposal.edits = std::move(learned);
  return proposal;
}

// The request is taken by value and lives in the coroutine frame, so the lambdas below may refer
// to it across suspensions.
asio::awaitable<AiFixResult> AiFixer::analyze(AiFixRequest request) {
  const double limit = budget();
  const std::shared_ptr<AiCostLedger> ledger = parts_.ledger;
  const double spentAtStart = ledger->spentOn(now());
  // Checked before any package or file is read, so an exhausted budget costs no work. The result
  // then holds only a reason.
  if (spentAtStart >= limit) {
    co_return AiFixResult{.reason = "Tageslimit erreicht: heute schon " + money(spentAtStart) +
                                    " $ von " + money(limit) +
                                    " $. Das Limit steht unter Einstellungen → KI-Reparatur."};
  }
  auto progress = [&request](std::string text) {
    if (request.onProgress) request.onProgress(std::move(text));
  };

  const fs::path projectPath = request.projectPath;
  const fs::path home = parts_.home;
  const std::shared_ptr<PackageRegistryClient> registry = parts_.registry;
  // Resolving packages is blocking work and goes to the pool; its result decides which folders the
  // tools may read, so it must come before they are built.
  auto gatherPackages = [projectPath] { return LocalPluginInspector().packages(projectPath); };
  const ResolvedPackages packages =
      co_await onPool(parts_.blockingExecutor, std::move(gatherPackages));
  const AiAgentTools tools(projectPath, AiAgentTools::readableRoots(projectPath, packages, home),
                           registry, parts_.blockingExecutor);

  progress("Kontext sammeln");
  // The captures by reference hold because this coroutine waits, with its locals alive, until the
  // pool has finished the call.
  auto buildContext = [&request, &tools, &packages] { return context(request, tools, packages); };
  const std::string contextText = co_await onPool(parts_.blockingExecutor, std::move(buildContext));
  Json conversation = Json::array(
      {Json{{"role", "user"},
            {"content", Json::array({Json{{"type", "text"}, {"text", contextText}}})}}});

  const std::string registryName = registry->registryName();
  const std::string system = systemPrompt(registryName);
  // The model is offered the same command keys that `validate` later turns back into enum values.
  std::vector<std::string> keys;
  for (FixCommandKey key : enumValues<FixCommandKey>()) keys.emplace_back(wire(key));
  const Json toolTable = AiAgentTools::table(registryName, keys);

  AiFixResult result;
  ClaudeUsage usage;
  // Ends the run without a proposal but still reports the tokens used so far; the cost is already
  // in `result`.
  auto finish = [&result, &usage](std::string reason) {
    result.reason = std::move(reason);
    result.usage = usage;
    return result;
  };
  // A step is one request with all tool calls of its answer, and a refused proposal uses up a step
  // as well.
  for (int step = 0; step < kStepLimit; ++step) {
    // Read afresh: other runs and suggestions book into the same ledger.
    if (ledger->spentOn(now()) >= limit) {
      co_return finish("Abgebrochen: das Tageslimit von " + money(limit) +
                       " $ wäre überschritten.");
    }
    progress(step == 0 ? "Claude analysiert den Fehler" : "Claude liest weiter");
    std::optional<ClaudeResponse> answer;
    // Carries a service failure out of the handler, so it ends the run with a reason. Exceptions
    // of other types leave `analyze`.
    std::optional<std::string> serviceFailure;
    try {
      // Copies are moved into the request, because the conversation and the system text are needed
      // again in the next step.
      Json messages = conversation;
      std::string systemText = system;
      ClaudeRequest options{.effort = "high", .maxTokens = 16000, .tools = toolTable};
      answer = co_await parts_.client.create(std::move(messages), parts_.model,
                                             std::move(systemText), std::move(options));
    } catch (const ClaudeApiException& error) {
      serviceFailure = error.message();
    }
    if (serviceFailure) co_return finish(*serviceFailure);

    // Booked before the stop reason is looked at, so a refused or truncated answer counts against
    // the daily limit too. The ledger sums up the day, `result.costUsd` this run alone.
    usage = usage + answer->usage;
    const double cost = ReleaseNotesService::costUsd(answer->usage, parts_.model);
    ledger->add(now(), cost);
    result.costUsd += cost;

    if (answer->stopReason == "refusal") {
      std::string reason = "Claude hat die Anfrage abgelehnt";
      if (answer->refusalCategory) reason += " (" + *answer->refusalCategory + ")";
      co_return finish(reason + ".");
    }
    if (answer->stopReason == "max_tokens") {
      co_return finish("Die Antwort war zu lang und wurde abgeschnitten.");
    }
    // The answer goes in complete, tool uses included: the API expects each tool result to follow
    // the assistant turn that asked for it.
    conversation.push_back(Json{{"role", "assistant"}, {"content", answer->content}});
    const std::vector<Json> uses = answer->toolUses();
    // An answer without a tool call cannot be continued, so its text, if there is one, becomes the
    // reason.
    if (uses.empty()) {
      const std::string said = answer->text();
      co_return finish(said.empty() ? std::string("Claude hat keinen Vorschlag gemacht.")
                                    : "Kein Vorschlag. Claude: " + said);
    }

    // Collects one result per tool use for a single user turn, matched by id; the API rejects a
    // turn that leaves a tool use unanswered.
    Json results = Json::array();
    for (const Json& use : uses) {
      const std::string name = textOf(use, "name");
      const std::string id = textOf(use, "id");
      // Input that is no object is replaced by an empty one, so later lookups work on an object.
      const Json input = jsonAt(use, "input").is_object() ? jsonAt(use, "input") : Json::object();
      // Ends the run at once; tool uses after it in the same answer are not carried out, and the
      // same holds for an accepted proposal.
      if (name == "give_up") {
        co_return finish("Claude findet keinen sicheren Weg: " + textOf(input, "reason"));
      }
      if (name == "propose_fix") {
        const std::string flutter = request.flutter;
        // Values are copied into the pool task, but `this` is a plain pointer, so the fixer must
        // outlive the analysis.
        auto check = [this, input, projectPath, flutter] {
          return validate(input, projectPath, flutter);
        };
        std::variant<FixProposal, std::string> checked =
            co_await onPool(parts_.blockingExecutor, std::move(check));
        if (FixProposal* proposal = std::get_if<FixProposal>(&checked)) {
          result.proposal = std::move(*proposal);
          result.usage = usage;
          co_return result;
        }
        // The refusal text becomes an error result, and the loop goes on to the next tool use; the
        // model may propose again in the next step.
        results.push_back(AiAgentTools::resultBlock(id, std::get<std::string>(checked), true));
        continue;
      }
      progress(AiAgentTools::progressText(name, input, registryName));
      std::optional<std::string> answerText;
      // Only an AiToolRefusal is turned into an error result for the model; other exceptions from
      // a tool end the run. Exactly one of the two texts is set afterwards.
      std::optional<std::string> refusal;
      try {
        std::string toolName = name;
        Json toolInput = input;
        answerText = co_await tools.run(std::move(toolName), std::move(toolInput));
      } catch (const AiToolRefusal& refused) {
        refusal = refused.what();
      }
      results.push_back(refusal ? AiAgentTools::resultBlock(id, *refusal, true)
                                : AiAgentTools::resultBlock(id, *answerText, false));
    }
    conversation.push_back(Json{{"role", "user"}, {"content", std::move(results)}});
  }
  // Reached when each step brought tool calls but neither an accepted proposal nor "give_up".
  co_return finish("Nach " + std::to_string(kStepLimit) +
                   " Schritten kein Vorschlag – abgebrochen.");
}

}  // namespace anvilo
