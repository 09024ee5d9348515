#pragma once

// Store secrets in the fake keychain, as the backend's secret store writes
// and reads them: one base64 item of the store's service a project and
// secret.

#include <optional>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "models/store_secret.h"
#include "services/store/store_secret_store.h"
#include "support/fake_tools.h"

namespace anvilo::test {

// Puts the item of the project's secret as the store writes it.
inline void putStoreSecret(FakeKeychain& keychain, std::string_view project, StoreSecret secret,
                           std::string_view value) {
  keychain.put({std::string(StoreSecretStore::kService), StoreSecretStore::account(project, secret),
                "", encodeBase64(value)});
}

// The stored value of the project's secret, decoded; none when there is no
// item.
inline std::optional<std::string> storedStoreSecret(const FakeKeychain& keychain,
                                                    std::string_view project, StoreSecret secret) {
  for (const FakeKeychain::Item& item : keychain.items()) {
    if (item.account == StoreSecretStore::account(project, secret)) {
      return decodeBase64(item.password);
    }
  }
  return std::nullopt;
}

}  // namespace anvilo::test
