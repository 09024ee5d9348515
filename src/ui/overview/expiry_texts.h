#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "core/date_time.h"
#include "models/credential_expiry.h"
#include "ui/theme/color_scheme.h"

namespace anvilo {

// How the overview shows a credential's expiry.

// ok green, soon amber, critical and expired the error colour, unknown the
// outline grey.
QColor expiryColor(ExpiryLevel level, const ColorScheme& colors);

// The kind's label without a date; "abgelaufen am <date>" once expired; else
// "gültig bis <date> (<relative days>)".
QString expiryText(const CredentialExpiry& entry, TimePoint now);

// The entries that need attention, most severe first (equal ones in list order).
std::vector<CredentialExpiry> urgentExpiries(const std::vector<CredentialExpiry>& entries,
                                             TimePoint now);

// The worst entry (highest severity, the first among equals); none for none.
const CredentialExpiry* worstExpiry(const std::vector<CredentialExpiry>& entries, TimePoint now);

}  // namespace anvilo
