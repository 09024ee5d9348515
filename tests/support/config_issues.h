#pragma once

#include <string>
#include <vector>

#include "models/config_issue.h"

namespace anvilo::test {

inline ConfigIssue E(std::string path, std::string message) {
  return {IssueSeverity::error, std::move(path), std::move(message)};
}

inline ConfigIssue W(std::string path, std::string message) {
  return {IssueSeverity::warning, std::move(path), std::move(message)};
}

// One line per finding, so a failing comparison shows severity, path and text
// in their order.
inline std::vector<std::string> lines(const std::vector<ConfigIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& issue : issues) {
    out.push_back(std::string(issue.isError() ? "error" : "warning") + " | " + issue.path + " | " +
                  issue.message);
  }
  return out;
}

}  // namespace anvilo::test
