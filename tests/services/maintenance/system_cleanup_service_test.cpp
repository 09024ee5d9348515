/*
 * Exercises the clean-up of developer tool leftovers in a home folder, from rules on plain strings
 * up to scans and deletions. The rules read versions, API levels, ini files and simulator
 * listings. A scan lists items with size, paths and a recommendation that takes into account which
 * versions the projects use. Deletion runs an item's command where there is one and otherwise
 * removes its paths, provided that they lie inside the allowed roots. The fixture supplies a temp
 * home folder and a fake xcrun, which is steered and observed through files in the control folder.
 */
#include "services/maintenance/system_cleanup_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/shell_quote.h"
#include "support/async.h"
#include "support/fake_tools.h"
#include "support/system_home.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using Service = SystemCleanupService;

// The numbers decide first and the text only breaks a tie. 8.9.1 is below 8.11.1 because 9 < 11,
// and 8.14-rc-1 is above 8.14 because it has a further number, 1. 007 and 7 are equal as numbers,
// so text order puts 007 first.
TEST(SystemCleanupRules, VersionsCompareByTheirNumbersThenByText) {
  struct Case {
    std::string a;
    std::string b;
    int order;
  };
  // The two values with more than twenty digits do not fit into 64 bits, so the comparison cannot
  // rest on a built-in integer.
  for (const Case& c : std::vector<Case>{
           {"8.14-rc-1", "8.14", 1},
           {"8.9.1", "8.11.1", -1},
           {"9", "9.0.0", -1},  // equal numbers: "9" comes first as text
           {"1.0", "1.0", 0},
           {"10", "9", 1},
           {"android-35", "android-34", 1},
           {"100000000000000000000001", "99999999999999999999999", 1},
           {"007", "7", -1},
       }) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(Service::compareVersions(c.a, c.b), c.order);
    // Swapping the sides must flip the sign, or a sort by this comparison would have no defined
    // order.
    EXPECT_EQ(Service::compareVersions(c.b, c.a), -c.order);
  }
}

TEST(SystemCleanupRules, NamesGiveVersionsLevelsAndIniValues) {
  // A version is a whole word of digits and dots. "Watch6,1" and "iPhone15,2" do not qualify
  // because of letters and comma, so the watch entry gives 10.0. "1." with nothing after its dot
  // is no version, and the bare 2 behind it is not taken either, while 15 as the whole name is.
  const std::vector<std::pair<std::string, std::optional<std::string>>> versions{
      {"16.4 (20E247)", "16.4"},    {"Watch6,1 10.0 (21R355)", "10.0"},
      {"17.0.1", "17.0.1"},         {"15", "15"},
      {"iPhone15,2", std::nullopt}, {"abc 1. 2", std::nullopt},
      {"  12.1\t(beta)", "12.1"},   {"", std::nullopt},
  };
  for (const auto& [name, version] : versions) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Service::versionIn(name), version);
  }
  EXPECT_EQ(Service::apiLevelIn("android-34"), 34);
  // The suffix after the level is ignored. Below, a codename gives no level, and neither does a
  // number without "android-" in front.
  EXPECT_EQ(Service::apiLevelIn("android-34-ext8"), 34);
  EXPECT_EQ(Service::apiLevelIn("android-Tiramisu"), std::nullopt);
  EXPECT_EQ(Service::apiLevelIn("34"), std::nullopt);
  // Keys and values are trimmed, the \r included. A line is split at its first "=", so b holds
  // "2=3", and the later a replaces the earlier one. Lines with an empty key or without "=" are
  // dropped.
  EXPECT_EQ(Service::parseIni("a = 1\r\n=x\nb=2=3\n a=4\nno value\n"),
            (std::map<std::string, std::string>{{"a", "4"}, {"b", "2=3"}}));

  // A platform without a known label still gets a readable one: what follows
  // "com.apple.platform.", or the whole text if that prefix is absent.
  for (const auto& [platform, label] : std::vector<std::pair<std::string, std::string>>{
           {"com.apple.platform.iphonesimulator", "iOS"},
           {"com.apple.platform.watchsimulator", "watchOS"},
           {"com.apple.platform.appletvsimulator", "tvOS"},
           {"com.apple.platform.xrsimulator", "visionOS"},
           {"com.apple.platform.futuresimulator", "futuresimulator"},
           {"plain", "plain"}}) {
    EXPECT_EQ((SimRuntime{.platformIdentifier = platform}).platformLabel(), label);
  }
}

