#include "models/store_secret.h"

#include <algorithm>
#include <ostream>

#include "core/json_strict.h"

namespace anvilo {

std::optional<StoreSecret> storeSecretFromKey(std::string_view key) {
  return enumFromWire<StoreSecret>(key);
}

StoreSecretsStatus StoreSecretsStatus::fromJson(const Json& json) {
  requireJsonObject(json, "Der Stand der Zugangsdaten");
  StoreSecretsStatus status;
  for (const Json& element : strictList(json, "stored")) {
    if (!element.is_string()) continue;
    if (auto secret = storeSecretFromKey(element.get_ref<const std::string&>()))
      status.add(*secret);
  }
  status.playEmail = strictText(json, "playEmail");
  status.sparklePublicKey = strictText(json, "sparklePublicKey");
  return status;
}

Json StoreSecretsStatus::toJson() const {
  Json keys = Json::array();
  for (StoreSecret secret : stored) keys.push_back(std::string(wire(secret)));
  Json json{{"stored", std::move(keys)}};
  if (playEmail) json["playEmail"] = *playEmail;
  if (sparklePublicKey) json["sparklePublicKey"] = *sparklePublicKey;
  return json;
}

bool StoreSecretsStatus::has(StoreSecret secret) const {
  return std::find(stored.begin(), stored.end(), secret) != stored.end();
}

void StoreSecretsStatus::add(StoreSecret secret) {
  if (!has(secret)) stored.push_back(secret);
}

SecretInput SecretInput::ofValue(std::string value) {
  SecretInput input;
  input.value = std::move(value);
  return input;
}

SecretInput SecretInput::ofDraft(std::string draft) {
  SecretInput input;
  input.draft = std::move(draft);
  return input;
}

std::optional<SecretInput> SecretInput::fromJson(const Json& json) {
  const Json& value = jsonAt(json, "value");
  if (value.is_string()) return ofValue(value.get<std::string>());
  const Json& draft = jsonAt(json, "draft");
  if (draft.is_string()) return ofDraft(draft.get<std::string>());
  return std::nullopt;
}

Json SecretInput::toJson() const {
  Json json = Json::object();
  if (value) json["value"] = *value;
  if (draft) json["draft"] = *draft;
  return json;
}

std::string SecretInput::toString() const {
  // The draft reference unlocks the file's content in the backend, so it is
  // masked as well.
  if (value) return "SecretInput(value: ***)";
  if (draft) return "SecretInput(draft: ***)";
  return "SecretInput()";
}

std::ostream& operator<<(std::ostream& out, const SecretInput& input) {
  return out << input.toString();
}

void PrintTo(const SecretInput& input, std::ostream* out) { *out << input.toString(); }

SecretFileInfo SecretFileInfo::fromJson(const Json& json) {
  requireJsonObject(json, "Die Beschreibung der Schlüsseldatei");
  SecretFileInfo info;
  info.draft = strictText(json, "draft");
  info.error = strictText(json, "error");
  info.playEmail = strictText(json, "playEmail");
  info.keyId = strictText(json, "keyId");
  info.sparklePublicKey = strictText(json, "sparklePublicKey");
  return info;
}

Json SecretFileInfo::toJson() const {
  Json json = Json::object();
  if (draft) json["draft"] = *draft;
  if (error) json["error"] = *error;
  if (playEmail) json["playEmail"] = *playEmail;
  if (keyId) json["keyId"] = *keyId;
  if (sparklePublicKey) json["sparklePublicKey"] = *sparklePublicKey;
  return json;
}

}  // namespace anvilo
