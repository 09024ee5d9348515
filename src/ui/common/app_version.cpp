#include "ui/common/app_version.h"

// ANVILO_VERSION is defined for this file alone (src/CMakeLists.txt), so that
// a new version rebuilds one file.
#ifndef ANVILO_VERSION
#error "ANVILO_VERSION must be defined by the build"
#endif

namespace anvilo {

QString projectVersion() { return QStringLiteral(ANVILO_VERSION); }

}  // namespace anvilo
