#include "core/command_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/plural.h"
#include "core/secret_keys.h"

namespace anvilo {
namespace {

BuildRequest releaseBundle() {
  BuildRequest request;
  request.runId = "r1";
  request.preset.outputType = OutputType::appbundle;
  request.preset.buildMode = BuildModeOption::release;
  request.preset.flavor = "prod";
  request.preset.target = "lib/main_prod.dart";
  request.dartDefines.set("B", "2");
  request.dartDefines.set("A", "x y");
  request.buildName = "1.2.3";
  request.buildNumber = 45;
  return request;
}

TEST(CommandBuilder, BuildsTheReleaseBundleCommand) {
  EXPECT_EQ(CommandBuilder::buildCommand(releaseBundle(), false),
            "flutter build appbundle --release --flavor prod -t lib/main_prod.dart "
            "--dart-define='A=x y' --dart-define=B=2 --build-name=1.2.3 --build-number=45");
}

TEST(CommandBuilder, BuildCommandVariants) {
  struct Case {
    const char* name;
    std::function<void(BuildRequest&)> change;
    bool fvm;
    std::string expected;
  };
  const Case cases[] = {
      {"minimal", [](BuildRequest&) {}, false, "flutter build --release"},
      {"fvm", [](BuildRequest& r) { r.preset.outputType = OutputType::apk; }, true,
       "fvm flutter build apk --release"},
      {"web profile",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::web;
         r.preset.buildMode = BuildModeOption::profile;
       },
       false, "flutter build web --profile"},
      {"macos debug",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::macos;
         r.preset.buildMode = BuildModeOption::debug;
       },
       false, "flutter build macos --debug"},
      {"blank flavor, target and build name",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::apk;
         r.preset.flavor = "  ";
         r.preset.target = "";
         r.buildName = " ";
         r.preset.dartDefineFromFile = "\t";
       },
       false, "flutter build apk --release"},
      {"trimmed and quoted values",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::apk;
         r.preset.flavor = " my flavor ";
         r.preset.target = " lib/main.dart ";
         r.preset.dartDefineFromFile = " config/prod env.json ";
         r.buildName = " 1.0.0 beta ";
       },
       false,
       "flutter build apk --release --flavor 'my flavor' -t lib/main.dart "
       "--dart-define-from-file='config/prod env.json' --build-name='1.0.0 beta'"},
      {"export options only for ipa",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::apk;
         r.preset.exportOptionsPlist = "ios/ExportOptions.plist";
       },
       false, "flutter build apk --release"},
      {"ipa with export options",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::ipa;
         r.preset.exportOptionsPlist = " ios/Export Options.plist ";
       },
       false, "flutter build ipa --release --export-options-plist='ios/Export Options.plist'"},
      {"build number zero without name",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::apk;
         r.buildNumber = 0;
       },
       false, "flutter build apk --release --build-number=0"},
      {"dart define keys and values untrimmed, sorted by bytes",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::apk;
         r.dartDefines.set("b", "1");
         r.dartDefines.set("B", " padded ");
         r.dartDefines.set("ä", "u");
         r.dartDefines.set("Q", "it's");
       },
       false,
       "flutter build apk --release --dart-define='B= padded ' --dart-define='Q=it'\\''s' "
       "--dart-define=b=1 --dart-define='ä=u'"},
      {"extra arguments verbatim, trimmed, empty dropped",
       [](BuildRequest& r) {
         r.preset.outputType = OutputType::apk;
         r.buildNumber = 7;
         r.extraArgs = {"  --obfuscate ", "", "   ", "--split-debug-info='build/debug info'"};
       },
       false,
       "flutter build apk --release --build-number=7 --obfuscate "
       "--split-debug-info='build/debug info'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildRequest request;
    c.change(request);
    EXPECT_EQ(CommandBuilder::buildCommand(request, c.fvm), c.expected);
  }
}

TEST(CommandBuilder, DartDefineArgs) {
  EXPECT_EQ(CommandBuilder::dartDefineArgs({}), "");
  EXPECT_EQ(CommandBuilder::dartDefineArgs({{"Z", "last"}, {"A", "x y"}, {"M", ""}}),
            "--dart-define='A=x y' --dart-define=M= --dart-define=Z=last");
}

