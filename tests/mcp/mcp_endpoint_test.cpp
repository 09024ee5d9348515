/*
 * Exercises the endpoint that keeps the MCP token and the preferred port in a JSON file, checks
 * presented tokens and owns the tool server. Data flows from the file through load into token and
 * preferredPort; ensureToken and regenerateToken write a new token back, and a second endpoint on
 * the same path shows what really reached the disk. Request bodies go through hook or handle to a
 * server that is built on first use. Each test works in its own temporary folder.
 */
#include "mcp/mcp_endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// The permission bits of a file.
unsigned modeOf(const fs::path& path) {
  // A file that cannot be examined gives 0, which fails a comparison with 0600. The mask drops the
  // file type but keeps the setuid, setgid and sticky bits, so an unexpected one of those is
  // noticed too.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The file as a fresh endpoint reads it.
std::unique_ptr<McpEndpoint> loaded(const fs::path& file) {
  auto endpoint = std::make_unique<McpEndpoint>(file);
  endpoint->load();
  return endpoint;
}

TEST(McpEndpoint, ReadingRulesOfTheFile) {
  // Exactly 20 characters, the shortest length that is kept; the 19-character case below is one
  // short.
  const std::string token20 = "abcdefghij0123456789";
  struct Case {
    const char* name;
    // Without a value no file is written at all, which differs from a blank file.
    std::optional<std::string> content;
    std::string token;
    uint16_t port;
  };
  // Token and port are judged separately: a 19-character token is dropped while port 9000 beside
  // it stays. A port must be a JSON integer from 1 to 65535, otherwise 8788 applies. Range has to
  // be checked before narrowing to 16 bits, where 70000 would turn into 4464 and -9000 into 56536.
  // Text that does not parse gives both defaults, even if a good token stands in it.
  const Case cases[] = {
      {"no file", std::nullopt, "", 8788},
      {"both kept", R"({"token":")" + token20 + R"(","port":9000})", token20, 9000},
      {"19 characters", R"({"token":"abcdefghij012345678","port":9000})", "", 9000},
      {"20 characters with umlauts", R"({"token":"äbcdefghij012345678ü"})", "äbcdefghij012345678ü",
       8788},
      {"token no text", R"({"token":12345678901234567890123})", "", 8788},
      {"port 0", R"({"port":0})", "", 8788},
      {"port 70000", R"({"port":70000})", "", 8788},
      {"port as text", R"({"port":"9000"})", "", 8788},
      {"port as real", R"({"port":9000.0})", "", 8788},
      {"port negative", R"({"port":-9000})", "", 8788},
      {"port huge", R"({"port":18446744073709551615})", "", 8788},
      {"port 1", R"({"port":1})", "", 1},
      {"port 65535", R"({"port":65535})", "", 65535},
      {"not JSON", R"({"token":")" + token20 + R"(",)", "", 8788},
      {"a list", R"([{"port":9000}])", "", 8788},
      {"blank", "  \n", "", 8788},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content) dir.write("mcp.json", *c.content);
    auto endpoint = loaded(dir / "mcp.json");
    EXPECT_EQ(endpoint->token(), c.token);
    EXPECT_EQ(endpoint->preferredPort(), c.port);
    // The port in the file is only a preference; loading it must not make the endpoint look bound.
    EXPECT_EQ(endpoint->boundPort(), std::nullopt);
  }
}

TEST(McpEndpoint, AFolderInPlaceOfTheFileKeepsTheDefaults) {
  TempDir dir;
  // The path exists but cannot be read as a file. load must treat this like a missing file and not
  // throw.
  fs::create_directories(dir / "mcp.json");
  auto endpoint = loaded(dir / "mcp.json");
  EXPECT_EQ(endpoint->token(), "");
  EXPECT_EQ(endpoint->preferredPort(), 8788);
}

