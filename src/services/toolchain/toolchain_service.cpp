#include "services/toolchain/toolchain_service.h"

namespace anvilo {

// Filled in by the next commits.
boost::asio::awaitable<ToolchainReport> ToolchainService::check(std::vector<std::string>, ShellMode,
                                                                StringMap) const {
  co_return ToolchainReport{};
}
boost::asio::awaitable<ToolchainEntry> ToolchainService::run(std::string, std::string, ShellMode,
                                                             StringMap, bool) const {
  co_return ToolchainEntry{};
}
boost::asio::awaitable<std::string> ToolchainService::stopGradleDaemons(std::optional<std::string>,
                                                                        ShellMode) const {
  co_return std::string();
}
std::string ToolchainService::daemonStopCommand(const std::optional<std::string>&) { return {}; }

}  // namespace anvilo
