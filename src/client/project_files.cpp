/*
 * Answers questions about paths through the backend's "/fs" routes. The public functions are no
 * coroutines: they build the request from the path and hand its task to a helper that awaits it
 * and reads the answer. The path reference is therefore needed only until the call returns.
 */
#include "client/project_files.h"

#include <utility>

namespace anvilo::client {
namespace {

// The type is checked first, so null, a number or a text counts as false instead of throwing.
bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

QCoro::Task<PubspecVersion> readVersionFrom(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  co_return PubspecVersion::fromJson(answer);
}

QCoro::Task<bool> flagOf(QCoro::Task<Json> request, std::string key) {
  Json answer = co_await std::move(request);
  co_return isTrue(jsonAt(answer, key));
}

// One request serves three questions: the answer tells "file" and "directory" apart, and the
// callers read one or both.
QCoro::Task<Json> askExists(ApiClient& api, const std::string& path) {
  return api.postMap("/fs/exists", Json{{"path", path}});
}

QCoro::Task<bool> fileOrDirectory(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  // Either flag is enough: "file" false with "directory" true yields true.
  co_return isTrue(jsonAt(answer, "file")) || isTrue(jsonAt(answer, "directory"));
}

}  // namespace

QCoro::Task<bool> pathExistsAt(ApiClient& api, const std::string& path) {
  return fileOrDirectory(askExists(api, path));
}

QCoro::Task<PubspecVersion> ProjectFiles::readVersion(const std::string& path) {
  return readVersionFrom(api_.postMap("/fs/pubspec-version", Json{{"path", path}}));
}

QCoro::Task<bool> ProjectFiles::fileExists(const std::string& path) {
  return flagOf(askExists(api_, path), "file");
}

QCoro::Task<bool> ProjectFiles::directoryExists(const std::string& path) {
  return flagOf(askExists(api_, path), "directory");
}

}  // namespace anvilo::client
