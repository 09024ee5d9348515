/*
 * Hands reading, storing and deleting of the token to one EnvironmentKeychainSecret, set up in the
 * constructor with this token's variable, keychain names and error texts.
 */
#include "services/codemagic/codemagic_token_store.h"

#include <utility>

#include "core/paths.h"

namespace anvilo {

namespace asio = boost::asio;

// The constants are views and the item is given strings of its own. An environment lookup left at
// its empty default is passed on as it is, so EnvironmentKeychainSecret settles what that means.
CodemagicTokenStore::CodemagicTokenStore(SecurityCliKeychain keychain,
                                         EnvironmentLookup environment)
    : secret_(
          EnvironmentKeychainSecret::Item{
              .variable = std::string(kEnvironmentVariable),
              .service = serviceName(),
              .account = std::string(kAccount),
              .label = std::string(kLabel),
              .emptyMessage = std::string(kEmptyMessage),
              .unavailableMessage = std::string(kUnavailableMessage),
          },
          std::move(keychain), std::move(environment)) {}

std::string CodemagicTokenStore::serviceName() {
  return std::string(kBundleIdentifier) + ".codemagic";
}

asio::awaitable<CodemagicToken> CodemagicTokenStore::read() const {
  EnvironmentKeychainSecret::Value found = co_await secret_.read();
  // Only repacks the result: the source and value stay the pair that secret_ found together.
  co_return CodemagicToken{found.source, std::move(found.value)};
}

asio::awaitable<std::optional<std::string>> CodemagicTokenStore::write(std::string token) const {
  co_return co_await secret_.write(std::move(token));
}

asio::awaitable<void> CodemagicTokenStore::remove() const { co_await secret_.remove(); }

}  // namespace anvilo