// Bad input shrinks the result instead of failing the call. Text that is not JSON or has the wrong
// shape gives an empty list, while a single bad entry is skipped and its neighbours stay. A device
// needs a udid that is a string; a name that is absent or no string becomes "?".
TEST(SystemCleanupRules, SimulatorListingsAreReadLeniently) {
  EXPECT_TRUE(Service::parseSimDevices("not json").empty());
  EXPECT_TRUE(Service::parseSimDevices(R"({"devices": []})").empty());
  EXPECT_EQ(
      Service::parseSimDevices(
          R"({"devices": {"r1": [{"udid": "u1", "name": "A"}, {"udid": 5}, "x", {"udid": "u2"}],
                                "r2": "none", "r3": [{"udid": "u3", "name": 7}]}})"),
      (std::vector<SimDevice>{{"u1", "A"}, {"u2", "?"}, {"u3", "?"}}));

  EXPECT_TRUE(Service::parseSimRuntimes("[]").empty());
  // K2 shows the defaults: the key serves as identifier, the version is "?", the size 0 and
  // deletable true. In K1 the size 12.7 is cut to 12. K3 is no object and is skipped.
  EXPECT_EQ(Service::parseSimRuntimes(
                R"({"K1": {"identifier": "I1", "platformIdentifier": "p", "version": "17.0",
                           "build": "21A", "sizeBytes": 12.7, "deletable": false},
                    "K2": {}, "K3": 5})"),
            (std::vector<SimRuntime>{{"I1", "p", "17.0", "21A", 12, false},
                                     {"K2", "", "?", "", 0, true}}));
}

TEST(SystemCleanupRules, UsedVersionsComeFromTheProjectsFiles) {
  TempDir home;
  const fs::path app = writeSystemProject(home.path());
  // The Kotlin form of the build file, with "=" and single quotes around the NDK version.
  home.write("kts/android/app/build.gradle.kts",
             "android {\n  compileSdkVersion = 34\n  ndkVersion = '26.1.10909125'\n}\n");
  home.write("kts/.fvm/fvm_config.json", R"({"flutterSdkVersion": "3.22.0"})");
  // The version has hyphens of its own, so it must run up to "-all.zip" and not end at the first
  // hyphen.
  home.write("kts/android/gradle/wrapper/gradle-wrapper.properties",
             "distributionUrl=https\\://x/gradle-8.14-rc-1-all.zip\n");
  // The findings of the projects are merged per tool. The folder that does not exist adds nothing
  // and does not stop the others.
  const UsedVersions used =
      Service::usedVersionsIn({app.string(), (home / "kts").string(), (home / "missing").string()});
  EXPECT_EQ(used, (UsedVersions{.gradle = {"8.7", "8.14-rc-1"},
                                .ndk = {"25.1.8937393", "26.1.10909125"},
                                .compileSdk = {33, 34},
                                .flutter = {"3.19.6", "3.22.0"}}));
}

// A service over a fixture home, a fake xcrun, direct shell mode and a pool
// of its own.
struct SystemCleanupFixture : testing::Test {
  SystemCleanupFixture() { xcrun = addFakeXcrun(tools, control.path()); }
  // Waits for the pool's work while the members are still alive; the temp folders are destroyed
  // only after this body.
  ~SystemCleanupFixture() override { pool.join(); }

  // The variables are handed over as a map, empty by default, so a test states the ones its scan
  // depends on.
  Service service(StringMap environment = {}) const {
    return Service(SystemCleanupOptions{.shellMode = ShellMode::direct,
                                        .home = home.path().string(),
                                        .environment = std::move(environment),
                                        .xcrunProgram = xcrun.string(),
                                        .blockingExecutor = pool.get_executor()});
  }

  // runAsync returns the finished result, which is why the lambda may capture the arguments by
  // reference.
  std::vector<SystemCleanItem> scan(const Service& service, UsedVersions used = {}) const {
    return runAsync([&](auto) { return service.scan(used); });
  }
  std::vector<std::string> remove(const Service& service,
                                  std::vector<SystemCleanItem> items) const {
    return runAsync([&](auto) { return service.deleteItems(items); });
  }
  std::vector<std::string> roots(const Service& service) const {
    return runAsync([&](auto) { return service.allowedRoots(); });
  }

