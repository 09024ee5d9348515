/*
 * Posts a project to the backend's fastlane endpoints and turns the JSON answers into a report or
 * a list of paths; the arguments arrive by value, so they belong to the coroutine and stay valid
 * across its co_await.
 */
#include "client/fastlane_setup_api.h"

#include <stdexcept>
#include <utility>

#include "core/json_utils.h"

namespace anvilo::client {

QCoro::Task<SetupReport> FastlaneSetupApi::check(Project project, ShellMode shellMode,
                                                 std::vector<std::string> extraPath) const {
  Json body{{"project", project.toJson()},
            {"shellMode", std::string(wire(shellMode))},
            {"extraPath", std::move(extraPath)}};
  QCoro::Task<Json> request = api_.postMap("/fastlane/check", std::move(body));
  const Json answer = co_await std::move(request);
  co_return SetupReport::fromJson(answer);
}

QCoro::Task<std::vector<std::string>> FastlaneSetupApi::writeTemplates(Project project,
                                                                       bool android,
                                                                       bool ios) const {
  Json body{{"project", project.toJson()}, {"android", android}, {"ios", ios}};
  QCoro::Task<Json> request = api_.postMap("/fastlane/templates", std::move(body));
  const Json answer = co_await std::move(request);
  // `written` may refer into `answer`, which therefore stays a named local until the list has been
  // read. A null passes the check below and gives an empty list; {"written": "a"} throws.
  const Json& written = jsonAt(answer, "written");
  // A present "written" that is no list is a fault of the answer.
  if (!written.is_null() && !written.is_array()) {
    throw std::invalid_argument("„written\" muss eine Liste sein.");
  }
  co_return jsonStringList(written);
}

}  // namespace anvilo::client
