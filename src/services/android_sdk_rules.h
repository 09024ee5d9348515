#pragma once

// The rules live with the records, where the window reaches them too; this
// name stays for the backend's callers.
#include "models/android_sdk_rules.h"