  std::string at(std::string_view relative) const { return (home / relative).string(); }

  // Mutable because the const service() needs its executor, and get_executor is not a const
  // member.
  mutable asio::thread_pool pool{4};
  TempDir home;
  TempDir control;
  FakeTools tools;
  fs::path xcrun;
};

// Returns a pointer into the given list, or nullptr if the id is absent. The pointer is valid only
// as long as that list is neither changed nor destroyed.
const SystemCleanItem* find(const std::vector<SystemCleanItem>& items, std::string_view id) {
  auto found = std::find_if(items.begin(), items.end(),
                            [&](const SystemCleanItem& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

TEST_F(SystemCleanupFixture, TheScanFindsMeasuresAndRecommendsWhatNoProjectUses) {
  writeSystemHome(home.path());
  const fs::path app = writeSystemProject(home.path());
  // The same versions folder through FVM_CACHE_PATH and ~/fvm: listed once.
  fs::create_directory_symlink(home / "fvm", home / "fvm-link");
  // The ids expected below carry the fvm-link spelling: the folder named by the variable is the
  // one listed, and ~/fvm, being the same place, adds nothing.
  const Service scanner = service({{"FVM_CACHE_PATH", at("fvm-link")}});
  const std::vector<SystemCleanItem> items = scan(scanner, Service::usedVersionsIn({app.string()}));

  // In the table below, NDK 25.1.8937393 stays because the project uses it and 27.0.12077973 is
  // the highest, so only 26.1.10909125 is recommended. Gradle 8.10 stands after 8.7 because the
  // order goes by number; as text it would come before 8.3. Being the highest does not spare a
  // Flutter version: 3.22.0 is recommended.
  const std::string sdk = at("Library/Android/sdk");
  const std::string support = at("Library/Developer/Xcode/");
  // Everything but the emulators, whose order is the folder listing's.
  const std::vector<std::pair<std::string, bool>> expected{
      {"xcode-derived-data", true},
      {"xcode-cache", true},
      {"simulator-caches", true},
      {"device-support:" + support + "iOS DeviceSupport/16.4 (20E247)", true},
      {"device-support:" + support + "iOS DeviceSupport/17.0 (21A329)", false},
      {"device-support:" + support + "watchOS DeviceSupport/Watch6,1 10.0 (21R355)", false},
      {"archives:2023", false},
      {"archives:2024", false},
      {"simulators-unavailable", true},
      {"sim-runtime:8C3E41F9-1111-4C59-9A44-0B8C1A7F0001", true},
      {"sim-runtime:8C3E41F9-2222-4C59-9A44-0B8C1A7F0002", false},
      {"ndk:25.1.8937393", false},
      {"ndk:26.1.10909125", true},
      {"ndk:27.0.12077973", false},
      {"ndk-bundle", true},
      {"build-tools:33.0.1", true},
      {"build-tools:34.0.0", false},
      {"build-tools:35.0.0", false},
      {"platform:android-32", true},
      {"platform:android-33", false},
      {"platform:android-34", false},
      {"platform:android-35", false},
      {"system-image:system-images/android-33/google_apis/x86_64", true},
      {"system-image:system-images/android-34/google_apis/arm64-v8a", false},
      {"gradle:7.6", true},
      {"gradle:8.3", true},
      {"gradle:8.7", false},
      {"gradle:8.10", false},
      {"gradle-shared-caches", false},
      {"fvm:" + at("fvm-link/versions/3.19.6"), false},
      {"fvm:" + at("fvm-link/versions/3.22.0"), true},
      {"pub-cache-hosted", false},
  };
  std::vector<std::pair<std::string, bool>> seen;
  // Points into items, which must stay unchanged until the end of the test.
  std::map<std::string, const SystemCleanItem*> emulators;
  for (const SystemCleanItem& item : items) {
    if (item.id.starts_with("avd:")) {
      emulators[item.id] = &item;
    } else {
      seen.emplace_back(item.id, item.recommended);
    }
  }
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(emulators.size(), 3u);
  // The title shows the name with a space for the underscore, while the id keeps the name as it
  // is.
  EXPECT_EQ(emulators["avd:Pixel_7"]->title, "Emulator Pixel 7");
  EXPECT_EQ(emulators["avd:Pixel_7"]->detail,
            "System-Image system-images/android-34/google_apis/arm64-v8a/. Daten im Emulator "
            "gehen verloren.");
  EXPECT_FALSE(emulators["avd:Pixel_7"]->recommended);
  EXPECT_EQ(emulators["avd:Old_Phone"]->detail,
            "Das System-Image system-images/android-30/google_apis/x86/ ist nicht mehr da – der "
            "Emulator startet nicht mehr.");
  // An emulator that can no longer start is recommended, unlike Pixel_7, whose image is still
  // installed.
  EXPECT_TRUE(emulators["avd:Old_Phone"]->recommended);
  EXPECT_EQ(emulators["avd:No_Image"]->title, "Emulator No Image");
  EXPECT_EQ(emulators["avd:No_Image"]->detail,
            "System-Image unbekannt. Daten im Emulator gehen verloren.");
  // The .avd folder and its .ini file belong to one item, as deleting either alone would leave
  // half an emulator behind.
  EXPECT_EQ(
      emulators["avd:No_Image"]->paths,
      (std::vector<std::string>{at(".android/avd/No_Image.avd"), at(".android/avd/No_Image.ini")}));

  // Sizes as the real du counts them, hard links once.
  for (const SystemCleanItem& item : items) {
    SCOPED_TRACE(item.id);
    // The size of a runtime comes from the xcrun listing, as the 6801408000 further down, and not
    // from measuring paths.
    if (item.id.starts_with("sim-runtime:")) continue;
    EXPECT_GT(item.sizeBytes, 0);
    EXPECT_EQ(item.sizeBytes, duBytes(item.paths));
  }
  const SystemCleanItem* gradle = find(items, "gradle:8.7");
  ASSERT_TRUE(gradle);
  // One Gradle version is spread over its distribution, its cache and its daemon folder. As one
  // item they are measured together and deleted together.
  EXPECT_EQ(gradle->paths,
            (std::vector<std::string>{at(".gradle/wrapper/dists/gradle-8.7-bin"),
                                      at(".gradle/caches/8.7"), at(".gradle/daemon/8.7")}));
  EXPECT_LT(gradle->sizeBytes, Service::measureNow({gradle->paths[0]}) +
                                   Service::measureNow({gradle->paths[1]}) +
                                   Service::measureNow({gradle->paths[2]}))
      << "the hard-linked file counts once";
  EXPECT_EQ(gradle->detail, "Von einem Projekt verwendet (gradle-wrapper.properties).");

  const SystemCleanItem* orphans = find(items, "simulators-unavailable");
  ASSERT_TRUE(orphans);
  // The title counts all six devices, while the detail names four and ends in an ellipsis.
  EXPECT_EQ(orphans->title, "Verwaiste Simulatoren (6)");
  EXPECT_EQ(orphans->detail, "Geräte, deren Runtime nicht mehr installiert ist: A, B, C, D …");
  EXPECT_EQ(orphans->command, shQuote(xcrun.string()) + " simctl delete unavailable");
  // The paths give the item its size; the deleting is left to the command.
  EXPECT_EQ(orphans->paths.size(), 6u);
  const SystemCleanItem* older = find(items, "sim-runtime:8C3E41F9-1111-4C59-9A44-0B8C1A7F0001");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->title, "Simulator-Runtime iOS 16.4 (20E247)");
  EXPECT_EQ(older->sizeBytes, 6801408000);
  EXPECT_EQ(older->command, shQuote(xcrun.string()) +
                                " simctl runtime delete 8C3E41F9-1111-4C59-9A44-0B8C1A7F0001");
  EXPECT_EQ(find(items, "sim-runtime:8C3E41F9-2222-4C59-9A44-0B8C1A7F0002")->detail,
            "Neueste iOS-Runtime.");
  EXPECT_EQ(find(items, "archives:2023")->title, "Xcode-Archive 2023 (2)");
  EXPECT_EQ(find(items, "device-support:" + support + "iOS DeviceSupport/16.4 (20E247)")->detail,
            "Symbole einer älteren iOS-Version. Kommen beim nächsten Anschließen eines Geräts mit "
            "dieser Version zurück.");
  EXPECT_EQ(find(items, "build-tools:33.0.1")->detail,
            "Ältere Build-Tools. Gradle lädt sie bei Bedarf nach.");
  EXPECT_EQ(find(items, "platform:android-33")->detail,
            "Von einem Projekt als compileSdk verwendet.");
  EXPECT_EQ(find(items, "ndk:25.1.8937393")->detail, "Von einem Projekt verwendet (ndkVersion).");
  EXPECT_EQ(find(items, "system-image:system-images/android-34/google_apis/arm64-v8a")->title,
            "System-Image android-34/google_apis/arm64-v8a");
  // These caches belong to no single Gradle version, so they form an item apart from versioned
  // folders such as caches/8.7.
  EXPECT_EQ(find(items, "gradle-shared-caches")->paths,
            (std::vector<std::string>{at(".gradle/caches/build-cache-1"),
                                      at(".gradle/caches/transforms-4")}));
  EXPECT_EQ(find(items, "fvm:" + at("fvm-link/versions/3.19.6"))->title, "Flutter 3.19.6 (fvm)");
  EXPECT_EQ(find(items, "ndk:26.1.10909125")->paths,
            (std::vector<std::string>{sdk + "/ndk/26.1.10909125"}));
}

// Without an SDK (one named by ANDROID_HOME that is not there counts as
// none) only emulators and Gradle remain in the Android group; failed
// simulator listings give no simulator items; a runtime kept by a command
// stays even at size 0.
TEST_F(SystemCleanupFixture, WithoutSdkOrSimulatorToolTheRestOfTheScanGoesOn) {
  // No Tablet.avd lies beside this file. The emulator is listed all the same, with the data
  // warning alone as its detail.
  home.write(".android/avd/Tablet.ini", "x=1\n");
  // A cache folder is enough for a Gradle item, even without an unpacked distribution.
  home.write(".gradle/caches/8.7/x", std::string(5000, 'x'));
  home.write("sdk-root/ndk/25.0.1/a", std::string(5000, 'x'));
  // A device list that cannot be read costs only the item for orphaned simulators; the runtimes
  // come from a listing of their own.
  writeFile(control / "devices.json", "no json");
  // With no identifier given, the keys R and S end up in the ids, and with no size given the items
  // have 0. Both share the platform "p", so 17.0 is the newest and only 16.0 is recommended.
  writeFile(control / "runtimes.json", R"({"R": {"version": "17.0", "platformIdentifier": "p"},
                                             "S": {"version": "16.0", "platformIdentifier": "p"}})");
  const Service withoutSdk = service({{"ANDROID_HOME", at("missing")}});
  std::vector<SystemCleanItem> items = scan(withoutSdk);
  std::vector<std::string> ids;
  for (const SystemCleanItem& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sim-runtime:R", "sim-runtime:S", "avd:Tablet",
                                           "gradle:8.7"}));
  EXPECT_EQ(items[2].detail, "Daten im Emulator gehen verloren.");
  EXPECT_EQ(items[2].title, "Emulator Tablet");
  EXPECT_EQ(items[0].sizeBytes, 0);
  EXPECT_FALSE(items[0].recommended);
  EXPECT_TRUE(items[1].recommended);

  // ANDROID_SDK_ROOT is next in line.
  const Service withRoot =
      service({{"ANDROID_HOME", at("missing")}, {"ANDROID_SDK_ROOT", at("sdk-root")}});
  items = scan(withRoot);
  EXPECT_TRUE(find(items, "ndk:25.0.1"));
}

