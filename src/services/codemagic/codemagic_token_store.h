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

// Where the Codemagic API token comes from, and the token.
struct CodemagicToken {
  TokenSource source = TokenSource::none;
  std::optional<std::string> token;  // none exactly when the source is none

  bool operator==(const CodemagicToken&) const = default;
};

// The user's personal Codemagic API token: the environment variable
// CM_API_TOKEN wins (asked on every read), else the keychain item of the
// service "com.qv.anvilo.codemagic", account "api-token". Nothing is cached, so
// a change made outside the application counts from the next call on.
//
// The token reaches the keychain tool only on its standard input, quoted by
// SecurityCliKeychain, never in an argument list, and never appears in an
// error text of ours (the tool's own message is masked). No operation throws
// for keychain trouble: reads degrade to none, writes answer a German text,
// deletes stay silent.
//
// Constant; cheap to copy. Runs on the backend worker's event loop; each call
// starts its own child and waits for it asynchronously.
class CodemagicTokenStore {
 public:
  static constexpr std::string_view kEnvironmentVariable = "CM_API_TOKEN";
  static constexpr std::string_view kAccount = "api-token";
  static constexpr std::string_view kLabel = "qv Anvilo – Codemagic";
  static constexpr std::string_view kEmptyMessage = "Das Token ist leer.";
  static constexpr std::string_view kUnavailableMessage =
      "Kein Schlüsselbund verfügbar. Token stattdessen als CM_API_TOKEN setzen.";

  // Reads the environment variable; none when it is not set. Tests give a
  // stand-in so that they need not change this process's environment.
  using EnvironmentLookup = EnvironmentKeychainSecret::EnvironmentLookup;

  explicit CodemagicTokenStore(SecurityCliKeychain keychain = SecurityCliKeychain(),
                               EnvironmentLookup environment = {});

  // "<bundle identifier>.codemagic".
  static std::string serviceName();

  // (environment, trimmed value) when the variable holds more than blanks;
  // else (keychain, trimmed password) when the tool exists, exits 0 and
  // prints more than blanks; else (none, none).
  boost::asio::awaitable<CodemagicToken> read() const;

  // Stores the trimmed token, replacing an item of the same service and
  // account. None on success; else kEmptyMessage (no tool started),
  // kUnavailableMessage when the tool is missing, the tool's trimmed error
  // output with the token masked, "security beendet mit <code>" when that is
  // empty, or the message of a failed start. Succeeds while CM_API_TOKEN is
  // set, though read() keeps answering from the variable.
  boost::asio::awaitable<std::optional<std::string>> write(std::string token) const;

  // Removes the item; a missing item, a missing tool and a failing tool are
  // ignored. CM_API_TOKEN is left alone.
  boost::asio::awaitable<void> remove() const;

 private:
  EnvironmentKeychainSecret secret_;
};

}  // namespace anvilo
