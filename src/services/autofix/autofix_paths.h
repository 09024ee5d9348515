/*
 * Builds the paths of the repair data by joining names and touches no disk, so a returned path
 * need not exist. The rules file lies directly in the support folder, the rest below autofixDir;
 * renaming one leaves data saved earlier unfound.
 */
#pragma once

#include <filesystem>

#include "core/paths.h"

namespace anvilo {

// The files of the repairs in the application support folder.
inline std::filesystem::path autofixRulesFile(const AppPaths& paths) {
  return paths.supportDir() / "autofix_rules.json";
}
inline std::filesystem::path autofixDir(const AppPaths& paths) {
  return paths.supportDir() / "autofix";
}
inline std::filesystem::path autofixRoundsFile(const AppPaths& paths) {
  return autofixDir(paths) / "rounds.json";
}
inline std::filesystem::path autofixBackupsDir(const AppPaths& paths) {
  return autofixDir(paths) / "backups";
}
inline std::filesystem::path autofixPubCacheDir(const AppPaths& paths) {
  return autofixDir(paths) / "pub";
}
inline std::filesystem::path autofixUsageFile(const AppPaths& paths) {
  return autofixDir(paths) / "ai_usage.json";
}

}  // namespace anvilo