// du counts a link as itself and never follows it; a missing path is 0.
TEST_F(SystemCleanupFixture, MeasuringCountsLikeDu) {
  // Far larger than the whole tree, so following the link would break the limit checked at the
  // end.
  TempDir outside;
  outside.write("big/file", std::string(200'000, 'x'));
  // One byte more than 4096, so that the file length and the space in disk blocks differ.
  home.write("tree/a/one", std::string(4097, 'x'));
  home.write("tree/b/two", std::string(1, 'x'));
  home.write("tree/empty.txt", "");
  fs::create_directory_symlink(outside / "big", home / "tree/link");
  // One file under two names in different folders: measured together, a and b must count it once.
  fs::create_hard_link(home / "tree/a/one", home / "tree/b/one-again");
  // Adding up the paths one by one goes wrong for several of these: tree already contains tree/a,
  // the same folder can be named twice, and tree/a shares a file with tree/b. A link given as the
  // path itself counts as the link.
  const std::vector<std::vector<std::string>> cases{
      {at("tree")},
      {at("tree/link")},
      {at("tree/a"), at("tree/b")},
      {at("tree"), at("tree/a")},
      {at("tree/a"), at("tree/a")},
      {at("missing"), at("tree/b")},
  };
  const Service measurer = service();
  for (const std::vector<std::string>& paths : cases) {
    SCOPED_TRACE(testing::PrintToString(paths));
    EXPECT_EQ(runAsync([&](auto) { return measurer.measure(paths); }), duBytes(paths));
  }
  EXPECT_EQ(Service::measureNow({at("missing")}), 0);
  EXPECT_LT(Service::measureNow({at("tree")}), 200'000) << "the link is not followed";
}

// No root may be "/", the home folder or above it, however it is reached.
TEST_F(SystemCleanupFixture, NoRootOpensTheHomeFolderOrTheWholeDisk) {
  TempDir elsewhere;
  fs::create_directories(elsewhere / "slash");
  // FVM_CACHE_PATH will name the ordinary folder slash, but the versions folder inside it resolves
  // to "/". The check therefore has to look at the resolved place and not at the text of the
  // variable.
  fs::create_directory_symlink("/", elsewhere / "slash/versions");
  struct Case {
    std::string name;
    StringMap environment;
    // Runs before the service is built, for a case that needs a link in the home folder; nullptr
    // where the environment is enough.
    std::function<void()> prepare;
  };
  const std::vector<Case> cases{
      {"ANDROID_HOME is the home folder", {{"ANDROID_HOME", home.path().string()}}, nullptr},
      {"ANDROID_SDK_ROOT is above the home folder",
       {{"ANDROID_SDK_ROOT", home.path().parent_path().string()}},
       nullptr},
      {"the default SDK folder links to the home folder",
       {},
       [&] {
         fs::create_directories(home / "Library/Android");
         fs::create_directory_symlink(home.path(), home / "Library/Android/sdk");
       }},
      {"fvm's versions folder links to /",
       {{"FVM_CACHE_PATH", (elsewhere / "slash").string()}},
       nullptr},
      {"the SDK is / itself", {{"ANDROID_HOME", "/"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function would throw.
    if (c.prepare) c.prepare();
    const Service scoped = service(c.environment);
    const std::vector<std::string> allowed = roots(scoped);
    for (const std::string& root : allowed) {
      EXPECT_NE(root, "/");
      EXPECT_NE(root, home.path().string());
      // The slash makes this a test for a parent folder; without it a sibling that shares the
      // leading characters would match too.
      EXPECT_FALSE(home.path().string().starts_with(root + "/")) << root;
    }
    // Turning down one root must not cost the others.
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), at(".gradle")) != allowed.end());
    // Takes away the prepared link, so the next case starts without it. remove_all deletes a link
    // without following it, so the home folder it points to stays.
    fs::remove_all(home / "Library");
  }

  // The same SDK inside the home folder is a root, and its parts deletable.
  home.write("sdk/ndk/25.0.1/a", "x");
  const Service inHome = service({{"ANDROID_HOME", at("sdk")}});
  const std::vector<std::string> allowed = roots(inHome);
  // The SDK root comes last in the list.
  EXPECT_EQ(allowed.back(), at("sdk"));
}

// An SDK named by ANDROID_HOME that is the home folder opens nothing: its
// NDK folder directly in the home folder is refused, not deleted.
TEST_F(SystemCleanupFixture, AnSdkThatIsTheHomeFolderIsNoRootForDeletion) {
  // Where the NDK lies if the home folder itself is taken for the SDK.
  home.write("ndk/25.0.1/source.properties", std::string(5000, 'x'));
  const Service scanner = service({{"ANDROID_HOME", home.path().string()}});
  // The scan lists the item even so; the roots are checked when it is deleted. An item that came
  // from a scan is therefore no permission to delete its paths.
  const std::vector<SystemCleanItem> items = scan(scanner);
  const SystemCleanItem* ndk = find(items, "ndk:25.0.1");
  ASSERT_TRUE(ndk);
  EXPECT_EQ(remove(scanner, {*ndk}),
            (std::vector<std::string>{"NDK 25.0.1: " + at("ndk/25.0.1") +
                                      " liegt außerhalb der erlaubten Orte"}));
  EXPECT_TRUE(fs::exists(home / "ndk/25.0.1/source.properties"));
}

// Of the nine paths in one item four are removed, four are refused with a line each and the
// vanished one passes without a line. A refusal does not end the run, and the lines keep the order
// of the paths.
TEST_F(SystemCleanupFixture, PathsAreDeletedOnlyStrictlyInsideTheirRootsAndLinksAsLinks) {
  TempDir outside;
  outside.write("target/keep.txt", "keep");
  outside.write("escaped/victim/file", "keep");
  home.write(".gradle/caches/8.1/inside.bin", "x");
  home.write(".gradle/file.txt", "x");
  home.write("Library/Caches/CocoaPods/Pods/a", "x");
  fs::create_directory_symlink(outside / "target", home / ".gradle/caches/link");
  // As the last part of a path a link is removed by itself. As a parent, like this one, it is
  // resolved, and the path behind it counts as lying where the link leads.
  fs::create_directory_symlink(outside / "escaped", home / ".gradle/caches/escape");

  // Built by hand without a command, so the deletion goes by the paths. The title starts each
  // error line.
  SystemCleanItem item;
  item.title = "Probe";
  item.paths = {
      at(".gradle/caches/8.1"),
      at(".gradle"),                           // a root itself
      at(".gradle/caches/escape/victim"),      // through a link out of the root
      at(".gradle/caches/link"),               // a link inside: removed as a link
      at(".gradle/caches/../file.txt"),        // normalised, inside
      (outside / "target/keep.txt").string(),  // outside
      at(".gradle/caches/vanished"),           // not there: no line
      "relative/path",
      at("Library/Caches/CocoaPods/"),
  };
  const Service cleaner = service();
  const std::vector<std::string> lines = remove(cleaner, {item});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Probe: " + at(".gradle") + " liegt außerhalb der erlaubten Orte",
                       "Probe: " + at(".gradle/caches/escape/victim") +
                           " liegt außerhalb der erlaubten Orte",
                       "Probe: " + (outside / "target/keep.txt").string() +
                           " liegt außerhalb der erlaubten Orte",
                       "Probe: relative/path liegt außerhalb der erlaubten Orte",
                   }));
  EXPECT_FALSE(fs::exists(home / ".gradle/caches/8.1"));
  // Looks at the link itself, where exists on the path would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".gradle/caches/link")));
  EXPECT_FALSE(fs::exists(home / ".gradle/file.txt"));
  // The trailing slash in the request makes no difference.
  EXPECT_FALSE(fs::exists(home / "Library/Caches/CocoaPods"));
  EXPECT_EQ(readFile(outside / "target/keep.txt"), "keep");
  EXPECT_EQ(readFile(outside / "escaped/victim/file"), "keep");
  // Only the path behind this link was requested, so the link stays.
  EXPECT_TRUE(fs::exists(home / ".gradle/caches/escape"));
}

