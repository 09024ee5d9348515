#include "services/store/store_secret_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/strings.h"
#include "services/store/security_cli_keychain.h"
#include "support/async.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::FakeKeychain;
using test::FakeTools;
using Args = std::vector<std::string>;
using Item = FakeKeychain::Item;

constexpr const char* kService = "com.qv.anvilo.store";

// A fake keychain tool and the seam and store over it.
class KeychainTest : public ::testing::Test {
 protected:
  std::optional<std::string> read(const std::string& service, const std::string& account) {
    return test::runAsync([&](auto) { return seam.read(service, account); });
  }
  bool exists(const std::string& service, const std::string& account) {
    return test::runAsync([&](auto) { return seam.exists(service, account); });
  }
  std::optional<std::string> write(const std::string& service, const std::string& account,
                                   const std::string& label, const std::string& password) {
    return test::runAsync([&](auto) { return seam.write(service, account, label, password); });
  }
  void remove(const std::string& service, const std::string& account) {
    test::runAsync([&](auto) { return seam.remove(service, account); });
  }

  std::optional<std::string> readSecret(const std::string& projectId, StoreSecret secret) {
    return test::runAsync([&](auto) { return store.read(projectId, secret); });
  }
  std::set<StoreSecret> stored(const std::string& projectId) {
    return test::runAsync([&](auto) { return store.stored(projectId); });
  }
  std::optional<std::string> writeSecret(const std::string& projectId, StoreSecret secret,
                                         const std::string& value) {
    return test::runAsync([&](auto) { return store.write(projectId, secret, value); });
  }

  std::vector<Args> calls() const { return tools.calls("security"); }

  FakeTools tools;
  FakeKeychain keychain{tools};
  SecurityCliKeychain seam{keychain.program()};
  StoreSecretStore store{seam};
};

TEST_F(KeychainTest, WritesReadsAsksAndDeletesAnItemWithThePasswordOnStandardInput) {
  EXPECT_EQ(write("svc", "acct", "Etikett – ü", "geheim"), std::nullopt);
  EXPECT_EQ(keychain.items(), (std::vector<Item>{{"svc", "acct", "Etikett – ü", "geheim"}}));
  EXPECT_EQ(read("svc", "acct"), "geheim");
  EXPECT_TRUE(exists("svc", "acct"));
  // A second write updates the item in place.
  EXPECT_EQ(write("svc", "acct", "neu", "anders"), std::nullopt);
  EXPECT_EQ(keychain.items(), (std::vector<Item>{{"svc", "acct", "neu", "anders"}}));

  remove("svc", "acct");
  EXPECT_TRUE(keychain.items().empty());
  EXPECT_EQ(read("svc", "acct"), std::nullopt);
  EXPECT_FALSE(exists("svc", "acct"));
  remove("svc", "acct");  // a missing item is no failure

  EXPECT_EQ(calls(), (std::vector<Args>{
                         {"-i"},
                         {"find-generic-password", "-s", "svc", "-a", "acct", "-w"},
                         {"find-generic-password", "-s", "svc", "-a", "acct"},
                         {"-i"},
                         {"delete-generic-password", "-s", "svc", "-a", "acct"},
                         {"find-generic-password", "-s", "svc", "-a", "acct", "-w"},
                         {"find-generic-password", "-s", "svc", "-a", "acct"},
                         {"delete-generic-password", "-s", "svc", "-a", "acct"},
                     }));
  // The writes went to the tool's prompt, one command line each.
  EXPECT_EQ(keychain.commands(),
            (std::vector<Args>{{"add-generic-password", "-U", "-s", "svc", "-a", "acct", "-l",
                                "Etikett – ü", "-w", "geheim"},
                               {"add-generic-password", "-U", "-s", "svc", "-a", "acct", "-l",
                                "neu", "-w", "anders"}}));
}

TEST(SecurityCliKeychainLine, QuotesEveryFieldOfTheOneCommandLine) {
  EXPECT_EQ(
      SecurityCliKeychain::interactiveCommandLine("svc", "app/key", "Ein \"Etikett\"", "a\\b c"),
      "add-generic-password -U -s \"svc\" -a \"app/key\" -l \"Ein \\\"Etikett\\\"\" -w "
      "\"a\\\\b c\"\n");
  EXPECT_EQ(SecurityCliKeychain::quoteInteractive(""), "\"\"");
  EXPECT_EQ(SecurityCliKeychain::quoteInteractive("ü –"), "\"ü –\"");
  for (const std::string& field :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\t"),
        std::string("\x1b[0m"), std::string("\x7f")}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(SecurityCliKeychain::quoteInteractive(field), std::nullopt);
  }
}

