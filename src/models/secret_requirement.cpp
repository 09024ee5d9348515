#include "models/secret_requirement.h"

namespace anvilo {

namespace {

constexpr std::array<std::pair<StoreSecret, std::string_view>, 7> memberNames{{
    {StoreSecret::playServiceAccount, "playServiceAccount"},
    {StoreSecret::ascPrivateKey, "ascPrivateKey"},
    {StoreSecret::msClientSecret, "msClientSecret"},
    {StoreSecret::sparkleKey, "sparkleKey"},
    {StoreSecret::webhookSecret, "webhookSecret"},
    {StoreSecret::artifactToken, "artifactToken"},
    {StoreSecret::artifactBucketAccount, "artifactBucketAccount"},
}};

}  // namespace

std::string_view storeSecretMemberName(StoreSecret secret) {
  for (const auto& [member, name] : memberNames) {
    if (member == secret) return name;
  }
  return {};
}

std::optional<StoreSecret> storeSecretFromMemberName(std::string_view name) {
  for (const auto& [member, memberName] : memberNames) {
    if (memberName == name) return member;
  }
  return std::nullopt;
}

SecretRequirement SecretRequirement::fromJson(const Json& json) {
  SecretRequirement requirement;
  requirement.kind = enumFromJson<RequirementKind>(jsonAt(json, "kind"));
  requirement.title = jsonStringOr(jsonAt(json, "title"), "");
  requirement.detail = jsonStringOr(jsonAt(json, "detail"), "");
  requirement.status = enumFromJson<RequirementStatus>(jsonAt(json, "status"));
  if (const Json& secret = jsonAt(json, "storeSecret"); secret.is_string()) {
    requirement.storeSecret = storeSecretFromMemberName(secret.get_ref<const std::string&>());
  }
  requirement.omitted = jsonString(jsonAt(json, "omitted"));
  requirement.path = jsonString(jsonAt(json, "path"));
  return requirement;
}

Json SecretRequirement::toJson() const {
  Json json{{"kind", kind}, {"title", title}, {"detail", detail}, {"status", status}};
  if (storeSecret) json["storeSecret"] = std::string(storeSecretMemberName(*storeSecret));
  if (omitted) json["omitted"] = *omitted;
  if (path) json["path"] = *path;
  return json;
}

}  // namespace anvilo