// Items with a command are deleted by it alone; a failing one is a line and
// the others still go.
TEST_F(SystemCleanupFixture, CommandItemsRunTheirCommandAndLeaveTheirPaths) {
  writeSystemHome(home.path());
  const Service cleaner = service();
  const std::vector<SystemCleanItem> items = scan(cleaner);
  // Copies of three scanned items: two are deleted by a command, and xcode-cache goes by its path.
  std::vector<SystemCleanItem> chosen{
      *find(items, "simulators-unavailable"),
      *find(items, "sim-runtime:8C3E41F9-1111-4C59-9A44-0B8C1A7F0001"),
      *find(items, "xcode-cache")};
  // Makes the fake's runtime deletion fail. The id still appears in runtimes-deleted, so the
  // command did run, and the error line comes from its failure.
  writeFile(control / "fail-runtime", "");
  EXPECT_EQ(remove(cleaner, chosen),
            (std::vector<std::string>{"Simulator-Runtime iOS 16.4 (20E247): " + *chosen[1].command +
                                      " fehlgeschlagen"}));
  EXPECT_TRUE(fs::exists(control / "deleted"));
  EXPECT_EQ(readFile(control / "runtimes-deleted"), "8C3E41F9-1111-4C59-9A44-0B8C1A7F0001\n");
  // The device folders are among the paths of the item, yet they stay: removing them is up to the
  // command, and the fake only leaves a marker file.
  for (const std::string& udid : orphanedSimulatorUdids()) {
    EXPECT_TRUE(fs::exists(home / "Library/Developer/CoreSimulator/Devices" / udid));
  }
  EXPECT_FALSE(fs::exists(home / "Library/Caches/com.apple.dt.Xcode"));
}

}  // namespace
}  // namespace anvilo::test
