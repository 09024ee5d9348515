/*
 * Binds the general environment-or-keychain secret to the AI service's key by naming its variable,
 * keychain item and messages, then forwards each operation to it.
 */
#include "services/autofix/ai/anthropic_key_store.h"

#include <utility>

#include "core/paths.h"

namespace anvilo {

namespace asio = boost::asio;

AnthropicKeyStore::AnthropicKeyStore(SecurityCliKeychain keychain, EnvironmentLookup environment)
    : secret_(
          EnvironmentKeychainSecret::Item{
              .variable = std::string(kEnvironmentVariable),
              .service = serviceName(),
              .account = std::string(kAccount),
              .label = std::string(kLabel),
              .emptyMessage = "Der Schlüssel ist leer.",
              .unavailableMessage = "Kein Schlüsselbund verfügbar. Schlüssel stattdessen als "
                                    "ANTHROPIC_API_KEY setzen.",
          },
          std::move(keychain), std::move(environment)) {}

std::string AnthropicKeyStore::serviceName() {
  // The name is part of what identifies the keychain item: if the bundle identifier or the suffix
  // changes, a key stored earlier is no longer found.
  return std::string(kBundleIdentifier) + ".anthropic";
}

asio::awaitable<AnthropicKey> AnthropicKeyStore::read() const {
  // The lookup order and the trimming happen in secret_; only the result is repacked here, source
  // and value together, so the two keep matching.
  EnvironmentKeychainSecret::Value found = co_await secret_.read();
  co_return AnthropicKey{found.source, std::move(found.value)};
}

asio::awaitable<std::optional<std::string>> AnthropicKeyStore::write(std::string key) const {
  co_return co_await secret_.write(std::move(key));
}

asio::awaitable<void> AnthropicKeyStore::remove() const { co_await secret_.remove(); }

}  // namespace anvilo
