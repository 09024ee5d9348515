#pragma once

#include <QString>

namespace anvilo {

// The version of this build: the project's own version from CMake
// ("0.1.0"). The start-up makes it the application's version, which the
// About box shows and the settings show where no bundle says better.
QString projectVersion();

}  // namespace anvilo
