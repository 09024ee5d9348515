#include "services/store/store_secret_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "core/base64.h"
#include "models/store_secret.h"
#include "services/store/app_store_connect_client.h"
#include "services/store/sparkle_key.h"
#include "support/fake_stores.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::FakeStores;
using test::TempDir;

const fs::path kFixtures = anvilo::test::fixturesDir() / "store";

// The reason readKeyFile gives for the path, or "" when it reads the file.
std::string readFailure(const fs::path& path) {
  try {
    StoreSecretCheck::readKeyFile(path);
    return "";
  } catch (const KeyFileUnreadable& error) {
    return error.what();
  }
}

TEST(StoreSecretCheckTest, ReadsOnlyRegularUtf8FilesUpToOneMebibyte) {
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path locked = dir.write("locked.json", "{}");
  fs::permissions(locked, fs::perms::none);
  const bool rootReadsAll = ::access(locked.c_str(), R_OK) == 0;
  const fs::path link = dir / "link.p8";
  fs::create_symlink(dir.write("target.p8", "key"), link);

  struct Case {
    std::string name;
    fs::path path;
    std::string reason;  // "" when the file reads
  };
  std::vector<Case> cases{
      {"missing file", dir / "gone.json", "Die Datei gibt es nicht."},
      {"below a file", dir.write("plain", "x") / "child", "Die Datei gibt es nicht."},
      {"folder", dir.path(), "Das ist ein Ordner, keine Datei."},
      // Opened without waiting for a writer, then refused.
      {"fifo", fifo, "Das ist keine gewöhnliche Datei."},
      {"device", "/dev/zero", "Das ist keine gewöhnliche Datei."},
      {"too large", dir.write("big.json", std::string(StoreSecretCheck::kMaxKeyFileBytes + 1, 'a')),
       "Die Datei ist größer als 1 MiB – das ist kein Schlüssel."},
      {"exactly the limit",
       dir.write("limit.json", std::string(StoreSecretCheck::kMaxKeyFileBytes, 'a')), ""},
      {"not UTF-8", dir.write("latin1.txt", "Schl\xfcssel"), "Die Datei ist kein UTF-8-Text."},
      {"link to a file", link, ""},
      {"empty file", dir.write("empty.p8", ""), ""},
  };
  if (!rootReadsAll)
    cases.push_back({"no permission", locked, "Keine Berechtigung, die Datei zu lesen."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFailure(c.path), c.reason);
  }
  EXPECT_EQ(StoreSecretCheck::readKeyFile(link), "key");
}

TEST(StoreSecretCheckTest, AscKeyCheckNeedsBothMarkersAndAReadableEcKey) {
  const std::string key = FakeStores::ascKey();
  // The markers are there, the DER between them ends early.
  const std::string damaged =
      "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\n";
  const std::string rsa = test::readFile(kFixtures / "rsa_pkcs8.pem");

  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> reason;
  };
  const std::string notAKey = "Die Datei ist kein privater Schlüssel (.p8 aus App Store Connect).";
  const std::string unreadable =
      "Der Schlüssel lässt sich nicht lesen – ist es die .p8 aus App Store Connect?";
  const std::vector<Case> cases{
      {"App Store Connect key", key, std::nullopt},
      {"no markers", "MIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg", notAKey},
      {"begin marker only", "-----BEGIN PRIVATE KEY-----\nMIGT\n", notAKey},
      {"empty", "", notAKey},
      {"damaged body", damaged, unreadable},
      {"RSA key", rsa, unreadable},
      {"markers without dashes", "BEGIN PRIVATE KEY\nAAAA\nEND PRIVATE KEY", unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AscApiKey::check(c.text), c.reason);
  }
}

TEST(StoreSecretCheckTest, KeyIdComesFromAnAuthKeyFileNameAtTheEnd) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/Users/me/Downloads/AuthKey_AB12CD34EF.p8", "AB12CD34EF"},
      {"AuthKey_12345678.p8", "12345678"},
      {"/k/AuthKey_ABCDEFGHIJKL.p8", "ABCDEFGHIJKL"},
      {"/k/AuthKey_ABCDEFGHIJKLM.p8", std::nullopt},  // 13 characters
      {"/k/AuthKey_ABCDEFG.p8", std::nullopt},        // 7 characters
      {"/k/authkey_AB12CD34EF.p8", std::nullopt},
      {"/k/AuthKey_AB12CD34EF.p8.txt", std::nullopt},
      {"/k/AuthKey_ab12cd34ef.p8", std::nullopt},
      {"/k/AuthKey_AB12-CD34EF.p8", std::nullopt},
      {"/k/MyAuthKey_AB12CD34EF.p8", "AB12CD34EF"},
      {"/k/AuthKey_AB12CD34EF.P8", std::nullopt},
      {"/k/key.p8", std::nullopt},
  };
  for (const auto& [path, id] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(AscApiKey::keyIdFromFileName(path), id);
  }
}

