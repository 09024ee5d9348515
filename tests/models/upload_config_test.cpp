#include "models/upload_config.h"

#include <gtest/gtest.h>

#include <functional>

namespace anvilo {
namespace {

TimePoint localTime(const char* text) { return *parseIsoDateTime(text); }

UploadConfig fullConfig() {
  UploadConfig c;
  c.iosMode = IosUploadMode::altool;
  c.ascApiKeyId = "KEY123";
  c.ascApiIssuerId = "issuer";
  c.ascProvider = "prov";
  c.iosLane = "ios_beta";
  c.androidMode = AndroidUploadMode::supply;
  c.playJsonKeyPath = "~/keys/play.json";
  c.playTrack = "beta";
  c.playDraft = true;
  c.androidLane = "android_beta";
  c.windowsMode = WindowsUploadMode::partnerCenter;
  c.msStoreId = "9NBLGGH4NNS1";
  c.msTenantId = "tenant";
  c.msClientId = "client";
  c.validateBeforeUpload = false;
  c.skipUploadMetadata = false;
  c.autoUpload = true;
  c.msClientSecretExpiresAt = localTime("2025-03-01T10:20:30.000");
  c.releaseNotesLanguage = "en-US";
  c.macosMode = MacosUploadMode::artifact;
  c.macSignIdentity = "Developer ID Application: X";
  c.githubRepo = "owner/app";
  c.webhookUrl = "https://hook.example/upload";
  c.downloadBaseUrl = "https://dl.example/app";
  c.sparkle = true;
  c.artifactServerUrl = "https://artifacts.example";
  c.artifactPackage = "app";
  c.artifactSoftwareId = "42";
  c.artifactBucket = "bucket";
  return c;
}

TEST(UploadConfig, DefaultReadsFromEmptyOrNonObjectAndWritesEmptyObject) {
  for (const Json& value :
       {Json::object(), Json(), Json::array({1}), Json("upload"), Json(3), Json(true)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(UploadConfig::fromJson(value), UploadConfig{});
  }
  EXPECT_EQ(UploadConfig{}.toJson().dump(), "{}");
  EXPECT_TRUE(UploadConfig{}.isEmpty());
}

TEST(UploadConfig, FullConfigWritesEveryKeyInOrderAndReadsBack) {
  const UploadConfig config = fullConfig();
  EXPECT_EQ(config.toJson().dump(),
            R"({"iosMode":"altool","ascApiKeyId":"KEY123","ascApiIssuerId":"issuer",)"
            R"("ascProvider":"prov","iosLane":"ios_beta","androidMode":"supply",)"
            R"("playJsonKeyPath":"~/keys/play.json","playTrack":"beta","playDraft":true,)"
            R"("androidLane":"android_beta","windowsMode":"partnerCenter",)"
            R"("msStoreId":"9NBLGGH4NNS1","msTenantId":"tenant","msClientId":"client",)"
            R"("validateBeforeUpload":false,"skipUploadMetadata":false,"autoUpload":true,)"
            R"("msClientSecretExpiresAt":"2025-03-01T10:20:30.000","releaseNotesLanguage":"en-US",)"
            R"("macosMode":"artifact","macSignIdentity":"Developer ID Application: X",)"
            R"("githubRepo":"owner/app","webhookUrl":"https://hook.example/upload",)"
            R"("downloadBaseUrl":"https://dl.example/app","sparkle":true,)"
            R"("artifactServerUrl":"https://artifacts.example","artifactPackage":"app",)"
            R"("artifactSoftwareId":"42","artifactBucket":"bucket"})");
  EXPECT_EQ(UploadConfig::fromJson(config.toJson()), config);
  EXPECT_EQ(UploadConfig::fromJson(Json::parse(config.toJson().dump())), config);
  EXPECT_FALSE(config.isEmpty());
}

TEST(UploadConfig, WritesOnlyWhatDiffersFromTheDefaults) {
  struct Case {
    const char* what;
    std::function<void(UploadConfig&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"default track and language", [](UploadConfig& c) { c.playTrack = "internal"; }, "{}"},
      {"other track and language",
       [](UploadConfig& c) {
         c.playTrack = "production";
         c.releaseNotesLanguage = "en-US";
       },
       R"({"playTrack":"production","releaseNotesLanguage":"en-US"})"},
      {"switches at their defaults",
       [](UploadConfig& c) {
         c.validateBeforeUpload = true;
         c.playDraft = false;
       },
       "{}"},
      {"validation off", [](UploadConfig& c) { c.validateBeforeUpload = false; },
       R"({"validateBeforeUpload":false})"},
      {"one mode", [](UploadConfig& c) { c.macosMode = MacosUploadMode::github; },
       R"({"macosMode":"github"})"},
      {"empty text stays", [](UploadConfig& c) { c.iosLane = ""; }, R"({"iosLane":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadConfig config;
    c.change(config);
    EXPECT_EQ(config.toJson().dump(), c.expected);
  }
}

TEST(UploadConfig, EmptyStoredTextReadsBackAsNone) {
  UploadConfig config;
  config.iosLane = "";
  EXPECT_EQ(UploadConfig::fromJson(config.toJson()).iosLane, std::nullopt);
}

TEST(UploadConfig, ReadsLeniently) {
  struct Case {
    const char* json;
    std::function<void(UploadConfig&)> expected;  // applied to the default
  };
  const Case cases[] = {
      {R"({"playDraft":"TRUE"})", [](UploadConfig& c) { c.playDraft = true; }},
      {R"({"playDraft":"yes"})", [](UploadConfig&) {}},
      {R"({"playDraft":1})", [](UploadConfig&) {}},
      {R"({"validateBeforeUpload":0})", [](UploadConfig&) {}},
      {R"({"validateBeforeUpload":false})",
       [](UploadConfig& c) { c.validateBeforeUpload = false; }},
      {R"({"skipUploadMetadata":"False"})", [](UploadConfig& c) { c.skipUploadMetadata = false; }},
      {R"({"autoUpload":" true"})", [](UploadConfig&) {}},
      {R"({"sparkle":true})", [](UploadConfig& c) { c.sparkle = true; }},
      {R"({"playTrack":"   "})", [](UploadConfig&) {}},
      {R"({"playTrack":5})", [](UploadConfig&) {}},
      {R"({"playTrack":" alpha "})", [](UploadConfig& c) { c.playTrack = " alpha "; }},
      {R"({"releaseNotesLanguage":""})", [](UploadConfig&) {}},
      {R"({"releaseNotesLanguage":"en-GB"})",
       [](UploadConfig& c) { c.releaseNotesLanguage = "en-GB"; }},
      {R"({"ascApiKeyId":" AB12 "})", [](UploadConfig& c) { c.ascApiKeyId = " AB12 "; }},
      {R"({"ascApiKeyId":"   "})", [](UploadConfig&) {}},
      {R"({"ascApiKeyId":42})", [](UploadConfig&) {}},
      {R"({"githubRepo":null})", [](UploadConfig&) {}},
      {R"({"iosMode":"Altool"})", [](UploadConfig&) {}},
      {R"({"iosMode":"altool"})", [](UploadConfig& c) { c.iosMode = IosUploadMode::altool; }},
      {R"({"androidMode":"api"})", [](UploadConfig& c) { c.androidMode = AndroidUploadMode::api; }},
      {R"({"windowsMode":["partnerCenter"]})", [](UploadConfig&) {}},
      {R"({"macosMode":"webhook"})",
       [](UploadConfig& c) { c.macosMode = MacosUploadMode::webhook; }},
      {R"({"msClientSecretExpiresAt":"kein Datum"})", [](UploadConfig&) {}},
      {R"({"msClientSecretExpiresAt":12345})", [](UploadConfig&) {}},
      {R"({"msClientSecretExpiresAt":"2025-03-01T10:20:30"})",
       [](UploadConfig& c) { c.msClientSecretExpiresAt = localTime("2025-03-01T10:20:30"); }},
      {R"({"unknown":"x","artifactBucket":"b"})", [](UploadConfig& c) { c.artifactBucket = "b"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    UploadConfig expected;
    c.expected(expected);
    EXPECT_EQ(UploadConfig::fromJson(Json::parse(c.json)), expected);
  }
}

TEST(UploadConfig, IsEmptyOnlyWithoutAnyMode) {
  const std::function<void(UploadConfig&)> modes[] = {
      [](UploadConfig& c) { c.iosMode = IosUploadMode::lane; },
      [](UploadConfig& c) { c.androidMode = AndroidUploadMode::lane; },
      [](UploadConfig& c) { c.windowsMode = WindowsUploadMode::partnerCenter; },
      [](UploadConfig& c) { c.macosMode = MacosUploadMode::appStore; },
  };
  for (const auto& setMode : modes) {
    UploadConfig config;
    setMode(config);
    EXPECT_FALSE(config.isEmpty());
  }
  UploadConfig settingsWithoutMode;
  settingsWithoutMode.githubRepo = "owner/app";
  settingsWithoutMode.autoUpload = true;
  EXPECT_TRUE(settingsWithoutMode.isEmpty());
}

TEST(UploadConfig, ArtifactServerFallsBackAndDropsOneTrailingSlash) {
  struct Case {
    std::optional<std::string> url;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://pultaris.ostrikon.de"},
      {"", "https://pultaris.ostrikon.de"},
      {"   ", "https://pultaris.ostrikon.de"},
      {" https://a.example/ ", "https://a.example"},
      {"https://a.example//", "https://a.example/"},
      {"https://a.example/base", "https://a.example/base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<none>"));
    UploadConfig config;
    config.artifactServerUrl = c.url;
    EXPECT_EQ(config.artifactServer(), c.expected);
  }
  ServiceOrigins origins;
  origins.artifactServer = "http://127.0.0.1:9000/";
  EXPECT_EQ(UploadConfig{}.artifactServer(origins), "http://127.0.0.1:9000");
}

TEST(UploadConfig, SparkleFeedUrlPerMacosMode) {
  struct Case {
    const char* what;
    std::function<void(UploadConfig&)> setUp;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"github",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::github;
         c.githubRepo = " owner/app ";
       },
       "https://github.com/owner/app/releases/latest/download/appcast.xml"},
      {"github without repo", [](UploadConfig& c) { c.macosMode = MacosUploadMode::github; },
       std::nullopt},
      {"webhook without slash",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::webhook;
         c.downloadBaseUrl = "  https://dl.example/app  ";
       },
       "https://dl.example/app/appcast.xml"},
      {"webhook with slash",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::webhook;
         c.downloadBaseUrl = "https://dl.example/app/";
       },
       "https://dl.example/app/appcast.xml"},
      {"webhook blank base",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::webhook;
         c.downloadBaseUrl = "  ";
       },
       std::nullopt},
      {"artifact",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::artifact;
         c.artifactSoftwareId = " 17 ";
         c.artifactServerUrl = "https://a.example/";
       },
       "https://a.example/api/softwaremanagement/appcasts/17.xml"},
      {"artifact on the built-in server",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::artifact;
         c.artifactSoftwareId = "17";
       },
       "https://pultaris.ostrikon.de/api/softwaremanagement/appcasts/17.xml"},
      {"artifact with non-numeric id",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::artifact;
         c.artifactSoftwareId = "12a";
       },
       std::nullopt},
      {"appStore",
       [](UploadConfig& c) {
         c.macosMode = MacosUploadMode::appStore;
         c.githubRepo = "owner/app";
         c.downloadBaseUrl = "https://dl.example";
         c.artifactSoftwareId = "17";
       },
       std::nullopt},
      {"none", [](UploadConfig& c) { c.githubRepo = "owner/app"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadConfig config;
    c.setUp(config);
    EXPECT_EQ(config.sparkleFeedUrl(), c.expected);
  }
}

