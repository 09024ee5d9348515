/*
 * Rates how close a signing credential is to its expiry and converts it to and from JSON. Only the
 * date is stored; level and remaining days are derived from it for a given moment.
 */
#include "models/credential_expiry.h"

#include "core/json_strict.h"

namespace anvilo {

int severity(ExpiryLevel level) {
  switch (level) {
    case ExpiryLevel::ok:
      return 0;
    case ExpiryLevel::unknown:
      return 1;
    case ExpiryLevel::soon:
      return 2;
    case ExpiryLevel::critical:
      return 3;
    case ExpiryLevel::expired:
      return 4;
  }
  // Reached only by a value outside the enumeration, which then ranks like unknown.
  return 1;
}

// Depends on the order of the ranks: unknown is 1 and stays below the limit.
bool needsAttention(ExpiryLevel level) { return severity(level) >= 2; }

int64_t wholeDaysUntil(TimePoint expiresAt, TimePoint now) {
  constexpr int64_t microsPerDay = 86'400'000'000;
  // Integer division truncates toward zero, as the day count must.
  return std::chrono::duration_cast<std::chrono::microseconds>(expiresAt - now).count() /
         microsPerDay;
}

ExpiryLevel expiryLevelOf(const std::optional<TimePoint>& expiresAt, TimePoint now) {
  if (!expiresAt) return ExpiryLevel::unknown;
  // Must precede the day count: an expiry one hour ago truncates to 0 days and would read as
  // critical.
  if (*expiresAt < now) return ExpiryLevel::expired;
  int64_t days = wholeDaysUntil(*expiresAt, now);
  // 13 days and 23 hours count as 13, so still critical; exactly 14 days is soon.
  if (days < 14) return ExpiryLevel::critical;
  if (days < 45) return ExpiryLevel::soon;
  return ExpiryLevel::ok;
}

std::optional<int64_t> CredentialExpiry::daysLeft(TimePoint now) const {
  if (!expiresAt) return std::nullopt;
  return wholeDaysUntil(*expiresAt, now);
}

CredentialExpiry CredentialExpiry::fromJson(const Json& json) {
  requireJsonObject(json, "Die Ablaufangabe der Zugangsdaten");
  CredentialExpiry expiry;
  expiry.kind = enumFromJson<CredentialKind>(jsonAt(json, "kind"));
  expiry.name = strictText(json, "name").value_or("");
  if (auto text = strictText(json, "expiresAt")) expiry.expiresAt = parseIsoDateTime(*text);
  expiry.projectId = strictText(json, "projectId");
  expiry.detail = strictText(json, "detail");
  return expiry;
}

Json CredentialExpiry::toJson(TimePoint now) const {
  Json json{{"kind", std::string(wire(kind))},
            {"name", name},
            {"expiresAt", jsonOrNull(expiresAt)},
            {"level", std::string(wire(level(now)))}};
  // Uses the same `now` as the level, so the two agree.
  if (auto days = daysLeft(now)) json["daysLeft"] = *days;
  if (projectId) json["projectId"] = *projectId;
  if (detail) json["detail"] = *detail;
  return json;
}

}  // namespace anvilo
