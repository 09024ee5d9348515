// The clients of the store, upload, fastlane, macOS distribution and
// requirement routes, and the families of the client state built on them:
// what goes over the wire (against a recording transport) and what the real
// backend answers (with the fake keychain tool).
#include <gtest/gtest.h>

#include <QObject>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/fastlane_setup_api.h"
#include "client/mac_distribution_api.h"
#include "client/secret_requirements_api.h"
#include "client/store_secrets_api.h"
#include "client/upload_api.h"
#include "core/base64.h"
#include "live_events.h"
#include "mirror_transport.h"
#include "services/store/store_secret_store.h"
#include "support/fake_tools.h"
#include "support/keychain_secrets.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"

namespace anvilo::test::mirrors {
namespace {

namespace fs = std::filesystem;
using client::ClientState;
using client::FastlaneSetupApi;
using client::MacDistributionApi;
using client::SecretRequirementsApi;
using client::StoreSecretsApi;
using client::StoreTestFailure;
using client::UploadApi;
using Secrets = std::set<StoreSecret>;

// Awaits a test() and gives "ok <message>", "failed <message>" or the other
// failure's text.
std::string testOutcome(QCoro::Task<std::string> task) {
  // The result and the flag are shared because the coroutine can outlive this function: when the
  // wait below runs out, it is still suspended and writes to them later.
  auto out = std::make_shared<std::string>();
  auto done = std::make_shared<bool>(false);
  // Captures nothing and takes all it needs as parameters, which are kept in the coroutine's own
  // frame. Captures would live in the lambda object, which is gone once testOutcome returns, while
  // a suspended coroutine would still read them.
  auto follow = [](QCoro::Task<std::string> task, std::shared_ptr<std::string> out,
                   std::shared_ptr<bool> done) -> QCoro::Task<void> {
    // Handlers are tried from top to bottom, so the one for a failed test stands before the
    // general one. The prefix tells the callers which way was taken, even where the message is
    // empty ("failed ").
    try {
      const std::string message = co_await std::move(task);
      *out = "ok " + message;
    } catch (const StoreTestFailure& failure) {
      *out = "failed " + failure.message();
    } catch (const std::exception& error) {
      *out = std::string("error ") + error.what();
    }
    *done = true;
  };
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle.
  follow(std::move(task), out, done);
  // `done` is set after the text, so a finished wait means a complete text. When the time runs
  // out, the text is still empty and matches none of the expected outcomes, as each of them has a
  // prefix.
  EXPECT_TRUE(waitUntil([&] { return *done; }, 15000));
  return *out;
}

// Members are built in the order they are declared: the transport first, then the client on it,
// then the two APIs on that client. Keep this order when adding one.
class StoreClientsWireTest : public ::testing::Test {
 protected:
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  StoreSecretsApi secrets{api};
  UploadApi uploads{api};

