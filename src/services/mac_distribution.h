#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace anvilo {

// The version facts of an application bundle, each nothing when the bundle
// does not state it.
struct BundleVersion {
  std::optional<std::string> shortVersion;          // CFBundleShortVersionString
  std::optional<std::string> buildNumber;           // CFBundleVersion
  std::optional<std::string> minimumSystemVersion;  // LSMinimumSystemVersion

  bool operator==(const BundleVersion&) const = default;
};

// Facts of the Mac application bundles the distribution side reads.
class MacDistribution {
 public:
  // Reads "Contents/Info.plist" of the bundle as the text of an XML property
  // list and takes the <string> that follows each key. A key without a
  // non-blank string value gives nothing; a file that cannot be read or is no
  // XML property list (a binary one included) gives nothing for all three.
  // Never fails.
  static BundleVersion readBundleVersion(const std::filesystem::path& bundle);
};

}  // namespace anvilo
