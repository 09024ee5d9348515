#include "support/fake_tools.h"

#include <cstdlib>

namespace anvilo::test {

namespace fs = std::filesystem;

namespace {

// Arguments go one per line, with line feeds inside an argument written as \n
// and backslashes as \\, so any argument list can be read back.
constexpr std::string_view kRecorder = R"(for __arg in "$@"; do
  printf '%s' "$__arg" | sed -e 's/\\/\\\\/g' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }'
  printf '\n'
done >> "$__calls"
printf '\036\n' >> "$__calls"
)";

std::string unescape(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      out += line[i + 1] == 'n' ? '\n' : line[i + 1];
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace

FakeTools::FakeTools() : bin_(dir_.path() / "bin") { fs::create_directories(bin_); }

fs::path FakeTools::add(std::string_view name, std::string_view body) {
  fs::path script = bin_ / name;
  std::string text = "#!/bin/sh\n__calls='" + (bin_ / (std::string(name) + ".calls")).string() +
                     "'\n" + std::string(kRecorder) + std::string(body) + "\n";
  writeFile(script, text);
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return script;
}

std::string FakeTools::pathWithSystem() const {
  const char* path = std::getenv("PATH");
  return bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::vector<std::vector<std::string>> FakeTools::calls(std::string_view name) const {
  std::vector<std::vector<std::string>> out;
  fs::path file = bin_ / (std::string(name) + ".calls");
  if (!fs::exists(file)) return out;
  std::string content = readFile(file);
  std::vector<std::string> current;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    if (line == "\036") {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(unescape(line));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace anvilo::test
