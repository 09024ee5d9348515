/*
 * Turns credential expiry data into colours, German texts and a ranking by severity. The functions
 * keep no state and take the current time as an argument, so calls made with the same now agree on
 * an entry's level.
 */
#include "ui/overview/expiry_texts.h"

#include <algorithm>

#include "ui/common/formatting.h"
#include "ui/common/utf8_text.h"

namespace anvilo {

namespace {

constexpr QRgb kOkGreen = 0xFF43A047;
constexpr QRgb kSoonAmber = 0xFFFFA000;

}  // namespace

QColor expiryColor(ExpiryLevel level, const ColorScheme& colors) {
  switch (level) {
    case ExpiryLevel::ok:
      return QColor::fromRgba(kOkGreen);
    case ExpiryLevel::soon:
      return QColor::fromRgba(kSoonAmber);
    case ExpiryLevel::critical:
    case ExpiryLevel::expired:
      return colors.error;
    case ExpiryLevel::unknown:
      break;
  }
  return colors.outline;
}

QString expiryText(const CredentialExpiry& entry, TimePoint now) {
  // Without a date there is only the label of the kind to show.
  if (!entry.expiresAt) return utf8Text(label(entry.kind));
  const QDateTime when = localTime(*entry.expiresAt);
  if (entry.level(now) == ExpiryLevel::expired) {
    return QStringLiteral("abgelaufen am ") + formatGermanDate(when);
  }
  // The relative part is worked out from the local calendar date of now, without its time of day.
  return QStringLiteral("gültig bis %1 (%2)")
      .arg(formatGermanDate(when), formatRelativeDays(when, localTime(now).date()));
}

std::vector<CredentialExpiry> urgentExpiries(const std::vector<CredentialExpiry>& entries,
                                             TimePoint now) {
  std::vector<CredentialExpiry> urgent;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(urgent),
               [now](const CredentialExpiry& entry) { return needsAttention(entry.level(now)); });
  // Most severe first; the sort is stable, so entries of equal severity keep the order they came
  // in.
  std::stable_sort(urgent.begin(), urgent.end(),
                   [now](const CredentialExpiry& a, const CredentialExpiry& b) {
                     return severity(a.level(now)) > severity(b.level(now));
                   });
  return urgent;
}

const CredentialExpiry* worstExpiry(const std::vector<CredentialExpiry>& entries, TimePoint now) {
  const CredentialExpiry* worst = nullptr;
  for (const CredentialExpiry& entry : entries) {
    // The strict comparison keeps the first of equals. The result points into entries, is null
    // only when that is empty, and may be an entry that needs no attention.
    if (!worst || severity(entry.level(now)) > severity(worst->level(now))) worst = &entry;
  }
  return worst;
}

}  // namespace anvilo
