/*
 * Reads, writes and queries the report of a fastlane set-up check. Unlike the diagnosis readers,
 * these ones replace wrong types with defaults instead of throwing. The two installed queries both
 * go through byKey(), so a report without the check concerned answers false.
 */
#include "models/fastlane_setup.h"

#include <chrono>

namespace anvilo {

namespace {

std::string textOrEmpty(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

// The folder name is the wire string itself, so renaming that string would also change the path.
std::string_view platformFolder(FastlanePlatform platform) { return wire(platform); }

SetupCheck SetupCheck::fromJson(const Json& json) {
  SetupCheck check;
  check.key = textOrEmpty(jsonAt(json, "key"));
  check.label = textOrEmpty(jsonAt(json, "label"));
  check.ok = isTrue(jsonAt(json, "ok"));
  check.detail = textOrEmpty(jsonAt(json, "detail"));
  check.fixable = isTrue(jsonAt(json, "fixable"));
  check.optional = isTrue(jsonAt(json, "optional"));
  return check;
}

Json SetupCheck::toJson() const {
  return Json{{"key", key},       {"label", label},     {"ok", ok},
              {"detail", detail}, {"fixable", fixable}, {"optional", optional}};
}

SetupReport SetupReport::fromJson(const Json& json) {
  SetupReport report;
  for (const Json& element : jsonObjectList(jsonAt(json, "checks"))) {
    report.checks.push_back(SetupCheck::fromJson(element));
  }
  // Without a readable date the result depends on the clock: reading the same JSON twice can give
  // reports that compare unequal.
  report.checkedAt = jsonDate(jsonAt(json, "checkedAt")).value_or(std::chrono::system_clock::now());
  return report;
}

Json SetupReport::toJson() const {
  Json list = Json::array();
  for (const SetupCheck& check : checks) list.push_back(check.toJson());
  return Json{{"checks", std::move(list)}, {"checkedAt", formatIsoDateTime(checkedAt)}};
}

// The pointer refers into checks: it is valid only while the report lives and the list is
// unchanged, so do not call this on a temporary and keep the result. With duplicate keys the first
// check wins.
const SetupCheck* SetupReport::byKey(std::string_view key) const {
  for (const SetupCheck& check : checks) {
    if (check.key == key) return &check;
  }
  return nullptr;
}

bool SetupReport::fastlaneInstalled() const {
  const SetupCheck* check = byKey("fastlane");
  // The null test must come first, as the check may be absent from the report.
  return check != nullptr && check->ok;
}

bool SetupReport::homebrewInstalled() const {
  const SetupCheck* check = byKey("brew");
  return check != nullptr && check->ok;
}

}  // namespace anvilo
