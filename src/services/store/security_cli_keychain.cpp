#include "services/store/security_cli_keychain.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/child_process.h"
#include "core/shell.h"
#include "core/shell_quote.h"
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

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Shorter forms would mask ordinary words of the message.
constexpr size_t kShortestForm = 4;
constexpr size_t kShortestRun = 8;

void replaceAll(std::string& text, std::string_view form) {
  for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
    text.replace(at, form.size(), "***");
  }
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
  ChildProcess::LineHandler onLine = [&outcome](bool isStdErr, std::string line) {
    appendLine(isStdErr ? outcome.err : outcome.out, line);
  };
  outcome.exitCode = co_await child->run(std::move(onLine));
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

std::optional<std::string> SecurityCliKeychain::quoteInteractive(std::string_view field) {
  std::string quoted;
  quoted.reserve(field.size() + 2);
  quoted += '"';
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string SecurityCliKeychain::withoutSecret(std::string text, std::string_view secret) {
  const std::string_view trimmed = trim(secret);
  const std::string base64 = encodeBase64(trimmed);
  std::vector<std::string> forms{std::string(secret), std::string(trimmed), encodeBase64(secret),
                                 base64};
  for (const std::string_view form : {secret, trimmed, std::string_view(base64)}) {
    forms.push_back(shQuote(form));
    if (std::optional<std::string> quoted = quoteInteractive(form)) forms.push_back(*quoted);
  }
  // The longest first: a quoted form goes whole, quotes included.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& form : forms) {
    if (form.size() >= kShortestForm) replaceAll(text, form);
  }

  std::string masked;
  masked.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (!isBase64Character(text[at])) {
      masked += text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && isBase64Character(text[end])) ++end;
    const std::string_view run(text.data() + at, end - at);
    const bool echoed = run.size() >= kShortestRun && (secret.find(run) != std::string_view::npos ||
                                                       base64.find(run) != std::string::npos);
    masked += echoed ? std::string_view("***") : run;
    at = end;
  }
  return masked;
}

std::optional<std::string> SecurityCliKeychain::interactiveCommandLine(std::string_view service,
                                                                       std::string_view account,
                                                                       std::string_view label,
                                                                       std::string_view password) {
  std::string line = "add-generic-password -U";
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"-s", service}, {"-a", account}, {"-l", label}, {"-w", password}};
  for (const auto& [flag, value] : fields) {
    std::optional<std::string> quoted = quoteInteractive(value);
    if (!quoted) return std::nullopt;
    line += ' ';
    line += flag;
    line += ' ';
    line += *quoted;
  }
  line += '\n';
  return line;
}

asio::awaitable<std::optional<std::string>> SecurityCliKeychain::write(std::string service,
                                                                       std::string account,
                                                                       std::string label,
                                                                       std::string password) const {
  if (!available()) co_return std::string(kUnavailableMessage);
  std::optional<std::string> line = interactiveCommandLine(service, account, label, password);
  if (!line) co_return std::string(kControlCharacterMessage);
  if (password.size() > kMaxPassword || line->size() > ProcessSpec::kMaxStandardInput) {
    co_return std::string(kTooLongMessage);
  }
  std::string startFailure;
  std::vector<std::string> args{"-i"};
  std::optional<Outcome> outcome = co_await run(std::move(args), std::move(*line), &startFailure);
  if (!outcome) co_return startFailure;
  if (outcome->exitCode == 0) co_return std::nullopt;
  std::string message(trim(outcome->err));
  if (message.empty()) message = "security beendet mit " + std::to_string(outcome->exitCode);
  // The tool may print the command line it read, password and all. Our
  // passwords are the Base64 of a value, which is masked as well.
  if (std::optional<std::string> decoded = decodeBase64(password)) {
    message = withoutSecret(std::move(message), *decoded);
  }
  co_return withoutSecret(std::move(message), password);
}

asio::awaitable<void> SecurityCliKeychain::remove(std::string service, std::string account) const {
  if (!available()) co_return;
  std::vector<std::string> args{"delete-generic-password", "-s", std::move(service), "-a",
                                std::move(account)};
  co_await run(std::move(args), {}, nullptr);
}

asio::awaitable<std::optional<std::string>> SecurityCliKeychain::decodeCms(fs::path file) const {
  if (!available()) co_return std::nullopt;
  std::vector<std::string> args{"cms", "-D", "-i", file.string()};
  std::optional<Outcome> outcome = co_await run(std::move(args), {}, nullptr);
  if (!outcome || outcome->exitCode != 0) co_return std::nullopt;
  co_return std::move(outcome->out);
}

}  // namespace anvilo
