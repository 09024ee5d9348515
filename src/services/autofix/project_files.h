#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace anvilo {

// Whether `path` is `root` or lies below it, compared component by component
// (so "/a/bc" is not inside "/a/b"). Both should be absolute and normalised
// (canonical where links matter); "." and ".." are not interpreted.
bool pathWithin(const std::filesystem::path& root, const std::filesystem::path& path);

// Where a repair may write `path` (absolute, or relative to the project
// folder): the file's real path, when the file lies inside the project's real
// folder, no part of the way from the project folder to it is a symbolic link,
// and it is a regular file. Nothing otherwise, with the reason in German in
// `reason` when given. Links above the project folder itself are fine: the
// folder is compared by its canonical path. Blocking (a few status calls).
std::optional<std::filesystem::path> writableProjectFile(const std::filesystem::path& projectRoot,
                                                         const std::filesystem::path& path,
                                                         std::string* reason = nullptr);

}  // namespace anvilo
