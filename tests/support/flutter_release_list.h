#pragma once

#include <string>
#include <vector>

#include "core/json_utils.h"

namespace anvilo::test {

// One element of the published Flutter release list.
struct PublishedRelease {
  std::string version;
  std::string channel = "stable";
  std::string dartVersion = "3.10.4";
  std::string releaseDate = "2025-12-11T22:06:43.567788Z";
};

// A release list in the shape of Flutter's releases_macos.json: "base_url",
// "current_release" and "releases", each element with the keys the real list
// carries (hash, channel, version, dart_sdk_version, dart_sdk_arch,
// release_date, archive, sha256).
inline std::string publishedReleaseList(const std::vector<PublishedRelease>& releases) {
  Json list = Json::array();
  int index = 0;
  for (const PublishedRelease& release : releases) {
    const std::string hash =
        std::string(40 - std::to_string(index).size(), 'a') + std::to_string(index);
    ++index;
    list.push_back(Json{
        {"hash", hash},
        {"channel", release.channel},
        {"version", release.version},
        {"dart_sdk_version", release.dartVersion},
        {"dart_sdk_arch", "arm64"},
        {"release_date", release.releaseDate},
        {"archive", release.channel + "/macos/flutter_macos_arm64_" + release.version + "-" +
                        release.channel + ".zip"},
        {"sha256", std::string(64, 'f')},
    });
  }
  Json document{
      {"base_url", "https://storage.googleapis.com/flutter_infra_release/releases"},
      {"current_release",
       {{"beta", std::string(40, 'b')},
        {"dev", std::string(40, 'd')},
        {"stable", std::string(40, 'a')}}},
      {"releases", std::move(list)},
  };
  return document.dump(2);
}

}  // namespace anvilo::test
