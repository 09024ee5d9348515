#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// The secrets a project can keep in the keychain. The wire string is the
// secret's key, both in the API and in the name of its keychain item.
enum class StoreSecret {
  playServiceAccount,
  ascPrivateKey,
  msClientSecret,
  sparkleKey,
  webhookSecret,
  artifactToken,
  artifactBucketAccount
};

// No fallback: an unknown key names no secret, and routes refuse it.
template <>
struct EnumTraits<StoreSecret> {
  static constexpr std::string_view name = "StoreSecret";
  static constexpr std::array<EnumMember<StoreSecret>, 7> members{{
      {StoreSecret::playServiceAccount, "play-service-account", "Google-Play-Service-Account"},
      {StoreSecret::ascPrivateKey, "asc-private-key", "App-Store-Connect-Schlüssel"},
      {StoreSecret::msClientSecret, "ms-client-secret", "Partner-Center-Schlüssel"},
      {StoreSecret::sparkleKey, "sparkle-ed-key", "Sparkle-Schlüssel"},
      {StoreSecret::webhookSecret, "webhook-secret", "Webhook-Geheimnis"},
      {StoreSecret::artifactToken, "artifact-api-token", "Pultaris-API-Token"},
      {StoreSecret::artifactBucketAccount, "artifact-gcs-service-account",
       "Cloud-Storage-Service-Account"},
  }};
};

// The secret whose key equals the text exactly (letter case included); else
// nothing. Routes answer nothing with 400 "Unbekannte Zugangsdaten.".
std::optional<StoreSecret> storeSecretFromKey(std::string_view key);

// Readers of the records below that travel only between our two execution
// contexts are strict: a missing key or null gives the default, but a value of
// another type (or a document that is no JSON object) is a format error and
// throws std::invalid_argument with a German message naming the key, e.g.
// „playEmail" muss ein Text sein. Texts are taken as they are, blank ones too.

// Which secrets a project has in the keychain, with the public facts read from
// them. Never carries a secret itself.
struct StoreSecretsStatus {
  // A set that keeps the order in which its members were added; use add().
  std::vector<StoreSecret> stored;
  std::optional<std::string> playEmail;  // of the stored Google Play service account
  // Ed25519 public key of the stored Sparkle signing key, base64.
  std::optional<std::string> sparklePublicKey;

  // Strict (see above): "stored" must be a list; its elements that are no key
  // (unknown texts, numbers, …) are skipped, repeats count once.
  static StoreSecretsStatus fromJson(const Json& json);
  // "stored" always (the keys in the order they were added), the two texts
  // only when set.
  Json toJson() const;

  bool has(StoreSecret secret) const;
  // Adds the secret unless it is there already.
  void add(StoreSecret secret);

  bool operator==(const StoreSecretsStatus&) const = default;
};

// A secret handed to the backend: either the secret itself or the reference
// under which the backend holds a key file that it read for the user before.
// Exactly one of the two is set; build it with ofValue() or ofDraft().
//
// Its text forms (toString, operator<<, PrintTo) never show either of them;
// only toJson() carries the value, for the request body and nothing else.
struct SecretInput {
  std::optional<std::string> value;
  std::optional<std::string> draft;

  static SecretInput ofValue(std::string value);
  static SecretInput ofDraft(std::string draft);

  // Lenient: anything but an object counts as an empty object. A text under
  // "value" (also an empty one) gives a value input, else a text under "draft"
  // a draft input, else nothing.
  static std::optional<SecretInput> fromJson(const Json& json);
  // "value" and "draft", each only when set. Holds the secret: never log it.
  Json toJson() const;

  // "SecretInput(value: ***)", "SecretInput(draft: ***)" or "SecretInput()".
  std::string toString() const;

  bool operator==(const SecretInput&) const = default;
};

// Masked, as toString().
std::ostream& operator<<(std::ostream& out, const SecretInput& input);
// Masked form for GoogleTest's failure messages.
void PrintTo(const SecretInput& input, std::ostream* out);

// What the backend found in a key file that the user picked. The file's
// content stays in the backend under `draft`.
struct SecretFileInfo {
  std::optional<std::string> draft;             // reference to the file's content in the backend
  std::optional<std::string> error;             // German reason why the file cannot be used
  std::optional<std::string> playEmail;         // from a Google service-account key file
  std::optional<std::string> keyId;             // of an App Store Connect key, from the file name
  std::optional<std::string> sparklePublicKey;  // of a Sparkle private key file, base64

  // Strict (see above): every key must hold a text.
  static SecretFileInfo fromJson(const Json& json);
  // The five keys in declaration order, each only when set.
  Json toJson() const;

  bool operator==(const SecretFileInfo&) const = default;
};

}  // namespace anvilo
