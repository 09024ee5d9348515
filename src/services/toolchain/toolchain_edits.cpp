#include "services/toolchain/toolchain_edits.h"

#include <sys/stat.h>

#include <map>
#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "services/autofix/project_files.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Gradle and build files are small; a file far above this is none of them.
constexpr size_t kMaxEditedFileBytes = size_t{16} << 20;

std::string outsideText(const std::string& filePath) {
  return filePath + " liegt außerhalb der Projektordner – nicht geändert.";
}

// Where a root really lies; nothing for a root that does not exist.
std::vector<fs::path> realRoots(const std::vector<fs::path>& roots) {
  std::vector<fs::path> real;
  for (const fs::path& root : roots) {
    std::error_code error;
    fs::path resolved = fs::canonical(root, error);
    if (!error) real.push_back(std::move(resolved));
  }
  return real;
}

bool withinAny(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const fs::path& root : roots) {
    if (pathWithin(root, path)) return true;
  }
  return false;
}

// The outcome of testing one edit's file.
struct Checked {
  std::optional<std::string> refusal;  // the whole request is refused
  std::optional<fs::path> real;        // the file to write; none when it is missing
};

Checked check(const std::string& filePath, const std::vector<fs::path>& roots,
              const std::vector<fs::path>& real) {
  const fs::path given(filePath);
  if (!given.is_absolute() || !withinAny(roots, given.lexically_normal())) {
    return {.refusal = outsideText(filePath)};
  }
  std::error_code error;
  const fs::file_status linkStatus = fs::symlink_status(given, error);
  if (error || !fs::exists(linkStatus)) {
    // Missing: nothing is written, but a folder on the way that leads out
    // of the roots through a link is still refused.
    fs::path resolved = fs::weakly_canonical(given, error);
    if (error || !withinAny(real, resolved)) return {.refusal = outsideText(filePath)};
    return {};
  }
  // Links resolved: the file itself and every folder on its way.
  fs::path resolved = fs::canonical(given, error);
  if (error || !withinAny(real, resolved)) return {.refusal = outsideText(filePath)};
  if (!fs::is_regular_file(fs::symlink_status(resolved, error))) {
    return {.refusal = filePath + " ist keine Datei – nicht geändert."};
  }
  return {.real = std::move(resolved)};
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : splitViews(text, '\n')) lines.emplace_back(line);
  return lines;
}

mode_t modeOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0644;
  return info.st_mode & 07777;
}

[[noreturn]] void fail(const char* what, const std::string& file, std::error_code error) {
  throw std::runtime_error(std::string(what) + ": " + file + " (" + error.message() + ")");
}

}  // namespace

std::vector<fs::path> ToolchainEdits::editableRoots(const std::vector<Project>& projects,
                                                    const StringMap& environment,
                                                    std::string_view home) {
  std::vector<fs::path> roots;
  auto add = [&roots](const std::string& folder) {
    std::error_code error;
    roots.push_back(fs::absolute(folder, error).lexically_normal());
  };
  for (const Project& project : projects) {
    if (trim(project.path).empty()) continue;
    add(expandTilde(project.path, home));
  }
  // An empty GRADLE_USER_HOME names no folder; Gradle itself falls back then.
  const std::string* gradleHome = environment.find("GRADLE_USER_HOME");
  if (gradleHome != nullptr && !trim(*gradleHome).empty()) {
    add(*gradleHome);
  } else {
    add(expandTilde("~/.gradle", home));
  }
  return roots;
}

std::optional<std::string> ToolchainEdits::refusal(const std::vector<MigrationEdit>& edits,
                                                   const std::vector<fs::path>& roots) {
  const std::vector<fs::path> real = realRoots(roots);
  for (const MigrationEdit& edit : edits) {
    Checked checked = check(edit.filePath, roots, real);
    if (checked.refusal) return checked.refusal;
  }
  return std::nullopt;
}

std::vector<std::string> ToolchainEdits::apply(const std::vector<MigrationEdit>& edits,
                                               const std::vector<fs::path>& roots) {
  // Files in the order of their first edit, each with its edits in order.
  std::vector<std::string> files;
  std::map<std::string, std::vector<const MigrationEdit*>> byFile;
  for (const MigrationEdit& edit : edits) {
    auto [it, added] = byFile.try_emplace(edit.filePath);
    if (added) files.push_back(edit.filePath);
    it->second.push_back(&edit);
  }

  const std::vector<fs::path> real = realRoots(roots);
  std::vector<std::string> changed;
  for (const std::string& file : files) {
    // Tested again right before the write: the guard of the request ran a
    // moment ago, and a link may have been laid meanwhile.
    Checked checked = check(file, roots, real);
    if (checked.refusal || !checked.real) continue;
    std::string text;
    if (std::error_code error = readBoundedFile(*checked.real, text, kMaxEditedFileBytes)) {
      fail("Datei nicht lesbar", file, error);
    }
    // Line numbers refer to the file as read: a replaced line stays one
    // element however many lines it holds.
    std::vector<std::string> lines = splitLines(text);
    bool applied = false;
    for (const MigrationEdit* edit : byFile[file]) {
      const int64_t index = int64_t{edit->lineNumber} - 1;
      if (index < 0 || index >= static_cast<int64_t>(lines.size())) continue;
      std::string& line = lines[static_cast<size_t>(index)];
      if (line != edit->before) continue;
      line = edit->after;
      applied = true;
    }
    if (!applied) continue;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
    if (std::error_code error =
            writeFileAtomically(*checked.real, joined,
                                {.permissions = modeOf(*checked.real), .uniqueTemporary = true})) {
      fail("Datei nicht schreibbar", file, error);
    }
    changed.push_back(file);
  }
  return changed;
}

}  // namespace anvilo
