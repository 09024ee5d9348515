#include "services/autofix/ai/anthropic_key_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/fake_tools.h"

namespace anvilo {
namespace {

using test::FakeKeychain;
using test::FakeTools;
using Args = std::vector<std::string>;

class AnthropicKeyStoreTest : public ::testing::Test {
 protected:
  AnthropicKeyStore store() {
    return AnthropicKeyStore(SecurityCliKeychain(keychain.program()), [this] { return variable; });
  }
  AnthropicKey read() {
    AnthropicKeyStore s = store();
    return test::runAsync([&](auto) { return s.read(); });
  }
  std::optional<std::string> write(const std::string& key) {
    AnthropicKeyStore s = store();
    return test::runAsync([&](auto) { return s.write(key); });
  }
  void remove() {
    AnthropicKeyStore s = store();
    test::runAsync([&](auto) { return s.remove(); });
  }
  const std::string service = "com.qv.anvilo.anthropic";

  FakeTools tools;
  FakeKeychain keychain{tools};
  std::optional<std::string> variable;
};

TEST_F(AnthropicKeyStoreTest, TheEnvironmentWinsOverTheKeychainUnlessItIsBlank) {
  keychain.put({service, "api-key", "qv Anvilo – Claude API", "sk-keychain"});
  variable = "  sk-env \n";
  EXPECT_EQ(read(), (AnthropicKey{TokenSource::environment, "sk-env"}));
  EXPECT_TRUE(tools.calls("security").empty());

  variable = "   ";
  EXPECT_EQ(read(), (AnthropicKey{TokenSource::keychain, "sk-keychain"}));
  variable.reset();
  EXPECT_EQ(read(), (AnthropicKey{TokenSource::keychain, "sk-keychain"}));
  EXPECT_EQ(tools.calls("security")[0],
            (Args{"find-generic-password", "-s", service, "-a", "api-key", "-w"}));

  keychain.put({service, "api-key", "qv Anvilo – Claude API", ""});
  EXPECT_EQ(read(), AnthropicKey{});
}

TEST_F(AnthropicKeyStoreTest, WritesTheTrimmedKeyOnlyThroughTheToolsStandardInput) {
  EXPECT_EQ(write(" \t "), "Der Schlüssel ist leer.");
  EXPECT_TRUE(tools.calls("security").empty());

  const std::string hostile = "sk-\"quoted\" \\ -w other";
  EXPECT_EQ(write("  " + hostile + " "), std::nullopt);
  EXPECT_EQ(
      keychain.items(),
      (std::vector<FakeKeychain::Item>{{service, "api-key", "qv Anvilo – Claude API", hostile}}));
  for (const Args& call : tools.calls("security")) EXPECT_EQ(call, Args{"-i"});
  EXPECT_EQ(read(), (AnthropicKey{TokenSource::keychain, hostile}));

  remove();
  EXPECT_EQ(read(), AnthropicKey{});
  remove();  // nothing stored: no failure
}

TEST_F(AnthropicKeyStoreTest, AFailedWriteSaysWhyWithoutTheKey) {
  keychain.failWrites("", 51);
  EXPECT_EQ(write("sk-ant-secret-value"), "security beendet mit 51");
  keychain.failWrites("security: could not store sk-ant-secret-value", 1);
  EXPECT_EQ(write("sk-ant-secret-value"), "security: could not store ***");

  test::TempDir dir;
  AnthropicKeyStore missing(SecurityCliKeychain(dir / "security"), [] { return std::nullopt; });
  EXPECT_EQ(test::runAsync([&](auto) { return missing.write("sk-x"); }),
            "Kein Schlüsselbund verfügbar. Schlüssel stattdessen als ANTHROPIC_API_KEY setzen.");
  EXPECT_EQ(test::runAsync([&](auto) { return missing.read(); }), AnthropicKey{});
  test::runAsync([&](auto) { return missing.remove(); });
}

}  // namespace
}  // namespace anvilo
