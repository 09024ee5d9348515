/*
 * Runs the package registry client against a local fake registry and checks what it returns, what
 * it requests and what it leaves on disk. The fixture builds clients that share one registry, one
 * cache folder and one thread pool, and its helpers wait for each asynchronous call to finish.
 * Tests first serve replies under exact paths, then call the client, and often count the recorded
 * targets to tell a cached answer from a new request. Metadata is kept in memory by a client,
 * while Android facts are written to the cache folder.
 */
#include "services/autofix/package_registry_client.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "services/autofix/fake_registry.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;
using test::TempDir;

using test::FakeRegistry;

// Entries named by their paths alone, as most packers write them.
std::string plainTarGz(const std::vector<std::pair<std::string, std::string>>& files) {
  return test::tarGzOf(files, false);
}

// The client is passed to the helpers by reference so that a test can call the same instance twice
// and observe its memory.
class PackageRegistryClientTest : public ::testing::Test {
 protected:
  PackageRegistryClient client(PackageRegistryClient::Limits limits = {}) {
    // The base URL deliberately ends in a slash; the targets recorded below still hold a single
    // one, as in /api/packages/camera.
    return PackageRegistryClient(PackageRegistryClient::Options{
        .baseUrl = registry.url() + "/",
        .cacheDir = cache / "autofix/pub",
        .blockingExecutor = pool.get_executor(),
        .limits = limits,
    });
  }

  std::optional<PubPackageInfo> package(PackageRegistryClient& c, const std::string& name) {
    return test::runAsync([&](auto) { return c.package(name); });
  }
  std::optional<std::map<std::string, std::string>> files(PackageRegistryClient& c,
                                                          const PubVersion& version,
                                                          const std::string& name,
                                                          std::vector<std::string> paths) {
    return test::runAsync([&](auto) { return c.archiveFiles(version, name, paths); });
  }
  std::optional<PluginAndroidInfo> android(PackageRegistryClient& c, const PubVersion& version,
                                           const std::string& name) {
    return test::runAsync([&](auto) { return c.androidInfo(version, name); });
  }

  boost::asio::thread_pool pool{2};
  FakeRegistry registry;
  TempDir cache;
};

TEST_F(PackageRegistryClientTest, ReadsPackageMetadataOnceAndAsksAgainAfterAMiss) {
  // The versions list mixes a full entry, a bare string and a numeric version. The string is
  // skipped and the number 11 is read as the text "11", so two versions remain.
  registry.serve("/api/packages/camera", R"({
    "name": "camera",
    "latest": {"version": "0.11.0"},
    "isDiscontinued": false,
    "versions": [
      {"version": "0.10.0", "archive_url": "x",
       "pubspec": {"environment": {"flutter": ">=3.16.0"},
                   "dependencies": {"flutter": {"sdk": "flutter"}, "plugin_platform_interface": "^2.1.0"}}},
      "not an object",
      {"version": 11}
    ]
  })");
  PackageRegistryClient c = client();
  std::optional<PubPackageInfo> info = package(c, "camera");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latest, "0.11.0");
  ASSERT_EQ(info->versions.size(), 2u);
  EXPECT_EQ(info->versions[0].flutter, ">=3.16.0");
  EXPECT_EQ(info->versions[0].archiveUrl, "x");
  // The flutter dependency is an object naming an SDK, not a version constraint, and is left out
  // of the list.
  EXPECT_EQ(
      info->versions[0].dependencies,
      (std::vector<std::pair<std::string, std::string>>{{"plugin_platform_interface", "^2.1.0"}}));
  EXPECT_EQ(info->versions[1].version, "11");
  // Answered from memory: the target list below holds the camera path just once.
  EXPECT_EQ(package(c, "camera"), info);

  // A miss is not remembered, so a package that appears in the registry later can still be found;
  // both calls reach the server.
  EXPECT_EQ(package(c, "missing"), std::nullopt);
  EXPECT_EQ(package(c, "missing"), std::nullopt);
  EXPECT_EQ(registry.targets(),
            (std::vector<std::string>{"/api/packages/camera", "/api/packages/missing",
                                      "/api/packages/missing"}));
}

