/*
 * Drives a WebhookClient against a loopback HTTPS server and checks what arrives there, what is
 * logged and what is thrown. A test writes files, builds a client that trusts the fixture's
 * certificate, and hands both to a helper that runs the asynchronous delivery to its end. The
 * server records the request and replies with a value guarded by a mutex, which the test may set
 * before delivering. The successful cases inspect the recorded signature headers, boundary and
 * multipart body; the failing ones inspect the StoreApiException. Since TMPDIR points to a folder
 * of the test, what a delivery leaves behind can be checked as well.
 */
#include "services/store/webhook_client.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/regex.h"
#include "core/shell_quote.h"
#include "server/tls_context.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_http_server.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";
// Serves both as the signing key and as the text that must not turn up in error messages. It
// consists of letters, digits and hyphens, so it reads the same inside a URL query.
const std::string kSecret = "whsec-Geheim-0815";
// 2024-05-01T12:34:56Z
constexpr int64_t kNow = 1714566896;
// SHA-256 of "abc" and of nothing.
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Replaces the client's clock, so the timestamp header and the signature derived from it are the
// same on each run.
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
}

// A receiver over verified TLS on loopback whose answer a test may set; the
// system's temporary folder is a test folder, so leftovers can be seen.
class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSelfSignedCertificate(certs_ / "cert.pem", certs_ / "key.pem", "localhost");
    certificate_ = test::readFile(certs_ / "cert.pem");
    server_ = std::make_unique<FakeHttpServer>(
        [this](const FakeHttpRequest&) {
          // The reply is copied under the lock, because answer() may replace it while the server
          // is handling a request.
          std::lock_guard lock(mutex_);
          return reply_;
        },
        certificate_, test::readFile(certs_ / "key.pem"));
    // Must happen before a delivery starts, otherwise its temporary folder would be created
    // elsewhere and leftovers() would be empty no matter what.
    env_.set("TMPDIR", tmp_.path().c_str());
  }

  // Adds the self-signed certificate to the trusted ones, so the handshake succeeds with
  // verification left on. Needs SetUp() to have filled certificate_.
  WebhookClient client(WebhookClient::Clock clock = fixedNow) const {
    StoreTransportOptions options;
    options.extraTrustedCertificates = certificate_;
    return WebhookClient(makeIoStoreTransport(options), std::move(clock));
  }

  void answer(FakeHttpReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

  std::string url(std::string_view path) const { return server_->url(path, "localhost"); }

  // Folders of the step left in the temporary folder.
  std::vector<std::string> leftovers() const {
    // Collects the direct children of the folder, files included. The directory order is
    // unspecified, so tests should compare the result as a set or, as here, just check that it is
    // empty.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Blocks until the delivery has finished and lets its exception through to the test. A null
  // lines pointer discards the log.
  void deliver(WebhookClient& webhook, std::vector<WebhookFile> files, StringMap metadata,
               std::string target, std::vector<std::string>* lines = nullptr) {
    auto log = [lines](std::string line) {
      if (lines != nullptr) lines->push_back(std::move(line));
    };
    // The lambda moves files and metadata out of the parameters, so it is good for a single call.
    // The captured references stay valid because this function does not return before the run is
    // over.
    test::runAsync([&](auto) {
      return webhook.deliver(std::move(files), log, std::move(metadata), kSecret, target);
    });
  }

  test::TempDir certs_;
  test::TempDir files_;
  test::TempDir tmp_;
  // Declared after tmp_ and therefore destroyed before it, so the variable is dealt with while the
  // folder it names still exists.
  test::ScopedEnv env_;
  std::string certificate_;
  std::mutex mutex_;
  FakeHttpReply reply_ = FakeHttpReply::answer(202, "");
  // Last member, hence destroyed first: the handler uses mutex_ and reply_ through this, and both
  // must outlive the server.
  std::unique_ptr<FakeHttpServer> server_;
};

// The keys are not in alphabetical order, and the first test expects them in the JSON exactly as
// listed here.
StringMap releaseMetadata() {
  return StringMap{{"event", "macos.release"},
                   {"app", "Anvilo Demo"},
                   {"bundleId", "com.example.demo"},
                   {"version", "1.4.2"},
                   {"build", "42"},
                   {"downloadUrl", "https://downloads.example.com/Demo-1.4.2.dmg"}};
}

// Gives an empty string if the content type is missing or different, which then fails the pattern
// check on the boundary instead of throwing here.
std::string boundaryOf(const FakeHttpRequest& request) {
  const std::string type = request.header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

TEST_F(WebhookTest, PostsTheSignedMultipartBodyWithMetadataFirst) {
  files_.write("Demo 1.4.2.dmg", "abc");
  files_.write("appcast.xml", "");
  WebhookClient webhook = client();
  std::vector<std::string> lines;
  deliver(webhook,
          {{"dmg", (files_ / "Demo 1.4.2.dmg").string(), std::nullopt},
           {"appcast", (files_ / "appcast.xml").string(), "application/xml"}},
          releaseMetadata(), url("/hooks/release?token=abc"), &lines);

  // Spelled out byte for byte, because the signature is computed over this text: another key order
  // or an extra space would change it. The file list comes after the caller's entries, with sizes
  // as numbers (3 for "abc", 0 for the empty file).
  const std::string metadata =
      R"({"event":"macos.release","app":"Anvilo Demo","bundleId":"com.example.demo",)"
      R"("version":"1.4.2","build":"42","downloadUrl":"https://downloads.example.com/Demo-1.4.2.dmg",)"
      R"("files":[{"field":"dmg","name":"Demo 1.4.2.dmg","size":3,"sha256":")" +
      kAbcHash + R"("},{"field":"appcast","name":"appcast.xml","size":0,"sha256":")" + kEmptyHash +
      R"("}]})";
  // Fatal on purpose, since the next line would throw if no request had arrived.
  ASSERT_EQ(server_->requests().size(), 1u);
  const FakeHttpRequest request = server_->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/hooks/release?token=abc");
  const std::string boundary = boundaryOf(request);
  EXPECT_TRUE(Regex("^anvilo-[0-9a-f]{8}$").search(boundary)) << boundary;
  EXPECT_EQ(request.header("x-anvilo-timestamp"), std::to_string(kNow));
  EXPECT_EQ(request.header("x-anvilo-signature"),
            WebhookClient::signature(kSecret, kNow, metadata));
  // The dmg was given no content type and is expected as application/octet-stream. The empty
  // appcast shows as three line breaks in a row: end of header, blank line, then the one before
  // the closing boundary.
  const std::string expected =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n" +
      "Content-Type: application/json\r\n\r\n" + metadata + "\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"dmg\"; filename=\"Demo 1.4.2.dmg\"\r\n" +
      "Content-Type: application/octet-stream\r\n\r\nabc\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"appcast\"; filename=\"appcast.xml\"\r\n" +
      "Content-Type: application/xml\r\n\r\n\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(request.body, expected);
  EXPECT_EQ(request.header("content-length"), std::to_string(expected.size()));
  // The query may carry a token: the log shows scheme, host and path only.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "POST " + url("/hooks/release") + "  (Demo 1.4.2.dmg, appcast.xml)",
                       "Webhook angenommen (202).",
                   }));
  EXPECT_TRUE(leftovers().empty());
}

