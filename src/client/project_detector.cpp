/*
 * Asks the backend about project folders and turns its JSON answers into models, texts and flags.
 * detect() also files the proposed presets in suggestions_, from where suggestPresets() serves
 * them without a request, so it has to run first. The other methods keep nothing; they share the
 * small helpers for the request body, for lists of texts and for flags.
 */
#include "client/project_detector.h"

#include <utility>

#include "core/json_utils.h"

namespace anvilo::client {
namespace {

Json pathBody(std::string path) { return Json{{"path", std::move(path)}}; }

// The texts of a list answer; anything that is no list yields none.
std::vector<std::string> textsOf(const Json& answer) {
  std::vector<std::string> texts;
  if (!answer.is_array()) return texts;
  for (const Json& element : answer) {
    // Elements of another type are skipped, not reported: ["a", 1, "b"] yields "a" and "b".
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Whether the answer's member is the JSON value true.
QCoro::Task<bool> flagOf(QCoro::Task<Json> request, std::string key) {
  const Json answer = co_await std::move(request);
  // A missing key reads as null and therefore as false.
  const Json flag = answer.value(key, Json());
  co_return flag.is_boolean() && flag.get<bool>();
}

}  // namespace

QCoro::Task<DetectedProject> ProjectDetector::detect(std::string path) {
  const Json answer = co_await api_.postMap("/toolchain/detect", pathBody(std::move(path)));
  const Json detectedJson = answer.value("detected", Json());
  DetectedProject detected =
      DetectedProject::fromJson(detectedJson.is_object() ? detectedJson : Json::object());
  std::vector<BuildPreset> suggestions;
  const Json list = answer.value("suggestions", Json());
  if (list.is_array()) {
    for (const Json& preset : list) {
      // One malformed entry costs only itself; the remaining presets are kept in their order.
      if (preset.is_object()) suggestions.push_back(BuildPreset::fromJson(preset));
    }
  }
  // Filed under the path in the answer, which may differ from the one asked for, such as "~/app"
  // against its resolved form. Look presets up with the returned detection. The assignment
  // replaces an earlier list for that path, also with an empty one.
  suggestions_[detected.path] = std::move(suggestions);
  co_return detected;
}

std::vector<BuildPreset> ProjectDetector::suggestPresets(const DetectedProject& detected) const {
  auto found = suggestions_.find(detected.path);
  // Returns a copy, so a later detection of the same path does not change a list already handed
  // out.
  return found == suggestions_.end() ? std::vector<BuildPreset>{} : found->second;
}

QCoro::Task<std::vector<std::string>> ProjectDetector::detectEntryPoints(std::string projectPath) {
  const Json answer =
      co_await api_.post("/toolchain/entry-points", pathBody(std::move(projectPath)));
  // The answer itself is the list here, not an object with the list as a member.
  co_return textsOf(answer);
}

QCoro::Task<std::vector<std::string>> ProjectDetector::detectBuildScripts(std::string projectPath) {
  const Json answer =
      co_await api_.post("/toolchain/build-scripts", pathBody(std::move(projectPath)));
  co_return textsOf(answer);
}

QCoro::Task<std::optional<std::string>> ProjectDetector::readFvmVersion(std::string folder) {
  const Json answer = co_await api_.postMap("/toolchain/fvm-version", pathBody(std::move(folder)));
  const Json version = answer.value("version", Json());
  if (!version.is_string()) co_return std::nullopt;
  co_return version.get<std::string>();
}

// No coroutine itself: the project is read before the call returns, so the reference need not last
// as long as the task.
QCoro::Task<bool> ProjectDetector::usesFvm(const Project& project) {
  // The project goes into the body before anything is awaited: g++ 12 cannot
  // build a coroutine that takes a Project by value.
  return flagOf(api_.postMap("/toolchain/uses-fvm", Json{{"project", project.toJson()}}),
                "usesFvm");
}

}  // namespace anvilo::client