TEST(CommandBuilder, StepCommands) {
  struct Case {
    PreStep step;
    std::string plain;
    std::string fvm;
  };
  const Case cases[] = {
      {PreStep::pubGet, "flutter pub get", "fvm flutter pub get"},
      {PreStep::clean, "flutter clean", "fvm flutter clean"},
      {PreStep::buildRunner, "dart run build_runner build --delete-conflicting-outputs",
       "fvm dart run build_runner build --delete-conflicting-outputs"},
      {PreStep::podInstall, "cd ios && pod install --repo-update",
       "cd ios && pod install --repo-update"},
      {PreStep::pubUpgrade, "flutter pub upgrade", "fvm flutter pub upgrade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.step));
    EXPECT_EQ(CommandBuilder::preStepCommand(c.step, false), c.plain);
    EXPECT_EQ(CommandBuilder::preStepCommand(c.step, true), c.fvm);
  }
  EXPECT_EQ(CommandBuilder::pubUpgradeCommand(true), "fvm flutter pub upgrade");
  EXPECT_EQ(CommandBuilder::analyzeCommand(false),
            "flutter analyze --no-fatal-infos --no-fatal-warnings");
  EXPECT_EQ(CommandBuilder::analyzeCommand(true),
            "fvm flutter analyze --no-fatal-infos --no-fatal-warnings");
  EXPECT_EQ(CommandBuilder::flutterExecutable(true), "fvm flutter");
  EXPECT_EQ(CommandBuilder::flutterExecutable(false), "flutter");
}

TEST(CommandBuilder, PrettyCommand) {
  struct Case {
    const char* name;
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      {"three words unchanged", "flutter build  apk", "flutter build  apk"},
      {"empty", "", ""},
      {"fvm head of four", "fvm flutter build ipa --release --flavor prod",
       "fvm flutter build ipa \\\n  --release \\\n  --flavor prod"},
      {"head of three", "flutter build apk --release -t lib/main.dart --build-number=3",
       "flutter build apk \\\n  --release \\\n  -t lib/main.dart \\\n  --build-number=3"},
      {"quoted value stays one word", "flutter build apk --dart-define='A=x y'  --flavor 'a b'",
       "flutter build apk \\\n  --dart-define='A=x y' \\\n  --flavor 'a b'"},
      {"flavor as last word", "flutter build apk --flavor", "flutter build apk \\\n  --flavor"},
      {"four words exactly with fvm", "fvm flutter build  web", "fvm flutter build web"},
      {"tabs do not split", "flutter build apk\t--release x",
       "flutter build apk\t--release \\\n  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommandBuilder::prettyCommand(c.command), c.expected);
  }
}

BuildRequest withSecrets() {
  BuildRequest request;
  request.preset.outputType = OutputType::apk;
  request.dartDefines.set("API_URL", "https://api.example.com");
  request.dartDefines.set("API_KEY", "s3cr3t-v@lue");
  request.dartDefines.set("PIN_TOKEN", "42");  // too short to search for as text
  request.dartDefines.set("AUTH_NOTE", "it's open");
  request.env.set("SENTRY_DSN", "https://abc@sentry.io/1");
  request.env.set("HOME_DIR", "/Users/ci");
  request.extraArgs = {"--dart-define=SIGNING_PASSWORD=hunter2x", "--obfuscate"};
  return request;
}

TEST(CommandBuilder, DisplayCommandMasksSecretValuesOnly) {
  const BuildRequest request = withSecrets();
  const std::string real = CommandBuilder::buildCommand(request, false);
  EXPECT_EQ(real,
            "flutter build apk --release --dart-define=API_KEY=s3cr3t-v@lue "
            "--dart-define=API_URL=https://api.example.com --dart-define='AUTH_NOTE=it'\\''s open' "
            "--dart-define=PIN_TOKEN=42 --dart-define=SIGNING_PASSWORD=hunter2x --obfuscate");
  const std::string shown = CommandBuilder::displayCommand(request, false);
  EXPECT_EQ(shown,
            "flutter build apk --release --dart-define='API_KEY=***' "
            "--dart-define=API_URL=https://api.example.com --dart-define='AUTH_NOTE=***' "
            "--dart-define='PIN_TOKEN=***' --dart-define='SIGNING_PASSWORD=***' --obfuscate");
  const std::string pretty = CommandBuilder::prettyCommand(shown);
  EXPECT_EQ(pretty,
            "flutter build apk \\\n  --release \\\n  --dart-define='API_KEY=***' \\\n"
            "  --dart-define=API_URL=https://api.example.com \\\n  --dart-define='AUTH_NOTE=***' "
            "\\\n  --dart-define='PIN_TOKEN=***' \\\n  --dart-define='SIGNING_PASSWORD=***' \\\n"
            "  --obfuscate");
  for (const std::string& secret : secretValuesOf(request)) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    EXPECT_EQ(pretty.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(shown.find("hunter2x"), std::string::npos);
}

TEST(CommandBuilder, SecretValuesOfARequest) {
  BuildRequest request = withSecrets();
  request.project.defaultEnv.set("GITHUB_TOKEN", "ghp_123456");
  request.project.defaultEnv.set("EMPTY_KEY", "   ");
  request.project.defaultDartDefines.set("API_KEY", "s3cr3t-v@lue");  // same value once
  request.preset.env.set("KEYSTORE_PASSWORD", "store-pass");
  request.preset.dartDefines.set("FIREBASE_APP_ID", "1:2:3");
  request.preset.dartDefines.set("MAPS_KEY", "maps-key");
  EXPECT_EQ(secretValuesOf(request),
            (std::vector<std::string>{"s3cr3t-v@lue", "42", "it's open", "https://abc@sentry.io/1",
                                      "ghp_123456", "store-pass", "maps-key"}));

  Project project;
  project.defaultDartDefines.set("apiKey", "k-1234");
  BuildPreset preset;
  preset.env.set("TOKEN", "t-5678");
  project.presets = {preset, preset};
  EXPECT_EQ(secretValuesOf(project), (std::vector<std::string>{"k-1234", "t-5678"}));
}

TEST(MaskSecrets, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing to hide", "flutter build apk --release", {"abcdef"}, "flutter build apk --release"},
      {"value anywhere",
       "curl -H 'Authorization: Bearer tok-9876' https://x",
       {"tok-9876"},
       "curl -H 'Authorization: Bearer ***' https://x"},
      {"value inside a URL",
       "git clone https://user:pa55word@host/repo",
       {"pa55word"},
       "git clone https://user:***@host/repo"},
      {"short values are not searched",
       "echo 42 and 1 in 2024",
       {"42", "1", "abc"},
       "echo 42 and 1 in 2024"},
      {"four characters are", "deploy prod now", {"prod"}, "deploy *** now"},
      {"no match inside a longer word",
       "production reprod prod.",
       {"prod"},
       "production reprod ***."},
      {"umlauts count as characters", "echo äöü!", {"äöü"}, "echo äöü!"},
      {"longer value first", "echo abcd-efgh abcd", {"abcd", "abcd-efgh"}, "echo *** ***"},
      {"single-quoted form", R"(echo 'it'\''s secret')", {"it's secret"}, "echo '***'"},
      {"every occurrence", "a=tok1234 b=tok1234", {"tok1234"}, "a=*** b=***"},
      {"define by key, any length",
       "flutter build apk --dart-define=PIN_TOKEN=4",
       {},
       "flutter build apk --dart-define='PIN_TOKEN=***'"},
      {"define in quotes",
       "flutter run --dart-define='API_KEY=a b' x",
       {},
       "flutter run --dart-define='API_KEY=***' x"},
      {"define in double quotes",
       "flutter run \"--dart-define=API_KEY=a \\\"b\" x",
       {},
       "flutter run --dart-define='API_KEY=***' x"},
      {"define as two words",
       "flutter run --dart-define app.apiKey=xy -t a.dart",
       {},
       "flutter run --dart-define 'app.apiKey=***' -t a.dart"},
      {"define with harmless key",
       "flutter run --dart-define=API_URL=x",
       {},
       "flutter run --dart-define=API_URL=x"},
      {"define with blank value",
       "flutter run --dart-define=API_KEY= next",
       {},
       "flutter run --dart-define=API_KEY= next"},
      {"assignment",
       "API_TOKEN=ab flutter build apk;SECRET=\"x y\"&&make",
       {},
       "API_TOKEN='***' flutter build apk;SECRET='***'&&make"},
      {"assignment lines",
       "export GH_TOKEN=x1\nPATH=/bin:$PATH",
       {},
       "export GH_TOKEN='***'\nPATH=/bin:$PATH"},
      {"already masked stays",
       "flutter build apk --dart-define='API_KEY=***'",
       {"***"},
       "flutter build apk --dart-define='API_KEY=***'"},
      {"no garbling of other quotes", "echo 'a b' \"c d\" e\\ f", {}, "echo 'a b' \"c d\" e\\ f"},
      {"unterminated quote", "echo 'API_KEY=x", {}, "echo API_KEY='***'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string masked = maskSecrets(c.text, c.secrets);
    EXPECT_EQ(masked, c.expected);
    EXPECT_EQ(maskSecrets(masked, c.secrets), masked);
  }
}

TEST(CountOf, PicksTheWordByCount) {
  EXPECT_EQ(countOf(1, "Datei", "Dateien"), "1 Datei");
  EXPECT_EQ(countOf(0, "Datei", "Dateien"), "0 Dateien");
  EXPECT_EQ(countOf(2, "Datei", "Dateien"), "2 Dateien");
  EXPECT_EQ(countOf(-1, "Datei", "Dateien"), "-1 Dateien");
  EXPECT_EQ(countOf(1234567890123, "Build", "Builds"), "1234567890123 Builds");
}

}  // namespace
}  // namespace anvilo
