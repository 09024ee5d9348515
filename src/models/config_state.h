#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/app_config.h"
#include "models/config_issue.h"

namespace anvilo {

// The configuration as the screens see it: the configuration (the default one
// while the stored file is unusable), its validation issues, why loading or
// saving failed, and whether a load is under way.
struct ConfigState {
  AppConfig config;
  std::vector<ConfigIssue> issues;
  std::optional<std::string> loadErrorMessage;
  std::optional<std::string> saveErrorMessage;
  bool isLoading = false;

  static ConfigState fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const ConfigState&) const = default;
};

}  // namespace anvilo
