/*
 * Converts a release to and from JSON and tests or shortens version texts with plain scans.
 * Reading starts from a default record and fills in what has the right type, so a wrongly typed
 * field keeps its default.
 */
#include "models/flutter_release.h"

namespace anvilo {

Json FlutterRelease::toJson() const {
  return Json{{"version", version},
              {"dartVersion", jsonOrNull(dartVersion)},
              {"releaseDate", releaseDate ? Json(formatUtcIsoDateTime(*releaseDate)) : Json()}};
}

FlutterRelease FlutterRelease::fromJson(const Json& json) {
  FlutterRelease release;
  if (const Json& version = jsonAt(json, "version"); version.is_string()) {
    release.version = version.get<std::string>();
  }
  if (const Json& dart = jsonAt(json, "dartVersion"); dart.is_string()) {
    release.dartVersion = dart.get<std::string>();
  }
  release.releaseDate = jsonDate(jsonAt(json, "releaseDate"));
  return release;
}

bool FlutterVersions::isPlainVersion(std::string_view text) {
  // Hand-written rather than a pattern: exactly three non-empty digit runs.
  int parts = 1;
  // Tracks whether the current part has a digit yet, so "3..5" fails at its second dot and "3.38."
  // at the end.
  bool digitSeen = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digitSeen = true;
    } else if (c == '.' && digitSeen && parts < 3) {
      ++parts;
      digitSeen = false;
    } else {
      return false;
    }
  }
  return parts == 3 && digitSeen;
}

std::string FlutterVersions::lineOf(std::string_view version) {
  const size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  const size_t second = version.find('.', first + 1);
  // Without a second dot, second is npos and substr runs to the end: "3.38" stays "3.38".
  return std::string(version.substr(0, second));
}

}  // namespace anvilo
