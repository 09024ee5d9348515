#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// The user's settings for remote access from browsers on the local network,
// stored in "remote_access.json". The default is the value before any file was
// read: off, port 8787, no TLS files.
struct RemoteAccessConfig {
  static constexpr int64_t defaultPort = 8787;

  bool enabled = false;
  int64_t port = defaultPort;
  std::optional<std::string> tlsCertPath;  // certificate chain file
  std::optional<std::string> tlsKeyPath;   // private key file

  // Lenient. "enabled" also as the text "true" in any case; "port" also as a
  // text or a real (truncated), and a port outside 1 to 65535 gives 8787;
  // blank paths count as none.
  static RemoteAccessConfig fromJson(const Json& json);
  // "enabled", "port", "tlsCertPath", "tlsKeyPath"; paths that are none are
  // left out.
  Json toJson() const;

  // Both files are set and not empty.
  bool usesTls() const;

  size_t hash() const;

  bool operator==(const RemoteAccessConfig&) const = default;
};

// A snapshot of remote access, as the remote-access routes answer it and the
// "remote-access" event carries it. Never holds the password, only whether
// one is set.
struct RemoteAccessState {
  RemoteAccessConfig config;
  bool passwordSet = false;
  bool running = false;           // the server is listening
  bool webAvailable = false;      // the folder of the web interface was found
  std::vector<std::string> urls;  // where browsers reach the server while it runs
  // While it runs: the SHA-256 of the server's certificate as browsers show
  // it ("AB:CD:…"), so that the user can compare before trusting it.
  std::optional<std::string> fingerprint;
  int64_t sessions = 0;              // stored login sessions
  std::optional<std::string> error;  // the last start or load failure

  // Lenient; a "config" that is no object gives the default config, and
  // only the texts of "urls" are kept.
  static RemoteAccessState fromJson(const Json& json);
  // "config", "passwordSet", "running", "webAvailable", "urls",
  // "fingerprint", "sessions", "error"; an empty "urls" and a missing
  // "fingerprint" or "error" are left out.
  Json toJson() const;

  bool operator==(const RemoteAccessState&) const = default;
};

}  // namespace anvilo

template <>
struct std::hash<anvilo::RemoteAccessConfig> {
  size_t operator()(const anvilo::RemoteAccessConfig& config) const noexcept {
    return config.hash();
  }
};
