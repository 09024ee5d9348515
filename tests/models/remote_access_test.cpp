/*
 * Checks the remote access settings and the state reported around them: exact JSON text, tolerant
 * reading, the TLS decision and hashing. tlsConfig() and runningState() supply filled records, the
 * second embedding the first, so a changed path or port touches both expected texts. In the table
 * tests each case alters a default record and the reader's result must equal it, so fields a case
 * does not name are checked for their defaults too.
 */
#include "models/remote_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace anvilo {
namespace {

RemoteAccessConfig tlsConfig() {
  // Filled by position: enabled, port, certificate path, key path. Swapping the two path members
  // would still compile.
  return RemoteAccessConfig{true, 9443, "/etc/anvilo/chain.pem", "/etc/anvilo/key.pem"};
}

TEST(RemoteAccessConfig, WritesExactlyAndReadsBack) {
  const char* text = R"({"enabled":true,"port":9443,"tlsCertPath":"/etc/anvilo/chain.pem",)"
                     R"("tlsKeyPath":"/etc/anvilo/key.pem"})";
  EXPECT_EQ(tlsConfig().toJson().dump(), text);
  EXPECT_EQ(RemoteAccessConfig::fromJson(Json::parse(text)), tlsConfig());

  EXPECT_EQ(RemoteAccessConfig{}.toJson().dump(), R"({"enabled":false,"port":8787})");
  EXPECT_EQ(RemoteAccessConfig::fromJson(Json::object()), RemoteAccessConfig{});
}

TEST(RemoteAccessConfig, LenientReading) {
  struct Case {
    const char* json;
    std::function<void(RemoteAccessConfig&)> expect;
  };
  // An empty function means the input changes nothing. Ports from 1 to 65535 are taken, also as
  // numeric text or with a fraction cut off (9000.7 gives 9000); 0, -80, 65536 and 70000 are not
  // clamped but give the default 8787. As a flag the text "TRUE" counts, while 1 and "yes" do not.
  const Case cases[] = {
      {R"(null)", [](RemoteAccessConfig&) {}},
      {R"([true])", [](RemoteAccessConfig&) {}},
      {R"({"port":"9000"})", [](RemoteAccessConfig& c) { c.port = 9000; }},
      {R"({"port":9000.7})", [](RemoteAccessConfig& c) { c.port = 9000; }},
      {R"({"port":70000})", [](RemoteAccessConfig&) {}},
      {R"({"port":0})", [](RemoteAccessConfig&) {}},
      {R"({"port":-80})", [](RemoteAccessConfig&) {}},
      {R"({"port":1})", [](RemoteAccessConfig& c) { c.port = 1; }},
      {R"({"port":65535})", [](RemoteAccessConfig& c) { c.port = 65535; }},
      {R"({"port":65536})", [](RemoteAccessConfig&) {}},
      {R"({"port":"http"})", [](RemoteAccessConfig&) {}},
      {R"({"port":true})", [](RemoteAccessConfig&) {}},
      {R"({"enabled":"TRUE"})", [](RemoteAccessConfig& c) { c.enabled = true; }},
      {R"({"enabled":1})", [](RemoteAccessConfig&) {}},
      {R"({"enabled":"yes"})", [](RemoteAccessConfig&) {}},
      {R"({"tlsCertPath":"  ","tlsKeyPath":5})", [](RemoteAccessConfig&) {}},
      {R"({"tlsCertPath":"/c.pem"})", [](RemoteAccessConfig& c) { c.tlsCertPath = "/c.pem"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    RemoteAccessConfig expected;
    c.expect(expected);
    EXPECT_EQ(RemoteAccessConfig::fromJson(Json::parse(c.json)), expected);
  }
}

TEST(RemoteAccessConfig, UsesTlsOnlyWithBothFiles) {
  RemoteAccessConfig config = tlsConfig();
  EXPECT_TRUE(config.usesTls());
  config.tlsKeyPath.reset();
  EXPECT_FALSE(config.usesTls());
  config = tlsConfig();
  config.tlsCertPath.reset();
  EXPECT_FALSE(config.usesTls());
  config = tlsConfig();
  // A path that is set but empty counts as missing.
  config.tlsKeyPath = "";
  EXPECT_FALSE(config.usesTls());
  EXPECT_FALSE(RemoteAccessConfig{}.usesTls());
}

TEST(RemoteAccessConfig, HashFollowsEquality) {
  EXPECT_EQ(std::hash<RemoteAccessConfig>{}(tlsConfig()), tlsConfig().hash());
  RemoteAccessConfig other = tlsConfig();
  other.port = 9444;
  RemoteAccessConfig swapped = tlsConfig();
  // The same two texts in exchanged places: a hash that combined the fields without regard to
  // position would give both records the same value.
  std::swap(swapped.tlsCertPath, swapped.tlsKeyPath);
  RemoteAccessConfig emptyPath = RemoteAccessConfig{};
  emptyPath.tlsCertPath = "";
  // Six go in and five stay, because the second tlsConfig() equals the first. A default record and
  // one with an empty path remain two entries, so unset and empty are unequal.
  std::unordered_set<RemoteAccessConfig> set{tlsConfig(), tlsConfig(),          other,
                                             swapped,     RemoteAccessConfig{}, emptyPath};
  EXPECT_EQ(set.size(), 5u);
  // Stricter than a hash needs, since unequal records may share a value; a new hash formula can
  // fail here although the set still works.
  EXPECT_NE(tlsConfig().hash(), swapped.hash());
  EXPECT_NE(RemoteAccessConfig{}.hash(), emptyPath.hash());
}

RemoteAccessState runningState() {
  RemoteAccessState state;
  state.config = tlsConfig();
  state.passwordSet = true;
  state.running = true;
  state.webAvailable = true;
  state.urls = {"https://192.168.1.20:9443", "https://mac.local:9443"};
  state.fingerprint = "AB:CD:EF";
  state.sessions = 2;
  state.error = "Port belegt";
  return state;
}

TEST(RemoteAccessState, WritesExactlyAndReadsBack) {
  const char* text =
      R"({"config":{"enabled":true,"port":9443,"tlsCertPath":"/etc/anvilo/chain.pem",)"
      R"("tlsKeyPath":"/etc/anvilo/key.pem"},"passwordSet":true,"running":true,)"
      R"("webAvailable":true,"urls":["https://192.168.1.20:9443","https://mac.local:9443"],)"
      R"("fingerprint":"AB:CD:EF","sessions":2,"error":"Port belegt"})";
  EXPECT_EQ(runningState().toJson().dump(), text);
  EXPECT_EQ(RemoteAccessState::fromJson(Json::parse(text)), runningState());

  const char* empty =
      R"({"config":{"enabled":false,"port":8787},"passwordSet":false,"running":false,)"
      R"("webAvailable":false,"sessions":0})";
  EXPECT_EQ(RemoteAccessState{}.toJson().dump(), empty);
  EXPECT_EQ(RemoteAccessState::fromJson(Json::parse(empty)), RemoteAccessState{});
}

TEST(RemoteAccessState, StoppedStateHasNoUrls) {
  RemoteAccessState state = runningState();
  state.running = false;
  // Emptied by hand: the test shows that empty or unset fields leave no key, not that running =
  // false hides them.
  state.urls.clear();
  state.fingerprint.reset();
  state.error.reset();
  const Json json = state.toJson();
  EXPECT_FALSE(json.contains("urls"));
  EXPECT_FALSE(json.contains("fingerprint"));
  EXPECT_FALSE(json.contains("error"));
  EXPECT_EQ(json["running"], false);
}

TEST(RemoteAccessState, LenientReading) {
  struct Case {
    const char* json;
    std::function<void(RemoteAccessState&)> expect;
  };
  // Fields fall back one by one: port "0" is refused and stays 8787 while "true" beside it still
  // enables. A config that is no object, even a list holding one, gives the default config. In
  // urls the 2 and the null are dropped and the others keep their order, and 3.9 sessions become
  // 3.
  const Case cases[] = {
      {R"({})", [](RemoteAccessState&) {}},
      {R"("x")", [](RemoteAccessState&) {}},
      {R"({"config":"on","sessions":"x","error":"  "})", [](RemoteAccessState&) {}},
      {R"({"config":[{"enabled":true}]})", [](RemoteAccessState&) {}},
      {R"({"config":{"enabled":"true","port":"0"}})",
       [](RemoteAccessState& s) { s.config.enabled = true; }},
      {R"({"urls":["http://a:1",2,null,"http://b:1"],"sessions":3.9,"running":"True"})",
       [](RemoteAccessState& s) {
         s.urls = {"http://a:1", "http://b:1"};
         s.sessions = 3;
         s.running = true;
       }},
      {R"({"passwordSet":true,"webAvailable":1})",
       [](RemoteAccessState& s) { s.passwordSet = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    RemoteAccessState expected;
    c.expect(expected);
    EXPECT_EQ(RemoteAccessState::fromJson(Json::parse(c.json)), expected);
  }
}

}  // namespace
}  // namespace anvilo
