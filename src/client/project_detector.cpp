#include "client/project_detector.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "api/api.h"
#include "models/anvilo_file.h"

namespace anvilo::client {
namespace {

// The file names in `folder` with the extension, or nothing when the folder
// is not there (the listing answers 404).
QCoro::Task<std::vector<std::string>> fileNames(ApiClient& api, std::string folder,
                                                std::string extension) {
  std::optional<Json> answer;
  Json body = Json::object();
  body["path"] = folder;
  body["extensions"] = Json::array();
  body["extensions"].push_back(extension);
  try {
    answer = co_await api.postMap("/fs/list", std::move(body));
  } catch (const ApiException& error) {
    if (error.statusCode() != 404) throw;
  }
  std::vector<std::string> names;
  if (!answer) co_return names;
  for (const AnviloFileEntry& entry : AnviloDirectory::fromJson(*answer).entries) {
    if (!entry.directory) names.push_back(entry.name);
  }
  co_return names;
}

std::string childOf(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.ends_with('/')) path += '/';
  return path + std::string(name);
}

}  // namespace

QCoro::Task<std::vector<std::string>> ProjectDetector::detectEntryPoints(std::string projectPath) {
  std::vector<std::string> found;
  const std::vector<std::string> names =
      co_await fileNames(api_, childOf(projectPath, "lib"), "dart");
  for (const std::string& name : names) {
    if (name.starts_with("main") && name.ends_with(".dart")) found.push_back("lib/" + name);
  }
  std::sort(found.begin(), found.end());
  co_return found;
}

QCoro::Task<std::vector<std::string>> ProjectDetector::detectBuildScripts(std::string projectPath) {
  constexpr std::array<std::string_view, 3> kFolders{"tools", "scripts", "bin"};
  std::vector<std::string> found;
  for (std::string_view folder : kFolders) {
    const std::vector<std::string> names =
        co_await fileNames(api_, childOf(projectPath, folder), "sh");
    for (const std::string& name : names) {
      found.push_back(std::string(folder) + "/" + name);
    }
  }
  std::sort(found.begin(), found.end());
  co_return found;
}

}  // namespace anvilo::client
