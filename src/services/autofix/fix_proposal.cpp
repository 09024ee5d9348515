/*
 * Turns repair proposals and learned rules into JSON and back, and renders file changes as unified
 * diffs. toApiJson and fromApiJson are a pair, while toJson goes one way and replaces the changes
 * by a single diff text, which proposalDiff builds by calling fileDiff for each file. A proposal
 * that learnable() accepts becomes a rule through toLearnedRule and takes its edits and command
 * keys along. The diff helpers share one convention: diffLines marks a last line without line
 * feed, and appendLine turns that mark into the usual diff note.
 */
#include "services/autofix/fix_proposal.h"

#include <algorithm>
#include <chrono>

#include "core/json_strict.h"

namespace anvilo {

namespace {

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The elements of a list that are objects; a list field of another type throws.
std::vector<Json> objectsOf(const Json& json, std::string_view key) {
  std::vector<Json> objects;
  for (const Json& element : strictList(json, key)) {
    if (element.is_object()) objects.push_back(element);
  }
  return objects;
}

// Merges an absent text with an empty one. Optional fields such as "docUrl" or "projectName" call
// strictText directly, because there the difference has to survive.
std::string textOf(const Json& json, std::string_view key) {
  return strictText(json, key).value_or("");
}

Json keysJson(const std::vector<FixCommandKey>& keys) {
  Json list = Json::array();
  for (FixCommandKey key : keys) list.push_back(std::string(wire(key)));
  return list;
}

}  // namespace

std::optional<FixCommandKey> fixCommandFromKey(std::string_view key) {
  return enumFromWire<FixCommandKey>(key);
}

// The results are shell lines with relative folders, so they have to run from the project folder.
// With flutter "fvm flutter", pubGet gives "fvm flutter pub get"; podInstall uses only podDir, and
// gradleStop uses neither argument.
std::string fixCommand(FixCommandKey key, std::string_view flutter, std::string_view podDir) {
  switch (key) {
    case FixCommandKey::pubGet:
      return std::string(flutter) + " pub get";
    case FixCommandKey::pubUpgrade:
      return std::string(flutter) + " pub upgrade";
    case FixCommandKey::flutterClean:
      return std::string(flutter) + " clean";
    case FixCommandKey::podInstall:
      return "cd " + std::string(podDir) + " && pod install";
    case FixCommandKey::gradleStop:
      return "cd android && ./gradlew --stop";
  }
  // Reached only by a value that is no enumerator. Without a default case, compilers can warn when
  // a new key is added but not handled above.
  return {};
}

CommandStep fixCommandStep(FixCommandKey key, std::string_view flutter, std::string_view podDir) {
  return CommandStep{.label = std::string(label(key)), .command = fixCommand(key, flutter, podDir)};
}

Json LearnedEdit::toJson() const {
  return Json{{"file", file}, {"search", search}, {"replace", replace}};
}

LearnedEdit LearnedEdit::fromJson(const Json& json) {
  return LearnedEdit{.file = textOf(json, "file"),
                     .search = textOf(json, "search"),
                     .replace = textOf(json, "replace")};
}

Json LearnedRule::toJson() const {
  Json json{{"id", id}, {"title", title}, {"cause", cause}, {"pattern", pattern}};
  Json editList = Json::array();
  for (const auto& edit : edits) editList.push_back(edit.toJson());
  json["edits"] = std::move(editList);
  json["commands"] = keysJson(commands);
  // Unset optionals are left out instead of being written as null.
  if (createdAt) json["createdAt"] = formatIsoDateTime(*createdAt);
  if (projectName) json["projectName"] = *projectName;
  return json;
}

LearnedRule LearnedRule::fromJson(const Json& json) {
  requireJsonObject(json, "Die gelernte Regel");
  LearnedRule rule{.id = textOf(json, "id"),
                   .title = textOf(json, "title"),
                   .cause = textOf(json, "cause"),
                   .pattern = textOf(json, "pattern")};
  for (const Json& edit : objectsOf(json, "edits"))
    rule.edits.push_back(LearnedEdit::fromJson(edit));
  // These elements are texts, so objectsOf would drop them all. A key that is not known is skipped
  // alone: ["pub_get", "other"] loads as pubGet, and the rule stays usable.
  for (const Json& key : strictList(json, "commands")) {
    if (!key.is_string()) continue;
    if (auto command = fixCommandFromKey(key.get_ref<const std::string&>())) {
      rule.commands.push_back(*command);
    }
  }
  const Json& created = jsonAt(json, "createdAt");
  if (created.is_string()) rule.createdAt = parseIsoDateTime(created.get_ref<const std::string&>());
  rule.projectName = strictText(json, "projectName");
  return rule;
}

std::optional<Regex> LearnedRule::regex() const {
  return Regex::tryCompile(pattern, {.caseInsensitive = true, .untrusted = true});
}

bool FixProposal::learnable() const {
  return source == FixSource::ai && signature.has_value() && !edits.empty();
}

LearnedRule FixProposal::toLearnedRule(std::optional<std::string> projectName) const {
  // The clock is read twice, for the id and for createdAt, so the two can lie a moment apart;
  // neither should be computed from the other.
  return LearnedRule{
      .id = "r" + std::to_string(nowMillis()),
      .title = title,
      .cause = cause,
      .pattern = signature.value_or(""),
      .edits = edits,
      .commands = commandKeys,
      .createdAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()),
      .projectName = std::move(projectName)};
}

