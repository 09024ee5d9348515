#include "services/autofix/ai/ai_agent_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/regex.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/secret_project.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;
using test::SecretProject;
using test::TempDir;

const std::vector<std::string> kCommandKeys{"pub_get", "pub_upgrade", "flutter_clean",
                                            "pod_install", "gradle_stop"};

// The refusal text of a tool call, or the answer prefixed with "=".
struct Outcome {
  bool refused = false;
  std::string text;
};

class AiAgentToolsTest : public ::testing::Test {
 protected:
  AiAgentToolsTest()
      : registry_(std::make_shared<PackageRegistryClient>(PackageRegistryClient::Options{
            .baseUrl = registryServer.url(""),
            .cacheDir = cache / "pub",
            .blockingExecutor = pool.get_executor(),
        })) {}

  AiAgentTools tools() const {
    const ResolvedPackages packages = LocalPluginInspector().packages(fixture.project());
    return AiAgentTools(fixture.project(),
                        AiAgentTools::readableRoots(fixture.project(), packages, fixture.home()),
                        registry_, pool.get_executor());
  }

  Outcome run(const std::string& name, Json input) const {
    const AiAgentTools t = tools();
    try {
      return {false, test::runAsync([&](auto) { return t.run(name, input); })};
    } catch (const AiToolRefusal& refusal) {
      return {true, refusal.what()};
    }
  }

  mutable boost::asio::thread_pool pool{2};
  SecretProject fixture;
  TempDir cache;
  std::map<std::string, std::string> registryAnswers;
  FakeHttpServer registryServer{[this](const FakeHttpRequest& request) {
    auto found = registryAnswers.find(request.target);
    if (found == registryAnswers.end()) return FakeHttpReply::answer(404, "{}");
    return FakeHttpReply::answer(200, found->second);
  }};
  std::shared_ptr<PackageRegistryClient> registry_;
};

constexpr std::string_view kOutside = "Nur Dateien im Projekt und in dessen Paketen sind lesbar.";
constexpr std::string_view kSecret = "Diese Datei enthält Zugangsdaten und wird nicht gelesen.";

