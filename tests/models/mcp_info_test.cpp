#include "models/mcp_info.h"

#include <gtest/gtest.h>

#include <functional>

namespace anvilo {
namespace {

McpInfo fullInfo() {
  return McpInfo{"http://127.0.0.1:8790/mcp",
                 "abc",
                 8790,
                 8788,
                 {"https://192.168.1.20:8787/mcp", "https://mac.local:8787/mcp"}};
}

TEST(McpInfo, WritesTheKeysInOrderAndReadsBack) {
  const char* text =
      R"({"localUrl":"http://127.0.0.1:8790/mcp","token":"abc","port":8790,"preferredPort":8788,)"
      R"("remoteUrls":["https://192.168.1.20:8787/mcp","https://mac.local:8787/mcp"]})";
  EXPECT_EQ(fullInfo().toJson().dump(), text);
  EXPECT_EQ(McpInfo::fromJson(Json::parse(text)), fullInfo());
}

TEST(McpInfo, LeavesOutWhatHasNoValue) {
  // Unbound, no remote access: only the token and the preferred port remain.
  EXPECT_EQ(McpInfo{}.toJson().dump(), R"({"token":"","preferredPort":8788})");
  McpInfo unbound{std::nullopt, "t", std::nullopt, 9000, {}};
  EXPECT_EQ(unbound.toJson().dump(), R"({"token":"t","preferredPort":9000})");
  EXPECT_EQ(McpInfo::fromJson(unbound.toJson()), unbound);
}

TEST(McpInfo, LenientReading) {
  struct Case {
    const char* json;
    std::function<void(McpInfo&)> expect;
  };
  const Case cases[] = {
      {R"(null)", [](McpInfo&) {}},
      {R"([1])", [](McpInfo&) {}},
      {R"({"localUrl":"  "})", [](McpInfo&) {}},
      {R"({"localUrl":5})", [](McpInfo&) {}},
      {R"({"token":7})", [](McpInfo&) {}},
      {R"({"port":"8790"})", [](McpInfo& i) { i.port = 8790; }},
      {R"({"port":8790.9})", [](McpInfo& i) { i.port = 8790; }},
      {R"({"port":"x"})", [](McpInfo&) {}},
      {R"({"preferredPort":" 9000 "})", [](McpInfo& i) { i.preferredPort = 9000; }},
      {R"({"preferredPort":9000.2})", [](McpInfo& i) { i.preferredPort = 9000; }},
      {R"({"preferredPort":null})", [](McpInfo&) {}},
      {R"({"remoteUrls":["a",1,null,"b"]})",
       [](McpInfo& i) {
         i.remoteUrls = {"a", "b"};
       }},
      {R"({"remoteUrls":"a"})", [](McpInfo&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    McpInfo expected;
    c.expect(expected);
    EXPECT_EQ(McpInfo::fromJson(Json::parse(c.json)), expected);
  }
}

}  // namespace
}  // namespace anvilo
