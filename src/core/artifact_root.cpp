#include "core/artifact_root.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Top-level folders of macOS and Linux that belong to the system or to all
// users, and a few well-known ones below them; lower case.
constexpr std::array<std::string_view, 32> kSystemFolders = {
    "/system",      "/library",       "/bin",       "/sbin",         "/usr",         "/etc",
    "/var",         "/private",       "/dev",       "/applications", "/users",       "/volumes",
    "/cores",       "/opt",           "/tmp",       "/home",         "/root",        "/boot",
    "/lib",         "/lib64",         "/proc",      "/sys",          "/run",         "/srv",
    "/mnt",         "/network",       "/usr/local", "/usr/bin",      "/private/tmp", "/private/var",
    "/private/etc", "/system/library"};

// The folder as one text to compare: "." and ".." folded, without trailing
// slashes, lower case.
std::string comparable(const fs::path& folder) {
  std::string normal = folder.lexically_normal().string();
  while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  return toLowerAscii(normal);
}

// The forms a folder is known by: its text and, where the file system can
// tell, the folder its links lead to ("/tmp" is "/private/tmp" on the Mac, a
// link to "/" is "/").
std::vector<std::string> formsOf(const fs::path& folder) {
  std::vector<std::string> forms{comparable(folder)};
  std::error_code error;
  const fs::path real = fs::weakly_canonical(folder, error);
  if (!error) forms.push_back(comparable(real));
  return forms;
}

bool sharesAForm(const std::vector<std::string>& some, const std::vector<std::string>& others) {
  for (const std::string& form : some) {
    for (const std::string& other : others) {
      if (form == other) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> artifactRootRefusal(std::string_view root, std::string_view home) {
  if (isBlank(root)) return "Kein Sammelordner angegeben.";
  const std::string refusal = "Als Sammelordner ungeeignet: " + std::string(root) + ".";
  const std::string expanded = expandTilde(trim(root), home);
  // The system would cut such a path short and look at another folder.
  if (expanded.find('\0') != std::string::npos) return refusal;
  const fs::path folder(expanded);
  if (!folder.is_absolute()) return refusal;

  const std::vector<std::string> forms = formsOf(folder);
  if (sharesAForm(forms, {"/"})) return refusal;
  if (!isBlank(home) && sharesAForm(forms, formsOf(fs::path(std::string(home))))) {
    return refusal;
  }
  for (std::string_view system : kSystemFolders) {
    if (sharesAForm(forms, formsOf(fs::path(system)))) return refusal;
  }
  return std::nullopt;
}

}  // namespace anvilo