TEST_F(KeychainTest, HostileFieldsReachThePromptAsExactlyOneWordEach) {
  struct Case {
    const char* name;
    std::string service;
    std::string account;
    std::string label;
    std::string password;
  };
  const Case cases[] = {
      {"blanks", "mein dienst", " konto ", "  ", "geheim mit  blanks "},
      {"quotes", "\"", "a\"b", "\" -w \"gestohlen", "\"\""},
      {"backslashes", "\\", "a\\\"", "ende\\", "\\\\n"},
      {"a second command", "svc", "acct", "x\" ; delete-generic-password -s \"svc",
       "p\"\ndelete-generic-password"},
      {"single quotes and shell words", "'svc'", "$(id)", "`id` && true", "'; rm -rf /"},
      {"empty fields", "", "", "", ""},
      {"non-ASCII", "dienst–ü", "konto✓", "Etikett – 🔑", "pässwört"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value with a line break is refused before the tool runs (see below);
    // its other characters still have to pass the quoting.
    std::string password = c.password;
    std::erase(password, '\n');
    EXPECT_EQ(write(c.service, c.account, c.label, password), std::nullopt);
    ASSERT_FALSE(keychain.commands().empty());
    EXPECT_EQ(keychain.commands().back(), (Args{"add-generic-password", "-U", "-s", c.service, "-a",
                                                c.account, "-l", c.label, "-w", password}));
    EXPECT_EQ(keychain.items().back(), (Item{c.service, c.account, c.label, password}));
    // Reads trim what the tool prints.
    const std::string_view trimmed = trim(password);
    if (!trimmed.empty()) {
      EXPECT_EQ(read(c.service, c.account), trimmed);
    }
  }
}

TEST_F(KeychainTest, AControlCharacterInAnyFieldIsRefusedBeforeTheToolRuns) {
  const std::string bad[] = {"a\nb", "a\r", std::string("a\0b", 3), "a\tb", "\x1b", "\x7f"};
  for (const std::string& value : bad) {
    SCOPED_TRACE(testing::PrintToString(value));
    const std::string answer(SecurityCliKeychain::kControlCharacterMessage);
    EXPECT_EQ(write(value, "acct", "l", "p"), answer);
    EXPECT_EQ(write("svc", value, "l", "p"), answer);
    EXPECT_EQ(write("svc", "acct", value, "p"), answer);
    EXPECT_EQ(write("svc", "acct", "l", value), answer);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(keychain.items().empty());
}

TEST_F(KeychainTest, ReadsTrimmedPasswordsAndNoneForMissingOrEmptyItems) {
  keychain.put({"svc", "padded", "", "  wert  "});
  keychain.put({"svc", "empty", "", ""});
  EXPECT_EQ(read("svc", "padded"), "wert");
  EXPECT_EQ(read("svc", "empty"), std::nullopt);
  EXPECT_TRUE(exists("svc", "empty"));
  EXPECT_EQ(read("svc", "missing"), std::nullopt);
  EXPECT_EQ(read("other", "padded"), std::nullopt);
}

TEST_F(KeychainTest, AFailedWriteAnswersTheToolsErrorOrItsExitCode) {
  struct Case {
    const char* name;
    std::string standardError;
    int exitCode;
    std::string answer;
  };
  const Case cases[] = {
      {"error text", "security: Benutzer hat abgebrochen.", 128,
       "security: Benutzer hat abgebrochen."},
      {"error text trimmed", "\n  Zugriff verweigert  ", 1, "Zugriff verweigert"},
      {"no error text", "", 51, "security beendet mit 51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain.failWrites(c.standardError, c.exitCode);
    EXPECT_EQ(write("svc", "acct", "label", "geheim"), c.answer);
    EXPECT_TRUE(keychain.items().empty());
  }
}

TEST_F(KeychainTest, WithoutTheToolReadsGiveNoneAndWritesSayWhy) {
  test::TempDir dir;
  SecurityCliKeychain missing(dir / "security");
  StoreSecretStore missingStore(missing);
  EXPECT_FALSE(missing.available());
  EXPECT_TRUE(seam.available());
  EXPECT_EQ(test::runAsync([&](auto) { return missing.read("svc", "acct"); }), std::nullopt);
  EXPECT_FALSE(test::runAsync([&](auto) { return missing.exists("svc", "acct"); }));
  EXPECT_EQ(test::runAsync([&](auto) { return missing.write("svc", "acct", "l", "p"); }),
            "Kein Schlüsselbund verfügbar (nur unter macOS).");
  test::runAsync([&](auto) { return missing.remove("svc", "acct"); });

  EXPECT_EQ(test::runAsync([&](auto) { return missingStore.read("app", StoreSecret::sparkleKey); }),
            std::nullopt);
  EXPECT_TRUE(test::runAsync([&](auto) { return missingStore.stored("app"); }).empty());
  EXPECT_EQ(
      test::runAsync([&](auto) { return missingStore.write("app", StoreSecret::sparkleKey, "x"); }),
      "Kein Schlüsselbund verfügbar (nur unter macOS).");
}

TEST_F(KeychainTest, AToolThatCannotStartReadsAsNoneAndFailsWritesWithTheStartFailure) {
  test::TempDir dir;
  test::writeFile(dir / "security", "#!/bin/sh\n");
  ::chmod((dir / "security").c_str(), 0644);
  SecurityCliKeychain broken(dir / "security");
  EXPECT_TRUE(broken.available());
  EXPECT_EQ(test::runAsync([&](auto) { return broken.read("svc", "acct"); }), std::nullopt);
  EXPECT_FALSE(test::runAsync([&](auto) { return broken.exists("svc", "acct"); }));
  std::optional<std::string> answer =
      test::runAsync([&](auto) { return broken.write("svc", "acct", "l", "p"); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_THAT(*answer, ::testing::HasSubstr((dir / "security").string()));
}

TEST_F(KeychainTest, APasswordTooLongForStandardInputIsRefusedBeforeTheToolRuns) {
  const std::string longest(SecurityCliKeychain::kMaxPassword, 'a');
  EXPECT_EQ(write("svc", "acct", "l", longest), std::nullopt);
  EXPECT_EQ(read("svc", "acct"), longest);
  EXPECT_EQ(write("svc", "acct", "l", longest + "a"),
            "Der Wert ist zu lang für den Schlüsselbund.");
  EXPECT_EQ(read("svc", "acct"), longest);
  const std::vector<Args> all = calls();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Args& args) { return args[0] == "-i"; }),
            1);
  EXPECT_EQ(keychain.commands().size(), 1u);
}

TEST(StoreSecretStoreNames, AccountAndLabelNameTheProjectAndTheSecret) {
  EXPECT_EQ(StoreSecretStore::kService, "com.qv.anvilo.store");
  struct Case {
    StoreSecret secret;
    std::string account;
    std::string label;
  };
  const Case cases[] = {
      {StoreSecret::playServiceAccount, "app/play-service-account",
       "qv Anvilo – Google-Play-Service-Account (app)"},
      {StoreSecret::ascPrivateKey, "app/asc-private-key",
       "qv Anvilo – App-Store-Connect-Schlüssel (app)"},
      {StoreSecret::artifactBucketAccount, "app/artifact-gcs-service-account",
       "qv Anvilo – Cloud-Storage-Service-Account (app)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(StoreSecretStore::account("app", c.secret), c.account);
    EXPECT_EQ(StoreSecretStore::label("app", c.secret), c.label);
  }
}

TEST_F(KeychainTest, StoresTheTrimmedSecretAsBase64AndReadsItBack) {
  EXPECT_EQ(writeSecret("app", StoreSecret::ascPrivateKey, "  abc \n"), std::nullopt);
  EXPECT_EQ(keychain.items(),
            (std::vector<Item>{{kService, "app/asc-private-key",
                                "qv Anvilo – App-Store-Connect-Schlüssel (app)", "YWJj"}}));
  EXPECT_EQ(readSecret("app", StoreSecret::ascPrivateKey), "abc");

  // A key file of several lines and non-ASCII text comes back byte for byte.
  const std::string keyFile = "{\n  \"type\": \"service_account\",\n  \"name\": \"Prüfung\"\n}";
  EXPECT_EQ(writeSecret("app", StoreSecret::playServiceAccount, keyFile + "\n"), std::nullopt);
  EXPECT_EQ(readSecret("app", StoreSecret::playServiceAccount), keyFile);
  EXPECT_EQ(keychain.items().back().password, encodeBase64(keyFile));
}

TEST_F(KeychainTest, ABlankValueIsRefusedWithoutTouchingTheKeychain) {
  ASSERT_EQ(writeSecret("app", StoreSecret::webhookSecret, "alt"), std::nullopt);
  const std::vector<Item> before = keychain.items();
  const size_t callsBefore = calls().size();
  for (const std::string value : {"", "   ", "\n\t "}) {
    SCOPED_TRACE("\"" + value + "\"");
    EXPECT_EQ(writeSecret("app", StoreSecret::webhookSecret, value), "Der Wert ist leer.");
  }
  EXPECT_EQ(keychain.items(), before);
  EXPECT_EQ(calls().size(), callsBefore);
  EXPECT_EQ(readSecret("app", StoreSecret::webhookSecret), "alt");
}

TEST_F(KeychainTest, AnUndecodableItemReadsAsNone) {
  const std::string account = "app/sparkle-ed-key";
  for (const std::string& password :
       std::vector<std::string>{"kein base64!", "YWJ", "YW Jj", encodeBase64("\xff\xfe")}) {
    SCOPED_TRACE(password);
    keychain.put({kService, account, "", password});
    EXPECT_EQ(readSecret("app", StoreSecret::sparkleKey), std::nullopt);
  }
}

TEST_F(KeychainTest, StoredListsTheItemsThatExistInTableOrderWithoutReadingAValue) {
  keychain.put({kService, "app/webhook-secret", "", encodeBase64("w")});
  keychain.put({kService, "app/play-service-account", "", encodeBase64("p")});
  // Existence is all that is asked, so an undecodable item still counts.
  keychain.put({kService, "app/artifact-api-token", "", "kein base64!"});
  keychain.put({kService, "other/asc-private-key", "", encodeBase64("o")});
  keychain.put({"another.service", "app/asc-private-key", "", encodeBase64("o")});

  EXPECT_EQ(stored("app"),
            (std::set<StoreSecret>{StoreSecret::playServiceAccount, StoreSecret::webhookSecret,
                                   StoreSecret::artifactToken}));
  const std::vector<Args> asked = calls();
  ASSERT_EQ(asked.size(), 7u);
  for (const Args& args : asked) {
    EXPECT_THAT(args, ::testing::Not(::testing::Contains("-w")));
    EXPECT_THAT(args, ::testing::Not(::testing::Contains("-g")));
  }
  EXPECT_EQ(asked.front(),
            (Args{"find-generic-password", "-s", kService, "-a", "app/play-service-account"}));
  EXPECT_EQ(asked.back(), (Args{"find-generic-password", "-s", kService, "-a",
                                "app/artifact-gcs-service-account"}));
  EXPECT_TRUE(stored("nobody").empty());
}

TEST_F(KeychainTest, TwoProjectsKeepTheSameSecretInTwoItemsOfOneService) {
  ASSERT_EQ(writeSecret("eins", StoreSecret::msClientSecret, "erstes"), std::nullopt);
  ASSERT_EQ(writeSecret("zwei", StoreSecret::msClientSecret, "zweites"), std::nullopt);
  const std::vector<Item> items = keychain.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].service, kService);
  EXPECT_EQ(items[1].service, kService);
  EXPECT_EQ(items[0].account, "eins/ms-client-secret");
  EXPECT_EQ(items[1].account, "zwei/ms-client-secret");
  EXPECT_EQ(readSecret("eins", StoreSecret::msClientSecret), "erstes");
  EXPECT_EQ(readSecret("zwei", StoreSecret::msClientSecret), "zweites");
}

TEST_F(KeychainTest, NoSecretEverAppearsOnTheToolsCommandLine) {
  const std::string secret =
      "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEG\n-----END "
      "PRIVATE KEY-----";
  ASSERT_EQ(writeSecret("app", StoreSecret::ascPrivateKey, "  " + secret + "\n"), std::nullopt);
  ASSERT_EQ(writeSecret("app", StoreSecret::ascPrivateKey, secret), std::nullopt);
  ASSERT_EQ(readSecret("app", StoreSecret::ascPrivateKey), secret);
  ASSERT_FALSE(stored("app").empty());
  test::runAsync([&](auto) { return store.remove("app", StoreSecret::ascPrivateKey); });
  ASSERT_EQ(readSecret("app", StoreSecret::ascPrivateKey), std::nullopt);

  const std::vector<std::string> forbidden = {secret, encodeBase64(secret),
                                              "MIGTAgEAMBMGByqGSM49AgEG", "BEGIN PRIVATE KEY"};
  const std::vector<Args> all = calls();
  ASSERT_EQ(all.size(), 12u);
  for (const Args& args : all) {
    for (const std::string& arg : args) {
      for (const std::string& text : forbidden) {
        EXPECT_EQ(arg.find(text), std::string::npos) << "\"" << text << "\" in " << arg;
      }
    }
  }
}

// Keychain tools that fail and show what they were given on standard error,
// each in another shape: the whole input line, cut short, wrapped, the
// password in shell quotes, decoded, and the arguments with the input.
TEST(KeychainEcho, AFailedWriteNeverCarriesTheSecretInAnyForm) {
  const std::string secret =
      "{\n  \"type\": \"service_account\",\n  \"client_email\": "
      "\"uploader@projekt.iam.gserviceaccount.com\",\n  \"private_key\": \"-----BEGIN PRIVATE "
      "KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\\n-----END PRIVATE "
      "KEY-----\\n\"\n}\n";
  const std::string base64 = encodeBase64(trim(secret));
  // The password as the tool read it from its one command line.
  const std::string password =
      R"(password=$(printf '%s' "$line" | sed -e 's/.*-w "//' -e 's/"$//'))";
  struct Case {
    const char* name;
    std::string script;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"whole line",
       R"(IFS= read -r line
printf 'security: %s: The specified item could not be found.\n' "$line" >&2; exit 1)",
       "The specified item could not be found."},
      {"cut short", "IFS= read -r line\nprintf '%s\\n' \"$line\" | cut -c1-220 >&2; exit 1",
       "add-generic-password"},
      {"wrapped", "IFS= read -r line\nprintf '%s\\n' \"$line\" | fold -w 50 >&2; exit 2", "-U"},
      {"shell-quoted",
       "IFS= read -r line\n" + password +
           "\nprintf \"security: -w '%s' abgelehnt\\n\" \"$password\" >&2; exit 1",
       "abgelehnt"},
      {"decoded",
       "IFS= read -r line\n" + password +
           "\nprintf '%s' \"$password\" | base64 -d >&2; echo ' <- Wert' >&2; exit 1",
       "<- Wert"},
      {"arguments and input", "echo \"security $*\" >&2; cat >&2; exit 1", "security -i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    const SecurityCliKeychain keychain(tools.add("security", c.script));
    const StoreSecretStore store(keychain);
    const std::optional<std::string> fromStore = test::runAsync(
        [&](auto) { return store.write("p", StoreSecret::playServiceAccount, secret); });
    const std::optional<std::string> fromKeychain =
        test::runAsync([&](auto) { return keychain.write("svc", "acct", "label", base64); });
    for (const std::optional<std::string>& error : {fromStore, fromKeychain}) {
      ASSERT_TRUE(error.has_value());
      EXPECT_THAT(*error, ::testing::HasSubstr(c.kept));
      EXPECT_THAT(*error, ::testing::Not(::testing::HasSubstr("MIIEvQIBADANBgkqhkiG9w0BAQ")));
      EXPECT_THAT(*error, ::testing::Not(::testing::HasSubstr(std::string(trim(secret)))));
      // Not even a stretch of eight characters of what went to the tool.
      for (size_t at = 0; at + 8 <= base64.size(); ++at) {
        ASSERT_EQ(error->find(base64.substr(at, 8)), std::string::npos)
            << base64.substr(at, 8) << " in " << *error;
      }
    }
  }
}

TEST(KeychainEcho, MasksTheFormsOfTheSecretAndLeavesTheRestAlone) {
  struct Case {
    std::string text;
    std::string secret;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"Fehler bei geheim-123", "geheim-123", "Fehler bei ***"},
      {"-w \"Z2VoZWlt\" abgelehnt", "geheim", "-w *** abgelehnt"},
      {"-w 'ge heim' abgelehnt", "ge heim", "-w *** abgelehnt"},
      {"-w \"ab\\\"cd\" abgelehnt", "ab\"cd", "-w *** abgelehnt"},
      {"Anfang: c2VydmljZV9h…", "service_account-and-more", "Anfang: ***…"},
      {"security: Zugriff verweigert", "xyz", "security: Zugriff verweigert"},
      {"security: Zugriff verweigert", "", "security: Zugriff verweigert"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecurityCliKeychain::withoutSecret(c.text, c.secret), c.masked) << c.text;
  }
}

}  // namespace
}  // namespace anvilo
