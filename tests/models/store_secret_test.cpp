#include "models/store_secret.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

namespace anvilo {
namespace {

void expectFormatError(const char* json, const char* message,
                       const std::function<void(const Json&)>& read) {
  SCOPED_TRACE(json);
  try {
    read(Json::parse(json));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), message);
  }
}

TEST(StoreSecret, KeysLabelsAndExactLookup) {
  struct Case {
    StoreSecret secret;
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {StoreSecret::playServiceAccount, "play-service-account", "Google-Play-Service-Account"},
      {StoreSecret::ascPrivateKey, "asc-private-key", "App-Store-Connect-Schlüssel"},
      {StoreSecret::msClientSecret, "ms-client-secret", "Partner-Center-Schlüssel"},
      {StoreSecret::sparkleKey, "sparkle-ed-key", "Sparkle-Schlüssel"},
      {StoreSecret::webhookSecret, "webhook-secret", "Webhook-Geheimnis"},
      {StoreSecret::artifactToken, "artifact-api-token", "Pultaris-API-Token"},
      {StoreSecret::artifactBucketAccount, "artifact-gcs-service-account",
       "Cloud-Storage-Service-Account"},
  };
  std::vector<StoreSecret> order;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(wire(c.secret), c.key);
    EXPECT_EQ(label(c.secret), c.label);
    EXPECT_EQ(storeSecretFromKey(c.key), c.secret);
    order.push_back(c.secret);
  }
  EXPECT_EQ(enumValues<StoreSecret>(), order);

  for (const char* unknown :
       {"", "ascPrivateKey", "ASC-PRIVATE-KEY", " asc-private-key", "sparkle-key", "Unbekannt"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(storeSecretFromKey(unknown), std::nullopt);
  }
}

TEST(StoreSecretsStatus, WritesKeysInOrderOfAdding) {
  StoreSecretsStatus status;
  status.add(StoreSecret::sparkleKey);
  status.add(StoreSecret::playServiceAccount);
  status.add(StoreSecret::sparkleKey);
  status.playEmail = "ci@project.iam.gserviceaccount.com";
  status.sparklePublicKey = "pQ2x+AbC=";
  const char* text =
      R"({"stored":["sparkle-ed-key","play-service-account"],)"
      R"("playEmail":"ci@project.iam.gserviceaccount.com","sparklePublicKey":"pQ2x+AbC="})";
  EXPECT_EQ(status.toJson().dump(), text);
  EXPECT_EQ(StoreSecretsStatus::fromJson(Json::parse(text)), status);
  EXPECT_TRUE(status.has(StoreSecret::sparkleKey));
  EXPECT_FALSE(status.has(StoreSecret::ascPrivateKey));

  EXPECT_EQ(StoreSecretsStatus{}.toJson().dump(), R"({"stored":[]})");
}

TEST(StoreSecretsStatus, ReadsKnownKeysAndSkipsOtherElements) {
  using S = StoreSecret;
  struct Case {
    const char* json;
    std::vector<StoreSecret> stored;
    std::optional<std::string> playEmail;
    std::optional<std::string> sparklePublicKey;
  };
  const Case cases[] = {
      {R"({"stored":["asc-private-key","no-such-key",5]})", {S::ascPrivateKey}, {}, {}},
      {R"({})", {}, {}, {}},
      {R"({"stored":null,"playEmail":null,"sparklePublicKey":null})", {}, {}, {}},
      {R"({"stored":[null,{},[],true,"ASC-PRIVATE-KEY"]})", {}, {}, {}},
      {R"({"stored":["webhook-secret","ms-client-secret","webhook-secret"]})",
       {S::webhookSecret, S::msClientSecret},
       {},
       {}},
      // Texts are taken as they are: this record never holds user input.
      {R"({"playEmail":" ","sparklePublicKey":""})", {}, " ", ""},
      {R"({"other":1,"stored":["artifact-api-token"]})", {S::artifactToken}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    StoreSecretsStatus status = StoreSecretsStatus::fromJson(Json::parse(c.json));
    EXPECT_EQ(status.stored, c.stored);
    EXPECT_EQ(status.playEmail, c.playEmail);
    EXPECT_EQ(status.sparklePublicKey, c.sparklePublicKey);
  }
}

TEST(StoreSecretsStatus, WrongTypesAreFormatErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"stored":"asc-private-key"})", "„stored\" muss eine Liste sein."},
      {R"({"stored":{"asc-private-key":true}})", "„stored\" muss eine Liste sein."},
      {R"({"playEmail":5})", "„playEmail\" muss ein Text sein."},
      {R"({"sparklePublicKey":["k"]})", "„sparklePublicKey\" muss ein Text sein."},
      {R"([])", "Der Stand der Zugangsdaten muss ein JSON-Objekt sein."},
      {R"(null)", "Der Stand der Zugangsdaten muss ein JSON-Objekt sein."},
  };
  for (const auto& c : cases) {
    expectFormatError(c.json, c.message,
                      [](const Json& json) { StoreSecretsStatus::fromJson(json); });
  }
}

