#include "client/secret_requirements_api.h"

#include <utility>

#include "core/json_utils.h"

namespace anvilo::client {

QCoro::Task<std::vector<SecretRequirement>> SecretRequirementsApi::check(
    Project project, std::vector<OmittedValue> omitted) const {
  Json paths = Json::array();
  for (const OmittedValue& value : omitted) paths.push_back(value.path);
  Json body{{"project", project.toJson()}, {"omitted", std::move(paths)}};
  QCoro::Task<Json> request = api_.post("/secret-requirements", std::move(body));
  const Json answer = co_await std::move(request);
  std::vector<SecretRequirement> requirements;
  if (!answer.is_array()) co_return requirements;
  for (const Json& item : answer) requirements.push_back(SecretRequirement::fromJson(item));
  co_return requirements;
}

}  // namespace anvilo::client
