#include "models/codemagic.h"

#include "core/regex.h"
#include "core/strings.h"

namespace anvilo {
namespace {

// The first of the keys that holds a non-blank text.
std::optional<std::string> firstText(const Json& json,
                                     std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = jsonString(jsonAt(json, key))) return text;
  }
  return std::nullopt;
}

template <typename Record>
std::vector<Record> recordList(const Json& value) {
  // Only what jsonObjectList yields becomes a record, in the same order. Record needs a static
  // fromJson, which for steps leads back here for their subactions.
  std::vector<Record> out;
  for (const Json& element : jsonObjectList(value)) out.push_back(Record::fromJson(element));
  return out;
}

template <typename Record>
Json recordListJson(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const Record& record : records) list.push_back(record.toJson());
  return list;
}

// Byte length of the first `count` characters (code points) of a UTF-8 text;
// a continuation byte never starts a character, so no sequence is split.
size_t utf8PrefixBytes(std::string_view text, size_t count) {
  // For "äb" and a count of 1 the loop counts "ä" at byte 0, skips its continuation byte and
  // returns 2, the start of "b". A text with no more than `count` characters gives its full size.
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

size_t utf8Length(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A step without name shows the first line of its command, shortened to fit
// one row of the step list.
std::string commandTitle(std::string_view command) {
  constexpr size_t kMaxLength = 80;
  constexpr size_t kKeptLength = 77;
  // Trimming comes before the cut, since a command that begins with a line break would otherwise
  // give an empty first line. The second trim removes blanks left at the end of that line.
  std::string_view text = trim(command);
  text = trim(text.substr(0, text.find_first_of("\r\n")));
  // Lengths are counted in characters, not bytes, so umlauts do not shorten the title early. A
  // line of exactly 80 stays whole; one of 81 keeps 77 and gains the ellipsis, 78 in all.
  if (utf8Length(text) <= kMaxLength) return std::string(text);
  return std::string(text.substr(0, utf8PrefixBytes(text, kKeptLength))) + "…";
}

// The host (with port, when given) of an origin such as "https://github.com".
std::string_view hostOf(std::string_view origin) {
  // An origin without a scheme is taken from its start, and one without a slash is used to its
  // end. The result is a view into the caller's text and must not outlive it.
  size_t scheme = origin.find("://");
  if (scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return origin.substr(0, origin.find('/'));
}

// Puts a backslash before each character with a meaning in a pattern, so the dot in "github.com"
// matches only a dot and not any character.
std::string regexEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}/-)").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Regex githubRemotePattern(std::string_view host) {
  return Regex(regexEscape(host) + R"([:/]([^/\s]+)/([^/\s]+?)(?:\.git)?/?$)",
               RegexOptions{.caseInsensitive = true});
}

}  // namespace

bool isActive(CodemagicBuildStatus status) {
  // Covers the stages from queued to finishing. A status added to the enum counts as not active
  // until it is listed here.
  switch (status) {
    case CodemagicBuildStatus::queued:
    case CodemagicBuildStatus::preparing:
    case CodemagicBuildStatus::fetching:
    case CodemagicBuildStatus::building:
    case CodemagicBuildStatus::testing:
    case CodemagicBuildStatus::publishing:
    case CodemagicBuildStatus::finishing:
      return true;
    default:
      return false;
  }
}

bool isFailure(CodemagicBuildStatus status) {
  return status == CodemagicBuildStatus::failed || status == CodemagicBuildStatus::timeout;
}

// --- CodemagicBuildAction ---

CodemagicBuildAction CodemagicBuildAction::fromJson(const Json& json) {
  CodemagicBuildAction action;
  action.id = jsonString(jsonAt(json, "_id"));
  action.status = jsonString(jsonAt(json, "status"));
  action.type = jsonString(jsonAt(json, "type"));
  action.logUrl = jsonString(jsonAt(json, "logUrl"));
  action.startedAt = jsonDate(jsonAt(json, "startedAt"));
  action.finishedAt = jsonDate(jsonAt(json, "finishedAt"));
  action.command = jsonString(jsonAt(json, "command"));
  // Recursive: each subaction is read by this same function, as deep as the JSON nests.
  action.subactions = recordList<CodemagicBuildAction>(jsonAt(json, "subactions"));
  // Needs command and type to be read already. Without a name, the command "flutter pub
  // get\nflutter test" gives the title "flutter pub get"; without a command the type is used, then
  // "Schritt". toJson writes the chosen title as the name, so it stays the same when read again.
  if (auto name = jsonString(jsonAt(json, "name"))) {
    action.name = std::move(*name);
  } else if (action.command) {
    action.name = commandTitle(*action.command);
  } else {
    action.name = action.type.value_or("Schritt");
  }
  return action;
}

