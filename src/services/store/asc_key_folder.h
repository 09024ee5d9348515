#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/string_map.h"

namespace anvilo {

// The App Store Connect key while altool, notarytool or xcodebuild use it: a
// private folder "asc-key-XXXXXX" (0700) below the given root holding
// "AuthKey_<key id>.p8" (0600), the name altool looks for in
// API_PRIVATE_KEYS_DIR. The folder goes with the object, on every way out of
// the job that holds it (success, failure, cancel); what a crashed process
// left behind is removed by sweep() when the backend starts.
class AscKeyFolder {
 public:
  static constexpr std::string_view kPrefix = "asc-key-";

  // The key id is trimmed and must then consist of letters and digits only
  // (std::invalid_argument otherwise, with a German message); the file system
  // refusing throws std::system_error and leaves nothing behind. The root is
  // created when missing.
  static AscKeyFolder create(const std::filesystem::path& root, std::string_view keyId,
                             std::string_view privateKey);

  AscKeyFolder(AscKeyFolder&& other) noexcept;
  AscKeyFolder& operator=(AscKeyFolder&& other) noexcept;
  AscKeyFolder(const AscKeyFolder&) = delete;
  AscKeyFolder& operator=(const AscKeyFolder&) = delete;
  ~AscKeyFolder();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& keyFile() const { return keyFile_; }

  // ASC_KEY_PATH (the key file) and API_PRIVATE_KEYS_DIR (the folder), for the
  // environment of the script that uses the key.
  StringMap environment() const;

  // Removes the folder now; later calls do nothing. Never throws.
  void remove() noexcept;

  // Removes every "asc-key-*" folder directly below the root: left over by a
  // process that ended before it could clean up. Returns how many went; a
  // missing root or a failing removal is passed over.
  static size_t sweep(const std::filesystem::path& root) noexcept;

 private:
  AscKeyFolder(std::filesystem::path folder, std::filesystem::path keyFile)
      : folder_(std::move(folder)), keyFile_(std::move(keyFile)) {}

  std::filesystem::path folder_;
  std::filesystem::path keyFile_;
};

}  // namespace anvilo