  // Needs at least one request sent before; the newest one is looked up at each call, so it
  // changes with the next request.
  const SentRequest& last() const { return transport->sent.back(); }
};

// The id holds a slash and a space. Unescaped, "a/b c" would add a segment to the route; escaped,
// it stays one: "a%2Fb%20c".
TEST_F(StoreClientsWireTest, ProjectIdsStayOnePathSegment) {
  transport->respond = [](const SentRequest&) { return Json{{"stored", Json::array()}}; };
  valueOf(secrets.status("a/b c"));
  valueOf(secrets.inspectFile("a/b c", StoreSecret::sparkleKey, "/k"));
  valueOf(secrets.generateSparkleKey("a/b c"));
  EXPECT_EQ(transport->lines(), (std::vector<std::string>{
                                    "GET /projects/a%2Fb%20c/store-secrets",
                                    "POST /projects/a%2Fb%20c/store-secrets/inspect",
                                    "POST /projects/a%2Fb%20c/store-secrets/sparkle-key",
                                }));
  // The second request is the inspection. Its body names the secret by its wire name, which
  // differs from the enumerator: sparkleKey goes out as "sparkle-ed-key".
  EXPECT_EQ(*transport->sent[1].body, (Json{{"secret", "sparkle-ed-key"}, {"path", "/k"}}));
}

TEST_F(StoreClientsWireTest, TestSendsInputOnlyWhenGivenAndOnlyTrueIsOk) {
  Json answer;
  // Captures `answer` by reference, so assigning it anew changes what the next request gets
  // without setting the responder again.
  transport->respond = [&](const SentRequest&) { return answer; };

  answer = Json{{"ok", true}, {"message", "Zugriff auf 3 Apps"}};
  EXPECT_EQ(testOutcome(secrets.test("p", StoreSecret::playServiceAccount, std::nullopt,
                                     {{"packageName", "com.example.app"}})),
            "ok Zugriff auf 3 Apps");
  EXPECT_EQ(*last().body, (Json{{"secret", "play-service-account"},
                                {"params", {{"packageName", "com.example.app"}}}}));
  // No input and an empty input are different on the wire: std::nullopt leaves the key out, while
  // the SecretInput{} below sends an empty object. Left-out parameters are still sent as {}.
  EXPECT_FALSE(last().body->contains("input"));

  EXPECT_EQ(testOutcome(secrets.test("p", StoreSecret::webhookSecret, SecretInput{})),
            "ok Zugriff auf 3 Apps");
  EXPECT_EQ((*last().body)["input"], Json::object());
  EXPECT_EQ((*last().body)["params"], Json::object());

  struct Case {
    Json answer;
    std::string outcome;
  };
  // Success needs the JSON boolean true: the text "true" counts as a failure, and so does an
  // array, which has no "ok" at all. A missing or null message becomes an empty text, which leaves
  // only the prefix and its space.
  const std::vector<Case> cases{
      {Json{{"ok", false}}, "failed "},
      {Json{{"ok", false}, {"message", "401 Unauthorized"}}, "failed 401 Unauthorized"},
      {Json{{"ok", "true"}, {"message", "kein Wahrheitswert"}}, "failed kein Wahrheitswert"},
      {Json::array(), "failed "},
      {Json{{"ok", true}, {"message", nullptr}}, "ok "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    answer = c.answer;
    EXPECT_EQ(
        testOutcome(secrets.test("p", StoreSecret::msClientSecret, SecretInput::ofValue("geheim"))),
        c.outcome);
  }
  EXPECT_EQ((*last().body)["input"], (Json{{"value", "geheim"}}));
}

TEST_F(StoreClientsWireTest, StatusSkipsUnknownKeysAndRepeatsAndFailsOnWrongTypes) {
  // Of the five items, the unknown name, the number 7 and the second "webhook-secret" fall away.
  // The two left keep the order in which the answer first names them.
  Json answer{{"stored", Json::array({"webhook-secret", "gibt-es-nicht", 7, "webhook-secret",
                                      "asc-private-key"})},
              {"playEmail", "a@b.iam"}};
  transport->respond = [&](const SentRequest&) { return answer; };
  const StoreSecretsStatus status = valueOf(secrets.status("p"));
  EXPECT_EQ(status.stored,
            (std::vector<StoreSecret>{StoreSecret::webhookSecret, StoreSecret::ascPrivateKey}));
  EXPECT_EQ(status.playEmail, "a@b.iam");
  EXPECT_EQ(status.sparklePublicKey, std::nullopt);
  EXPECT_EQ(valueOf(secrets.stored("p")),
            (Secrets{StoreSecret::ascPrivateKey, StoreSecret::webhookSecret}));

  // A null list and an answer that is no object both read as nothing stored, not as an error.
  answer = Json{{"stored", nullptr}};
  EXPECT_EQ(valueOf(secrets.stored("p")), Secrets{});
  answer = Json("keine Antwort");
  EXPECT_EQ(valueOf(secrets.stored("p")), Secrets{});

  // A number in place of the list does fail. As the request itself was answered, the failure is
  // not an API error but another exception, so only `otherError` is filled.
  answer = Json{{"stored", 3}};
  const auto wrong = outcomeOf(secrets.stored("p"));
  EXPECT_FALSE(wrong.apiError);
  EXPECT_FALSE(wrong.otherError.empty());
}

TEST_F(StoreClientsWireTest, SaveSendsRemovalsAndWritesInTheSecretsOrder) {
  Json answer = Json{{"error", nullptr}};
  transport->respond = [&](const SentRequest&) { return answer; };
  // The artifact token is written first here, but the map sorts by enumerator, which puts the Play
  // account in front. The body is compared as text so that this order counts; sorted by name,
  // "artifact-api-token" would come first.
  std::map<StoreSecret, SecretInput> writes{
      {StoreSecret::artifactToken, SecretInput::ofValue("t")},
      {StoreSecret::playServiceAccount, SecretInput::ofDraft("d1")},
  };
  EXPECT_EQ(valueOf(secrets.save("p", {StoreSecret::sparkleKey}, writes)), std::nullopt);
  EXPECT_EQ(last().line(), "POST /projects/p/store-secrets/save");
  EXPECT_EQ(last().body->dump(),
            R"({"remove":["sparkle-ed-key"],"write":{"play-service-account":{"draft":"d1"},)"
            R"("artifact-api-token":{"value":"t"}}})");

  // A save the backend could not carry out comes back as the returned text, not as an exception,
  // so callers must look at the value; std::nullopt means it went well.
  answer = Json{{"error", "Pultaris-API-Token ließ sich nicht speichern: abgelehnt"}};
  EXPECT_EQ(valueOf(secrets.save("p", {}, {})),
            "Pultaris-API-Token ließ sich nicht speichern: abgelehnt");
  EXPECT_EQ(*last().body, (Json{{"remove", Json::array()}, {"write", Json::object()}}));
}

TEST_F(StoreClientsWireTest, UploadAnswersReadLeniently) {
  Json answer;
  transport->respond = [&](const SentRequest&) { return answer; };
  Artifact artifact;
  artifact.type = ArtifactType::aab;
  artifact.sourcePath = "/b/app.aab";
  Project project;
  project.id = "p";

  answer = Json{{"plan", nullptr}, {"issues", Json::array()}};
  EXPECT_EQ(valueOf(uploads.planFor(artifact, project)), std::nullopt);
  EXPECT_EQ(last().line(), "POST /uploads/check");
  EXPECT_EQ(*last().body, (Json{{"artifact", artifact.toJson()}, {"project", project.toJson()}}));

  // This answer has no "issues" key, and the plan is read all the same.
  answer = Json{{"plan", {{"channel", "Google Play"}, {"commands", Json::array()}}}};
  const std::optional<UploadPlanInfo> plan = valueOf(uploads.planFor(artifact, project));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->channel, "Google Play");

  // Only the boolean true says that the file exists. The text "true", the number 1 and null read
  // as false; Json(1) is not equal to Json(true), so the expected value is false for them too.
  for (const Json& exists : {Json(true), Json("true"), Json(1), Json()}) {
    SCOPED_TRACE(exists.dump());
    answer = Json{{"exists", exists}};
    EXPECT_EQ(valueOf(uploads.keyFileExists("~/k.json")), exists == Json(true));
  }
  // The tilde is sent as typed; the client does not expand it.
  EXPECT_EQ(*last().body, (Json{{"path", "~/k.json"}}));

  answer = Json{{"path", nullptr}};
  EXPECT_EQ(valueOf(uploads.findAscKeyFile("K1")), std::nullopt);
  answer = Json::object();
  EXPECT_EQ(valueOf(uploads.findAscKeyFile("K1")), std::nullopt);
  answer = Json{{"path", "/h/AuthKey_K1.p8"}};
  EXPECT_EQ(valueOf(uploads.findAscKeyFile("K1")), "/h/AuthKey_K1.p8");
  EXPECT_EQ(*last().body, (Json{{"keyId", "K1"}}));

  answer = Json{{"text", "- Neu"}, {"commitCount", 2}};
  EXPECT_EQ(valueOf(uploads.suggestReleaseNotes(artifact, project, std::nullopt, "1.2 (3)")).text,
            "- Neu");
  // Only the ids and the label go out, not the whole artifact and project as in the upload check.
  // The absent third argument leaves no key behind.
  EXPECT_EQ(*last().body,
            (Json{{"projectId", "p"}, {"artifactType", "aab"}, {"versionLabel", "1.2 (3)"}}));
}

TEST_F(StoreClientsWireTest, TemplatesKeepOnlyTextsAndRequirementsSendTheOmittedPaths) {
  Json answer;
  transport->respond = [&](const SentRequest&) { return answer; };
  FastlaneSetupApi fastlane(api);
  Project project;
  project.id = "p";

  // The 3 is no text and is dropped; the path beside it is kept.
  answer = Json{{"written", Json::array({"/p/android/fastlane/Fastfile", 3})}};
  EXPECT_EQ(valueOf(fastlane.writeTemplates(project, true, false)),
            std::vector<std::string>{"/p/android/fastlane/Fastfile"});
  EXPECT_EQ((*last().body)["android"], true);
  EXPECT_EQ((*last().body)["ios"], false);
  answer = Json::object();
  EXPECT_EQ(valueOf(fastlane.writeTemplates(project, false, true)), std::vector<std::string>{});

  answer = Json{{"checks", Json::array()}};
  valueOf(fastlane.check(project, ShellMode::direct, {"/opt/bin"}));
  EXPECT_EQ(*last().body, (Json{{"project", project.toJson()},
                                {"shellMode", "direct"},
                                {"extraPath", Json::array({"/opt/bin"})}}));

  SecretRequirementsApi requirements(api);
  // An object where a list is expected gives no requirements instead of a failure, and an empty
  // list of omitted values is still sent as [].
  answer = Json{{"nicht", "eine Liste"}};
  EXPECT_TRUE(valueOf(requirements.check(project, {})).empty());
  EXPECT_EQ((*last().body)["omitted"], Json::array());

  MacDistributionApi mac(api);
  answer = Json{{"hasSparkle", "true"}};
  EXPECT_FALSE(valueOf(mac.projectHasSparkle("/p")));
  answer = Json{{"error", nullptr}};
  EXPECT_EQ(valueOf(mac.writeSparkleInfoPlist("https://feed", "/p", "PUB")), std::nullopt);
  EXPECT_EQ(*last().body,
            (Json{{"projectPath", "/p"}, {"feedUrl", "https://feed"}, {"publicKey", "PUB"}}));
}

// ---- families --------------------------------------------------------------------

class StoreFamiliesTest : public ::testing::Test {
 protected:
  StoreFamiliesTest() {
    // Answers GET requests from `keychain` by their path, and others as an upload check without
    // plan or issues. The lookup adds an empty set for a path not seen before, so a project
    // without an entry has no stored secrets.
    transport->respond = [this](const SentRequest& request) -> Json {
      if (request.method == "GET") {
        Json stored = Json::array();
        for (StoreSecret secret : keychain[request.path])
          stored.push_back(std::string(wire(secret)));
        return Json{{"stored", stored}};
      }
      return Json{{"plan", nullptr}, {"issues", Json::array()}};
    };
  }

  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ClientState state{std::make_shared<ApiClient>(transport)};
  std::map<std::string, Secrets> keychain;
};

TEST_F(StoreFamiliesTest, SecretInvalidationsReloadTheirProjectAndAStarReloadsAll) {
  keychain["/projects/a/store-secrets"] = {StoreSecret::webhookSecret};
  auto& a = state.storedSecrets().of("a");
  auto& b = state.storedSecrets().of("b");
  ASSERT_TRUE(waitUntil([&] { return a.value() && b.value(); }));
  EXPECT_EQ(*a.value(), Secrets{StoreSecret::webhookSecret});
  EXPECT_EQ(transport->count("GET /projects/a/store-secrets"), 1u);

  // Both projects change, but only a's key is sent. Had b been reloaded too, its new token would
  // show; its value must stay empty until the star.
  keychain["/projects/a/store-secrets"] = {StoreSecret::webhookSecret, StoreSecret::sparkleKey};
  keychain["/projects/b/store-secrets"] = {StoreSecret::artifactToken};
  transport->invalidate("secrets/a");
  ASSERT_TRUE(waitUntil([&] { return a.value()->size() == 2; }));
  // Gives the event loop time for a surplus request, which would otherwise arrive after the counts
  // were checked.
  spinFor(20);
  EXPECT_EQ(transport->count("GET /projects/a/store-secrets"), 2u);
  EXPECT_EQ(transport->count("GET /projects/b/store-secrets"), 1u);
  EXPECT_EQ(*b.value(), Secrets{});

  transport->invalidate("*");
  ASSERT_TRUE(waitUntil([&] { return *b.value() == Secrets{StoreSecret::artifactToken}; }));
  EXPECT_EQ(transport->count("GET /projects/a/store-secrets"), 3u);
  // A key for a project nobody asked for must not create an entry, and "secretsa" lacks the slash,
  // so it must not be taken for project a.
  transport->invalidate("secrets/unbekannt");
  transport->invalidate("secretsa");
  spinFor(20);
  EXPECT_FALSE(state.storedSecrets().contains("unbekannt"));
  EXPECT_EQ(transport->count("GET /projects/a/store-secrets"), 3u);
}

TEST_F(StoreFamiliesTest, UploadChecksAreKeyedByArtifactAndProjectAndFollowTheSecrets) {
  Artifact artifact;
  artifact.type = ArtifactType::ipa;
  // The path and the project name both hold the character that joins the two halves of the key.
  // Splitting at the first "|" would cut the artifact's JSON in two, so the pair must come back
  // whole.
  artifact.sourcePath = "/b/a|b.ipa";
  Project project;
  project.id = "p";
  project.name = "Mit | Strich";
  const std::string key = client::uploadCheckKey(artifact, project);
  EXPECT_EQ(key, artifact.toJson().dump() + "|" + project.toJson().dump());
  const auto [artifactBack, projectBack] = client::uploadCheckPair(key);
  EXPECT_EQ(artifactBack, artifact);
  EXPECT_EQ(projectBack, project);

  auto& check = state.uploadCheckOf(artifact, project);
  QObject watcher;
  // The empty slot only makes the entry a watched one, which loads again by itself when it is
  // dropped.
  QObject::connect(&check, &client::FamilyEntry::changed, &watcher, [] {});
  ASSERT_TRUE(waitUntil([&] { return check.value().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return state.storedSecrets().of("p").value().has_value(); }));
  spinFor(20);
  EXPECT_EQ(transport->count("POST /uploads/check"), 1u);
  EXPECT_EQ(&state.uploadCheck().of(key), &check);

  // The name is part of the project's JSON and so of the key: a renamed project gets an entry and
  // a request of its own.
  Project renamed = project;
  renamed.name = "Anders";
  EXPECT_NE(&state.uploadCheckOf(artifact, renamed), &check);

  // The same secrets again change nothing; new ones check again.
  transport->invalidate("secrets/p");
  spinFor(50);
  EXPECT_EQ(transport->count("POST /uploads/check"), 2u) << "the renamed project's own check";
  // The stored set goes from empty to one secret, so this reload brings a different value and the
  // check runs again. The third request carries the original project, whose entry is the watched
  // one.
  keychain["/projects/p/store-secrets"] = {StoreSecret::ascPrivateKey};
  transport->invalidate("secrets/p");
  ASSERT_TRUE(waitUntil([&] { return transport->count("POST /uploads/check") == 3u; }));
  EXPECT_EQ(transport->sent.back().body,
            (Json{{"artifact", artifact.toJson()}, {"project", project.toJson()}}));
}

// ---- against the real backend ------------------------------------------------------

BackendOptions withKeychain(const FakeKeychain& keychain) {
  BackendOptions options;
  // Must be set before the backend is made from these options, so that it runs the fake keychain
  // tool.
  options.state.securityProgram = keychain.program();
  return options;
}

class StoreClientsLiveTest : public ::testing::Test {
 protected:
  // Reads the fake keychain directly, past the routes, so a save is checked by what was really
  // stored.
  std::optional<std::string> stored(std::string_view project, StoreSecret secret) const {
    return storedStoreSecret(keychain, project, secret);
  }

