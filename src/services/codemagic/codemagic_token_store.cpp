#include "services/codemagic/codemagic_token_store.h"

#include <cstdlib>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "services/store/store_secret_check.h"

namespace anvilo {

namespace asio = boost::asio;

CodemagicTokenStore::CodemagicTokenStore(SecurityCliKeychain keychain,
                                         EnvironmentLookup environment)
    : keychain_(std::move(keychain)), environment_(std::move(environment)) {
  if (!environment_) {
    environment_ = []() -> std::optional<std::string> {
      const char* value = std::getenv(std::string(kEnvironmentVariable).c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
}

std::string CodemagicTokenStore::serviceName() {
  return std::string(kBundleIdentifier) + ".codemagic";
}

asio::awaitable<CodemagicToken> CodemagicTokenStore::read() const {
  if (std::optional<std::string> variable = environment_()) {
    std::string token(trim(*variable));
    if (!token.empty()) co_return CodemagicToken{TokenSource::environment, std::move(token)};
  }
  std::string service = serviceName();
  std::string account(kAccount);
  std::optional<std::string> stored =
      co_await keychain_.read(std::move(service), std::move(account));
  if (!stored) co_return CodemagicToken{};
  co_return CodemagicToken{TokenSource::keychain, std::move(*stored)};
}

asio::awaitable<std::optional<std::string>> CodemagicTokenStore::write(std::string token) const {
  std::string trimmed(trim(token));
  if (trimmed.empty()) co_return std::string(kEmptyMessage);
  if (!keychain_.available()) co_return std::string(kUnavailableMessage);
  std::string service = serviceName();
  std::string account(kAccount);
  std::string label(kLabel);
  std::string password = trimmed;
  std::optional<std::string> error = co_await keychain_.write(
      std::move(service), std::move(account), std::move(label), std::move(password));
  if (!error) co_return std::nullopt;
  co_return maskSecret(std::move(*error), trimmed);
}

asio::awaitable<void> CodemagicTokenStore::remove() const {
  std::string service = serviceName();
  std::string account(kAccount);
  co_await keychain_.remove(std::move(service), std::move(account));
}

}  // namespace anvilo
