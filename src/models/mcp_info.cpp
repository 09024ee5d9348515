#include "models/mcp_info.h"

namespace anvilo {

McpInfo McpInfo::fromJson(const Json& json) {
  McpInfo info;
  info.localUrl = jsonString(jsonAt(json, "localUrl"));
  const Json& token = jsonAt(json, "token");
  if (token.is_string()) info.token = token.get<std::string>();
  info.port = jsonInt(jsonAt(json, "port"));
  info.preferredPort = jsonInt(jsonAt(json, "preferredPort")).value_or(info.preferredPort);
  info.remoteUrls = jsonStringList(jsonAt(json, "remoteUrls"));
  return info;
}

Json McpInfo::toJson() const {
  return pruneJson(Json{{"localUrl", jsonOrNull(localUrl)},
                        {"token", token},
                        {"port", jsonOrNull(port)},
                        {"preferredPort", preferredPort},
                        {"remoteUrls", remoteUrls}});
}

}  // namespace anvilo