TEST(StoreSecretCheckTest, InspectionAnswersWhatIsSafeToShowAndTheValueToKeep) {
  FakeStores stores;
  const std::string account = stores.serviceAccount();
  const SparkleKey sparkle = SparkleKey::generate();
  const std::string seed = sparkle.privateBase64();
  const std::string seedAndPublic =
      encodeBase64(*decodeBase64(seed) + *decodeBase64(sparkle.publicBase64()));
  const std::string email = "uploader@projekt.iam.gserviceaccount.com";

  struct Case {
    std::string name;
    StoreSecret secret;
    std::string text;
    std::string path;
    SecretFileInfo info;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases{
      {"Play account",
       StoreSecret::playServiceAccount,
       account,
       "/k/play.json",
       {.playEmail = email},
       account},
      {"bucket account",
       StoreSecret::artifactBucketAccount,
       account,
       "/k/gcs.json",
       {.playEmail = email},
       account},
      {"Play account that is no JSON",
       StoreSecret::playServiceAccount,
       "{kaputt",
       "/k/p.json",
       {.error = "Die Datei ist kein JSON."},
       std::nullopt},
      {"ASC key with id",
       StoreSecret::ascPrivateKey,
       FakeStores::ascKey(),
       "/k/AuthKey_AB12CD34EF.p8",
       {.keyId = "AB12CD34EF"},
       FakeStores::ascKey()},
      {"ASC key without id",
       StoreSecret::ascPrivateKey,
       FakeStores::ascKey(),
       "/k/team.p8",
       {},
       FakeStores::ascKey()},
      {"ASC file that is no key",
       StoreSecret::ascPrivateKey,
       "{\"kid\": \"AB12CD34EF\"}",
       "/k/AuthKey_AB12CD34EF.p8",
       {.error = "Die Datei ist kein privater Schlüssel (.p8 aus App Store Connect)."},
       std::nullopt},
      // The seed is kept, not the file text.
      {"update key of 32 bytes",
       StoreSecret::sparkleKey,
       seed + "\n",
       "/k/ed",
       {.sparklePublicKey = sparkle.publicBase64()},
       seed},
      {"update key of 64 bytes",
       StoreSecret::sparkleKey,
       seedAndPublic,
       "/k/ed",
       {.sparklePublicKey = sparkle.publicBase64()},
       seed},
      {"update key that is no Base64",
       StoreSecret::sparkleKey,
       "kein schlüssel",
       "/k/ed",
       {.error = "Der Sparkle-Schlüssel ist kein gültiges Base64."},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InspectedSecret inspected = StoreSecretCheck::inspectText(c.secret, c.text, c.path);
    EXPECT_EQ(inspected.info, c.info);
    EXPECT_EQ(inspected.draftValue, c.value);
    // The answer never carries the file's text.
    EXPECT_EQ(inspected.info.toJson().dump().find(c.text), std::string::npos);
  }
}

TEST(StoreSecretCheckTest, KindsThatNeverComeFromAFileAreRefused) {
  for (StoreSecret secret :
       {StoreSecret::msClientSecret, StoreSecret::webhookSecret, StoreSecret::artifactToken}) {
    SCOPED_TRACE(std::string(wire(secret)));
    try {
      StoreSecretCheck::inspectText(secret, "geheim", "/k/secret.txt");
      ADD_FAILURE() << "no refusal";
    } catch (const ApiException& error) {
      EXPECT_EQ(error.statusCode(), 400);
      EXPECT_EQ(error.message(), std::string(label(secret)) + " kommt nicht aus einer Datei.");
    }
  }
}

TEST(StoreSecretCheckTest, MaskSecretHidesTheSecretAndItsTrimmedForm) {
  EXPECT_EQ(maskSecret("security: \"-w s3cr3t-value\" ungültig", "s3cr3t-value"),
            "security: \"-w ***\" ungültig");
  EXPECT_EQ(maskSecret("a s3cr3t b s3cr3t", "  s3cr3t\n"), "a *** b ***");
  EXPECT_EQ(maskSecret("Der Wert ist leer.", "   "), "Der Wert ist leer.");
  // Too short to be told from ordinary words.
  EXPECT_EQ(maskSecret("Der Wert", "er"), "Der Wert");
}

}  // namespace
}  // namespace anvilo