// The receiver's check, done by Python's hmac and hashlib over the bytes that
// arrived; skipped only where there is no python3.
TEST_F(WebhookTest, AReceiverWithPythonsStandardLibraryAcceptsSignatureAndFiles) {
  // 3,145,745 bytes, a size that is no multiple of a usual buffer size, so the last block is a
  // partial one.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // A repeatable binary pattern starting 0, 131, 6; the i / 7 term shifts it, so that a lost or
  // swapped block is unlikely to leave the content unchanged.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 7) % 256);
  files_.write("Gro\xc3\x9f.dmg", large);
  files_.write("appcast.xml", "<rss version=\"2.0\"><channel/></rss>\n");
  WebhookClient webhook = client([] { return std::chrono::system_clock::now(); });
  deliver(webhook,
          {{"dmg", (files_ / "Gro\xc3\x9f.dmg").string(), std::nullopt},
           {"appcast", (files_ / "appcast.xml").string(), "application/xml"}},
          StringMap{{"event", "macos.release"}, {"releaseNotes", "Zeile 1\n„Zitat“ é"}},
          url("/hook"));
  ASSERT_EQ(server_->requests().size(), 1u);
  const FakeHttpRequest request = server_->requests().at(0);
  test::TempDir received;
  const std::filesystem::path bodyFile = received.write("body", request.body);

  test::ScopedEnv env;
  // The secret reaches the script through the environment, the remaining values as quoted
  // arguments.
  env.set("WEBHOOK_SECRET", kSecret.c_str());
  const std::string command = test::systemPython() + " " +
                              shQuote((kFixtures / "verify_webhook.py").string()) + " " +
                              shQuote(bodyFile.string()) + " " + shQuote(boundaryOf(request)) +
                              " " + shQuote(request.header("x-anvilo-timestamp")) + " " +
                              shQuote(request.header("x-anvilo-signature"));
  const auto [exitCode, output] = test::runShell(command);
  // 127 is the shell's code for a command it cannot find. Other non-zero codes, such as a failed
  // check or a script Python cannot open, still fail the test.
  if (exitCode == 127) GTEST_SKIP() << "python3 fehlt: " << output;
  EXPECT_EQ(exitCode, 0) << output;
  EXPECT_EQ(output, "ok\n");
}