Json CodemagicBuildAction::toJson() const {
  Json json = Json::object();
  json["_id"] = jsonOrNull(id);
  json["name"] = name;
  json["status"] = jsonOrNull(status);
  json["type"] = jsonOrNull(type);
  json["logUrl"] = jsonOrNull(logUrl);
  json["startedAt"] = jsonOrNull(startedAt);
  json["finishedAt"] = jsonOrNull(finishedAt);
  json["command"] = jsonOrNull(command);
  json["subactions"] = recordListJson(subactions);
  return pruneJson(json);
}

// The status of a step is kept as the service's raw text, not as an enum. An absent status equals
// neither word and so counts as not failed.
bool CodemagicBuildAction::isFailed() const { return status == "failed" || status == "timeout"; }

// --- CodemagicArtefact ---

CodemagicArtefact CodemagicArtefact::fromJson(const Json& json) {
  CodemagicArtefact artefact;
  artefact.name = jsonStringOr(jsonAt(json, "name"), "Artefakt");
  artefact.url = jsonStringOr(jsonAt(json, "url"), "");
  artefact.type = jsonString(jsonAt(json, "type"));
  artefact.size = jsonInt(jsonAt(json, "size"));
  artefact.versionName = jsonString(jsonAt(json, "versionName"));
  return artefact;
}

Json CodemagicArtefact::toJson() const {
  Json json = Json::object();
  json["name"] = name;
  json["url"] = url;
  json["type"] = jsonOrNull(type);
  json["size"] = jsonOrNull(size);
  json["versionName"] = jsonOrNull(versionName);
  return pruneJson(json);
}

// --- CodemagicBuild ---

CodemagicBuild CodemagicBuild::fromJson(const Json& json) {
  CodemagicBuild build;
  build.id = firstText(json, {"_id", "id"}).value_or("");
  build.appId = jsonStringOr(jsonAt(json, "appId"), "");
  build.status = enumFromJson<CodemagicBuildStatus>(jsonAt(json, "status"));
  // The first key wins when both are present. toJson writes the value under "fileWorkflowId"
  // whichever key it came from, and this order finds it again.
  build.workflowId = firstText(json, {"fileWorkflowId", "workflowId"});
  build.branch = jsonString(jsonAt(json, "branch"));
  build.tag = jsonString(jsonAt(json, "tag"));
  build.index = jsonInt(jsonAt(json, "index"));
  build.message = jsonString(jsonAt(json, "message"));
  // The service nests commit facts in an object; anything else carries none.
  const Json& commit = jsonAt(json, "commit");
  if (commit.is_object()) {
    build.commitHash = firstText(commit, {"hash", "commitHash"});
    build.commitMessage = firstText(commit, {"commitMessage", "message"});
  }
  build.startedBy = jsonString(jsonAt(json, "startedBy"));
  build.createdAt = jsonDate(jsonAt(json, "createdAt"));
  build.startedAt = jsonDate(jsonAt(json, "startedAt"));
  build.finishedAt = jsonDate(jsonAt(json, "finishedAt"));
  build.buildActions = recordList<CodemagicBuildAction>(jsonAt(json, "buildActions"));
  build.artefacts = recordList<CodemagicArtefact>(jsonAt(json, "artefacts"));
  build.labels = jsonStringList(jsonAt(json, "labels"));
  return build;
}

Json CodemagicBuild::toJson() const {
  // The hash and message are nested again under the key names that fromJson tries first, so a
  // written build reads back with its commit.
  Json commit = Json::object();
  commit["hash"] = jsonOrNull(commitHash);
  commit["commitMessage"] = jsonOrNull(commitMessage);

  Json json = Json::object();
  json["_id"] = id;
  json["appId"] = appId;
  json["status"] = status;
  json["fileWorkflowId"] = jsonOrNull(workflowId);
  json["branch"] = jsonOrNull(branch);
  json["tag"] = jsonOrNull(tag);
  json["index"] = jsonOrNull(index);
  json["message"] = jsonOrNull(message);
  json["commit"] = pruneJson(commit);
  json["startedBy"] = jsonOrNull(startedBy);
  json["createdAt"] = jsonOrNull(createdAt);
  json["startedAt"] = jsonOrNull(startedAt);
  json["finishedAt"] = jsonOrNull(finishedAt);
  json["buildActions"] = recordListJson(buildActions);
  json["artefacts"] = recordListJson(artefacts);
  json["labels"] = labels;
  return pruneJson(json);
}

