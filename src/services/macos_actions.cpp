#include "services/macos_actions.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "core/child_process.h"
#include "core/shell.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// An operand "open" would take for an option, or one the system would cut
// short at a NUL byte and so open something else than asked.
bool unsafeOperand(std::string_view text) {
  return (!text.empty() && text.front() == '-') || text.find('\0') != std::string_view::npos;
}

}  // namespace

MacosActions::MacosActions(std::string openProgram, fs::path transporterApp)
    : openProgram_(std::move(openProgram)), transporterApp_(std::move(transporterApp)) {}

std::string MacosActions::containingFolder(std::string_view filePath) {
  std::string_view rest = filePath;
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return ".";
  rest = rest.substr(0, slash);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return "/";
  return std::string(rest);
}

asio::awaitable<bool> MacosActions::openPath(std::string pathOrUrl) const {
  if (unsafeOperand(pathOrUrl)) co_return false;
  std::vector<std::string> args{std::move(pathOrUrl)};
  co_return co_await runOpen(std::move(args));
}

asio::awaitable<bool> MacosActions::openDirectoryOf(std::string filePath) const {
  std::string folder = containingFolder(filePath);
  if (unsafeOperand(folder)) co_return false;
  std::vector<std::string> args{std::move(folder)};
  co_return co_await runOpen(std::move(args));
}

asio::awaitable<bool> MacosActions::revealInFinder(std::string path) const {
  if (unsafeOperand(path)) co_return false;
  std::vector<std::string> args{"-R", std::move(path)};
  co_return co_await runOpen(std::move(args));
}

asio::awaitable<bool> MacosActions::openTerminalAt(std::string folder) const {
  if (unsafeOperand(folder)) co_return false;
  std::vector<std::string> args{"-a", "Terminal", std::move(folder)};
  co_return co_await runOpen(std::move(args));
}

asio::awaitable<bool> MacosActions::openInConsole(std::string file) const {
  if (unsafeOperand(file)) co_return false;
  std::vector<std::string> args{"-a", "Console", std::move(file)};
  co_return co_await runOpen(std::move(args));
}

asio::awaitable<bool> MacosActions::openWithApp(std::string appName,
                                                std::optional<std::string> path) const {
  if (unsafeOperand(appName) || (path && unsafeOperand(*path))) co_return false;
  std::vector<std::string> args{"-a", std::move(appName)};
  if (path) args.push_back(std::move(*path));
  co_return co_await runOpen(std::move(args));
}

bool MacosActions::transporterInstalled() const {
  std::error_code error;
  return fs::is_directory(transporterApp_, error);
}

asio::awaitable<bool> MacosActions::runOpen(std::vector<std::string> args) const {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec spec;
  spec.executable = openProgram_;
  spec.args = std::move(args);
  spec.environment = inheritableEnvironment();
  // The outcome is all the screens get; a program that cannot start or a run
  // that breaks off is a plain "did not open".
  try {
    const std::unique_ptr<ChildProcess> child = ChildProcess::start(executor, spec);
    const int exitCode = co_await child->run([](bool, std::string) {});
    co_return exitCode == 0;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace anvilo