TEST_F(WebhookTest, SignatureFollowsTimestampAndMetadataOnly) {
  const std::string metadata = R"({"event":"macos.release","files":[]})";
  const std::string base = WebhookClient::signature(kSecret, kNow, metadata);
  EXPECT_TRUE(Regex("^sha256=[0-9a-f]{64}$").search(base)) << base;
  EXPECT_EQ(WebhookClient::signature(kSecret, kNow, metadata), base);
  EXPECT_NE(WebhookClient::signature(kSecret, kNow + 1, metadata), base);
  // Differs from the signed text by a single letter, "releasf" for "release".
  EXPECT_NE(WebhookClient::signature(kSecret, kNow, R"({"event":"macos.releasf","files":[]})"),
            base);
  EXPECT_NE(WebhookClient::signature("anderes", kNow, metadata), base);

  // The files reach the signature only through their size and hash.
  files_.write("a/App.dmg", "abc");
  files_.write("b/App.dmg", "abd");
  std::vector<std::string> signatures;
  // Folder "a" runs twice to show that equal input gives an equal signature. "b" holds a file of
  // the same name and size, so the hash is the one thing that differs in the metadata.
  for (const char* folder : {"a", "a", "b"}) {
    WebhookClient webhook = client();
    deliver(webhook, {{"dmg", (files_ / folder / "App.dmg").string(), std::nullopt}},
            StringMap{{"event", "macos.release"}}, url("/hook"));
    // Requests accumulate over the loop, so the newest one is at the back.
    signatures.push_back(server_->requests().back().header("x-anvilo-signature"));
  }
  EXPECT_EQ(signatures[0], signatures[1]);
  EXPECT_NE(signatures[0], signatures[2]);
}

