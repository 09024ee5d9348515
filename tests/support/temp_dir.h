#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace anvilo::test {

// A fresh folder below the system's temporary folder, removed with everything
// in it (read-only parts included) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes a file below the folder (parents created) and returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // The whole content of a file below the folder.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Reads and writes whole files in binary mode; throws on failure.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace anvilo::test
