/*
 * Checks the setup state that gathers secret changes before they are saved. Each test starts from
 * a StoreSetupState with an empty UploadConfig, feeds it a StoreSecretsStatus for what is already
 * stored, and then puts writes and removals on top. What the state reports is the mix of both: the
 * status says what is stored, the pending changes say what will differ after a save. The tests
 * cover presence of a secret, what stays pending after a save that stopped partway, and which
 * public key is shown.
 */
#include "ui/setup/store_setup_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo::test {
namespace {

// Keeps the order of writes(), so comparing the result with a vector checks the order as well as
// the content.
std::vector<StoreSecret> writtenSecrets(const StoreSetupState& setup) {
  std::vector<StoreSecret> secrets;
  for (const auto& [secret, input] : setup.writes()) secrets.push_back(secret);
  return secrets;
}

StoreSetupState withStored(std::vector<StoreSecret> stored) {
  StoreSetupState setup{UploadConfig{}};
  StoreSecretsStatus status;
  for (StoreSecret secret : stored) status.add(secret);
  setup.setStatus(status);
  return setup;
}

TEST(StoreSetupState, ASecretIsPresentWhenItWaitsOrIsStoredAndKept) {
  StoreSetupState setup = withStored({StoreSecret::ascPrivateKey});
  EXPECT_TRUE(setup.has(StoreSecret::ascPrivateKey));
  EXPECT_FALSE(setup.has(StoreSecret::playServiceAccount));

  // The test result is planted only so that remove() has one to discard; a result for a key about
  // to go must not linger. The removal itself is just pending, so isStored() stays true while
  // has() turns false.
  setup.tests[StoreSecret::ascPrivateKey] = SecretTest{true, "ok"};
  setup.remove(StoreSecret::ascPrivateKey);
  EXPECT_FALSE(setup.has(StoreSecret::ascPrivateKey));
  EXPECT_TRUE(setup.isStored(StoreSecret::ascPrivateKey));
  EXPECT_FALSE(setup.tests.contains(StoreSecret::ascPrivateKey));

  // A new value takes it off the removals; dropping the value leaves it
  // removed no longer, so the stored one is kept.
  setup.write(StoreSecret::ascPrivateKey, SecretInput::ofDraft("d1"));
  EXPECT_TRUE(setup.removals().empty());
  setup.dropWrite(StoreSecret::ascPrivateKey);
  EXPECT_TRUE(setup.has(StoreSecret::ascPrivateKey));

  setup.write(StoreSecret::webhookSecret, SecretInput::ofValue("a"));
  setup.write(StoreSecret::playServiceAccount, SecretInput::ofDraft("p"));
  // The second write for the webhook secret replaces the value "a" with "b" but keeps its first
  // place, so the order stays webhook, Play account and no duplicate appears.
  setup.write(StoreSecret::webhookSecret, SecretInput::ofValue("b"));
  EXPECT_EQ(writtenSecrets(setup), (std::vector<StoreSecret>{StoreSecret::webhookSecret,
                                                             StoreSecret::playServiceAccount}));
  EXPECT_EQ(*setup.pendingWrite(StoreSecret::webhookSecret), SecretInput::ofValue("b"));
}

TEST(StoreSetupState, AFailedSaveKeepsOnlyTheWritesFromTheFailedOneOn) {
  struct Case {
    std::string name;
    std::string error;
    std::vector<StoreSecret> left;
    std::vector<StoreSecret> dropped;
    bool removalsLeft;
  };
  // The error text decides where the save stopped. Writes that the keychain takes before the named
  // secret count as saved and are dropped; the named one and those after it stay. Naming the
  // Partner Center secret drops two of four, naming the Play account drops none. In both cases the
  // removal counts as done, while an error that names no secret leaves everything pending.
  const std::vector<Case> cases{
      {"stopped at the Partner Center secret",
       "Partner-Center-Schlüssel ließ sich nicht speichern: security beendet mit 1",
       {StoreSecret::webhookSecret, StoreSecret::msClientSecret},
       // In the order they were made.
       {StoreSecret::ascPrivateKey, StoreSecret::playServiceAccount},
       false},
      {"stopped at the first",
       "Google-Play-Service-Account ließ sich nicht speichern: Der gewählte Wert ist nicht mehr "
       "da – bitte erneut wählen.",
       {StoreSecret::webhookSecret, StoreSecret::msClientSecret, StoreSecret::ascPrivateKey,
        StoreSecret::playServiceAccount},
       {},
       false},
      {"the request itself failed",
       "Backend nicht erreichbar",
       {StoreSecret::webhookSecret, StoreSecret::msClientSecret, StoreSecret::ascPrivateKey,
        StoreSecret::playServiceAccount},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSetupState setup = withStored({StoreSecret::artifactToken});
    setup.remove(StoreSecret::artifactToken);
    // Made in another order than the keychain takes them.
    setup.write(StoreSecret::webhookSecret, SecretInput::ofValue("w"));
    setup.write(StoreSecret::msClientSecret, SecretInput::ofValue("m"));
    setup.write(StoreSecret::ascPrivateKey, SecretInput::ofDraft("a"));
    setup.write(StoreSecret::playServiceAccount, SecretInput::ofDraft("p"));
    EXPECT_EQ(setup.afterFailedSave(c.error), c.dropped);
    EXPECT_EQ(writtenSecrets(setup), c.left);
    EXPECT_EQ(!setup.removals().empty(), c.removalsLeft);
  }
}

TEST(StoreSetupState, TheStatusKeepsANewUpdateKeyShown) {
  StoreSetupState setup{UploadConfig{}};
  StoreSecretsStatus status;
  status.add(StoreSecret::sparkleKey);
  status.sparklePublicKey = "alt";
  setup.setStatus(status);
  EXPECT_EQ(setup.sparklePublicKey, "alt");
  setup.write(StoreSecret::sparkleKey, SecretInput::ofDraft("d"));
  setup.sparklePublicKey = "neu";
  // Setting the same status again must not put "alt" back over "neu" while a write for the key is
  // pending; the stored key stays readable separately.
  setup.setStatus(status);
  EXPECT_EQ(setup.sparklePublicKey, "neu");
  EXPECT_EQ(setup.storedSparklePublicKey(), "alt");
}

}  // namespace
}  // namespace anvilo::test
