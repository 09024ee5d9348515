#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace anvilo {

// Why the folder cannot collect the builds (whose old runs get deleted from
// it, and whose content remote browsers may download): it is blank, it is not
// absolute once a leading "~" is expanded with `home` (a relative root would
// be taken from the working folder, "/" for an application on the Mac), or
// it is "/", the home folder itself or a system folder such as "/usr" or
// "/Library" — by its text ("." and ".." folded, trailing slashes dropped) or
// with its links resolved, letter case ignored. Nothing when it may.
std::optional<std::string> artifactRootRefusal(std::string_view root, std::string_view home);

}  // namespace anvilo
