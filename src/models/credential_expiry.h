#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// The signing credentials whose expiry is watched. Travels by member name.
enum class CredentialKind {
  iosCertificate,
  provisioningProfile,
  androidKeystore,
  msClientSecret,
  developerIdCertificate
};

template <>
struct EnumTraits<CredentialKind> {
  static constexpr std::string_view name = "CredentialKind";
  static constexpr CredentialKind fallback = CredentialKind::iosCertificate;
  static constexpr std::array<EnumMember<CredentialKind>, 5> members{{
      {CredentialKind::iosCertificate, "iosCertificate", "iOS-Distribution-Zertifikat"},
      {CredentialKind::provisioningProfile, "provisioningProfile", "Provisioning-Profil"},
      {CredentialKind::androidKeystore, "androidKeystore", "Android-Upload-Schlüssel"},
      {CredentialKind::msClientSecret, "msClientSecret", "Partner-Center-Schlüssel"},
      {CredentialKind::developerIdCertificate, "developerIdCertificate", "Developer-ID-Zertifikat"},
  }};
};

// How close a credential is to its end. Travels by member name; written only
// (computed), so it has no fallback.
enum class ExpiryLevel { ok, soon, critical, expired, unknown };

template <>
struct EnumTraits<ExpiryLevel> {
  static constexpr std::string_view name = "ExpiryLevel";
  static constexpr std::array<EnumMember<ExpiryLevel>, 5> members{{
      {ExpiryLevel::ok, "ok", "in Ordnung"},
      {ExpiryLevel::soon, "soon", "läuft bald ab"},
      {ExpiryLevel::critical, "critical", "läuft in Kürze ab"},
      {ExpiryLevel::expired, "expired", "abgelaufen"},
      {ExpiryLevel::unknown, "unknown", "unbekannt"},
  }};
};

// Rank for badges and for picking the worst of several credentials: ok 0,
// unknown 1, soon 2, critical 3, expired 4.
int severity(ExpiryLevel level);
// soon, critical and expired.
bool needsAttention(ExpiryLevel level);

// Whole days from `now` until `expiresAt`, truncated toward zero: a moment that
// passed less than a day ago still has 0 days left.
int64_t wholeDaysUntil(TimePoint expiresAt, TimePoint now);

// No date: unknown; a moment before now: expired; else by whole days left:
// fewer than 14 critical, 14 to 44 soon, 45 or more ok.
ExpiryLevel expiryLevelOf(const std::optional<TimePoint>& expiresAt,
                          TimePoint now = std::chrono::system_clock::now());

// One expiring signing credential.
struct CredentialExpiry {
  CredentialKind kind = CredentialKind::iosCertificate;
  // Certificate name, profile name, keystore alias or a fixed description.
  std::string name;
  std::optional<TimePoint> expiresAt;  // none when unknown
  std::optional<std::string> projectId;
  std::optional<std::string> detail;  // German advice how to renew it

  // Strict, as it only travels between our two execution contexts: "name",
  // "expiresAt", "projectId" and "detail" must be texts (missing or null gives
  // the empty text or none), else std::invalid_argument with a German message
  // naming the key, e.g. „name" muss ein Text sein.; so must a document that is
  // no object. "kind" is matched exactly against the member names; anything
  // else, also a value of another type, reads as iosCertificate. An
  // unparsable "expiresAt" gives none. "level" and "daysLeft" are ignored.
  static CredentialExpiry fromJson(const Json& json);
  // "kind", "name", "expiresAt" (null when none), "level", "daysLeft" (only
  // with a date), then "projectId" and "detail" when set. Level and days are
  // computed against `now`.
  Json toJson(TimePoint now) const;
  Json toJson() const { return toJson(std::chrono::system_clock::now()); }

  ExpiryLevel level(TimePoint now = std::chrono::system_clock::now()) const {
    return expiryLevelOf(expiresAt, now);
  }
  // None without a date; negative once the credential expired a day or more ago.
  std::optional<int64_t> daysLeft(TimePoint now = std::chrono::system_clock::now()) const;

  bool operator==(const CredentialExpiry&) const = default;
};

}  // namespace anvilo
