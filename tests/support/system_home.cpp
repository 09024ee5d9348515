#include "support/system_home.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/shell_quote.h"
#include "support/shell_run.h"

namespace anvilo::test {

namespace fs = std::filesystem;

namespace {

// A file of `bytes` bytes with its folders.
void sized(const fs::path& file, size_t bytes) {
  fs::create_directories(file.parent_path());
  writeFile(file, std::string(bytes, 'x'));
}

void text(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  writeFile(file, content);
}

const std::vector<std::pair<std::string, std::string>>& orphans() {
  static const std::vector<std::pair<std::string, std::string>> devices{
      {"0A1B2C3D-0000-4000-8000-000000000001", "A"}, {"0A1B2C3D-0000-4000-8000-000000000002", "A"},
      {"0A1B2C3D-0000-4000-8000-000000000003", "B"}, {"0A1B2C3D-0000-4000-8000-000000000004", "C"},
      {"0A1B2C3D-0000-4000-8000-000000000005", "D"}, {"0A1B2C3D-0000-4000-8000-000000000006", "E"},
  };
  return devices;
}

}  // namespace

std::vector<std::string> orphanedSimulatorUdids() {
  std::vector<std::string> udids;
  for (const auto& [udid, name] : orphans()) udids.push_back(udid);
  return udids;
}

void writeSystemHome(const fs::path& home) {
  const fs::path developer = home / "Library/Developer";
  sized(developer / "Xcode/DerivedData/Runner-abc/Build/Intermediates/App.o", 70'000);
  sized(developer / "Xcode/DerivedData/Runner-abc/info.plist", 300);
  sized(home / "Library/Caches/com.apple.dt.Xcode/Cache.db", 20'000);
  sized(developer / "CoreSimulator/Caches/dyld/21A329/dyld_sim_shared_cache", 50'000);
  sized(developer / "Xcode/iOS DeviceSupport/16.4 (20E247)/Symbols/dyld", 30'000);
  sized(developer / "Xcode/iOS DeviceSupport/17.0 (21A329)/Symbols/dyld", 40'000);
  sized(developer / "Xcode/watchOS DeviceSupport/Watch6,1 10.0 (21R355)/Symbols/dyld", 9'000);
  sized(developer / "Xcode/Archives/2023-05-01/App 01.05.23.xcarchive/Info.plist", 5'000);
  sized(developer / "Xcode/Archives/2023-11-20/App 20.11.23.xcarchive/Info.plist", 6'000);
  sized(developer / "Xcode/Archives/2024-02-03/App 03.02.24.xcarchive/Info.plist", 7'000);
  sized(developer / "Xcode/Archives/Other/readme.txt", 100);
  for (const auto& [udid, name] : orphans()) {
    sized(developer / "CoreSimulator/Devices" / udid / "data/container.db", 8'000);
  }

  const fs::path sdk = home / "Library/Android/sdk";
  for (const char* ndk : {"25.1.8937393", "26.1.10909125", "27.0.12077973"}) {
    sized(sdk / "ndk" / ndk / "source.properties", 12'000);
  }
  sized(sdk / "ndk-bundle/source.properties", 4'000);
  for (const char* tools : {"35.0.0", "33.0.1", "34.0.0"}) {
    sized(sdk / "build-tools" / tools / "aapt2", 15'000);
  }
  for (const char* platform : {"android-32", "android-33", "android-34", "android-35"}) {
    sized(sdk / "platforms" / platform / "android.jar", 25'000);
  }
  sized(sdk / "system-images/android-34/google_apis/arm64-v8a/system.img", 60'000);
  sized(sdk / "system-images/android-33/google_apis/x86_64/system.img", 55'000);

  const fs::path avd = home / ".android/avd";
  text(avd / "Pixel_7.ini",
       "avd.ini.encoding=UTF-8\npath=" + (avd / "Pixel_7.avd").string() + "\n");
  text(avd / "Pixel_7.avd/config.ini",
       "avd.ini.displayname = Pixel 7\nimage.sysdir.1=system-images\\android-34\\google_apis\\"
       "arm64-v8a\\\n");
  sized(avd / "Pixel_7.avd/userdata.img", 30'000);
  text(avd / "Old_Phone.ini", "path=" + (avd / "Old_Phone.avd").string() + "\n");
  text(avd / "Old_Phone.avd/config.ini",
       "image.sysdir.1=system-images/android-30/google_apis/x86/\n");
  text(avd / "No_Image.ini", "path=" + (avd / "No_Image.avd").string() + "\n");
  text(avd / "No_Image.avd/config.ini", "hw.ramSize=2048\n");

  const fs::path gradle = home / ".gradle";
  sized(gradle / "wrapper/dists/gradle-8.7-bin/abc123/gradle-8.7/lib/gradle.jar", 40'000);
  sized(gradle / "wrapper/dists/gradle-8.3-all/def456/gradle-8.3/lib/gradle.jar", 35'000);
  sized(gradle / "wrapper/dists/gradle-7.6-bin/ghi789/gradle-7.6/lib/gradle.jar", 33'000);
  sized(gradle / "caches/8.7/kotlin-dsl/accessors.jar", 22'000);
  sized(gradle / "caches/8.10/kotlin-dsl/accessors.jar", 21'000);
  sized(gradle / "caches/transforms-4/files/x.jar", 18'000);
  sized(gradle / "caches/build-cache-1/entry", 17'000);
  sized(gradle / "caches/modules-2/files-2.1/lib.jar", 16'000);
  sized(gradle / "daemon/8.7/daemon-1.out.log", 3'000);
  fs::create_hard_link(gradle / "caches/8.7/kotlin-dsl/accessors.jar",
                       gradle / "wrapper/dists/gradle-8.7-bin/abc123/accessors-link.jar");

  sized(home / "fvm/versions/3.19.6/bin/flutter", 11'000);
  sized(home / "fvm/versions/3.22.0/bin/flutter", 13'000);
  sized(home / ".pub-cache/hosted/pub.dev/http-1.2.0/lib/http.dart", 9'500);
}

fs::path writeSystemProject(const fs::path& home) {
  const fs::path app = home / "app";
  text(app / "pubspec.yaml", "name: app\n");
  text(app / "android/gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-bin.zip\n");
  text(app / "android/app/build.gradle",
       "android {\n    compileSdk 33\n    ndkVersion = \"25.1.8937393\"\n}\n");
  text(app / ".fvmrc", "{\n  \"flutter\": \"3.19.6\"\n}\n");
  return app;
}

fs::path addFakeXcrun(FakeTools& tools, const fs::path& control) {
  fs::create_directories(control);
  std::ostringstream devices;
  devices << R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-15-0": [)";
  for (size_t i = 0; i < orphans().size(); ++i) {
    devices << (i ? "," : "") << R"({"udid": ")" << orphans()[i].first << R"(", "name": ")"
            << orphans()[i].second
            << R"(", "state": "Shutdown", "isAvailable": false, "availabilityError": )"
            << R"("runtime profile not found"})";
  }
  devices << "]}}\n";
  writeFile(control / "devices.json", devices.str());
  writeFile(control / "runtimes.json", R"({
  "8C3E41F9-1111-4C59-9A44-0B8C1A7F0001" : {
    "build" : "20E247", "deletable" : true,
    "identifier" : "8C3E41F9-1111-4C59-9A44-0B8C1A7F0001", "kind" : "Disk Image",
    "platformIdentifier" : "com.apple.platform.iphonesimulator",
    "sizeBytes" : 6801408000, "state" : "Ready", "version" : "16.4"
  },
  "8C3E41F9-2222-4C59-9A44-0B8C1A7F0002" : {
    "build" : "21A328", "deletable" : true,
    "identifier" : "8C3E41F9-2222-4C59-9A44-0B8C1A7F0002", "kind" : "Disk Image",
    "platformIdentifier" : "com.apple.platform.iphonesimulator",
    "sizeBytes" : 7316480000, "state" : "Ready", "version" : "17.0"
  },
  "8C3E41F9-3333-4C59-9A44-0B8C1A7F0003" : {
    "build" : "21R355", "deletable" : false,
    "identifier" : "8C3E41F9-3333-4C59-9A44-0B8C1A7F0003", "kind" : "Bundled with Xcode",
    "platformIdentifier" : "com.apple.platform.watchsimulator",
    "sizeBytes" : 4000000000, "state" : "Ready", "version" : "10.0"
  }
}
)");
  const std::string dir = shQuote(control.string());
  return tools.add("xcrun", "control=" + dir + R"(
case "$1 $2 $3" in
  "simctl list devices") cat "$control/devices.json" ;;
  "simctl runtime list") cat "$control/runtimes.json" ;;
  "simctl delete unavailable")
    touch "$control/deleting"
    while [ -f "$control/hold" ]; do sleep 0.02; done
    touch "$control/deleted" ;;
  "simctl runtime delete")
    echo "$4" >> "$control/runtimes-deleted"
    [ -f "$control/fail-runtime" ] && exit 3 ;;
  *) echo "unexpected: $*" >&2; exit 64 ;;
esac
exit 0
)");
}

int64_t duBytes(const std::vector<std::string>& paths) {
  std::string command = "du -sk";
  for (const std::string& path : paths) command += " " + shQuote(path);
  const ShellOutcome outcome = runShell(command + " 2>/dev/null");
  std::istringstream lines(outcome.output);
  std::string line;
  int64_t kib = 0;
  while (std::getline(lines, line)) kib += std::strtoll(line.c_str(), nullptr, 10);
  return kib * 1024;
}

}  // namespace anvilo::test