TEST(McpEndpoint, ATooShortTokenIsReplacedByANewOneThatIsSavedOwnerOnly) {
  TempDir dir;
  dir.write("support/mcp.json", R"({"token":"abcdefghij012345678","port":9001})");
  auto endpoint = loaded(dir / "support/mcp.json");
  // The 19-character token was dropped on loading, so the endpoint has none and ensureToken has to
  // make one. At 43 characters the new token is above the minimum of 20 and survives the reload at
  // the end.
  const std::string token = endpoint->ensureToken();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(endpoint->token(), token);
  // Asked again: the same token, nothing new.
  EXPECT_EQ(endpoint->ensureToken(), token);
  // Two-space indentation, no final line break, the preferred port kept.
  EXPECT_EQ(dir.read("support/mcp.json"),
            "{\n  \"token\": \"" + token + "\",\n  \"port\": 9001\n}");
  EXPECT_EQ(modeOf(dir / "support/mcp.json"), 0600u);
  // Saving goes through a temporary file beside the target, which must be gone after a successful
  // save.
  EXPECT_FALSE(fs::exists(dir / "support/mcp.json.tmp"));
  EXPECT_EQ(loaded(dir / "support/mcp.json")->token(), token);
}

TEST(McpEndpoint, ANewTokenReplacesTheOldOneAndTheFileBecomesOwnerOnly) {
  TempDir dir;
  const fs::path file =
      dir.write("mcp.json", R"({"token":"old-token-0123456789abcdef","port":9002})");
  // A file that others could read, and a leftover temporary file of a crash.
  fs::permissions(file, fs::perms(0644));
  // The leftover is writable by everyone. If the save reused it with its old mode, the finished
  // file would inherit 0666 instead of 0600.
  fs::path leftover = dir.write("mcp.json.tmp", "{}");
  fs::permissions(leftover, fs::perms(0666));

  auto endpoint = loaded(file);
  // Shows that the old token was in force, so its later refusal is the effect of regenerateToken.
  EXPECT_TRUE(endpoint->accepts("old-token-0123456789abcdef"));
  endpoint->regenerateToken();
  const std::string token = endpoint->token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_NE(token, "old-token-0123456789abcdef");
  EXPECT_FALSE(endpoint->accepts("old-token-0123456789abcdef"));
  EXPECT_TRUE(endpoint->accepts(token));

  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_FALSE(fs::exists(leftover));
  auto reread = loaded(file);
  EXPECT_EQ(reread->token(), token);
  EXPECT_EQ(reread->preferredPort(), 9002);
}

TEST(McpEndpoint, ASaveThatFailsThrowsButTheNewTokenIsInUse) {
  TempDir dir;
  dir.write("support/mcp.json", R"({"token":"old-token-0123456789abcdef"})");
  auto endpoint = loaded(dir / "support/mcp.json");
  // The temporary file cannot be made where a folder stands.
  fs::create_directories(dir / "support/mcp.json.tmp");
  // The new token replaces the old one in memory before the save is tried. A failed save therefore
  // does not bring the old token back in this endpoint, although a fresh one loading the same file
  // still gets it.
  EXPECT_THROW(endpoint->regenerateToken(), std::runtime_error);
  EXPECT_EQ(endpoint->token().size(), 43u);
  EXPECT_TRUE(endpoint->accepts(endpoint->token()));
  EXPECT_FALSE(endpoint->accepts("old-token-0123456789abcdef"));
  // The file still holds the old token.
  EXPECT_EQ(loaded(dir / "support/mcp.json")->token(), "old-token-0123456789abcdef");

  // Without a folder to write into, the first token fails to save too.
  const fs::path blocked = dir.write("blocker", "x") / "mcp.json";
  // The parent "blocker" is a regular file, so no folder can be made there and no temporary file
  // either.
  McpEndpoint unsaved(blocked);
  try {
    unsaved.ensureToken();
    // Reached only if ensureToken returns normally; without this line a missing exception would go
    // unnoticed. The try block is used because the message is checked too.
    ADD_FAILURE() << "kein Fehler";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Datei nicht schreibbar"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(unsaved.token().size(), 43u);
}

TEST(McpEndpoint, SavingMakesTheFolderWithItsParents) {
  TempDir dir;
  McpEndpoint endpoint(dir / "a/b/mcp.json");
  // save writes the current state as it is and makes no token: an endpoint that was never loaded
  // writes an empty token and port 8788.
  endpoint.save();
  EXPECT_EQ(dir.read("a/b/mcp.json"), "{\n  \"token\": \"\",\n  \"port\": 8788\n}");
  EXPECT_EQ(modeOf(dir / "a/b/mcp.json"), 0600u);
}

TEST(McpEndpoint, AcceptsOnlyTheExactToken) {
  TempDir dir;
  McpEndpoint endpoint(dir / "mcp.json");
  // Without a token nothing passes, not even an empty one.
  for (auto token : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                     std::optional<std::string_view>("x")}) {
    // The stored token is empty here, so a plain comparison would let the empty text through.
    // Having no token must refuse every caller.
    EXPECT_FALSE(endpoint.accepts(token));
  }
  dir.write("mcp.json", R"({"token":"Token-0123456789abcdefXYZ"})");
  // Loading again on the same endpoint takes in the file written after it was constructed.
  endpoint.load();
  struct Case {
    std::optional<std::string_view> token;
    bool accepted;
  };
  // The refused texts differ from the token in letter case, by one missing character, by a
  // trailing blank or in the last letter alone.
  const Case cases[] = {
      {"Token-0123456789abcdefXYZ", true},
      {"token-0123456789abcdefxyz", false},
      {"Token-0123456789abcdefXY", false},
      {"Token-0123456789abcdefXYZ ", false},
      {"Token-0123456789abcdefXYz", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.token.value_or("<none>")));
    EXPECT_EQ(endpoint.accepts(c.token), c.accepted);
    // A server gets only the hook, so both ways must reach the same verdict.
    EXPECT_EQ(endpoint.hook().accepts(c.token), c.accepted);
  }
}

