#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace anvilo {

// What the running application bundle says about updating itself through the
// platform's self-updater (an appcast feed with Ed25519 signatures). Stateless;
// the bundle is found from the path of the running executable, which lies in
// "<bundle>/Contents/MacOS/". Every function has an overload taking that path,
// so tests can point it at a bundle folder of their own. Callable from any
// thread.
class SelfUpdate {
 public:
  // The running executable with links resolved (/proc/self/exe, or
  // _NSGetExecutablePath on Apple); empty when the system does not tell.
  static std::filesystem::path runningExecutable();

  // The bundle folder of an executable in "<bundle>/Contents/MacOS/"; nothing
  // when the executable does not lie in such a place.
  static std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);

  // True when the bundle's "Contents/Info.plist" can be read as text and holds
  // both "<key>SUPublicEDKey</key>" and "<key>SUFeedURL</key>" (a plain text
  // search). No bundle or an unreadable file gives false; never throws for
  // those.
  static bool available();
  static bool available(const std::filesystem::path& executable);

  // The bundle's short version, with " (<build number>)" when it has one;
  // nothing when there is no bundle or no short version.
  static std::optional<std::string> versionLabel();
  static std::optional<std::string> versionLabel(const std::filesystem::path& executable);

  // Asks the platform's self-updater to check now. The updater lives with the
  // window, which runs its own check when the worker's "self-update" message
  // arrives, so on this side there is nothing to do.
  static void checkNow();
};

}  // namespace anvilo
