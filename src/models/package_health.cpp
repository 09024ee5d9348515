/*
 * Reads and writes dependency reports as JSON and picks out the packages that need attention. The
 * reader is lenient: a field of the wrong type counts as absent, and the writer leaves out absent
 * values and false flags, so a record survives the round trip. The report's filters copy matching
 * packages in report order. The major-update filter rests on two views of a version text, its
 * major key and its three leading numbers.
 */
#include "models/package_health.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace anvilo {

namespace {

// The type is checked before the read because get<bool> throws on anything but a boolean. The text
// "true" and the number 1 therefore both read false.
bool isTrue(const Json& object, std::string_view key) {
  const Json& value = jsonAt(object, key);
  return value.is_boolean() && value.get<bool>();
}

// The text before the first "."; "0." and the second part below 1.0.
std::string majorKey(std::string_view version) {
  const size_t dot = version.find('.');
  const std::string_view first = version.substr(0, dot);
  // Below 1.0 the second part acts as the major one: "0.3.5" gives "0.3", while "1.4.2" gives "1".
  // A bare "0" has no second part and stays "0".
  if (first == "0" && dot != std::string_view::npos) {
    const std::string_view rest = version.substr(dot + 1);
    return "0." + std::string(rest.substr(0, rest.find('.')));
  }
  return std::string(first);
}

// The first three numbers of a version, before any "+" and "-".
std::array<int64_t, 3> leadingNumbers(std::string_view version) {
  // "1.2.3-beta.1+4" shrinks to "1.2.3", so a pre-release and its release yield the same numbers.
  version = version.substr(0, version.find('+'));
  version = version.substr(0, version.find('-'));
  std::array<int64_t, 3> numbers{0, 0, 0};
  size_t start = 0;
  for (size_t index = 0; index < 3 && start <= version.size(); ++index) {
    const size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int64_t number = 0;
    bool digits = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      number = number * 10 + (c - '0');
      // Leaving the loop here keeps the next multiplication from overflowing. The value was at
      // most 10^12 before this digit, so it stays near 10^13 at the most; further digits are
      // dropped.
      if (number > 1'000'000'000'000) break;
    }
    // One foreign character voids the whole part instead of keeping its leading digits: "1.2b.3"
    // gives 1, 0, 3. Parts that are missing stay 0, so "2" gives 2, 0, 0.
    numbers[index] = digits ? number : 0;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

std::vector<PackageStatus> filtered(const std::vector<PackageStatus>& packages,
                                    bool (*keep)(const PackageStatus&)) {
  std::vector<PackageStatus> kept;
  for (const PackageStatus& status : packages) {
    if (keep(status)) kept.push_back(status);
  }
  return kept;
}

}  // namespace

bool PackageStatus::isDirect() const { return kind == "direct" || kind == "dev"; }

bool PackageStatus::hasMajorUpdate() const {
  if (!current || !latest) return false;
  if (majorKey(*current) == majorKey(*latest)) return false;
  // A different key alone does not tell the direction, so the numbers decide, compared from left
  // to right. From "0.3.5" to "0.4.0" is an update; from "2.0.0-beta" to "1.9.0" is not.
  return leadingNumbers(*latest) > leadingNumbers(*current);
}

Json PackageStatus::toJson() const {
  Json json{{"name", name}, {"kind", kind}};
  if (current) json["current"] = *current;
  if (upgradable) json["upgradable"] = *upgradable;
  if (resolvable) json["resolvable"] = *resolvable;
  if (latest) json["latest"] = *latest;
  // An absent flag reads back as false, so leaving out the false ones loses nothing.
  if (discontinued) json["discontinued"] = true;
  if (replacedBy) json["replacedBy"] = *replacedBy;
  if (appliesKotlinGradlePlugin) json["appliesKotlinGradlePlugin"] = true;
  return json;
}

PackageStatus PackageStatus::fromJson(const Json& json) {
  auto text = [&json](std::string_view key) -> std::optional<std::string> {
    const Json& value = jsonAt(json, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  };
  PackageStatus status;
  status.name = text("name").value_or("");
  // A package without a readable kind counts as transitive and so stays out of direct() and
  // majorUpdates().
  status.kind = text("kind").value_or("transitive");
  status.current = text("current");
  status.upgradable = text("upgradable");
  status.resolvable = text("resolvable");
  status.latest = text("latest");
  status.discontinued = isTrue(json, "discontinued");
  status.replacedBy = text("replacedBy");
  status.appliesKotlinGradlePlugin = isTrue(json, "appliesKotlinGradlePlugin");
  return status;
}

std::vector<PackageStatus> PackageHealthReport::direct() const {
  return filtered(packages, [](const PackageStatus& s) { return s.isDirect(); });
}

std::vector<PackageStatus> PackageHealthReport::majorUpdates() const {
  return filtered(packages, [](const PackageStatus& s) {
    return s.isDirect() && s.hasMajorUpdate() && !s.discontinued;
  });
}

std::vector<PackageStatus> PackageHealthReport::discontinued() const {
  return filtered(packages, [](const PackageStatus& s) { return s.discontinued; });
}

std::vector<PackageStatus> PackageHealthReport::withKgp() const {
  return filtered(packages, [](const PackageStatus& s) { return s.appliesKotlinGradlePlugin; });
}

Json PackageHealthReport::toJson() const {
  Json list = Json::array();
  for (const PackageStatus& status : packages) list.push_back(status.toJson());
  Json json{{"packages", std::move(list)}};
  if (error) json["error"] = *error;
  return json;
}

PackageHealthReport PackageHealthReport::fromJson(const Json& json) {
  PackageHealthReport report;
  for (const Json& status : jsonObjectList(jsonAt(json, "packages"))) {
    report.packages.push_back(PackageStatus::fromJson(status));
  }
  if (const Json& error = jsonAt(json, "error"); error.is_string()) {
    report.error = error.get<std::string>();
  }
  return report;
}

}  // namespace anvilo