TEST_F(WebhookTest, QuotesLeaveTheFilenameParameterButNotTheFileList) {
  files_.write("Mein \"Demo\".dmg", "abc");
  WebhookClient webhook = client();
  deliver(webhook, {{"dmg", (files_ / "Mein \"Demo\".dmg").string(), std::nullopt}},
          StringMap{{"event", "macos.release"}}, url("/hook"));
  const std::string body = server_->requests().at(0).body;
  // The two places treat quotes differently: the header parameter drops them, while the JSON keeps
  // them escaped, so the receiver can still learn the real name.
  EXPECT_NE(body.find("name=\"dmg\"; filename=\"Mein Demo.dmg\"\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("name":"Mein \"Demo\".dmg")"), std::string::npos) << body;
}

TEST_F(WebhookTest, EveryDeliveryDrawsAFreshBoundary) {
  files_.write("App.dmg", "abc");
  // Built without a clock or a generator, so the client's defaults are what is tested. Both
  // deliveries go through the same client, which shows that the boundary is not fixed at
  // construction.
  WebhookClient webhook(makeIoStoreTransport([this] {
    StoreTransportOptions options;
    options.extraTrustedCertificates = certificate_;
    return options;
  }()));
  for (int i = 0; i < 2; ++i) {
    deliver(webhook, {{"dmg", (files_ / "App.dmg").string(), std::nullopt}},
            StringMap{{"event", "macos.release"}}, url("/hook"));
  }
  ASSERT_EQ(server_->requests().size(), 2u);
  // With eight hexadecimal digits drawn evenly, two boundaries would coincide by chance about once
  // in 4.3 billion runs.
  EXPECT_NE(boundaryOf(server_->requests()[0]), boundaryOf(server_->requests()[1]));

  // Each digit is one draw of the generator.
  std::vector<unsigned> draws{1, 0, 15, 10, 3, 12, 7, 9};
  // Counts the draws, each becoming one hexadecimal digit: 1, 0, 15, 10 give "10fa" and 3, 12, 7,
  // 9 give "3c79". A ninth draw would make at() throw, so this also pins the number of draws per
  // delivery.
  size_t next = 0;
  WebhookClient fixed(makeIoStoreTransport([this] {
                        StoreTransportOptions options;
                        options.extraTrustedCertificates = certificate_;
                        return options;
                      }()),
                      fixedNow, [&] { return draws.at(next++); });
  deliver(fixed, {{"dmg", (files_ / "App.dmg").string(), std::nullopt}},
          StringMap{{"event", "macos.release"}}, url("/hook"));
  EXPECT_EQ(boundaryOf(server_->requests()[2]), "anvilo-10fa3c79");
}

TEST_F(WebhookTest, RefusedDeliveriesGiveTheStatusAndTheStartOfTheAnswer) {
  // The limit counts characters, not bytes: of 400 two-byte letters, 300 are expected to remain,
  // which is 600 bytes, followed by a space and an ellipsis. A cut by bytes could split a letter.
  std::string longAnswer;
  for (int i = 0; i < 400; ++i) longAnswer += "\xc3\xa4";  // "ä"
  std::string cutAnswer;
  for (int i = 0; i < 300; ++i) cutAnswer += "\xc3\xa4";
  struct Case {
    const char* name;
    FakeHttpReply reply;
    std::string message;
    int status;
  };
  // A blank answer counts as an empty one and adds no colon. The redirect is reported as a failure
  // with its own status, and a secret repeated by the receiver is masked with asterisks.
  const std::vector<Case> cases = {
      {"empty 500", FakeHttpReply::answer(500, ""), "Webhook antwortet mit 500", 500},
      {"blank 400", FakeHttpReply::answer(400, "  \n "), "Webhook antwortet mit 400", 400},
      {"trimmed 403", FakeHttpReply::answer(403, "  Signatur falsch\n"),
       "Webhook antwortet mit 403: Signatur falsch", 403},
      {"long 422", FakeHttpReply::answer(422, longAnswer),
       "Webhook antwortet mit 422: " + cutAnswer + " …", 422},
      {"redirect not followed",
       FakeHttpReply::answer(302, "", {"Location: https://localhost/anderswo"}),
       "Webhook antwortet mit 302", 302},
      {"secret echoed", FakeHttpReply::answer(401, "bad secret " + kSecret),
       "Webhook antwortet mit 401: bad secret ***", 401},
  };
  files_.write("App.dmg", "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.reply);
    WebhookClient webhook = client();
    std::vector<std::string> lines;
    try {
      deliver(webhook, {{"dmg", (files_ / "App.dmg").string(), std::nullopt}},
              StringMap{{"event", "macos.release"}}, url("/hook"), &lines);
      ADD_FAILURE() << "no failure";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.status(), c.status);
    }
    // The line announcing the POST has been logged by then; the one reporting acceptance must be
    // missing.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(WebhookTest, UnsafeInputIsRefusedBeforeAnythingIsSent) {
  files_.write("App.dmg", "abc");
  files_.write("Zeile\nX-Injected: 1.dmg", "abc");
  const std::string dmg = (files_ / "App.dmg").string();
  struct Case {
    const char* name;
    std::string url;
    std::vector<WebhookFile> files;
    std::string message;
  };
  // The third case breaks two rules at once and so fixes their order: the address is checked
  // before the file is opened. The content type with the NUL is given its length of 15, as the
  // string would otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"plain http",
       "http://127.0.0.1:9/hook",
       {{"dmg", dmg, std::nullopt}},
       "Der Webhook muss eine https-Adresse haben."},
      {"no address",
       "hook.example.com/x",
       {{"dmg", dmg, std::nullopt}},
       "Der Webhook muss eine https-Adresse haben."},
      {"missing file first",
       "http://127.0.0.1:9/hook",
       {{"dmg", (files_ / "fehlt.dmg").string(), std::nullopt}},
       "Der Webhook muss eine https-Adresse haben."},
      {"line break in the file name",
       url("/hook"),
       {{"dmg", (files_ / "Zeile\nX-Injected: 1.dmg").string(), std::nullopt}},
       "Der Dateiname enthält einen Zeilenumbruch oder ein Nullzeichen."},
      {"carriage return in the field",
       url("/hook"),
       {{"dmg\r", dmg, std::nullopt}},
       "Ein Formularfeld enthält einen Zeilenumbruch oder ein Nullzeichen."},
      {"NUL in the content type",
       url("/hook"),
       {{"dmg", dmg, std::string("application/x\0y", 15)}},
       "Der Inhaltstyp enthält einen Zeilenumbruch oder ein Nullzeichen."},
      {"unreadable file",
       url("/hook"),
       {{"dmg", (files_ / "fehlt.dmg").string(), std::nullopt}},
       "Die Datei „" + (files_ / "fehlt.dmg").string() +
           "\" lässt sich nicht lesen: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebhookClient webhook = client();
    std::vector<std::string> lines;
    try {
      deliver(webhook, c.files, StringMap{{"event", "macos.release"}}, c.url, &lines);
      ADD_FAILURE() << "no failure";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.message().find(kSecret), std::string::npos);
    }
    // An empty log shows that the refusal came before the announcement of the POST.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(leftovers().empty());
  }
  // Checked once for the whole table. The first three addresses do not lead to this server, so for
  // them the message and the empty log are the evidence.
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(WebhookTest, ATransportFailureLeavesNoFolderAndNoSecret) {
  files_.write("App.dmg", "abc");
  answer(FakeHttpReply{});  // closes without a word
  WebhookClient webhook = client();
  try {
    // The secret is put in the query so that an error text quoting the full address would reveal
    // it. The wording of the message is left open, since just the absence of the secret matters
    // here.
    deliver(webhook, {{"dmg", (files_ / "App.dmg").string(), std::nullopt}},
            StringMap{{"event", "macos.release"}}, url("/hook?key=" + kSecret));
    ADD_FAILURE() << "no failure";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message().find(kSecret), std::string::npos) << error.message();
  }
  // The temporary folder has to go on this path too, where the delivery ends by an exception from
  // the connection and not by an answer.
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace anvilo