TEST(AiAgentToolsPaths, KnowsCredentialsFilesByName) {
  for (const std::string path : {"android/key.properties",
                                 "local.properties",
                                 ".env",
                                 "config/.env.production",
                                 "android/app/upload.jks",
                                 "x.keystore",
                                 "AuthKey_ABC.p8",
                                 "cert.p12",
                                 "server.pem",
                                 "Profile.mobileprovision",
                                 "ios.cer",
                                 "android/app/google-services.json",
                                 "ios/Runner/GoogleService-Info.plist",
                                 "play-service_account-1.json",
                                 "My_CREDENTIALS.txt",
                                 "ios\\Runner\\GoogleService-Info.plist",
                                 "/Users/me/.ssh/id_ed25519",
                                 "/Users/me/.ssh/config",
                                 "id_rsa.pub",
                                 "/Users/me/.netrc",
                                 ".npmrc",
                                 ".pypirc",
                                 "/Users/me/.config/gh/hosts.yml",
                                 "tls.key",
                                 "store.pfx",
                                 "/Users/me/Library/Keychains/login.keychain-db",
                                 ".git-credentials"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(AiAgentTools::isSecretPath(path));
  }
  for (const std::string path : {"pubspec.yaml", "lib/main.dart", "android/app/build.gradle",
                                 "key.properties.md/readme", "keys/README.md", "ios/Podfile"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(AiAgentTools::isSecretPath(path));
  }
}

TEST(AiAgentToolsRedact, MasksSecretsWhereverProjectsAndLogsWriteThem) {
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases{
      {"storePassword=abc123\n", "storePassword=***\n"},
      {"  api_key: 'xyz'", "  api_key: ***"},
      {"password:\n    value\nnext", "password:\n    ***\nnext"},
      {"10:00:02.000 [out] storePassword=geheim", "10:00:02.000 [out] storePassword=***"},
      {"  \"apiToken\": \"tok-1\",", "  \"apiToken\": \"***\","},
      {"const apiKey = 'k-2';", "const apiKey = '***';"},
      {"            storePassword \"pw-3\"", "            storePassword \"***\""},
      {"$ flutter build apk --dart-define=STRIPE_KEY=sk_4 --dart-define=FLAVOR=prod",
       "$ flutter build apk --dart-define=STRIPE_KEY=*** --dart-define=FLAVOR=prod"},
      {"--dart-define \"SENTRY_DSN=https://x@y/1\"", "--dart-define \"SENTRY_DSN=***\""},
      {"curl -H 'Authorization: Bearer abcdefghijkl'", "curl -H 'Authorization: Bearer ***'"},
      {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nabc\n-----END RSA PRIVATE KEY-----\nb",
       "a\n-----BEGIN RSA PRIVATE KEY-----\n***\n***\n-----END RSA PRIVATE KEY-----\nb"},
      {"-----BEGIN PRIVATE KEY-----\nMIIE cut off", "-----BEGIN PRIVATE KEY-----\n***"},
      {"compileSdk 34\nkeyAlias 'upload'", "compileSdk 34\nkeyAlias 'upload'"},
      {"password = \"\"", "password = ***"},
      {"  \"token\": \"\"", "  \"token\": \"\""},
      // What a look at single lines would miss: the value after blank lines,
      // "Bearer" and a define inside a key, letters that fold onto a name.
      {"apiKey\n\n  = v-5\nx", "apiKey\n\n  = ***\nx"},
      {"const Card({super.key, required this.token});",
       "const Card({super.key, required this.token});"},
      {"token.Bearer abcdefghijkl", "token.Bearer ***"},
      {"x--dart-define=API_TOKEN=t-6", "x--dart-define=API_TOKEN=***"},
      {"to\u212Aen = t-7", "to\u212Aen = ***"},
      {"\u017Fecret: t-8", "\u017Fecret: ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AiAgentTools::redact(c.text), c.masked);
    EXPECT_EQ(AiAgentTools::redact(c.masked), c.masked);
  }
}

TEST(AiAgentToolsRedact, MasksAtLeastWhatTheSecretLinePatternMasks) {
  const Regex secretLine(
      R"re(^(\s*[\w.\-]*(?:password|passwd|secret|token|api[_-]?key|private[_-]?key)[\w.\-]*\s*[=:]\s*)(.+)$)re",
      RegexOptions{.caseInsensitive = true, .multiLine = true});
  const std::string text =
      "db.password = hunter2\nSECRET_TOKEN:abc:def\n  private-key=  p k\napiKey:\n  nested value\n"
      "x=1\ntoken=tee-value\n";
  const std::string masked = AiAgentTools::redact(text);
  for (const RegexMatch& match : secretLine.findAll(text)) {
    SCOPED_TRACE(std::string(match.str(0)));
    EXPECT_EQ(masked.find(std::string(match.str(2))), std::string::npos) << masked;
  }
}

TEST_F(AiAgentToolsTest, ReadsProjectAndPackageFilesMasked) {
  const Outcome gradle = run("read_file", Json{{"path", "android/app/build.gradle"}});
  ASSERT_FALSE(gradle.refused) << gradle.text;
  EXPECT_NE(gradle.text.find("storePassword \"***\""), std::string::npos) << gradle.text;
  const Outcome package =
      run("read_file", Json{{"path", (fixture.packageRoot() / "android/build.gradle").string()}});
  EXPECT_EQ(package.text, "apply plugin: 'kotlin-android'\n");
  const Outcome inRoot = run("read_file", Json{{"path", "lib/../pubspec.yaml"}});
  EXPECT_FALSE(inRoot.refused) << inRoot.text;
}

TEST_F(AiAgentToolsTest, RefusesReadsThatLeaveTheRootsOrNameCredentials) {
  struct Case {
    std::string path;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"../../.ssh/id_ed25519", std::string(kOutside)},
      {"../../../../etc/passwd", std::string(kOutside)},
      {(fixture.home() / ".netrc").string(), std::string(kOutside)},
      {"notes.txt", std::string(kOutside)},     // a link to the home's key
      {"hostname.txt", std::string(kOutside)},  // a link to /etc/hostname
      {"ios/.symlinks/plugins/home_link/Documents/todo.md", std::string(kOutside)},
      {"lib/home_link/Documents/todo.md", std::string(kOutside)},
      {"ios/.symlinks/plugins/home_link/.netrc", std::string(kSecret)},
      {"android/key.properties", std::string(kSecret)},
      {"ios/Runner/GoogleService-Info.plist", std::string(kSecret)},
      {"docs/Team-Credentials.md", std::string(kSecret)},
      {"lib", "Datei nicht gefunden: lib"},
      {"lib/missing.dart", "Datei nicht gefunden: lib/missing.dart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome outcome = run("read_file", Json{{"path", c.path}});
    EXPECT_TRUE(outcome.refused) << outcome.text;
    EXPECT_EQ(outcome.text, c.refusal);
  }
  // A link inside the project that leads to a credentials file is refused too.
  fs::create_symlink(fixture.project() / "android/key.properties",
                     fixture.project() / "android/innocent.txt");
  EXPECT_EQ(run("read_file", Json{{"path", "android/innocent.txt"}}).text, kSecret);
}

TEST_F(AiAgentToolsTest, ReadsFilesUpToTheSizeLimit) {
  fixture.write("lib/exact.txt", std::string(400000, 'a'));
  fixture.write("lib/over.txt", std::string(400001, 'a'));
  EXPECT_EQ(run("read_file", Json{{"path", "lib/exact.txt"}}).text.size(), 400000u);
  const Outcome over = run("read_file", Json{{"path", "lib/over.txt"}});
  EXPECT_TRUE(over.refused);
  EXPECT_EQ(over.text, "Datei zu groß.");
}

TEST_F(AiAgentToolsTest, ListsFoldersWithoutFollowingLinksOut) {
  const Outcome root = run("list_dir", Json::object());
  ASSERT_FALSE(root.refused) << root.text;
  EXPECT_NE(root.text.find("android/\n"), std::string::npos) << root.text;
  EXPECT_NE(root.text.find("notes.txt"), std::string::npos);
  const Outcome lib = run("list_dir", Json{{"path", "lib"}});
  // The link into the home is listed, but not as a folder one may enter.
  EXPECT_EQ(lib.text, "env.dart\nhome_link\nmain.dart");
  EXPECT_EQ(run("list_dir", Json{{"path", "lib/home_link"}}).text, kOutside);
  EXPECT_EQ(run("list_dir", Json{{"path", "nothing"}}).text, "Ordner nicht gefunden: nothing");

  for (int i = 0; i < 200; ++i) {
    fixture.write("many/f" + std::to_string(1000 + i), "");
  }
  const Outcome many = run("list_dir", Json{{"path", "many"}});
  EXPECT_EQ(std::count(many.text.begin(), many.text.end(), '\n'), 149);
  EXPECT_TRUE(many.text.starts_with("f1000\nf1001\n"));
}

TEST_F(AiAgentToolsTest, SearchesProjectSourcesOnlyAndMasksHits) {
  for (int i = 0; i < 500; ++i) {
    fixture.write("lib/gen/g" + std::to_string(i) + ".dart", "// marker\n");
  }
  fixture.write("build/out.dart", "marker in build\n");
  fixture.write(".dart_tool/x.dart", "marker in dart_tool\n");
  const Outcome many = run("search_project", Json{{"pattern", "marker"}});
  EXPECT_EQ(std::count(many.text.begin(), many.text.end(), '\n'), 99);
  EXPECT_EQ(many.text.find("build/"), std::string::npos);
  EXPECT_EQ(many.text.find(".dart_tool"), std::string::npos);

  const Outcome secrets = run("search_project", Json{{"pattern", "Password|apiKey|apiToken"}});
  std::vector<std::string> hits;
  std::istringstream lines(secrets.text);
  for (std::string line; std::getline(lines, line);) hits.push_back(line);
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<std::string>{"android/app/build.gradle:6: storePassword \"***\"",
                                            "assets/config.json:3: \"apiToken\": \"***\"",
                                            "lib/env.dart:1: const apiKey = '***';"}))
      << secrets.text;
  for (const std::string& secret : fixture.secrets()) {
    EXPECT_EQ(run("search_project", Json{{"pattern", secret}}).text, "Keine Treffer.") << secret;
  }
  // A pattern that backtracks without end is bounded like every pattern of
  // the model: it simply finds nothing.
  fixture.write("lib/long.txt", std::string(5000, 'a') + "!\n");
  EXPECT_EQ(run("search_project", Json{{"pattern", "^(a+)+$"}}).text, "Keine Treffer.");
  const Outcome invalid = run("search_project", Json{{"pattern", "(unclosed"}});
  EXPECT_TRUE(invalid.refused);
  EXPECT_TRUE(invalid.text.starts_with("Ungültiger Ausdruck: ")) << invalid.text;
}

TEST_F(AiAgentToolsTest, SearchesEveryLineOnItsOwn) {
  // Over 8 KB of lines before the last one, as a search over blocks sees them.
  std::string many;
  for (int i = 1; i < 400; ++i) many += "zqline " + std::to_string(i) + " of many\n";
  fixture.write("lib/many.dart", many + "zqlast one\n");
  fixture.write("lib/lines.dart", "final zqa = x;\nzqimport b;\nzqfoo\nnext\n");
  fixture.write("lib/crlf.yaml", "zqa: 1\r\nzqb: 2\r\n");
  fixture.write("lib/long.md", std::string(kUntrustedTextLimit + 10, 'q') + " zqword\nq zqword\n");
  fixture.write("lib/env.txt", "zqpassword=h-9\n");
  struct Case {
    std::string pattern;
    std::string hits;
  };
  const std::vector<Case> cases{
      {"zqlast", "lib/many.dart:400: zqlast one"},
      {"^of many", "Keine Treffer."},
      {"^zqline 399 ", "lib/many.dart:399: zqline 399 of many"},
      {"\\Azqimport", "lib/lines.dart:2: zqimport b;"},
      {"zqa = x;$", "lib/lines.dart:1: final zqa = x;"},
      {"(?<!;\\n)zqfoo", "lib/lines.dart:3: zqfoo"},
      {"(?<=;)\\s*zqfoo", "Keine Treffer."},
      {"^zqb: 2$", "lib/crlf.yaml:2: zqb: 2"},
      {"zqword", "lib/long.md:2: q zqword"},
      {"(?i)^ZQPASSWORD=\\*\\*\\*$", "lib/env.txt:1: zqpassword=***"},
      {"h-9", "Keine Treffer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(run("search_project", Json{{"pattern", c.pattern}}).text, c.hits);
  }
}

TEST_F(AiAgentToolsTest, TheRootsLeaveOutTheHomeAndEverythingAbove) {
  const std::vector<ReadableRoot> roots = tools().roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].canonical, fs::canonical(fixture.project()));
  EXPECT_EQ(roots[1].canonical, fs::canonical(fixture.packageRoot()));
  ResolvedPackages wide;
  wide.put(ResolvedPackage{"root", std::nullopt, "/"});
  wide.put(ResolvedPackage{"home", std::nullopt, fixture.home()});
  wide.put(ResolvedPackage{"above", std::nullopt, fixture.home().parent_path()});
  EXPECT_EQ(AiAgentTools::readableRoots(fixture.project(), wide, fixture.home()).size(), 1u);
}