  TempDir files;
  FakeTools tools;
  // Made from the tools above and needed by the backend below; moving it after `live` would hand
  // over an object not yet built.
  FakeKeychain keychain{tools};
  LiveBackend live{withKeychain(keychain)};
  StoreSecretsApi secrets{live.client()};
};

TEST_F(StoreClientsLiveTest, SavesGeneratesAndReportsSecretsOfAnIdWithASlash) {
  const std::string id = "kunde/app 1";
  EXPECT_EQ(valueOf(secrets.stored(id)), Secrets{});

  const SecretFileInfo key = valueOf(secrets.generateSparkleKey(id));
  ASSERT_TRUE(key.draft);
  ASSERT_TRUE(key.sparklePublicKey);
  // The generated key is saved by its draft, while the webhook secret is sent as a value. The
  // public key returned with the draft must later match the one in the status.
  EXPECT_EQ(valueOf(secrets.save(id, {},
                                 {{StoreSecret::webhookSecret, SecretInput::ofValue("wh-geheim")},
                                  {StoreSecret::sparkleKey, SecretInput::ofDraft(*key.draft)}})),
            std::nullopt);
  EXPECT_EQ(stored(id, StoreSecret::webhookSecret), "wh-geheim");

  const StoreSecretsStatus status = valueOf(secrets.status(id));
  EXPECT_EQ(status.stored,
            (std::vector<StoreSecret>{StoreSecret::sparkleKey, StoreSecret::webhookSecret}));
  EXPECT_EQ(status.sparklePublicKey, key.sparklePublicKey);
  // The status names which secrets are stored but must not carry their values.
  EXPECT_EQ(status.toJson().dump().find("wh-geheim"), std::string::npos);

  EXPECT_EQ(valueOf(secrets.save(id, {StoreSecret::webhookSecret}, {})), std::nullopt);
  EXPECT_EQ(valueOf(secrets.stored(id)), Secrets{StoreSecret::sparkleKey});

  // The backend refuses to test this kind of secret, which arrives as an API error with status 400
  // and not as a failed test.
  const auto noTest =
      outcomeOf(secrets.test(id, StoreSecret::sparkleKey, SecretInput::ofValue("x")));
  ASSERT_TRUE(noTest.apiError);
  EXPECT_EQ(noTest.apiError->statusCode(), 400);
}

TEST_F(StoreClientsLiveTest, RequirementsAndKeyFilesComeFromTheBackend) {
  Project project;
  project.id = "app";
  project.name = "App";
  project.path = files.path().string();
  project.uploadConfig.macosMode = MacosUploadMode::webhook;
  project.defaultEnv.set("API_KEY", "");
  SecretRequirementsApi requirements(live.client());
  const std::vector<SecretRequirement> before =
      valueOf(requirements.check(project, {OmittedValue{"defaultEnv.API_KEY"}}));
  // One requirement comes from the webhook mode, whose secret is not stored yet, the other from
  // the environment value reported as omitted.
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].storeSecret, StoreSecret::webhookSecret);
  EXPECT_EQ(before[0].status, RequirementStatus::missing);
  EXPECT_EQ(before[1].omitted, "defaultEnv.API_KEY");

