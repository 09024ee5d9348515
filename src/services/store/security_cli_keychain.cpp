#include "services/store/security_cli_keychain.h"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/child_process.h"
#include "core/shell.h"
#include "core/strings.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct SecurityCliKeychain::Outcome {
  int exitCode = 0;
  std::string out;
  std::string err;
};

namespace {

void appendLine(std::string& text, const std::string& line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace

SecurityCliKeychain::SecurityCliKeychain(fs::path program) : program_(std::move(program)) {}

bool SecurityCliKeychain::available() const {
  std::error_code error;
  return fs::exists(program_, error);
}

asio::awaitable<std::optional<SecurityCliKeychain::Outcome>> SecurityCliKeychain::run(
    std::vector<std::string> args, std::string standardInput, std::string* startFailure) const {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec process;
  process.executable = program_.string();
  process.args = std::move(args);
  process.environment = inheritableEnvironment();
  process.standardInput = std::move(standardInput);
  std::unique_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(executor, process);
  } catch (const std::system_error& error) {
    if (startFailure != nullptr) *startFailure = error.what();
    co_return std::nullopt;
  }
  Outcome outcome;
  outcome.exitCode = co_await child->run([&outcome](bool isStdErr, std::string line) {
    appendLine(isStdErr ? outcome.err : outcome.out, line);
  });
  co_return outcome;
}

asio::awaitable<std::optional<std::string>> SecurityCliKeychain::read(std::string service,
                                                                      std::string account) const {
  if (!available()) co_return std::nullopt;
  // Named before the co_await: g++ 12 miscompiles a braced list of texts
  // inside the awaited call.
  std::vector<std::string> args{"find-generic-password", "-s", std::move(service), "-a",
                                std::move(account),      "-w"};
  std::optional<Outcome> outcome = co_await run(std::move(args), {}, nullptr);
  if (!outcome || outcome->exitCode != 0) co_return std::nullopt;
  std::string password(trim(outcome->out));
  if (password.empty()) co_return std::nullopt;
  co_return password;
}

asio::awaitable<bool> SecurityCliKeychain::exists(std::string service, std::string account) const {
  if (!available()) co_return false;
  // Without "-w" or "-g" the tool prints the item's attributes only.
  std::vector<std::string> args{"find-generic-password", "-s", std::move(service), "-a",
                                std::move(account)};
  std::optional<Outcome> outcome = co_await run(std::move(args), {}, nullptr);
  co_return outcome && outcome->exitCode == 0;
}

asio::awaitable<std::optional<std::string>> SecurityCliKeychain::write(std::string service,
                                                                       std::string account,
                                                                       std::string label,
                                                                       std::string password) const {
  if (!available()) co_return std::string(kUnavailableMessage);
  if (password.find_first_of("\r\n") != std::string::npos) {
    throw std::invalid_argument("keychain password with a line break");
  }
  if (password.size() > kMaxPassword) co_return std::string(kTooLongMessage);
  // "-w" last: the tool prompts for the password and asks for it again.
  std::string answers = password + "\n" + password + "\n";
  std::string startFailure;
  std::vector<std::string> args{
      "add-generic-password", "-U", "-s", std::move(service), "-a", std::move(account), "-l",
      std::move(label),       "-w"};
  std::optional<Outcome> outcome = co_await run(std::move(args), std::move(answers), &startFailure);
  if (!outcome) co_return startFailure;
  if (outcome->exitCode == 0) co_return std::nullopt;
  std::string message(trim(outcome->err));
  if (message.empty()) message = "security beendet mit " + std::to_string(outcome->exitCode);
  co_return message;
}

asio::awaitable<void> SecurityCliKeychain::remove(std::string service, std::string account) const {
  if (!available()) co_return;
  std::vector<std::string> args{"delete-generic-password", "-s", std::move(service), "-a",
                                std::move(account)};
  co_await run(std::move(args), {}, nullptr);
}

}  // namespace anvilo
