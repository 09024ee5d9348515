#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "models/token_source.h"
#include "services/store/environment_keychain_secret.h"
#include "services/store/security_cli_keychain.h"

namespace anvilo {

// Where the AI service's key comes from, and the key.
struct AnthropicKey {
  TokenSource source = TokenSource::none;
  std::optional<std::string> key;  // none exactly when the source is none

  bool operator==(const AnthropicKey&) const = default;
};

// The AI service's API key: the environment variable ANTHROPIC_API_KEY wins
// (asked on every read), else the keychain item of the service
// "com.qv.anvilo.anthropic", account "api-key". The key reaches the keychain
// tool only on its standard input, quoted by SecurityCliKeychain, and never
// appears in an error text of ours (the tool's own message is masked).
// Constant; cheap to copy. Runs on the backend worker's event loop.
class AnthropicKeyStore {
 public:
  static constexpr std::string_view kEnvironmentVariable = "ANTHROPIC_API_KEY";
  static constexpr std::string_view kAccount = "api-key";
  static constexpr std::string_view kLabel = "qv Anvilo – Claude API";

  // Reads the environment variable; none when it is not set.
  using EnvironmentLookup = EnvironmentKeychainSecret::EnvironmentLookup;

  explicit AnthropicKeyStore(SecurityCliKeychain keychain = SecurityCliKeychain(),
                             EnvironmentLookup environment = {});

  // "<bundle identifier>.anthropic".
  static std::string serviceName();

  // (environment, trimmed value) when the variable holds more than blanks;
  // else (keychain, trimmed password) when the item holds one; else
  // (none, none). Never throws.
  boost::asio::awaitable<AnthropicKey> read() const;

  // Stores the trimmed key, replacing an item of the same service and
  // account; none on success, else a German text: "Der Schlüssel ist leer."
  // (no tool started), "Kein Schlüsselbund verfügbar. …" or the tool's masked
  // message.
  boost::asio::awaitable<std::optional<std::string>> write(std::string key) const;

  // Removes the item; a missing item, a missing tool and a failing tool are
  // ignored.
  boost::asio::awaitable<void> remove() const;

 private:
  EnvironmentKeychainSecret secret_;
};

}  // namespace anvilo
