/*
 * Finds the running program's app bundle and reads from it whether self-update is set up and which
 * version to show. The overloads without a parameter pass runningExecutable to those that take a
 * path. A failed lookup gives an empty path, which bundleOf turns into nothing, so the results are
 * false and no label.
 */
#include "services/self_update.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "services/mac_distribution.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace anvilo {

namespace fs = std::filesystem;

fs::path SelfUpdate::runningExecutable() {
  std::error_code error;
#ifdef __APPLE__
  uint32_t size = 0;
  // With no room given, this call only stores the needed buffer size in size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  fs::path resolved = fs::canonical(fs::path(buffer.data()), error);
#else
  fs::path resolved = fs::read_symlink("/proc/self/exe", error);
#endif
  if (error) return {};
  return resolved;
}

std::optional<fs::path> SelfUpdate::bundleOf(const fs::path& executable) {
  if (executable.empty()) return std::nullopt;
  const fs::path macosFolder = fs::absolute(executable).lexically_normal().parent_path();
  const fs::path contents = macosFolder.parent_path();
  // "/Applications/X.app/Contents/MacOS/x" gives "/Applications/X.app"; only the two folder names
  // count, not the ".app" ending.
  if (macosFolder.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

bool SelfUpdate::available() { return available(runningExecutable()); }

bool SelfUpdate::available(const fs::path& executable) {
  const std::optional<fs::path> bundle = bundleOf(executable);
  if (!bundle) return false;
  std::string plist;
  if (readWholeFile(*bundle / "Contents" / "Info.plist", plist)) return false;
  // Both keys must appear literally, so a binary plist gives false.
  return plist.find("<key>SUPublicEDKey</key>") != std::string::npos &&
         plist.find("<key>SUFeedURL</key>") != std::string::npos;
}

std::optional<std::string> SelfUpdate::versionLabel() { return versionLabel(runningExecutable()); }

std::optional<std::string> SelfUpdate::versionLabel(const fs::path& executable) {
  const std::optional<fs::path> bundle = bundleOf(executable);
  if (!bundle) return std::nullopt;
  const BundleVersion version = MacDistribution::readBundleVersion(*bundle);
  if (!version.version) return std::nullopt;
  // Version 1.2 with build 34 reads "1.2 (34)".
  if (!version.build) return *version.version;
  return *version.version + " (" + *version.build + ")";
}

void SelfUpdate::checkNow() {}

}  // namespace anvilo
