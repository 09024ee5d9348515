#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "models/token_source.h"
#include "services/store/security_cli_keychain.h"

namespace anvilo {

// One user secret that an environment variable overrides and the keychain
// otherwise holds (the Codemagic token, the Claude key). The variable wins on
// every read; nothing is cached, so a change made outside the application
// counts from the next call on. The value reaches the keychain tool only on
// its standard input and never appears in an error text of ours (the tool's
// own message is masked). No operation throws for keychain trouble: reads
// degrade to none, writes answer a German text, deletes stay silent.
//
// Constant; cheap to copy. Runs on the backend worker's event loop; each call
// starts its own child and waits for it asynchronously.
class EnvironmentKeychainSecret {
 public:
  struct Item {
    std::string variable;
    std::string service;
    std::string account;
    std::string label;
    // The answers of write() for a blank value and for a missing tool.
    std::string emptyMessage;
    std::string unavailableMessage;
  };

  struct Value {
    TokenSource source = TokenSource::none;
    std::optional<std::string> value;  // none exactly when the source is none
  };

  // Reads the environment variable; none when it is not set. Tests give a
  // stand-in so that they need not change this process's environment.
  using EnvironmentLookup = std::function<std::optional<std::string>()>;

  EnvironmentKeychainSecret(Item item, SecurityCliKeychain keychain,
                            EnvironmentLookup environment = {});

  // (environment, trimmed value) when the variable holds more than blanks;
  // else (keychain, trimmed password) when the tool exists, exits 0 and
  // prints more than blanks; else (none, none).
  boost::asio::awaitable<Value> read() const;

  // Stores the trimmed value, replacing an item of the same service and
  // account. None on success; else the empty message (no tool started), the
  // unavailable message when the tool is missing, the tool's trimmed error
  // output with the value masked, "security beendet mit <code>" when that is
  // empty, or the message of a failed start.
  boost::asio::awaitable<std::optional<std::string>> write(std::string value) const;

  // Removes the item; a missing item, a missing tool and a failing tool are
  // ignored. The variable is left alone.
  boost::asio::awaitable<void> remove() const;

 private:
  Item item_;
  SecurityCliKeychain keychain_;
  EnvironmentLookup environment_;
};

}  // namespace anvilo