TEST_F(AiAgentToolsTest, LooksUpPackagesAndTheirFiles) {
  Json versions = Json::array();
  for (int i = 0; i < 100; ++i) {
    versions.push_back(Json{{"version", "1." + std::to_string(i) + ".0"},
                            {"pubspec", Json{{"environment", Json{{"flutter", ">=3.0.0"}}}}}});
    versions.push_back(Json{{"version", "1." + std::to_string(i) + ".1-dev"}});
  }
  registryAnswers["/api/packages/camera"] =
      dumpJson(Json{{"latest", Json{{"version", "1.99.0"}}}, {"versions", versions}});
  const Outcome camera = run("pub_package", Json{{"name", "camera"}});
  const Json answer = Json::parse(camera.text);
  EXPECT_EQ(answer["name"], "camera");
  EXPECT_EQ(answer["latest"], "1.99.0");
  EXPECT_EQ(answer["replacedBy"], nullptr);
  ASSERT_EQ(answer["versions"].size(), 40u);
  EXPECT_EQ(answer["versions"][0], (Json{{"version", "1.60.0"}, {"flutter", ">=3.0.0"}}));
  EXPECT_EQ(run("pub_package", Json{{"name", "../x"}}).text, "Paket ../x nicht gefunden.");
  EXPECT_EQ(
      run("pub_package_file", Json{{"name", "camera"}, {"version", "9.9.9"}, {"path", "x"}}).text,
      "Version 9.9.9 von camera unbekannt.");
  EXPECT_EQ(run("unknown_tool", Json::object()).text, "Unbekanntes Werkzeug unknown_tool.");
}

