/*
 * Exercises reading, writing and removing a Codemagic token against a fake `security` tool, with a
 * fixture field standing in for the environment variable. A test prepares the variable or the
 * keychain, runs one store operation to completion, then compares the result with the stored items
 * and the recorded tool calls. The fixture helpers build a new store for each operation, so what
 * carries over from one step to the next lives in the fixture, not in a store object.
 */
#include "services/codemagic/codemagic_token_store.h"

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

class CodemagicTokenStoreTest : public ::testing::Test {
 protected:
  CodemagicTokenStore store() {
    // The lambda looks up `variable` when it is called, so the store must not outlive the fixture.
    return CodemagicTokenStore(SecurityCliKeychain(keychain.program()),
                               [this] { return variable; });
  }
  CodemagicToken read() {
    // The operation captures `s` by reference, so the store needs a name and must live until
    // runAsync returns.
    CodemagicTokenStore s = store();
    return test::runAsync([&](auto) { return s.read(); });
  }
  std::optional<std::string> write(const std::string& token) {
    CodemagicTokenStore s = store();
    return test::runAsync([&](auto) { return s.write(token); });
  }
  void remove() {
    CodemagicTokenStore s = store();
    test::runAsync([&](auto) { return s.remove(); });
  }
  FakeKeychain::Item item(const std::string& password) const {
    return {service, "api-token", "qv Anvilo – Codemagic", password};
  }

  const std::string service = "com.qv.anvilo.codemagic";
  // Must be declared before `keychain`, which is constructed from it; members initialize in
  // declaration order.
  FakeTools tools;
  FakeKeychain keychain{tools};
  std::optional<std::string> variable;
};

TEST_F(CodemagicTokenStoreTest, TheEnvironmentWinsOverTheKeychainUnlessItIsBlank) {
  keychain.put(item("cm-keychain"));
  variable = "  cm-env \n";
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::environment, "cm-env"}));
  // A usable variable ends the lookup early: the tool isn't started even though an item is stored.
  EXPECT_TRUE(tools.calls("security").empty());

  for (const char* blank : {"", "   ", "\t\n"}) {
    SCOPED_TRACE(blank);
    variable = blank;
    EXPECT_EQ(read(), (CodemagicToken{TokenSource::keychain, "cm-keychain"}));
  }
  // An unset variable is nullopt, a different case from the empty string in the loop above.
  variable.reset();
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::keychain, "cm-keychain"}));
  EXPECT_EQ(tools.calls("security").back(),
            (Args{"find-generic-password", "-s", service, "-a", "api-token", "-w"}));
}

TEST_F(CodemagicTokenStoreTest, AMissingOrBlankItemReadsAsNone) {
  EXPECT_EQ(read(), CodemagicToken{});
  // An item with an empty password gives the same default token as no item at all.
  keychain.put(item(""));
  EXPECT_EQ(read(), CodemagicToken{});
  keychain.put(item("  cm-padded  "));
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::keychain, "cm-padded"}));
}

TEST_F(CodemagicTokenStoreTest, WritesTheTrimmedTokenOnlyThroughTheToolsStandardInput) {
  for (const char* blank : {"", " \t ", "\n"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(write(blank), "Das Token ist leer.");
  }
  EXPECT_TRUE(tools.calls("security").empty());

  // The quotes, backslash and spaces must survive the tool's command parsing. Badly quoted, `-w
  // other` would split off as further arguments instead of staying inside the password.
  const std::string hostile = "cm-\"quoted\" \\ -w other";
  EXPECT_EQ(write("  " + hostile + " "), std::nullopt);
  EXPECT_EQ(keychain.items(), std::vector<FakeKeychain::Item>{item(hostile)});
  // The process arguments hold just `-i`, since command lines can show up in process listings; the
  // real command travels over standard input.
  for (const Args& call : tools.calls("security")) {
    EXPECT_EQ(call, Args{"-i"});
    for (const std::string& arg : call) EXPECT_EQ(arg.find("cm-"), std::string::npos);
  }
  // Stops the test here on a mismatch, because indexing an empty list below would be undefined.
  ASSERT_EQ(keychain.commands().size(), 1U);
  EXPECT_EQ(keychain.commands()[0],
            (Args{"add-generic-password", "-U", "-s", service, "-a", "api-token", "-l",
                  "qv Anvilo – Codemagic", "-w", hostile}));
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::keychain, hostile}));
}

TEST_F(CodemagicTokenStoreTest, WritingReplacesAnExistingItem) {
  EXPECT_EQ(write("cm-first"), std::nullopt);
  EXPECT_EQ(write("cm-second"), std::nullopt);
  // One item after two writes shows that the second updated the first rather than adding a
  // duplicate.
  EXPECT_EQ(keychain.items(), std::vector<FakeKeychain::Item>{item("cm-second")});
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::keychain, "cm-second"}));
}

TEST_F(CodemagicTokenStoreTest, WritingWhileTheVariableIsSetSucceedsButReadsKeepTheVariable) {
  variable = "cm-env";
  EXPECT_EQ(write("cm-stored"), std::nullopt);
  EXPECT_EQ(keychain.items(), std::vector<FakeKeychain::Item>{item("cm-stored")});
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::environment, "cm-env"}));
}

TEST_F(CodemagicTokenStoreTest, AFailedWriteSaysWhyWithoutTheToken) {
  // With no error text from the tool, the message falls back to its exit status, here 51.
  keychain.failWrites("", 51);
  EXPECT_EQ(write("cm-secret-token-value"), "security beendet mit 51");
  // When the tool does print a reason, that text is returned with the token replaced by `***`.
  keychain.failWrites("security: could not store cm-secret-token-value", 1);
  EXPECT_EQ(write("cm-secret-token-value"), "security: could not store ***");
  EXPECT_TRUE(keychain.items().empty());
}

TEST_F(CodemagicTokenStoreTest, DeletingRemovesTheItemAndNeverFails) {
  keychain.put(item("cm-stored"));
  variable = "cm-env";
  remove();
  EXPECT_TRUE(keychain.items().empty());
  EXPECT_EQ(tools.calls("security").back(),
            (Args{"delete-generic-password", "-s", service, "-a", "api-token"}));
  // The variable is not the store's to delete.
  EXPECT_EQ(read(), (CodemagicToken{TokenSource::environment, "cm-env"}));
  remove();  // nothing stored: no failure
}

TEST_F(CodemagicTokenStoreTest, WithoutTheToolNothingStartsAndNothingFails) {
  test::TempDir dir;
  // Nothing is created in the temporary directory, so this path names no existing program.
  CodemagicTokenStore missing(SecurityCliKeychain(dir / "security"), [] { return std::nullopt; });
  EXPECT_EQ(test::runAsync([&](auto) { return missing.write("cm-x"); }),
            "Kein Schlüsselbund verfügbar. Token stattdessen als CM_API_TOKEN setzen.");
  // Only the write reports the absent tool; a read yields the default token, as for an empty
  // keychain.
  EXPECT_EQ(test::runAsync([&](auto) { return missing.read(); }), CodemagicToken{});
  test::runAsync([&](auto) { return missing.remove(); });
}

}  // namespace
}  // namespace anvilo