// "changes" and "commands" are written even when empty; empty notes, edits and command keys and
// unset optionals are left out. A field added here needs its counterpart in fromApiJson, or it is
// lost on the way back.
Json FixProposal::toApiJson() const {
  Json json{{"id", id},
            {"title", title},
            {"cause", cause},
            {"confidence", std::string(wire(confidence))},
            {"source", std::string(wire(source))}};
  Json changeList = Json::array();
  for (const auto& change : changes) changeList.push_back(change.toJson());
  json["changes"] = std::move(changeList);
  Json commandList = Json::array();
  for (const auto& command : commands) commandList.push_back(command.toJson());
  json["commands"] = std::move(commandList);
  if (matchedLine) json["matchedLine"] = *matchedLine;
  if (!notes.empty()) json["notes"] = notes;
  if (docUrl) json["docUrl"] = *docUrl;
  json["blocking"] = blocking;
  if (signature) json["signature"] = *signature;
  if (!edits.empty()) {
    Json editList = Json::array();
    for (const auto& edit : edits) editList.push_back(edit.toJson());
    json["edits"] = std::move(editList);
  }
  if (!commandKeys.empty()) json["commandKeys"] = keysJson(commandKeys);
  return json;
}

FixProposal FixProposal::fromApiJson(const Json& json) {
  requireJsonObject(json, "Der Vorschlag");
  FixProposal proposal{
      .id = textOf(json, "id"), .title = textOf(json, "title"), .cause = textOf(json, "cause")};
  // Two stages: strictText throws for a confidence that is no text, and a text that names no
  // member becomes low. An absent one keeps the member's default, which is low as well.
  if (auto confidence = strictText(json, "confidence")) {
    proposal.confidence = enumFromWire<FixConfidence>(*confidence).value_or(FixConfidence::low);
  }
  proposal.source = enumFromJson<FixSource>(jsonAt(json, "source"));
  for (const Json& change : objectsOf(json, "changes"))
    proposal.changes.push_back(FileChange::fromJson(change));
  for (const Json& command : objectsOf(json, "commands")) {
    proposal.commands.push_back(
        CommandStep{.label = textOf(command, "label"), .command = textOf(command, "command")});
  }
  proposal.matchedLine = strictText(json, "matchedLine");
  for (const Json& note : strictList(json, "notes")) {
    if (note.is_string()) proposal.notes.push_back(note.get<std::string>());
  }
  proposal.docUrl = strictText(json, "docUrl");
  proposal.blocking =
      !jsonAt(json, "blocking").is_boolean() || jsonAt(json, "blocking").get<bool>();
  proposal.signature = strictText(json, "signature");
  for (const Json& edit : objectsOf(json, "edits"))
    proposal.edits.push_back(LearnedEdit::fromJson(edit));
  for (const Json& key : strictList(json, "commandKeys")) {
    // Stricter than LearnedRule::fromJson, which passes over each element that is no text: here
    // only null is passed over and a number throws. Unknown keys are dropped in both.
    if (key.is_null()) continue;
    if (!key.is_string()) throwWrongJsonType("commandKeys", "eine Liste von Texten");
    if (auto command = fixCommandFromKey(key.get_ref<const std::string&>())) {
      proposal.commandKeys.push_back(*command);
    }
  }
  return proposal;
}

namespace {

// Marks a last line without its line feed, so that it differs from the same
// line with one; no UTF-8 text holds these bytes.
constexpr std::string_view kNoFinalNewline = "\xff\xfe";

// The text as lineDiff's lines: one per line feed, the last line marked when
// it has none.
std::string diffLines(std::string_view text) {
  // Line feeds separate lines in the result, so a final one would add an empty line that the text
  // does not have. "a\nb\n" becomes "a\nb", while "a\nb" becomes "a\nb" plus the mark; the last
  // lines then differ and the diff shows the change of the line feed.
  if (text.ends_with('\n')) return std::string(text.substr(0, text.size() - 1));
  return std::string(text) + std::string(kNoFinalNewline);
}

// Counts a last line without line feed too: "a\nb" has one line feed and counts 2, "a\nb\n" has
// two and also counts 2. The hunk headers for new and emptied files depend on this number matching
// the lines written.
size_t lineCount(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) +
         (text.ends_with('\n') ? 0 : 1);
}

