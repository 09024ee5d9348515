#pragma once

#include <QCoroTask>
#include <vector>

#include "client/api_client.h"
#include "models/project.h"
#include "models/project_settings.h"
#include "models/secret_requirement.h"

namespace anvilo::client {

// Which credentials a project needs on this machine and whether they are
// here, as the backend checks them. Holds only the client, which must
// outlive it. Failures reach the caller as ApiException. UI thread only.
class SecretRequirementsApi {
 public:
  explicit SecretRequirementsApi(ApiClient& api) : api_(api) {}

  // POST "/secret-requirements" with {"project", "omitted": the dotted
  // paths} (an empty list for none): the requirements in the backend's
  // order; an answer that is no list gives none.
  QCoro::Task<std::vector<SecretRequirement>> check(Project project,
                                                    std::vector<OmittedValue> omitted) const;

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
