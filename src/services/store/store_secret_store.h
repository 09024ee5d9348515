#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "models/store_secret.h"
#include "services/store/security_cli_keychain.h"

namespace anvilo {

// The store credentials of every project, kept in the keychain and never in
// the configuration: one generic password per project and secret, all under
// one service. The item's account is "<project id>/<secret key>", its label
// "qv Anvilo – <German label> (<project id>)", and its password the Base64 of
// the trimmed secret's UTF-8 bytes (so a multi-line key file is one line for
// the keychain tool).
//
// Reads never fail (a missing tool, item or undecodable value read as none);
// a write answers an error text or none. Nothing is cached: every call asks
// the keychain anew. Immutable; runs on the calling coroutine's executor.
class StoreSecretStore {
 public:
  // The application's bundle identifier followed by ".store".
  static constexpr std::string_view kService = "com.qv.anvilo.store";
  static constexpr std::string_view kEmptyValueMessage = "Der Wert ist leer.";

  explicit StoreSecretStore(SecurityCliKeychain keychain = SecurityCliKeychain());

  const SecurityCliKeychain& keychain() const { return keychain_; }

  // "<project id>/<secret key>", e.g. "app/asc-private-key".
  static std::string account(std::string_view projectId, StoreSecret secret);
  // The item's label as the keychain's own app shows it.
  static std::string label(std::string_view projectId, StoreSecret secret);

  // The secret's text; none when there is no item, or its password is no
  // strict Base64 of valid UTF-8.
  boost::asio::awaitable<std::optional<std::string>> read(std::string projectId,
                                                          StoreSecret secret) const;

  // The secrets that have an item for the project, asked one after another
  // without reading any value. An item whose password would not decode still
  // counts here (read() gives none for it).
  boost::asio::awaitable<std::set<StoreSecret>> stored(std::string projectId) const;

  // Stores the trimmed value. kEmptyValueMessage for a blank value, without
  // touching the keychain; else what SecurityCliKeychain::write answers, with
  // every trace of the value masked as well (SecurityCliKeychain::withoutSecret).
  boost::asio::awaitable<std::optional<std::string>> write(std::string projectId,
                                                           StoreSecret secret,
                                                           std::string value) const;

  // Deletes the secret's item; a missing one is no failure.
  boost::asio::awaitable<void> remove(std::string projectId, StoreSecret secret) const;

 private:
  SecurityCliKeychain keychain_;
};

}  // namespace anvilo