void appendLine(std::string& out, char marker, std::string_view line) {
  out.push_back(marker);
  // The mark must not reach the output. It is cut off, the line gets a line feed, and the note
  // follows on a line of its own.
  if (line.ends_with(kNoFinalNewline)) {
    out.append(line.substr(0, line.size() - kNoFinalNewline.size()))
        .append("\n\\ No newline at end of file\n");
  } else {
    out.append(line).push_back('\n');
  }
}

// The inner test keeps the unsigned subtraction from wrapping at 0. range(5, 2) gives "5,2",
// range(5, 0) gives "4,0" and range(0, 0) gives "0,0".
std::string range(size_t start, size_t count) {
  // An empty side names the line before it, as diff writes it.
  return std::to_string(count == 0 ? start - (start > 0 ? 1 : 0) : start) + "," +
         std::to_string(count);
}

}  // namespace

std::string fileDiff(const FileChange& change, std::optional<std::string_view> displayPath) {
  const std::string_view path = displayPath ? *displayPath : std::string_view(change.path);
  std::string out;
  out.append("--- a/").append(path).append("\n+++ b/").append(path).append("\n");
  // Has to come before the test for an empty side: two empty texts would otherwise produce a hunk
  // with one added line.
  if (change.before == change.after) return out;
  // An empty text cannot go through lineDiff, since diffLines would turn it into one marked line
  // and the diff would show a line that never existed.
  if (change.before.empty() || change.after.empty()) {
    // All lines go or come: one hunk without context.
    const std::string_view text = change.before.empty() ? change.after : change.before;
    const size_t count = lineCount(text);
    out.append(change.before.empty() ? "@@ -0,0 +1," + std::to_string(count)
                                     : "@@ -1," + std::to_string(count) + " +0,0")
        .append(" @@\n");
    const std::string lines = diffLines(text);
    // Runs once per line, including a final empty one. In the last round end is npos, so the
    // length passed to substr is far too large, which substr cuts to the rest of the text.
    for (size_t start = 0;;) {
      size_t end = lines.find('\n', start);
      appendLine(out, change.before.empty() ? '+' : '-',
                 std::string_view(lines).substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  for (const DiffHunk& hunk : lineDiff(diffLines(change.before), diffLines(change.after))) {
    size_t oldStart = 0;
    size_t newStart = 0;
    size_t oldCount = 0;
    size_t newCount = 0;
    for (const DiffLine& line : hunk.lines) {
      if (line.oldLine && oldStart == 0) oldStart = static_cast<size_t>(*line.oldLine);
      if (line.newLine && newStart == 0) newStart = static_cast<size_t>(*line.newLine);
      if (line.kind != DiffKind::added) ++oldCount;
      if (line.kind != DiffKind::removed) ++newCount;
    }
    out.append("@@ -")
        .append(range(oldStart, oldCount))
        .append(" +")
        .append(range(newStart, newCount))
        .append(" @@\n");
    for (const DiffLine& line : hunk.lines) {
      appendLine(out,
                 line.kind == DiffKind::added     ? '+'
                 : line.kind == DiffKind::removed ? '-'
                                                  : ' ',
                 line.text);
    }
  }
  return out;
}

std::string proposalDiff(const std::vector<FileChange>& changes,
                         const std::optional<std::filesystem::path>& projectPath) {
  std::string diff;
  for (size_t i = 0; i < changes.size(); ++i) {
    // fileDiff ends its text with a line feed, so this one makes an empty line between two files.
    if (i > 0) diff += '\n';
    // Declared outside the if because fileDiff only gets a view of this string. Left unset, it
    // makes fileDiff use the change's own path.
    std::optional<std::string> shown;
    if (projectPath) {
      // Compares the path texts without touching the disk: "/p/app/android/build.gradle" under
      // "/p/app" becomes "android/build.gradle". generic_string writes forward slashes on Windows
      // too, as diff headers need.
      shown =
          std::filesystem::path(changes[i].path).lexically_relative(*projectPath).generic_string();
    }
    diff += fileDiff(changes[i], shown);
  }
  return diff;
}

// Leaves out signature, edits and command keys, and reduces each command to its text without the
// label.
Json FixProposal::toJson(const std::optional<std::filesystem::path>& projectPath) const {
  Json json{{"id", id},
            {"title", title},
            {"cause", cause},
            {"confidence", std::string(wire(confidence))},
            {"source", std::string(wire(source))},
            {"blocking", blocking}};
  if (matchedLine) json["matchedLine"] = *matchedLine;
  if (!notes.empty()) json["notes"] = notes;
  if (docUrl) json["docUrl"] = *docUrl;
  json["diff"] = proposalDiff(changes, projectPath);
  Json commandList = Json::array();
  for (const auto& command : commands) commandList.push_back(command.command);
  json["commands"] = std::move(commandList);
  return json;
}

Json AutoFixReport::toJson(const std::filesystem::path& projectPath) const {
  Json list = Json::array();
  for (const auto& proposal : proposals) list.push_back(proposal.toJson(projectPath));
  return Json{{"facts", facts.toJson()}, {"proposals", std::move(list)}};
}

}  // namespace anvilo