Json CodemagicBuild::toSummaryJson(const ServiceOrigins& origins) const {
  // A flat form for output, not for reading back: "commit" holds the bare hash where fromJson
  // expects an object, and "workflow" is a key it does not look at. Steps, artefacts and labels
  // are left out, and the web address is added.
  Json json = Json::object();
  json["id"] = id;
  json["index"] = jsonOrNull(index);
  json["status"] = status;
  json["workflow"] = jsonOrNull(workflowId);
  json["branch"] = jsonOrNull(branch);
  json["tag"] = jsonOrNull(tag);
  json["commit"] = jsonOrNull(commitHash);
  json["commitMessage"] = jsonOrNull(commitMessage);
  json["message"] = jsonOrNull(message);
  json["startedBy"] = jsonOrNull(startedBy);
  json["createdAt"] = jsonOrNull(createdAt);
  json["startedAt"] = jsonOrNull(startedAt);
  json["finishedAt"] = jsonOrNull(finishedAt);
  json["url"] = webUrl(origins);
  return pruneJson(json);
}

std::optional<std::chrono::milliseconds> CodemagicBuild::duration(TimePoint now) const {
  if (!startedAt) return std::nullopt;
  // A build still running is measured up to `now`, a finished one up to its end. Waiting time
  // before the start is not included, and without a start there is no duration.
  return std::chrono::duration_cast<std::chrono::milliseconds>(finishedAt.value_or(now) -
                                                               *startedAt);
}

std::string CodemagicBuild::refLabel() const {
  // The tag takes precedence when a build carries both a tag and a branch.
  if (tag) return "Tag " + *tag;
  return branch.value_or("?");
}

std::string CodemagicBuild::webUrl(const ServiceOrigins& origins) const {
  return origins.codemagicWeb + "/app/" + appId + "/build/" + id;
}

std::vector<CodemagicBuildAction> CodemagicBuild::failedActions() const {
  std::vector<CodemagicBuildAction> failed;
  // Looks at the top-level steps and their direct subactions. A failed step comes before its
  // failed subactions, and both are listed, so one failure can appear twice at different levels.
  // The entries are copies and stay valid without the build.
  for (const CodemagicBuildAction& action : buildActions) {
    if (action.isFailed()) failed.push_back(action);
    for (const CodemagicBuildAction& sub : action.subactions) {
      if (sub.isFailed()) failed.push_back(sub);
    }
  }
  return failed;
}

// --- CodemagicApp ---

CodemagicApp CodemagicApp::fromJson(const Json& json) {
  CodemagicApp app;
  app.id = firstText(json, {"_id", "id"}).value_or("");
  app.appName = firstText(json, {"appName", "_id"}).value_or("?");
  app.branches = jsonStringList(jsonAt(json, "branches"));
  app.repositoryUrl = firstText(jsonAt(json, "repository"), {"htmlUrl", "url", "cloneUrl"});
  // The flat key is the one toJson writes; without this step a written app would lose its
  // repository address when read again.
  if (!app.repositoryUrl) app.repositoryUrl = jsonString(jsonAt(json, "repositoryUrl"));
  app.lastBuildId = jsonString(jsonAt(json, "lastBuildId"));
  return app;
}

Json CodemagicApp::toJson() const {
  Json json = Json::object();
  json["_id"] = id;
  json["appName"] = appName;
  json["branches"] = branches;
  json["repositoryUrl"] = jsonOrNull(repositoryUrl);
  json["lastBuildId"] = jsonOrNull(lastBuildId);
  return pruneJson(json);
}

// --- CodemagicLink ---

std::optional<CodemagicLink> CodemagicLink::fromJson(const Json& json) {
  auto appId = jsonString(jsonAt(json, "appId"));
  // The app id is the one required field: without it there is no link at all, while the other
  // three may be absent.
  if (!appId) return std::nullopt;
  CodemagicLink link;
  link.appId = std::string(trim(*appId));
  link.appName = jsonString(jsonAt(json, "appName"));
  link.yamlPath = jsonString(jsonAt(json, "yamlPath"));
  link.defaultWorkflowId = jsonString(jsonAt(json, "defaultWorkflowId"));
  return link;
}

