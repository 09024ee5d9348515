#pragma once

#include <string>

namespace anvilo {

// The user's home folder from the environment: "HOME", else "USERPROFILE", else
// the system's temporary folder. An empty "HOME" still counts as set.
std::string defaultHomeDirectory();

}  // namespace anvilo
