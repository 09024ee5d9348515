#include "models/remote_access.h"

namespace anvilo {

RemoteAccessConfig RemoteAccessConfig::fromJson(const Json& json) {
  RemoteAccessConfig config;
  config.enabled = jsonBool(jsonAt(json, "enabled"), false);
  std::optional<int64_t> port = jsonInt(jsonAt(json, "port"));
  if (port && *port >= 1 && *port <= 65535) config.port = *port;
  config.tlsCertPath = jsonString(jsonAt(json, "tlsCertPath"));
  config.tlsKeyPath = jsonString(jsonAt(json, "tlsKeyPath"));
  return config;
}

Json RemoteAccessConfig::toJson() const {
  return pruneJson(Json{{"enabled", enabled},
                        {"port", port},
                        {"tlsCertPath", jsonOrNull(tlsCertPath)},
                        {"tlsKeyPath", jsonOrNull(tlsKeyPath)}});
}

bool RemoteAccessConfig::usesTls() const {
  return tlsCertPath && !tlsCertPath->empty() && tlsKeyPath && !tlsKeyPath->empty();
}

size_t RemoteAccessConfig::hash() const {
  // Boost's combine step; a missing path hashes apart from an empty one.
  size_t seed = 0;
  auto combine = [&seed](size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  auto optionalText = [](const std::optional<std::string>& text) {
    return text ? std::hash<std::string>{}(*text) : size_t{0x5bd1e995};
  };
  combine(std::hash<bool>{}(enabled));
  combine(std::hash<int64_t>{}(port));
  combine(optionalText(tlsCertPath));
  combine(optionalText(tlsKeyPath));
  return seed;
}

RemoteAccessState RemoteAccessState::fromJson(const Json& json) {
  RemoteAccessState state;
  const Json& config = jsonAt(json, "config");
  if (config.is_object()) state.config = RemoteAccessConfig::fromJson(config);
  state.passwordSet = jsonBool(jsonAt(json, "passwordSet"), false);
  state.running = jsonBool(jsonAt(json, "running"), false);
  state.webAvailable = jsonBool(jsonAt(json, "webAvailable"), false);
  state.urls = jsonStringList(jsonAt(json, "urls"));
  state.fingerprint = jsonString(jsonAt(json, "fingerprint"));
  state.sessions = jsonInt(jsonAt(json, "sessions")).value_or(0);
  state.error = jsonString(jsonAt(json, "error"));
  return state;
}

Json RemoteAccessState::toJson() const {
  return pruneJson(Json{{"config", config.toJson()},
                        {"passwordSet", passwordSet},
                        {"running", running},
                        {"webAvailable", webAvailable},
                        {"urls", urls},
                        {"fingerprint", jsonOrNull(fingerprint)},
                        {"sessions", sessions},
                        {"error", jsonOrNull(error)}});
}

}  // namespace anvilo