TEST(SecretInput, ReadsValueBeforeDraft) {
  struct Case {
    const char* json;
    std::optional<SecretInput> expected;
  };
  const Case cases[] = {
      {R"({"value":"","draft":"d-1"})", SecretInput::ofValue("")},
      {R"({"value":"s3cr3t"})", SecretInput::ofValue("s3cr3t")},
      {R"({"draft":"d-1"})", SecretInput::ofDraft("d-1")},
      {R"({"value":5,"draft":"d-1"})", SecretInput::ofDraft("d-1")},
      {R"({"value":null,"draft":"d-1"})", SecretInput::ofDraft("d-1")},
      {R"({"draft":5})", std::nullopt},
      {R"({"value":["s"],"draft":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["value","s"])", std::nullopt},
      {R"("s3cr3t")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(SecretInput::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(SecretInput, WritesWhatIsSetAndReadsItBack) {
  for (const SecretInput& input :
       {SecretInput::ofValue("s3cr3t"), SecretInput::ofValue(""), SecretInput::ofDraft("d-1")}) {
    EXPECT_EQ(SecretInput::fromJson(input.toJson()), input);
  }
  EXPECT_EQ(SecretInput::ofValue("s3cr3t").toJson().dump(), R"({"value":"s3cr3t"})");
  EXPECT_EQ(SecretInput::ofDraft("d-1").toJson().dump(), R"({"draft":"d-1"})");
  EXPECT_EQ(SecretInput{}.toJson().dump(), R"({})");
}

TEST(SecretInput, TextFormsNeverShowTheSecret) {
  const std::string secret = "-----BEGIN PRIVATE KEY-----MIGTAgEAMBMG";
  const std::string draftRef = "draft-7f3a9c";
  struct Case {
    SecretInput input;
    std::string hidden;
    std::string shown;
  };
  const Case cases[] = {
      {SecretInput::ofValue(secret), secret, "SecretInput(value: ***)"},
      {SecretInput::ofDraft(draftRef), draftRef, "SecretInput(draft: ***)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::ostringstream streamed;
    streamed << c.input;
    const std::string forms[] = {
        c.input.toString(),
        streamed.str(),
        ::testing::PrintToString(c.input),
        ::testing::PrintToString(std::optional<SecretInput>(c.input)),
        ::testing::PrintToString(std::vector<SecretInput>{c.input, c.input}),
    };
    EXPECT_EQ(forms[0], c.shown);
    for (const std::string& form : forms) {
      EXPECT_EQ(form.find(c.hidden), std::string::npos) << form;
      EXPECT_NE(form.find("***"), std::string::npos) << form;
    }
  }
  EXPECT_EQ(SecretInput{}.toString(), "SecretInput()");
}

TEST(SecretInput, FailedAssertionsDoNotShowTheSecret) {
  const std::string secret = "hunter2-very-secret";
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    EXPECT_EQ(SecretInput::ofValue(secret), SecretInput::ofValue(secret + "-other"));
    EXPECT_EQ(std::optional<SecretInput>(SecretInput::ofValue(secret)), std::nullopt);
  }
  ASSERT_EQ(results.size(), 2);
  for (int i = 0; i < results.size(); ++i) {
    const std::string message = results.GetTestPartResult(i).message();
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    EXPECT_NE(message.find("SecretInput(value: ***)"), std::string::npos) << message;
  }
}

TEST(SecretFileInfo, WritesSetKeysInOrderAndReadsThemBack) {
  SecretFileInfo full;
  full.draft = "d-1";
  full.error = "Die Datei ist kein Service-Account-Schlüssel.";
  full.playEmail = "ci@project.iam.gserviceaccount.com";
  full.keyId = "ABC123DEFG";
  full.sparklePublicKey = "pQ2x+AbC=";
  const char* text = R"({"draft":"d-1","error":"Die Datei ist kein Service-Account-Schlüssel.",)"
                     R"("playEmail":"ci@project.iam.gserviceaccount.com","keyId":"ABC123DEFG",)"
                     R"("sparklePublicKey":"pQ2x+AbC="})";
  EXPECT_EQ(full.toJson().dump(), text);
  EXPECT_EQ(SecretFileInfo::fromJson(Json::parse(text)), full);

  EXPECT_EQ(SecretFileInfo{}.toJson().dump(), "{}");
  EXPECT_EQ(SecretFileInfo::fromJson(Json::parse("{}")), SecretFileInfo{});

  SecretFileInfo partial;
  partial.keyId = "K1";
  partial.draft = "d-2";
  EXPECT_EQ(partial.toJson().dump(), R"({"draft":"d-2","keyId":"K1"})");
  EXPECT_EQ(SecretFileInfo::fromJson(Json::parse(
                R"({"draft":"d-2","error":null,"keyId":"K1","playEmail":null,"x":[1]})")),
            partial);
}

TEST(SecretFileInfo, WrongTypesAreFormatErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"draft":5})", "„draft\" muss ein Text sein."},
      {R"({"error":false})", "„error\" muss ein Text sein."},
      {R"({"playEmail":{}})", "„playEmail\" muss ein Text sein."},
      {R"({"keyId":123})", "„keyId\" muss ein Text sein."},
      {R"({"sparklePublicKey":[]})", "„sparklePublicKey\" muss ein Text sein."},
      {R"("d-1")", "Die Beschreibung der Schlüsseldatei muss ein JSON-Objekt sein."},
  };
  for (const auto& c : cases) {
    expectFormatError(c.json, c.message, [](const Json& json) { SecretFileInfo::fromJson(json); });
  }
}

}  // namespace
}  // namespace anvilo
