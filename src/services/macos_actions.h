#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace anvilo {

// Opens things on the build Mac for the screens: everything goes through the
// system's "open" command, started directly (no shell, so nothing is quoted).
// Each operation answers true when "open" exited with 0, false when it failed
// or could not be started; none throws.
//
// An argument that starts with "-" would be read by "open" as an option, so
// such paths are refused (false) without starting anything. A URL never starts
// with "-" (its scheme begins with a letter), so no URL is refused by this.
class MacosActions {
 public:
  // Both are seams for tests: the program (a name without a slash is looked up
  // on PATH) and the folder whose presence means Transporter is installed.
  explicit MacosActions(std::string openProgram = "open",
                        std::filesystem::path transporterApp = "/Applications/Transporter.app");

  // The file or URL with its default application.
  boost::asio::awaitable<bool> openPath(std::string pathOrUrl) const;
  // The folder that contains the file, in Finder.
  boost::asio::awaitable<bool> openDirectoryOf(std::string filePath) const;
  // Finder with the file or folder selected.
  boost::asio::awaitable<bool> revealInFinder(std::string path) const;
  boost::asio::awaitable<bool> openTerminalAt(std::string folder) const;
  boost::asio::awaitable<bool> openInConsole(std::string file) const;
  // The application, with the path when one is given.
  boost::asio::awaitable<bool> openWithApp(std::string appName,
                                           std::optional<std::string> path = {}) const;

  bool transporterInstalled() const;

  // The path without its last component: "/a/b/c.ipa" → "/a/b", "/c.ipa" → "/",
  // "c.ipa" → ".". Trailing slashes do not count as a component.
  static std::string containingFolder(std::string_view filePath);

 private:
  boost::asio::awaitable<bool> runOpen(std::vector<std::string> args) const;

  std::string openProgram_;
  std::filesystem::path transporterApp_;
};

}  // namespace anvilo