  valueOf(secrets.save("app", {}, {{StoreSecret::webhookSecret, SecretInput::ofValue("w")}}));
  EXPECT_EQ(valueOf(requirements.check(project, {}))[0].status, RequirementStatus::ok);

  UploadApi uploads(live.client());
  writeFile(files / "sa.json", "{}");
  EXPECT_TRUE(valueOf(uploads.keyFileExists((files / "sa.json").string())));
  EXPECT_FALSE(valueOf(uploads.keyFileExists((files / "fehlt.json").string())));
  EXPECT_EQ(valueOf(uploads.findAscKeyFile("KEINER123")), std::nullopt);
  EXPECT_FALSE(valueOf(MacDistributionApi(live.client()).projectHasSparkle(project.path)));
}

TEST_F(StoreClientsLiveTest, TheSavesInvalidationReloadsTheStoredSecretsFamily) {
  ClientState state(live.sharedClient());
  // The event stream must be up before the save, or its invalidation could pass unheard and the
  // entry would keep the empty set.
  ASSERT_TRUE(waitForEventStream(live));
  auto& entry = state.storedSecrets().of("app");
  ASSERT_TRUE(waitUntil([&] { return entry.value().has_value(); }, 10000));
  EXPECT_EQ(*entry.value(), Secrets{});
  valueOf(secrets.save("app", {}, {{StoreSecret::artifactToken, SecretInput::ofValue("t")}}));
  // Nothing in the test invalidates the entry; the new value can only show because the backend
  // announced the save.
  EXPECT_TRUE(
      waitUntil([&] { return *entry.value() == Secrets{StoreSecret::artifactToken}; }, 10000));
  EXPECT_TRUE(live.settle());
}

}  // namespace
}  // namespace anvilo::test::mirrors
