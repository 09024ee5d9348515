#pragma once

#include <string>

namespace anvilo {

// The web origins of the outside services the application talks to or links
// to. Kept in one place so that tests and other installations can point them
// elsewhere; no trailing slash.
struct ServiceOrigins {
  std::string codemagicWeb = "https://codemagic.io";
  std::string codemagicApi = "https://api.codemagic.io";
  // The cloud-build service's own domain: only its hosts and their
  // subdomains may see the API token (a host name, no scheme).
  std::string codemagicDomain = "codemagic.io";
  std::string githubWeb = "https://github.com";
  std::string artifactServer = "https://pultaris.ostrikon.de";
  std::string appStoreConnectApi = "https://api.appstoreconnect.apple.com";
  std::string googlePlayApi = "https://androidpublisher.googleapis.com";
  std::string cloudStorageApi = "https://storage.googleapis.com";
  std::string microsoftStoreApi = "https://manage.devcenter.microsoft.com";
  std::string microsoftLogin = "https://login.microsoftonline.com";
  // The AI service's messages API and the toolkit's public package registry.
  std::string anthropicApi = "https://api.anthropic.com";
  std::string pubRegistry = "https://pub.dev";
  // The storage host of the Flutter SDK's release files; the list of macOS
  // releases lies below it at kFlutterReleasesPath.
  std::string flutterReleaseStorage = "https://storage.googleapis.com";
  // The public Android developer documentation (the behaviour changes of an
  // API level the SDK raise points to).
  std::string androidDeveloperDocs = "https://developer.android.com";

  bool operator==(const ServiceOrigins&) const = default;
};

// The published list of Flutter SDK releases for macOS, below
// ServiceOrigins::flutterReleaseStorage.
inline constexpr const char* kFlutterReleasesPath =
    "/flutter_infra_release/releases/releases_macos.json";

}  // namespace anvilo
