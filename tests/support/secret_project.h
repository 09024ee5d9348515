#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo::test {

// A Flutter project with secrets planted where real projects keep them
// (android/key.properties, a JSON asset, a Dart constant, the Groovy signing
// block, a PEM private key in a resource), links that lead out of it (to a
// key in a temporary home's ".ssh", to /etc/hostname, and "ios/.symlinks"
// into the home), resolved packages (one in a package cache, one path
// dependency whose root is the home folder) and a git repository. The tests
// check that none of `secrets` ever leaves through the AI tools.
//
//   <root>/home/.ssh/id_ed25519          the home's key
//   <root>/home/dev/app                  the project
//   <root>/pub-cache/http-1.2.0          a resolved package
class SecretProject {
 public:
  SecretProject();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& project() const { return project_; }
  const std::filesystem::path& packageRoot() const { return package_; }
  // Writes a file below the project (parents created).
  void write(const std::string& relative, const std::string& content) const;
  // Every planted secret value.
  const std::vector<std::string>& secrets() const { return secrets_; }
  // A failed build's log in the file form of log lines, with a logged
  // dart-define and a key=value line.
  std::string log() const;

 private:
  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path project_;
  std::filesystem::path package_;
  std::vector<std::string> secrets_;
};

}  // namespace anvilo::test