TEST_F(PackageRegistryClientTest, RefusesNamesAndVersionsThatAreNoRegistryNames) {
  PackageRegistryClient c = client();
  // Names and versions become parts of URLs and cache paths, so path separators, parent folders,
  // percent escapes, capitals, blanks and empty text are refused.
  for (const std::string name : {"../etc", "Camera", "a/b", "x%2F..", "", "a b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(package(c, name), std::nullopt);
    EXPECT_EQ(android(c, PubVersion{.version = "1.0.0"}, name), std::nullopt);
  }
  // The trailing newline in the last entry matters: a check that tolerates a line end would let it
  // through.
  for (const std::string version : {"../../x", "1.0/2", "1.0 0", "", "1.0\n"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(android(c, PubVersion{.version = version}, "camera"), std::nullopt);
  }
  // Refusal comes before any work: nothing was requested and not even the cache folder was
  // created.
  EXPECT_TRUE(registry.targets().empty());
  EXPECT_FALSE(std::filesystem::exists(cache / "autofix"));
}

// An answer that is not JSON counts as no answer, but JSON with an object where the archive URL
// belongs throws. Compare the numeric version above, which is accepted as text.
TEST_F(PackageRegistryClientTest, WrongTypesEndTheCallAndNoJsonAnswersNone) {
  registry.serve("/api/packages/broken",
                 R"({"versions": [{"version": "1.0.0", "archive_url": {}}]})");
  registry.serve("/api/packages/garbled", "<html>");
  PackageRegistryClient c = client();
  EXPECT_THROW(package(c, "broken"), std::invalid_argument);
  EXPECT_EQ(package(c, "garbled"), std::nullopt);
}

TEST_F(PackageRegistryClientTest, ReadsWantedFilesFromArchivesWithOrWithoutDotSlash) {
  const std::string plain = plainTarGz({{"android/build.gradle", "apply plugin: 'kotlin-android'"},
                                        {"lib/a.dart", "void main() {}"}});
  // The default packing puts ./ before each entry name, yet the result is keyed by the plain path
  // that was asked for.
  const std::string dotted = test::tarGzOf({{"android/build.gradle", "android { compileSdk 31 }"}});
  registry.serve("/api/archives/plain-1.0.0.tar.gz", plain);
  registry.serve("/own/dotted-2.0.0%2B1.tar.gz", dotted);
  PackageRegistryClient c = client();

  // No archive URL is given, so the client builds the path from name and version. The .kts file is
  // not in the archive and is simply absent from the map; it does not turn the whole result into
  // none.
  const auto fromPath = files(c, PubVersion{.version = "1.0.0"}, "plain",
                              {"android/build.gradle", "android/build.gradle.kts"});
  ASSERT_TRUE(fromPath);
  EXPECT_EQ(*fromPath, (std::map<std::string, std::string>{
                           {"android/build.gradle", "apply plugin: 'kotlin-android'"}}));

  // The plus sign of version 2.0.0+1 is written %2B in the URL, and the archive is fetched from
  // the given path because it lies on the registry itself.
  const auto fromUrl = files(
      c,
      PubVersion{.version = "2.0.0+1", .archiveUrl = registry.url("/own/dotted-2.0.0%2B1.tar.gz")},
      "dotted", {"android/build.gradle"});
  ASSERT_TRUE(fromUrl);
  EXPECT_EQ(fromUrl->at("android/build.gradle"), "android { compileSdk 31 }");
  EXPECT_EQ(files(c, PubVersion{.version = "9.9.9"}, "plain", {"android/build.gradle"}),
            std::nullopt);
}

TEST_F(PackageRegistryClientTest, FetchesArchivesOnlyFromTheRegistrysOrigin) {
  // This server would answer gladly with different content, so a request that went astray would
  // show both in its connection count and in the text read.
  FakeHttpServer foreign([](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "evil"); });
  registry.serve("/api/archives/plugin-1.0.0.tar.gz",
                 plainTarGz({{"android/build.gradle", "android { compileSdk 34 }"}}));
  PackageRegistryClient c = client();
  // Each of these URLs has an origin other than the registry's. The client ignores it and falls
  // back to the registry's own archive path, hence compileSdk 34 each time.
  for (const std::string& url :
       {foreign.url("/plugin-1.0.0.tar.gz"), foreign.url("/plugin-1.0.0.tar.gz", "localhost"),
        std::string("https://evil.example/plugin-1.0.0.tar.gz")}) {
    SCOPED_TRACE(url);
    const auto got = files(c, PubVersion{.version = "1.0.0", .archiveUrl = url}, "plugin",
                           {"android/build.gradle"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at("android/build.gradle"), "android { compileSdk 34 }");
  }
  EXPECT_EQ(foreign.connections(), 0);
}

TEST_F(PackageRegistryClientTest, StopsAGzipBombAndAnOversizedArchive) {
  TempDir dir;
  // 8388608 zero bytes are 8 MiB, eight times the unpack limit of 1 MiB set below, but they
  // compress to under 100000 bytes.
  ASSERT_EQ(
      test::runShell("head -c 8388608 /dev/zero > '" + (dir / "zeros").string() + "'").exitCode, 0);
  const std::string bomb = plainTarGz(
      {{"android/build.gradle", "android {}"}, {"zeros", test::readFile(dir / "zeros")}});
  ASSERT_LT(bomb.size(), 100000u);
  registry.serve("/api/archives/bomb-1.0.0.tar.gz", bomb);
  PackageRegistryClient::Limits limits;
  limits.maxUnpackedBytes = 1024 * 1024;
  PackageRegistryClient c = client(limits);
  // The small script that was asked for is listed first in the archive, yet the call yields
  // nothing at all instead of a partial map.
  EXPECT_EQ(files(c, PubVersion{.version = "1.0.0"}, "bomb", {"android/build.gradle"}),
            std::nullopt);

  // Resetting restores the default unpack limit, so the download limit is tested on its own.
  // Deflate shrinks data at most about 1032 times, so 8 MiB still needs some 8100 bytes, well over
  // 1000.
  limits = {};
  limits.maxArchiveBytes = 1000;
  PackageRegistryClient small = client(limits);
  EXPECT_EQ(files(small, PubVersion{.version = "1.0.0"}, "bomb", {"android/build.gradle"}),
            std::nullopt);
  // At 15 bytes this passes the size limit and fails on its format instead.
  registry.serve("/api/archives/junk-1.0.0.tar.gz", "not gzip at all");
  EXPECT_EQ(files(small, PubVersion{.version = "1.0.0"}, "junk", {"android/build.gradle"}),
            std::nullopt);
}

TEST_F(PackageRegistryClientTest, CachesAndroidFactsOnDiskPreferringTheKotlinScript) {
  registry.serve("/api/archives/both-1.0.0.tar.gz",
                 plainTarGz({{"android/build.gradle", "apply plugin: 'kotlin-android'"},
                             {"android/build.gradle.kts", "android { compileSdk = 35 }"}}));
  registry.serve("/api/archives/pure_dart-2.0.0.tar.gz", plainTarGz({{"lib/x.dart", ""}}));
  PackageRegistryClient c = client();

  std::optional<PluginAndroidInfo> both = android(c, PubVersion{.version = "1.0.0"}, "both");
  ASSERT_TRUE(both);
  // The Groovy script applies the Kotlin plugin, but the .kts script wins outright and the two are
  // not merged.
  EXPECT_FALSE(both->appliesKgp);
  EXPECT_EQ(both->compileSdk, 35);
  EXPECT_EQ(test::readFile(c.cacheFile("both", "1.0.0")),
            R"({"hasAndroid":true,"appliesKgp":false,"compileSdk":35})");

  // Having no Android part is a result worth caching too: the second call makes no request, so the
  // total stays at two.
  EXPECT_EQ(android(c, PubVersion{.version = "2.0.0"}, "pure_dart"), PluginAndroidInfo::none());
  EXPECT_EQ(android(c, PubVersion{.version = "2.0.0"}, "pure_dart"), PluginAndroidInfo::none());
  EXPECT_EQ(android(c, PubVersion{.version = "1.0.0"}, "both"), both);
  EXPECT_EQ(registry.targets().size(), 2u);

  // A damaged cache file is scanned anew and replaced.
  test::writeFile(c.cacheFile("both", "1.0.0"), "{ broken");
  // The unreadable cache entry costs exactly one more download, which brings the count from two to
  // three.
  EXPECT_EQ(android(c, PubVersion{.version = "1.0.0"}, "both"), both);
  EXPECT_EQ(registry.targets().size(), 3u);
  EXPECT_EQ(test::readFile(c.cacheFile("both", "1.0.0")),
            R"({"hasAndroid":true,"appliesKgp":false,"compileSdk":35})");
}

}  // namespace
}  // namespace anvilo
