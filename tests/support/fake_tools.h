#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo::test {

// Small executable stand-ins for outside tools (flutter, fvm, git, security,
// open, ditto …) in a temporary "bin" folder. Each script records its
// arguments before it runs its body, so a test can check how it was called:
//
//   FakeTools tools;
//   tools.add("flutter", "echo 'Flutter 3.22.0'\nexit 0");
//   run with PATH=tools.pathWithSystem() …
//   EXPECT_EQ(tools.calls("flutter")[0], (std::vector<std::string>{"--version"}));
class FakeTools {
 public:
  FakeTools();

  // Writes "<bin>/<name>" as a /bin/sh script with the given body; returns its path.
  std::filesystem::path add(std::string_view name, std::string_view body);

  const std::filesystem::path& binDir() const { return bin_; }
  // The bin folder, then the PATH of this process: fakes first, real tools after.
  std::string pathWithSystem() const;

  // The argument lists of every call of the tool so far, oldest first.
  std::vector<std::vector<std::string>> calls(std::string_view name) const;

 private:
  TempDir dir_;
  std::filesystem::path bin_;
};

}  // namespace anvilo::test
