#include "services/store/store_secret_store.h"

#include <utility>

#include "core/base64.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "models/enums.h"

namespace anvilo {

namespace asio = boost::asio;

StoreSecretStore::StoreSecretStore(SecurityCliKeychain keychain) : keychain_(std::move(keychain)) {}

std::string StoreSecretStore::account(std::string_view projectId, StoreSecret secret) {
  return std::string(projectId) + "/" + std::string(wire(secret));
}

std::string StoreSecretStore::label(std::string_view projectId, StoreSecret secret) {
  return "qv Anvilo – " + std::string(anvilo::label(secret)) + " (" + std::string(projectId) + ")";
}

asio::awaitable<std::optional<std::string>> StoreSecretStore::read(std::string projectId,
                                                                   StoreSecret secret) const {
  std::string service(kService);
  std::string name = account(projectId, secret);
  std::optional<std::string> password =
      co_await keychain_.read(std::move(service), std::move(name));
  if (!password) co_return std::nullopt;
  std::optional<std::string> text = decodeBase64(*password);
  if (!text || !isValidUtf8(*text)) co_return std::nullopt;
  co_return text;
}

asio::awaitable<std::set<StoreSecret>> StoreSecretStore::stored(std::string projectId) const {
  std::set<StoreSecret> found;
  for (StoreSecret secret : enumValues<StoreSecret>()) {
    std::string service(kService);
    std::string name = account(projectId, secret);
    if (co_await keychain_.exists(std::move(service), std::move(name))) found.insert(secret);
  }
  co_return found;
}

asio::awaitable<std::optional<std::string>> StoreSecretStore::write(std::string projectId,
                                                                    StoreSecret secret,
                                                                    std::string value) const {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) co_return std::string(kEmptyValueMessage);
  // Named before the co_await (g++ 12 may destroy such temporaries twice).
  std::string service(kService);
  std::string itemAccount = account(projectId, secret);
  std::string itemLabel = label(projectId, secret);
  std::string password = encodeBase64(trimmed);
  std::optional<std::string> error = co_await keychain_.write(
      std::move(service), std::move(itemAccount), std::move(itemLabel), std::move(password));
  // The keychain masked what it was given; the value itself is known here.
  if (error) error = SecurityCliKeychain::withoutSecret(std::move(*error), trimmed);
  co_return error;
}

asio::awaitable<void> StoreSecretStore::remove(std::string projectId, StoreSecret secret) const {
  std::string service(kService);
  std::string name = account(projectId, secret);
  co_await keychain_.remove(std::move(service), std::move(name));
}

}  // namespace anvilo
