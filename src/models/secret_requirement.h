#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"
#include "models/enums.h"
#include "models/store_secret.h"

namespace anvilo {

// What kind of material a cloud build of a project needs. Travels by member
// name; an unknown name reads as keyFile.
enum class RequirementKind {
  codemagicToken,
  storeSecret,
  keyFile,
  androidSigning,
  iosSigning,
  omittedValue
};

// Whether the material is there. Travels by member name; an unknown name reads
// as unknown.
enum class RequirementStatus { ok, missing, unknown };

// The screens word kinds and states themselves, so the labels are the names.
template <>
struct EnumTraits<RequirementKind> {
  static constexpr std::string_view name = "RequirementKind";
  static constexpr RequirementKind fallback = RequirementKind::keyFile;
  static constexpr std::array<EnumMember<RequirementKind>, 6> members{{
      {RequirementKind::codemagicToken, "codemagicToken", "codemagicToken"},
      {RequirementKind::storeSecret, "storeSecret", "storeSecret"},
      {RequirementKind::keyFile, "keyFile", "keyFile"},
      {RequirementKind::androidSigning, "androidSigning", "androidSigning"},
      {RequirementKind::iosSigning, "iosSigning", "iosSigning"},
      {RequirementKind::omittedValue, "omittedValue", "omittedValue"},
  }};
};

template <>
struct EnumTraits<RequirementStatus> {
  static constexpr std::string_view name = "RequirementStatus";
  static constexpr RequirementStatus fallback = RequirementStatus::unknown;
  static constexpr std::array<EnumMember<RequirementStatus>, 3> members{{
      {RequirementStatus::ok, "ok", "ok"},
      {RequirementStatus::missing, "missing", "missing"},
      {RequirementStatus::unknown, "unknown", "unknown"},
  }};
};

// The member name of a store secret ("ascPrivateKey"), which this record
// writes, unlike the secret's key ("asc-private-key") used elsewhere.
std::string_view storeSecretMemberName(StoreSecret secret);
// The store secret with exactly this member name; else nothing.
std::optional<StoreSecret> storeSecretFromMemberName(std::string_view name);

// One secret or signing file that a cloud build of a project needs, with
// whether it is there. Holds no secret itself.
struct SecretRequirement {
  RequirementKind kind = RequirementKind::keyFile;
  std::string title;   // German
  std::string detail;  // German: where to get it, what is wrong
  RequirementStatus status = RequirementStatus::unknown;
  std::optional<StoreSecret> storeSecret;  // for kind storeSecret
  // For kind omittedValue: the dotted path of the value that the project
  // settings file left out (e.g. "defaultEnv.API_KEY").
  std::optional<std::string> omitted;
  std::optional<std::string> path;  // for file kinds: where the file is expected

  // Lenient. "kind", "status" and "storeSecret" by exact member name (unknown
  // names give the defaults, a secret's key gives none); blank texts count as
  // missing.
  static SecretRequirement fromJson(const Json& json);
  // "kind", "title", "detail", "status" always; then "storeSecret" (member
  // name), "omitted" and "path" only when set.
  Json toJson() const;

  bool operator==(const SecretRequirement&) const = default;
};

}  // namespace anvilo