Json CodemagicLink::toJson() const {
  Json json = Json::object();
  json["appId"] = appId;
  json["appName"] = jsonOrNull(appName);
  json["yamlPath"] = jsonOrNull(yamlPath);
  json["defaultWorkflowId"] = jsonOrNull(defaultWorkflowId);
  return pruneJson(json);
}

// --- StartBuildCheck ---

StartBuildCheck StartBuildCheck::fromJson(const Json& json) {
  return {jsonString(jsonAt(json, "blocker")), jsonStringList(jsonAt(json, "warnings"))};
}

Json StartBuildCheck::toJson() const {
  Json json = Json::object();
  // The blocker key is present only when there is a blocker, whereas "warnings" is written even
  // when the list is empty.
  if (blocker) json["blocker"] = *blocker;
  json["warnings"] = warnings;
  return json;
}

// --- CodemagicError ---

CodemagicError CodemagicError::fromJson(const Json& json) {
  CodemagicError error;
  error.kind = enumFromJson<CodemagicErrorKind>(jsonAt(json, "kind"));
  error.message = jsonStringOr(jsonAt(json, "message"), "Unbekannter Fehler");
  error.statusCode = jsonInt(jsonAt(json, "statusCode"));
  return error;
}

Json CodemagicError::toJson() const {
  Json json = Json::object();
  json["kind"] = kind;
  json["message"] = message;
  if (statusCode) json["statusCode"] = *statusCode;
  return json;
}

std::string CodemagicError::toString() const {
  // With status code 404 this gives "CodemagicError(<kind> 404): <message>", where the kind is its
  // wire text; without a code the number and its space are left out.
  std::string head(wire(kind));
  if (statusCode) head += " " + std::to_string(*statusCode);
  return "CodemagicError(" + head + "): " + message;
}

// --- Addresses ---

std::string codemagicWebhookUrl(std::string_view appId, const ServiceOrigins& origins) {
  return origins.codemagicApi + "/hooks/" + std::string(appId);
}

std::string githubWebhookSettingsUrl(std::string_view owner, std::string_view name,
                                     const ServiceOrigins& origins) {
  return origins.githubWeb + "/" + std::string(owner) + "/" + std::string(name) +
         "/settings/hooks/new";
}

std::string normalizeRepoUrl(std::string_view url) {
  static const Regex scheme(R"(^[a-z+]+://)");
  static const Regex user(R"(^[^@/]+@)");
  static const Regex gitSuffix(R"(\.git$)");
  static const Regex trailingSlashes(R"(/+$)");

  // Lower-casing comes first because the scheme pattern knows only small letters, and trimming
  // because the patterns are tied to the ends of the text.
  std::string text = toLowerAscii(trim(url));
  auto removeFirst = [&text](const Regex& pattern) {
    if (auto match = pattern.find(text)) text.erase(match->position(), match->length());
  };
  // The scheme has to go before the user part, whose pattern cannot cross a slash, and before the
  // colon step, which would otherwise hit the colon of "https:". "git@Host:Acme/App.git" becomes
  // "host:acme/app.git", then "host/acme/app.git", then "host/acme/app".
  removeFirst(scheme);
  removeFirst(user);
  // The SSH short form "host:path" becomes "host/path", like the HTTPS form.
  if (size_t colon = text.find(':'); colon != std::string::npos) text[colon] = '/';
  removeFirst(gitSuffix);
  removeFirst(trailingSlashes);
  return text;
}

std::optional<GithubRepo> githubRepoFromRemote(std::string_view remote,
                                               const ServiceOrigins& origins) {
  // The host is copied into a string because hostOf returns a view into a temporary ServiceOrigins
  // that is gone after this statement. Both statics are built once, on the first call.
  static const std::string defaultHost(hostOf(ServiceOrigins{}.githubWeb));
  static const Regex defaultPattern = githubRemotePattern(defaultHost);

  std::string_view host = hostOf(origins.githubWeb);
  std::optional<Regex> otherPattern;
  // A pattern is compiled on the spot only when the origins name another host; that host then
  // replaces the default one, so remotes on the default host no longer match. `pattern` refers to
  // one of the two objects, which both outlive its use.
  if (host != defaultHost) otherPattern = githubRemotePattern(host);
  const Regex& pattern = otherPattern ? *otherPattern : defaultPattern;

  std::string_view text = trim(remote);
  auto match = pattern.find(text);
  if (!match) return std::nullopt;
  // Owner and repository keep the spelling of the remote; ignoring case affects only the matching.
  return GithubRepo{std::string(match->str(1)), std::string(match->str(2))};
}

}  // namespace anvilo
