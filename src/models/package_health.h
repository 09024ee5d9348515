#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// One package of a project's dependency report.
struct PackageStatus {
  std::string name;
  std::string kind = "transitive";  // "direct", "dev" or "transitive"
  std::optional<std::string> current;
  std::optional<std::string> upgradable;
  std::optional<std::string> resolvable;
  std::optional<std::string> latest;
  bool discontinued = false;
  std::optional<std::string> replacedBy;
  bool appliesKotlinGradlePlugin = false;

  // "direct" or "dev".
  bool isDirect() const;
  // current and latest are of different major versions ("1", or "0.3" below
  // 1.0) and latest is the newer one (by its first three numbers).
  bool hasMajorUpdate() const;

  // "name", "kind" always; the versions and "replacedBy" when present; the
  // flags only when true.
  Json toJson() const;
  static PackageStatus fromJson(const Json& json);

  bool operator==(const PackageStatus&) const = default;
};

// The dependency report of a project, or why there is none.
struct PackageHealthReport {
  std::vector<PackageStatus> packages;  // in report order
  std::optional<std::string> error;

  std::vector<PackageStatus> direct() const;
  // Direct packages with a major update that are not discontinued.
  std::vector<PackageStatus> majorUpdates() const;
  std::vector<PackageStatus> discontinued() const;
  std::vector<PackageStatus> withKgp() const;

  // {"packages": [...], "error" (when set)}.
  Json toJson() const;
  static PackageHealthReport fromJson(const Json& json);

  bool operator==(const PackageHealthReport&) const = default;
};

}  // namespace anvilo