TEST(AiAgentToolsBlocks, CutsLongResultsAndMarksRefusals) {
  const Json plain = AiAgentTools::resultBlock("t1", "ok", false);
  EXPECT_EQ(plain, (Json{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}));
  EXPECT_EQ(AiAgentTools::resultBlock("t2", "nein", true)["is_error"], true);
  const Json cut = AiAgentTools::resultBlock("t3", std::string(50000, 'x'), false);
  EXPECT_EQ(cut["content"], std::string(40000, 'x') + "\n… (gekürzt)");
  EXPECT_EQ(AiAgentTools::resultBlock("t4", std::string(40000, 'y'), false)["content"],
            std::string(40000, 'y'));
}

TEST(AiAgentToolsTable, OffersSevenToolsInOrder) {
  const Json table = AiAgentTools::table("pub.dev", kCommandKeys);
  std::vector<std::string> names;
  for (const Json& tool : table) names.push_back(tool["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"read_file", "list_dir", "search_project", "pub_package",
                                      "pub_package_file", "propose_fix", "give_up"}));
  const Json& propose = table[5];
  EXPECT_EQ(propose["strict"], true);
  EXPECT_EQ(propose["input_schema"]["required"],
            Json::array({"title", "cause", "confidence", "signature", "edits", "commands"}));
  EXPECT_EQ(propose["input_schema"]["properties"]["commands"]["items"]["enum"], Json(kCommandKeys));
  EXPECT_EQ(propose["input_schema"]["properties"]["edits"]["items"]["additionalProperties"], false);
  EXPECT_FALSE(table[0].contains("strict"));
  EXPECT_NE(table[3]["description"].get<std::string>().find("on pub.dev:"), std::string::npos);
  EXPECT_EQ(AiAgentTools::progressText("search_project", Json{{"pattern", "a|b"}}, "pub.dev"),
            "sucht „a|b\"");
  EXPECT_EQ(AiAgentTools::progressText("pub_package", Json{{"name", "x"}}, "pub.dev"),
            "prüft x auf pub.dev");
  EXPECT_EQ(AiAgentTools::progressText("pub_package_file",
                                       Json{{"name", "x"}, {"version", "1.0"}, {"path", "p"}}, "r"),
            "liest p aus x 1.0");
  EXPECT_EQ(AiAgentTools::progressText("give_up", Json::object(), "r"), "arbeitet");
}

}  // namespace
}  // namespace anvilo