TEST(UploadConfig, SparkleFeedUrlUsesTheConfiguredGithubHost) {
  UploadConfig config;
  config.macosMode = MacosUploadMode::github;
  config.githubRepo = "owner/app";
  ServiceOrigins origins;
  origins.githubWeb = "http://127.0.0.1:8080";
  EXPECT_EQ(config.sparkleFeedUrl(origins),
            "http://127.0.0.1:8080/owner/app/releases/latest/download/appcast.xml");
}

TEST(UploadRules, KeyFileNameAndHintPath) {
  EXPECT_EQ(UploadRules::ascKeyFileName("AB12CD"), "AuthKey_AB12CD.p8");
  EXPECT_EQ(UploadRules::ascKeyHintPath("AB12CD"),
            "~/.appstoreconnect/private_keys/AuthKey_AB12CD.p8");
  EXPECT_EQ(UploadRules::ascKeyHintPath(std::nullopt),
            "~/.appstoreconnect/private_keys/AuthKey_<KEY-ID>.p8");
}

TEST(StoreIdPatterns, MatchWholeIdentifiersCaseSensitively) {
  struct Case {
    const char* text;
    bool guid;
    bool storeId;
  };
  const Case cases[] = {
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", true, false},
      {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true, false},
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca42", false, false},
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca427 ", false, false},
      {"g b4e28ba-2fa1-11d2-883f-0016d3cca427", false, false},
      {"9NBLGGH4NNS1", false, true},
      {"9nblggh4nns1", false, false},
      {"9NBLGGH4NNS12", false, false},
      {"x9NBLGGH4NNS1", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StoreIdPatterns::guid().search(c.text), c.guid);
    EXPECT_EQ(StoreIdPatterns::storeId().search(c.text), c.storeId);
  }
  EXPECT_EQ(&StoreIdPatterns::guid(), &StoreIdPatterns::guid()) << "compiled once";
}

}  // namespace
}  // namespace anvilo
