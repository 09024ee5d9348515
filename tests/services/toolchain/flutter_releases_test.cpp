/*
 * Checks how the list of published Flutter releases is parsed and downloaded. The parse tests hand
 * JSON text straight to parse(), while the fetch tests go through HTTP to a fake server on the
 * loopback address. That server answers from the fixture's status, body and pause, so a test sets
 * these before it fetches. Most failures are compared by message, which makes the German wording
 * part of what is checked.
 */
#include "services/toolchain/flutter_releases.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "core/service_origins.h"
#include "services/store/store_format_error.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/flutter_release_list.h"
#include "support/free_port.h"

namespace anvilo {
namespace {

using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;
using test::PublishedRelease;

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> versionsOf(const std::vector<FlutterRelease>& releases) {
  std::vector<std::string> versions;
  for (const FlutterRelease& release : releases) versions.push_back(release.version);
  return versions;
}

// Returns a text even when nothing is thrown, so a missing failure shows up as a readable
// mismatch. Exceptions of another type pass through and fail the test.
std::string failureOf(const std::string& text) {
  try {
    FlutterReleases::parse(text);
  } catch (const FlutterReleasesException& error) {
    return error.what();
  }
  return "no failure";
}

TEST(FlutterReleasesParse, KeepsStablePlainReleasesNewestFirst) {
  const std::string list = test::publishedReleaseList({
      {"3.9.9"},
      {"3.38.0-0.1.pre", "beta"},
      {"3.39.0", "beta"},
      {"3.35.7", "stable", "3.9.2", "2025-10-20T10:00:00.000Z"},
      {"3.10.0"},
      {"3.35.7", "stable", "3.9.9", "2025-10-21T10:00:00.000Z"},
      {"3.38.5", "stable", "3.10.4", "unknown"},
      {"3.38", "stable"},
      {"3.38.5.1", "stable"},
      {"v3.38.6", "stable"},
      {"3.36.0", "dev"},
  });
  const std::vector<FlutterRelease> releases = FlutterReleases::parse(list);
  EXPECT_EQ(versionsOf(releases),
            (std::vector<std::string>{"3.38.5", "3.35.7", "3.10.0", "3.9.9"}));
  EXPECT_EQ(releases[0].dartVersion, "3.10.4");
  EXPECT_EQ(releases[0].releaseDate, std::nullopt);  // "unknown" is no date
  // The first of two equal versions wins, with its Dart version and date.
  EXPECT_EQ(releases[1].dartVersion, "3.9.2");
  EXPECT_EQ(releases[1].releaseDate, parseIsoDateTime("2025-10-20T10:00:00Z"));
}

TEST(FlutterReleasesParse, ElementsThatAreNoReleasesAreLeftOut) {
  // The first four elements fail on a required field: no object, a channel in the wrong case, a
  // version that is a number, no channel. In 3.38.2 only the optional fields have the wrong type,
  // so the release stays and those fields are empty.
  const std::string list = R"({"releases": [
    "3.38.5",
    {"channel": "Stable", "version": "3.38.4"},
    {"channel": "stable", "version": 3},
    {"version": "3.38.3"},
    {"channel": "stable", "version": "3.38.2", "dart_sdk_version": 3, "release_date": 20251211},
    {"channel": "stable", "version": "3.38.1", "release_date": "2025-11-02"}
  ]})";
  const std::vector<FlutterRelease> releases = FlutterReleases::parse(list);
  EXPECT_EQ(versionsOf(releases), (std::vector<std::string>{"3.38.2", "3.38.1"}));
  EXPECT_EQ(releases[0].dartVersion, std::nullopt);
  EXPECT_EQ(releases[0].releaseDate, std::nullopt);
  EXPECT_EQ(releases[1].releaseDate, parseIsoDateTime("2025-11-02"));
  // An empty list is a valid answer, unlike a missing "releases" key, which fails in the next
  // test.
  EXPECT_TRUE(FlutterReleases::parse(R"({"releases": []})").empty());
}

