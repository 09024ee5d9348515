/*
 * Covers the expiry records for signing credentials: the enum names and labels, the bands that
 * turn a date into an ExpiryLevel, the remaining days, and the JSON form. Level and days are
 * computed from expiresAt and a given moment; they are written out but never read back. Nearly all
 * tests measure against the fixed kNow, so the band edges can be tested to the microsecond.
 * Reading falls back to a default for an unknown kind or an unreadable date, yet throws
 * std::invalid_argument when a text field holds another JSON type.
 */
#include "models/credential_expiry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace anvilo {
namespace {

using namespace std::chrono_literals;
using Days = std::chrono::days;

// value() throws if the text does not parse, so a mistyped date stops the run instead of producing
// a wrong moment.
TimePoint at(const char* text) { return parseIsoDateTime(text).value(); }

const TimePoint kNow = at("2024-05-01T12:00:00.000");

TEST(CredentialKind, MemberNamesAndLabels) {
  struct Case {
    CredentialKind kind;
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {CredentialKind::iosCertificate, "iosCertificate", "iOS-Distribution-Zertifikat"},
      {CredentialKind::provisioningProfile, "provisioningProfile", "Provisioning-Profil"},
      {CredentialKind::androidKeystore, "androidKeystore", "Android-Upload-Schlüssel"},
      {CredentialKind::msClientSecret, "msClientSecret", "Partner-Center-Schlüssel"},
      {CredentialKind::developerIdCertificate, "developerIdCertificate", "Developer-ID-Zertifikat"},
  };
  // Collects the kinds in table order, so the final comparison with enumValues checks completeness
  // as well as order. A new enumerator needs a row at the matching position.
  std::vector<CredentialKind> order;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire(c.kind), c.name);
    EXPECT_EQ(label(c.kind), c.label);
    order.push_back(c.kind);
  }
  EXPECT_EQ(enumValues<CredentialKind>(), order);
}

TEST(ExpiryLevel, LabelsSeverityAndAttention) {
  struct Case {
    ExpiryLevel level;
    const char* name;
    const char* label;
    // Severity does not follow declaration order: unknown is declared last but ranks 1, between ok
    // and soon. Code that sorts by urgency cannot use the enumerator's position instead.
    int severity;
    bool attention;
  };
  const Case cases[] = {
      {ExpiryLevel::ok, "ok", "in Ordnung", 0, false},
      {ExpiryLevel::soon, "soon", "läuft bald ab", 2, true},
      {ExpiryLevel::critical, "critical", "läuft in Kürze ab", 3, true},
      {ExpiryLevel::expired, "expired", "abgelaufen", 4, true},
      {ExpiryLevel::unknown, "unknown", "unbekannt", 1, false},
  };
  std::vector<ExpiryLevel> order;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire(c.level), c.name);
    EXPECT_EQ(label(c.level), c.label);
    EXPECT_EQ(severity(c.level), c.severity);
    EXPECT_EQ(needsAttention(c.level), c.attention);
    order.push_back(c.level);
  }
  EXPECT_EQ(enumValues<ExpiryLevel>(), order);
}

