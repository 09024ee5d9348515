#include "services/toolchain/toolchain_edits.h"

namespace anvilo {

namespace fs = std::filesystem;

// Filled in by the next commits.
std::vector<fs::path> ToolchainEdits::editableRoots(const std::vector<Project>&, const StringMap&,
                                                    std::string_view) {
  return {};
}
std::optional<std::string> ToolchainEdits::refusal(const std::vector<MigrationEdit>&,
                                                   const std::vector<fs::path>&) {
  return std::nullopt;
}
std::vector<std::string> ToolchainEdits::apply(const std::vector<MigrationEdit>&,
                                               const std::vector<fs::path>&) {
  return {};
}

}  // namespace anvilo