TEST(FlutterReleasesParse, FailuresNameWhatIsWrong) {
  // Only the beginning is compared, since the JSON parser's own text follows it.
  EXPECT_TRUE(failureOf("<html>").starts_with("Release-Liste ist kein JSON: "))
      << failureOf("<html>");
  EXPECT_EQ(failureOf("[]"), "Release-Liste ohne „releases\".");
  EXPECT_EQ(failureOf(R"({"releases": {}})"), "Release-Liste ohne „releases\".");
  EXPECT_EQ(failureOf(R"({"base_url": "x"})"), "Release-Liste ohne „releases\".");
  // This is valid JSON, a plain string that merely contains the word, and must not pass for an
  // object with that key.
  EXPECT_EQ(failureOf("\"releases\""), "Release-Liste ohne „releases\".");
}

class FlutterReleasesFetchTest : public ::testing::Test {
 protected:
  std::vector<FlutterRelease> fetch(ReleasesTransport transport = ioReleasesTransport) {
    // The object lives on this stack frame and the lambda captures it by reference, so runAsync()
    // has to finish the fetch before this method returns.
    const FlutterReleases releases(server.url(kFlutterReleasesPath), pool.get_executor(),
                                   std::move(transport));
    return test::runAsync([&](auto) { return releases.fetch(); });
  }

  std::string fetchFailure(ReleasesTransport transport = ioReleasesTransport) {
    try {
      fetch(std::move(transport));
    } catch (const FlutterReleasesException& error) {
      return error.what();
    }
    return "no failure";
  }

  boost::asio::thread_pool pool{1};
  int status = 200;
  // Deliberately out of order, so that the fetch test also sees the sorting.
  std::string body = test::publishedReleaseList({{"3.35.7"}, {"3.38.5"}, {"3.38.4"}});
  FakeHttpReply::Piece pause;
  // The handler reads the members through this at each request. The server is declared last and
  // therefore destroyed first, while these members still exist. With a pause above zero the reply
  // holds nothing but that pause.
  FakeHttpServer server{[this](const FakeHttpRequest&) {
    if (pause.pause.count() > 0) return FakeHttpReply{{pause}};
    return FakeHttpReply::answer(status, body, {"Content-Type: application/json"});
  }};
};

TEST_F(FlutterReleasesFetchTest, DownloadsTheListFromItsAddress) {
  EXPECT_EQ(versionsOf(fetch()), (std::vector<std::string>{"3.38.5", "3.38.4", "3.35.7"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/flutter_infra_release/releases/releases_macos.json");
}

TEST_F(FlutterReleasesFetchTest, AStatusOtherThan200FailsEvenWithAValidList) {
  // The body is still the valid list here, so the status alone has to cause the failure.
  status = 404;
  EXPECT_EQ(fetchFailure(), "Release-Liste nicht abrufbar (HTTP 404).");
  status = 503;
  body = "Service Unavailable";
  EXPECT_EQ(fetchFailure(), "Release-Liste nicht abrufbar (HTTP 503).");
}

TEST_F(FlutterReleasesFetchTest, ABodyThatIsNoListFails) {
  body = "<html>Wartung</html>";
  EXPECT_TRUE(fetchFailure().starts_with("Release-Liste ist kein JSON: ")) << fetchFailure();
}

TEST_F(FlutterReleasesFetchTest, MalformedUtf8PassesAsItIs) {
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text. They sit in an extra field of an
  // otherwise complete list, so they are the sole reason for the failure.
  body = std::string(R"({"releases": [{"channel": "stable", "version": "3.38.5", "x": ")") +
         "\xff\xfe" + "\"}]}";
  EXPECT_THROW(fetch(), StoreFormatError);
}

TEST_F(FlutterReleasesFetchTest, NoAnswerInTimeAndNoServerAreNamedByHost) {
  // The server stays silent for 1 s while the transport waits 200 ms for an answer, so the time
  // limit strikes first.
  pause.pause = std::chrono::seconds(1);
  EXPECT_EQ(fetchFailure(makeIoReleasesTransport({.answer = std::chrono::milliseconds(200)})),
            "127.0.0.1 antwortet nicht.");

  // Points at a port that was just found free, so the connection itself fails. The reason after
  // the prefix depends on the system and is not compared.
  const FlutterReleases nobody(
      "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + kFlutterReleasesPath,
      pool.get_executor());
  try {
    test::runAsync([&](auto) { return nobody.fetch(); });
    ADD_FAILURE() << "no failure";
  } catch (const FlutterReleasesException& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("127.0.0.1 nicht erreichbar: "))
        << error.what();
  }
}

}  // namespace
}  // namespace anvilo
