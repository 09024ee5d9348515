/*
 * Holds the measured sizes of a project's cleanable folders, converts them to and from JSON and
 * adds them up. Reading is lenient: a value of the wrong type becomes an empty text, 0 or false.
 * The sums count only targets marked as existing, so a size left on a missing folder adds nothing.
 * The disk is not touched here; whoever fills the record does the measuring.
 */
#include "models/project_space.h"

#include <algorithm>

namespace anvilo {

namespace {

std::string textOr(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Only numbers count: a text holding digits reads 0.
int64_t sizeOr0(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  // is_number_integer is true for unsigned numbers as well, so these are singled out inside. The
  // cap matters above INT64_MAX: 18446744073709551615 reads as INT64_MAX, where a plain cast would
  // give -1.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      return static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX));
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) return integerFromReal(value.get<double>()).value_or(0);
  return 0;
}

bool trueOnly(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_boolean() && value.get<bool>();
}

}  // namespace

// The pointer refers to the constant table and so stays valid for the whole run of the program.
const CleanTargetInfo* cleanTargetInfo(std::string_view key) {
  for (const CleanTargetInfo& info : kCleanTargets) {
    if (info.key == key) return &info;
  }
  return nullptr;
}

bool isCleanTargetKey(std::string_view key) { return cleanTargetInfo(key) != nullptr; }

Json CleanTarget::toJson() const {
  return Json{{"key", key},   {"relativePath", relativePath}, {"label", label},
              {"hint", hint}, {"sizeBytes", sizeBytes},       {"exists", exists}};
}

CleanTarget CleanTarget::fromJson(const Json& json) {
  // The named fields must stay in the order in which the struct declares them, or the initializer
  // does not compile.
  return CleanTarget{
      .key = textOr(json, "key"),
      .relativePath = textOr(json, "relativePath"),
      .label = textOr(json, "label"),
      .hint = textOr(json, "hint"),
      .sizeBytes = sizeOr0(json, "sizeBytes"),
      .exists = trueOnly(json, "exists"),
  };
}

Json ProjectSpace::toJson() const {
  Json list = Json::array();
  for (const CleanTarget& entry : targets) list.push_back(entry.toJson());
  return Json{{"targets", std::move(list)},
              {"webBuildBytes", webBuildBytes},
              {"webBuildExists", webBuildExists}};
}

ProjectSpace ProjectSpace::fromJson(const Json& json) {
  ProjectSpace space;
  for (const Json& entry : jsonObjectList(jsonAt(json, "targets"))) {
    space.targets.push_back(CleanTarget::fromJson(entry));
  }
  space.webBuildBytes = sizeOr0(json, "webBuildBytes");
  space.webBuildExists = trueOnly(json, "webBuildExists");
  return space;
}

int64_t ProjectSpace::bytesFor(const std::set<std::string>& keys) const {
  int64_t sum = 0;
  for (const CleanTarget& entry : targets) {
    // With "build" existing at 100 bytes and "ios_pods" missing, asking for both gives 100. Keys
    // without a target add nothing.
    if (entry.exists && keys.count(entry.key) != 0) sum += entry.sizeBytes;
  }
  return sum;
}

int64_t ProjectSpace::totalBytes() const {
  int64_t sum = 0;
  for (const CleanTarget& entry : targets) {
    if (entry.exists) sum += entry.sizeBytes;
  }
  return sum;
}

bool ProjectSpace::hasAnything() const {
  // An existing but empty folder does not count, so the result can be false although targets
  // exist.
  return std::any_of(targets.begin(), targets.end(),
                     [](const CleanTarget& entry) { return entry.exists && entry.sizeBytes > 0; });
}

// The pointer refers into `targets` and ends with the record or with a change that moves the
// elements.
const CleanTarget* ProjectSpace::target(std::string_view key) const {
  for (const CleanTarget& entry : targets) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

}  // namespace anvilo