// Each band includes its lower edge and excludes its upper one. An expiry equal to kNow is still
// critical and turns expired one microsecond later; exactly 14 days is already soon, and exactly
// 45 days is already ok. A missing date gives unknown, not expired.
TEST(ExpiryLevel, BandsAtTheirEdges) {
  struct Case {
    const char* what;
    std::optional<TimePoint> expiresAt;
    ExpiryLevel level;
  };
  const Case cases[] = {
      {"no date", std::nullopt, ExpiryLevel::unknown},
      {"400 days ago", kNow - Days(400), ExpiryLevel::expired},
      {"one second ago", kNow - 1s, ExpiryLevel::expired},
      {"one microsecond ago", kNow - 1us, ExpiryLevel::expired},
      {"now", kNow, ExpiryLevel::critical},
      {"13 days 23 hours", kNow + Days(13) + 23h, ExpiryLevel::critical},
      {"just under 14 days", kNow + Days(14) - 1us, ExpiryLevel::critical},
      {"14 days", kNow + Days(14), ExpiryLevel::soon},
      {"44 days 23 hours", kNow + Days(44) + 23h, ExpiryLevel::soon},
      {"just under 45 days", kNow + Days(45) - 1us, ExpiryLevel::soon},
      {"45 days", kNow + Days(45), ExpiryLevel::ok},
      {"3 years", kNow + Days(3 * 365), ExpiryLevel::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The free function and the member are held to the same table, so their bands cannot drift
    // apart unnoticed.
    EXPECT_EQ(expiryLevelOf(c.expiresAt, kNow), c.level);
    CredentialExpiry expiry;
    expiry.expiresAt = c.expiresAt;
    EXPECT_EQ(expiry.level(kNow), c.level);
  }
}

// Partial days are cut off toward zero, not rounded down: 23 hours ago gives 0 where flooring
// would give -1, and 25 hours ago gives -1. A result of 0 therefore occurs on both sides of the
// expiry, so only the level tells whether the credential has expired.
TEST(CredentialExpiry, DaysLeftTruncateTowardZero) {
  struct Case {
    const char* what;
    std::optional<TimePoint> expiresAt;
    std::optional<int64_t> days;
  };
  const Case cases[] = {
      {"no date", std::nullopt, std::nullopt},
      {"now", kNow, 0},
      {"just under a day ahead", kNow + Days(1) - 1us, 0},
      {"a day ahead", kNow + Days(1), 1},
      {"45 days 5 hours ahead", kNow + Days(45) + 5h, 45},
      {"23 hours ago", kNow - 23h, 0},
      {"just under a day ago", kNow - Days(1) + 1us, 0},
      {"a day ago", kNow - Days(1), -1},
      {"a day and an hour ago", kNow - Days(1) - 1h, -1},
      {"two days ago", kNow - Days(2), -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CredentialExpiry expiry;
    expiry.expiresAt = c.expiresAt;
    EXPECT_EQ(expiry.daysLeft(kNow), c.days);
  }
}

CredentialExpiry fullExpiry() {
  CredentialExpiry expiry;
  expiry.kind = CredentialKind::provisioningProfile;
  // The closing quote must be escaped in JSON and the opening one is not ASCII, so this name
  // exercises both in the writer and the round trip.
  expiry.name = "App Store Profile „Kunde\"";
  expiry.expiresAt = at("2024-06-10T12:00:00.250");
  expiry.projectId = "p1";
  expiry.detail = "Im Apple-Entwicklerportal neu erstellen.";
  return expiry;
}

TEST(CredentialExpiry, WritesComputedLevelAndDays) {
  // From May 1 to June 10 at the same time of day is 40 days; the extra 250 ms are cut off. 40
  // lies between 14 and 45, hence "soon". Comparing the dumped text also pins the key order.
  EXPECT_EQ(fullExpiry().toJson(kNow).dump(),
            R"({"kind":"provisioningProfile","name":"App Store Profile „Kunde\"",)"
            R"("expiresAt":"2024-06-10T12:00:00.250","level":"soon","daysLeft":40,)"
            R"("projectId":"p1","detail":"Im Apple-Entwicklerportal neu erstellen."})");

  // Without a date, expiresAt is still written as null, but daysLeft is left out, as are the unset
  // projectId and detail.
  CredentialExpiry undated;
  undated.kind = CredentialKind::androidKeystore;
  undated.name = "upload";
  EXPECT_EQ(undated.toJson(kNow).dump(),
            R"({"kind":"androidKeystore","name":"upload","expiresAt":null,"level":"unknown"})");
  EXPECT_EQ(CredentialExpiry{}.toJson(kNow).dump(),
            R"({"kind":"iosCertificate","name":"","expiresAt":null,"level":"unknown"})");

  CredentialExpiry expired = undated;
  // 73 hours past the expiry truncates to -3 days.
  expired.expiresAt = kNow - Days(3) - 1h;
  Json json = expired.toJson(kNow);
  EXPECT_EQ(json["level"], "expired");
  EXPECT_EQ(json["daysLeft"], -3);

  // Without a moment given, the level is computed against the clock.
  CredentialExpiry later = undated;
  // The spare hour covers the time that passes before toJson reads the clock. With exactly 100
  // days, that short delay would truncate the result to 99.
  later.expiresAt = std::chrono::system_clock::now() + Days(100) + 1h;
  json = later.toJson();
  EXPECT_EQ(json["level"], "ok");
  EXPECT_EQ(json["daysLeft"], 100);
}

TEST(CredentialExpiry, RoundTrips) {
  // The written JSON contains level and daysLeft, so equality here also shows that these computed
  // keys do not disturb reading.
  for (const CredentialExpiry& expiry : {fullExpiry(), CredentialExpiry{}}) {
    EXPECT_EQ(CredentialExpiry::fromJson(expiry.toJson(kNow)), expiry);
  }
}

TEST(CredentialExpiry, ReadsKindByExactNameAndIgnoresComputedKeys) {
  struct Case {
    const char* json;
    CredentialKind kind;
    std::string name;
    std::optional<TimePoint> expiresAt;
  };
  // A kind that matches no name exactly, including one that differs only in case or is a number,
  // becomes iosCertificate without an error. A date without a time means midnight. Null counts as
  // missing, and a blank name is kept as it is.
  const Case cases[] = {
      {R"({"kind":"developerIdCertificate","name":"Developer ID Application"})",
       CredentialKind::developerIdCertificate, "Developer ID Application", std::nullopt},
      {R"({"kind":"DeveloperIdCertificate"})", CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"kind":"androidkeystore"})", CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"kind":"keystore"})", CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"kind":3})", CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"kind":null,"name":null,"expiresAt":null,"projectId":null,"detail":null})",
       CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"expiresAt":"2024-06-10"})", CredentialKind::iosCertificate, "",
       at("2024-06-10T00:00:00")},
      {R"({"expiresAt":"2024-06-10T12:00:00.250"})", CredentialKind::iosCertificate, "",
       at("2024-06-10T12:00:00.250")},
      {R"({"expiresAt":"bald"})", CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"expiresAt":""})", CredentialKind::iosCertificate, "", std::nullopt},
      {R"({"name":" ","level":"ok","daysLeft":"viele"})", CredentialKind::iosCertificate, " ",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    CredentialExpiry expiry = CredentialExpiry::fromJson(Json::parse(c.json));
    EXPECT_EQ(expiry.kind, c.kind);
    EXPECT_EQ(expiry.name, c.name);
    EXPECT_EQ(expiry.expiresAt, c.expiresAt);
    EXPECT_EQ(expiry.projectId, std::nullopt);
    EXPECT_EQ(expiry.detail, std::nullopt);
  }
}

// The JSON type decides between error and fallback: the text "bald" in expiresAt is read as no
// date, whereas a number there throws. The message names the offending key.
TEST(CredentialExpiry, WrongTypesAreFormatErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":5})", "„name\" muss ein Text sein."},
      {R"({"kind":"androidKeystore","name":["upload"]})", "„name\" muss ein Text sein."},
      {R"({"expiresAt":1717999200000})", "„expiresAt\" muss ein Text sein."},
      {R"({"projectId":true})", "„projectId\" muss ein Text sein."},
      {R"({"detail":{}})", "„detail\" muss ein Text sein."},
      {R"([])", "Die Ablaufangabe der Zugangsdaten muss ein JSON-Objekt sein."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      CredentialExpiry::fromJson(Json::parse(c.json));
      // Reached only when the input was accepted. An exception of another type is not caught here
      // and fails the test through GoogleTest.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace anvilo
