/*
 * Converts the configuration state to and from JSON, leaving the configuration and each issue to
 * their own converters and keeping the issues in order.
 */
#include "models/config_state.h"

#include "api/api.h"

namespace anvilo {

ConfigState ConfigState::fromJson(const Json& json) {
  ConfigState state;
  state.config = AppConfig::fromJson(asJsonMap(jsonAt(json, "config")));
  for (const Json& issue : asJsonList(jsonAt(json, "issues"))) {
    state.issues.push_back(ConfigIssue::fromJson(issue));
  }
  state.loadErrorMessage = jsonString(jsonAt(json, "loadErrorMessage"));
  state.saveErrorMessage = jsonString(jsonAt(json, "saveErrorMessage"));
  const Json& loading = jsonAt(json, "isLoading");
  // Only a JSON true means loading; the type test keeps get from throwing on other values.
  state.isLoading = loading.is_boolean() && loading.get<bool>();
  return state;
}

Json ConfigState::toJson() const {
  Json issueList = Json::array();
  for (const ConfigIssue& issue : issues) issueList.push_back(issue.toJson());
  // All five keys are written, with null for an unset message.
  return Json{{"config", config.toJson()},
              {"issues", issueList},
              {"loadErrorMessage", jsonOrNull(loadErrorMessage)},
              {"saveErrorMessage", jsonOrNull(saveErrorMessage)},
              {"isLoading", isLoading}};
}

}  // namespace anvilo
