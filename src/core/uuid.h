#pragma once

#include <string>

namespace anvilo {

// A random UUID of version 4 in its lower-case text form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the system's secure random
// generator.
std::string newUuidV4();

}  // namespace anvilo