TEST(McpEndpoint, InfoNamesTheBoundPortAndTheRemoteUrls) {
  TempDir dir;
  std::vector<std::string> remote;
  // The list is captured by reference and asked for on each info call, so addresses added later
  // show up without a new endpoint.
  McpEndpoint endpoint(dir / "mcp.json", {.remoteUrls = [&] { return remote; }});
  // info makes and saves a token if there is none, so the settings can show one at once. While no
  // port is bound, the JSON has no local URL, no port and no remote URLs.
  McpInfo unbound = endpoint.info();
  EXPECT_EQ(unbound.token.size(), 43u);
  EXPECT_EQ(unbound.toJson(), (Json{{"token", unbound.token}, {"preferredPort", 8788}}));
  EXPECT_TRUE(fs::exists(dir / "mcp.json"));

  endpoint.setBoundPort(49152);
  remote = {"https://192.168.1.20:8787", "https://mac.local:8787"};
  McpInfo bound = endpoint.info();
  // The local URL uses the bound port 49152, not the preferred 8788, and "/mcp" is appended to
  // each remote address. The token is the one from the first call.
  EXPECT_EQ(bound, (McpInfo{"http://127.0.0.1:49152/mcp",
                            unbound.token,
                            49152,
                            8788,
                            {"https://192.168.1.20:8787/mcp", "https://mac.local:8787/mcp"}}));
}

TEST(McpEndpoint, BuildsItsServerOnceAndHandsItTheBodies) {
  TempDir dir;
  int built = 0;
  // The counter shows how often the tool list is asked for. The notice counts as accepted, so the
  // gate does not stand in the way of the call.
  McpEndpoint endpoint(dir / "mcp.json",
                       {.tools =
                            [&] {
                              ++built;
                              McpTool tool;
                              tool.name = "hello";
                              tool.description = "Grüßt.";
                              tool.handler = [](Json) -> boost::asio::awaitable<std::string> {
                                co_return "Hallo";
                              };
                              return std::vector<McpTool>{tool};
                            },
                        .noticeAccepted = [] { return true; }});
  // Construction alone builds nothing. The first server call does, and the second returns the same
  // object, so the count stays at 1.
  EXPECT_EQ(built, 0);
  McpServer& server = endpoint.server();
  EXPECT_EQ(&endpoint.server(), &server);
  EXPECT_EQ(built, 1);
  ASSERT_EQ(server.tools().size(), 1u);

  McpHook hook = endpoint.hook();
  std::optional<std::string> reply = runAsync([&](auto) {
    return hook.handle(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hello"}})");
  });
  EXPECT_EQ(
      reply,
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Hallo"}],"isError":false}})");
  // A message without an id is a notification and gets no reply. That is an empty optional, which
  // a caller can tell from an empty text.
  std::optional<std::string> none = runAsync([&](auto) {
    return endpoint.handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(built, 1);
}

}  // namespace
}  // namespace anvilo::test
