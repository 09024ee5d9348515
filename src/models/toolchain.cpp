/*
 * Converts the toolchain records to JSON and back, with the same keys on both sides. The writers
 * nest: a finding writes its fixes, a fix its edits or commands, and an absent optional record
 * becomes null. The readers run the same path in reverse and go through a few local helpers that
 * test a value's type before taking it out, so a wrong type ends in a default instead of an
 * exception from the JSON library. Damaged list elements are kept as records full of defaults, not
 * dropped. A field added to a record needs its line in both the writer and the reader, or it is
 * lost on the way.
 */
#include "models/toolchain.h"

#include <chrono>
#include <utility>

namespace anvilo {

namespace {

// The type test comes first because get<std::string>() throws on a number or null. Numbers are not
// turned into text: 17 under "version" reads as "".
std::string textOr(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Any JSON number cut to an integer (12.7 gives 12), else 0.
int numberOr0(const Json& object, const char* key) {
  const Json& number = jsonAt(object, key);
  // Integers go first because is_number() is also true for them; what reaches the next test is a
  // real number.
  if (number.is_number_integer()) {
    return static_cast<int>(number.get<int64_t>());
  }
  // A real number that integerFromReal gives no integer for ends as 0, the same as a missing key.
  if (number.is_number()) {
    return static_cast<int>(integerFromReal(number.get<double>()).value_or(0));
  }
  return 0;
}

// Strict on purpose of the type: 1, "true" and null read as false. A flag whose default is true
// cannot use this, see ToolchainEntry::fromJson.
bool trueOnly(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_boolean() && value.get<bool>();
}

// A default-built Json is null, so the key stays in the object and FileValue::fromJson turns that
// null back into an absent value.
Json valueOrNull(const std::optional<FileValue>& value) { return value ? value->toJson() : Json(); }

// Returns a reference, so the fallback has to be a static that outlives the call; callers loop
// directly over the result. A null, an object or a missing key loops zero times.
const Json& listAt(const Json& object, const char* key) {
  static const Json empty = Json::array();
  const Json& value = jsonAt(object, key);
  return value.is_array() ? value : empty;
}

// A non-object element reads as an empty object, so every reader's defaults
// apply to it.
const Json& objectOrEmpty(const Json& value) {
  // Static for the same reason as in listAt: callers hold the returned reference while they read
  // several keys from it.
  static const Json empty = Json::object();
  return value.is_object() ? value : empty;
}

}  // namespace

Json FileValue::toJson() const {
  return Json{{"value", value}, {"filePath", filePath}, {"lineNumber", lineNumber}, {"line", line}};
}

std::optional<FileValue> FileValue::fromJson(const Json& json) {
  // Presence hangs on the type alone. Null gives nothing, but {} gives a present FileValue with
  // empty texts and lineNumber 0, which is outside the range from 1 that a found line has.
  if (!json.is_object()) return std::nullopt;
  FileValue result;
  result.value = textOr(json, "value");
  result.filePath = textOr(json, "filePath");
  result.lineNumber = numberOr0(json, "lineNumber");
  result.line = textOr(json, "line");
  return result;
}

Json ProjectToolchain::toJson() const {
  return Json{{"projectPath", projectPath},
              {"fvmrc", valueOrNull(fvmrc)},
              {"legacyFvm", valueOrNull(legacyFvm)},
              {"gradle", valueOrNull(gradle)},
              {"gradleHasChecksum", gradleHasChecksum},
              {"agp", valueOrNull(agp)},
              {"kotlin", valueOrNull(kotlin)},
              {"gradleJavaHome", valueOrNull(gradleJavaHome)},
              {"userGradleJavaHome", valueOrNull(userGradleJavaHome)},
              {"gradlePropertiesTail", valueOrNull(gradlePropertiesTail)},
              {"hasNewDslFlag", hasNewDslFlag},
              {"hasBuiltInKotlinFlag", hasBuiltInKotlinFlag}};
}

// Each optional value is decided on its own by FileValue::fromJson, so one damaged entry leaves
// the others intact. For {"gradle": null, "gradleHasChecksum": true} the result has no gradle
// value, yet the checksum flag is set.
ProjectToolchain ProjectToolchain::fromJson(const Json& json) {
  ProjectToolchain result;
  result.projectPath = textOr(json, "projectPath");
  result.fvmrc = FileValue::fromJson(jsonAt(json, "fvmrc"));
  result.legacyFvm = FileValue::fromJson(jsonAt(json, "legacyFvm"));
  result.gradle = FileValue::fromJson(jsonAt(json, "gradle"));
  result.gradleHasChecksum = trueOnly(json, "gradleHasChecksum");
  result.agp = FileValue::fromJson(jsonAt(json, "agp"));
  result.kotlin = FileValue::fromJson(jsonAt(json, "kotlin"));
  result.gradleJavaHome = FileValue::fromJson(jsonAt(json, "gradleJavaHome"));
  result.userGradleJavaHome = FileValue::fromJson(jsonAt(json, "userGradleJavaHome"));
  result.gradlePropertiesTail = FileValue::fromJson(jsonAt(json, "gradlePropertiesTail"));
  result.hasNewDslFlag = trueOnly(json, "hasNewDslFlag");
  result.hasBuiltInKotlinFlag = trueOnly(json, "hasBuiltInKotlinFlag");
  return result;
}

Json JdkInfo::toJson() const {
  return Json{{"major", major},
              {"version", version},
              {"source", std::string(wire(source))},
              {"home", jsonOrNull(home)}};
}

JdkInfo JdkInfo::fromJson(const Json& json) {
  JdkInfo result;
  result.major = numberOr0(json, "major");
  result.version = textOr(json, "version");
  result.source = enumFromJson<JdkSource>(jsonAt(json, "source"));
  const Json& home = jsonAt(json, "home");
  // Assigned only from a text, so null leaves home absent. An empty text still counts as a present
  // home, which differs from none under operator==.
  if (home.is_string()) result.home = home.get<std::string>();
  return result;
}

Json InstalledJdk::toJson() const {
  return Json{{"major", major}, {"version", version}, {"home", home}};
}

InstalledJdk InstalledJdk::fromJson(const Json& json) {
  // Designated initializers have to follow the order in which the struct declares its members, so
  // reordering the fields there means reordering them here.
  return InstalledJdk{.major = numberOr0(json, "major"),
                      .version = textOr(json, "version"),
                      .home = textOr(json, "home")};
}

Json ToolchainEnvironment::toJson() const {
  Json installed = Json::array();
  for (const InstalledJdk& found : installedJdks) installed.push_back(found.toJson());
  // A missing JDK is written as null and the list as [] when nothing was installed, so both keys
  // are there in either case.
  return Json{{"jdk", jdk ? jdk->toJson() : Json()},
              {"installedJdks", std::move(installed)},
              {"probeLog", probeLog}};
}

ToolchainEnvironment ToolchainEnvironment::fromJson(const Json& json) {
  ToolchainEnvironment result;
  const Json& jdk = jsonAt(json, "jdk");
  // The object test is needed here because JdkInfo::fromJson returns a record for any input.
  // Without it a null "jdk" would come back as a present JDK with major 0 instead of as not found.
  if (jdk.is_object()) result.jdk = JdkInfo::fromJson(jdk);
  for (const Json& item : listAt(json, "installedJdks")) {
    // The count of items survives damage: [{"major": 17}, 5] gives two entries, the second with
    // major 0 and empty texts.
    result.installedJdks.push_back(InstalledJdk::fromJson(objectOrEmpty(item)));
  }
  result.probeLog = textOr(json, "probeLog");
  return result;
}

Json MigrationEdit::toJson() const {
  return Json{{"filePath", filePath}, {"lineNumber", lineNumber}, {"before", before},
              {"after", after},       {"label", label},           {"rationale", rationale}};
}

MigrationEdit MigrationEdit::fromJson(const Json& json) {
  return MigrationEdit{.filePath = textOr(json, "filePath"),
                       .lineNumber = numberOr0(json, "lineNumber"),
                       .before = textOr(json, "before"),
                       .after = textOr(json, "after"),
                       .label = textOr(json, "label"),
                       .rationale = textOr(json, "rationale")};
}

// Builds the fix with the EditFix alternative in kind, which is what asEdit() and toJson later go
// by. The arguments are taken by value and moved on, so a caller may hand over its list without a
// copy.
CompatFix CompatFix::edit(std::string label, std::string explanation,
                          std::vector<MigrationEdit> edits, bool isAgp9Upgrade) {
  return CompatFix{.label = std::move(label),
                   .explanation = std::move(explanation),
                   .kind = EditFix{.edits = std::move(edits), .isAgp9Upgrade = isAgp9Upgrade}};
}

// Counterpart of edit(): kind holds a CommandFix, so asEdit() gives null and isAgp9Upgrade() is
// false for it.
CompatFix CompatFix::command(std::string label, std::string explanation,
                             std::vector<CommandStep> commands) {
  return CompatFix{.label = std::move(label),
                   .explanation = std::move(explanation),
                   .kind = CommandFix{.commands = std::move(commands)}};
}

Json CompatFix::toJson() const {
  Json json{{"label", label}, {"explanation", explanation}};
  // The alternative held by kind picks both the "type" text and the keys that follow. fromJson
  // relies on that text to choose the alternative again, so the two must change together.
  if (const CommandFix* fix = asCommand()) {
    Json commands = Json::array();
    for (const CommandStep& step : fix->commands) {
      commands.push_back(Json{{"label", step.label}, {"command", step.command}});
    }
    json["type"] = "command";
    json["commands"] = std::move(commands);
  } else {
    // Dereferenced without a test because kind has two alternatives and the command case is
    // handled above. A third alternative would need its own branch, as asEdit() would return null
    // for it.
    const EditFix& edit = *asEdit();
    json["type"] = "edit";
    json["edits"] = toJsonList(edit.edits);
    json["isAgp9Upgrade"] = edit.isAgp9Upgrade;
  }
  return json;
}

CompatFix CompatFix::fromJson(const Json& json) {
  std::string label = textOr(json, "label");
  std::string explanation = textOr(json, "explanation");
  const Json& type = jsonAt(json, "type");
  // The order matters: get_ref throws when the value is not a string, and && keeps it from running
  // then.
  if (type.is_string() && type.get_ref<const std::string&>() == "command") {
    std::vector<CommandStep> commands;
    for (const Json& item : listAt(json, "commands")) {
      const Json& step = objectOrEmpty(item);
      commands.push_back(CommandStep{textOr(step, "label"), textOr(step, "command")});
    }
    return command(std::move(label), std::move(explanation), std::move(commands));
  }
  // Also the path for a missing or unknown "type": {} becomes an edit fix with empty label, no
  // edits and isAgp9Upgrade false.
  return edit(std::move(label), std::move(explanation),
              migrationEditsFromJson(jsonAt(json, "edits")), trueOnly(json, "isAgp9Upgrade"));
}

Json CompatFinding::toJson() const {
  Json list = Json::array();
  for (const CompatFix& fix : fixes) list.push_back(fix.toJson());
  return Json{{"id", id},
              {"severity", severity == IssueSeverity::error ? "error" : "warning"},
              {"title", title},
              {"detail", detail},
              {"fixes", std::move(list)},
              {"optional", optional}};
}

CompatFinding CompatFinding::fromJson(const Json& json) {
  CompatFinding result;
  result.id = textOr(json, "id");
  result.severity =
      textOr(json, "severity") == "error" ? IssueSeverity::error : IssueSeverity::warning;
  result.title = textOr(json, "title");
  result.detail = textOr(json, "detail");
  for (const Json& item : listAt(json, "fixes")) {
    // The order of the list is kept, which matters because the fixes stand best first.
    result.fixes.push_back(CompatFix::fromJson(objectOrEmpty(item)));
  }
  result.optional = trueOnly(json, "optional");
  return result;
}

Json ToolchainEntry::toJson() const {
  return Json{{"name", name},
              {"command", command},
              {"found", found},
              {"output", output},
              {"required", required}};
}

ToolchainEntry ToolchainEntry::fromJson(const Json& json) {
  // The default here is true, so the test is turned round: only the JSON value false makes a tool
  // optional. Missing, null and 0 all leave it required.
  const Json& required = jsonAt(json, "required");
  return ToolchainEntry{.name = textOr(json, "name"),
                        .command = textOr(json, "command"),
                        .found = trueOnly(json, "found"),
                        .output = textOr(json, "output"),
                        .required = !(required.is_boolean() && !required.get<bool>())};
}

// Tools that are not required may be missing without effect, and an empty report has no problems.
// An unreadable element in "entries" reads as required and not found, so a report read from [5]
// does have one.
bool ToolchainReport::hasProblems() const {
  for (const ToolchainEntry& entry : entries) {
    if (entry.required && !entry.found) return true;
  }
  return false;
}

Json ToolchainReport::toJson() const {
  Json list = Json::array();
  for (const ToolchainEntry& entry : entries) list.push_back(entry.toJson());
  return Json{{"entries", std::move(list)}, {"checkedAt", formatIsoDateTime(checkedAt)}};
}

ToolchainReport ToolchainReport::fromJson(const Json& json) {
  ToolchainReport result;
  for (const Json& item : listAt(json, "entries")) {
    result.entries.push_back(ToolchainEntry::fromJson(objectOrEmpty(item)));
  }
  // The current time is a stand for an unusable date, so reading the same damaged report twice can
  // give two reports that compare unequal.
  result.checkedAt = jsonDate(jsonAt(json, "checkedAt")).value_or(std::chrono::system_clock::now());
  return result;
}

Json toJsonList(const std::vector<CompatFinding>& findings) {
  // Starts as an array so that an empty list is written as []; a default-built Json would be null
  // until the first push_back.
  Json list = Json::array();
  for (const CompatFinding& finding : findings) list.push_back(finding.toJson());
  return list;
}

std::vector<CompatFinding> compatFindingsFromJson(const Json& json) {
  std::vector<CompatFinding> findings;
  // Takes the list itself and not a parent with a key, hence its own array test instead of listAt.
  if (!json.is_array()) return findings;
  for (const Json& item : json) findings.push_back(CompatFinding::fromJson(objectOrEmpty(item)));
  return findings;
}

Json toJsonList(const std::vector<MigrationEdit>& edits) {
  Json list = Json::array();
  for (const MigrationEdit& edit : edits) list.push_back(edit.toJson());
  return list;
}

std::vector<MigrationEdit> migrationEditsFromJson(const Json& json) {
  std::vector<MigrationEdit> edits;
  // CompatFix::fromJson passes whatever stands under "edits", including null for a command-shaped
  // record, so a non-list has to end as an empty list here.
  if (!json.is_array()) return edits;
  for (const Json& item : json) edits.push_back(MigrationEdit::fromJson(objectOrEmpty(item)));
  return edits;
}

}  // namespace anvilo
