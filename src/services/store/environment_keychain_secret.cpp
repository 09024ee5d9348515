#include "services/store/environment_keychain_secret.h"

#include <cstdlib>
#include <utility>

#include "core/strings.h"
#include "services/store/store_secret_check.h"

namespace anvilo {

namespace asio = boost::asio;

EnvironmentKeychainSecret::EnvironmentKeychainSecret(Item item, SecurityCliKeychain keychain,
                                                     EnvironmentLookup environment)
    : item_(std::move(item)), keychain_(std::move(keychain)), environment_(std::move(environment)) {
  if (!environment_) {
    environment_ = [variable = item_.variable]() -> std::optional<std::string> {
      const char* value = std::getenv(variable.c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
}

asio::awaitable<EnvironmentKeychainSecret::Value> EnvironmentKeychainSecret::read() const {
  if (std::optional<std::string> variable = environment_()) {
    std::string value(trim(*variable));
    if (!value.empty()) co_return Value{TokenSource::environment, std::move(value)};
  }
  std::string service = item_.service;
  std::string account = item_.account;
  std::optional<std::string> stored =
      co_await keychain_.read(std::move(service), std::move(account));
  if (!stored) co_return Value{};
  co_return Value{TokenSource::keychain, std::move(*stored)};
}

asio::awaitable<std::optional<std::string>> EnvironmentKeychainSecret::write(
    std::string value) const {
  std::string trimmed(trim(value));
  if (trimmed.empty()) co_return item_.emptyMessage;
  if (!keychain_.available()) co_return item_.unavailableMessage;
  std::string service = item_.service;
  std::string account = item_.account;
  std::string label = item_.label;
  std::string password = trimmed;
  std::optional<std::string> error = co_await keychain_.write(
      std::move(service), std::move(account), std::move(label), std::move(password));
  if (!error) co_return std::nullopt;
  co_return maskSecret(std::move(*error), trimmed);
}

asio::awaitable<void> EnvironmentKeychainSecret::remove() const {
  std::string service = item_.service;
  std::string account = item_.account;
  co_await keychain_.remove(std::move(service), std::move(account));
}

}  // namespace anvilo
