#include "services/autofix/ai/anthropic_key_store.h"

#include <cstdlib>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "services/store/store_secret_check.h"

namespace anvilo {

namespace asio = boost::asio;

AnthropicKeyStore::AnthropicKeyStore(SecurityCliKeychain keychain, EnvironmentLookup environment)
    : keychain_(std::move(keychain)), environment_(std::move(environment)) {
  if (!environment_) {
    environment_ = []() -> std::optional<std::string> {
      const char* value = std::getenv(std::string(kEnvironmentVariable).c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
}

std::string AnthropicKeyStore::serviceName() {
  return std::string(kBundleIdentifier) + ".anthropic";
}

asio::awaitable<AnthropicKey> AnthropicKeyStore::read() const {
  if (std::optional<std::string> variable = environment_()) {
    std::string key(trim(*variable));
    if (!key.empty()) co_return AnthropicKey{TokenSource::environment, std::move(key)};
  }
  std::string service = serviceName();
  std::string account(kAccount);
  std::optional<std::string> stored =
      co_await keychain_.read(std::move(service), std::move(account));
  if (!stored) co_return AnthropicKey{};
  co_return AnthropicKey{TokenSource::keychain, std::move(*stored)};
}

asio::awaitable<std::optional<std::string>> AnthropicKeyStore::write(std::string key) const {
  std::string trimmed(trim(key));
  if (trimmed.empty()) co_return std::string("Der Schlüssel ist leer.");
  if (!keychain_.available()) {
    co_return std::string(
        "Kein Schlüsselbund verfügbar. Schlüssel stattdessen als ANTHROPIC_API_KEY setzen.");
  }
  std::string service = serviceName();
  std::string account(kAccount);
  std::string label(kLabel);
  std::string password = trimmed;
  std::optional<std::string> error = co_await keychain_.write(
      std::move(service), std::move(account), std::move(label), std::move(password));
  if (!error) co_return std::nullopt;
  co_return maskSecret(std::move(*error), trimmed);
}

asio::awaitable<void> AnthropicKeyStore::remove() const {
  std::string service = serviceName();
  std::string account(kAccount);
  co_await keychain_.remove(std::move(service), std::move(account));
}

}  // namespace anvilo
