/*
 * Checks a repository and a webhook address, then drives the gh command-line tool to list the
 * repository's hooks and add one if none has that address. Control in ensure() runs from refusal()
 * through a listing to a creation, and each step can end the call early. The commands pass through
 * run(), which turns a shell that cannot start or undecodable output into a value, so that
 * failureText() can word the failures of both steps. Bad input is the exception: it is thrown, not
 * returned.
 */
#include "services/codemagic/github_webhook_service.h"

#include <system_error>
#include <utility>

#include "api/api.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "models/codemagic.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

bool isAsciiAlnum(char c) {
  // Explicit ranges keep the test independent of the locale, so the bytes of a UTF-8 "ü" do not
  // count as letters.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Every character alphanumeric or one of `extra`, and 1 to `longest` of them.
bool consistsOf(std::string_view text, std::string_view extra, size_t longest) {
  if (text.empty() || text.size() > longest) return false;
  for (const char c : text) {
    if (!isAsciiAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

Json GithubWebhookResult::toJson() const {
  return Json{{"ok", ok}, {"created", created}, {"message", message}};
}

GithubWebhookService::GithubWebhookService(ShellMode shellMode, ServiceOrigins origins,
                                           StringMap environment, std::string gh,
                                           std::chrono::milliseconds limit)
    : shellMode_(shellMode),
      origins_(std::move(origins)),
      environment_(std::move(environment)),
      gh_(std::move(gh)),
      limit_(limit) {}

std::optional<std::string> GithubWebhookService::refusal(std::string_view owner,
                                                         std::string_view name,
                                                         std::string_view url) const {
  if (!consistsOf(owner, "-", 39)) return std::string(kBadOwner);
  if (!consistsOf(name, "._-", 100) || name == "." || name == "..") return std::string(kBadName);
  // The address the configured host gives an app, with an app id that cannot
  // leave its path segment (no "/", "?", "#", "%", "@" or blank).
  const std::string prefix = codemagicWebhookUrl("", origins_);
  // The length test comes first because substr() throws when its start lies past the end. An
  // address equal to the prefix is refused too, since its app id would be empty.
  if (url.size() <= prefix.size() || url.substr(0, prefix.size()) != prefix ||
      !consistsOf(url.substr(prefix.size()), "_-", 100)) {
    return std::string(kBadUrl);
  }
  return std::nullopt;
}

std::string GithubWebhookService::failureText(const std::optional<ShellResult>& result) {
  if (!result) return std::string(kGhMissing);
  const std::string_view error = trim(result->stderrText);
  // Tested before the general case, so "gh: Not Found (HTTP 404)" gives the hint about admin
  // rights instead of the raw text.
  if (error.find("Not Found") != std::string_view::npos ||
      error.find("404") != std::string_view::npos) {
    return std::string(kNoAdmin);
  }
  if (!error.empty()) return std::string(error);
  // Reached when gh failed silently; a command killed at the limit without error output reads "gh
  // ist mit Code -1 beendet."
  return "gh ist mit Code " + std::to_string(result->exitCode) + " beendet.";
}

asio::awaitable<std::optional<ShellResult>> GithubWebhookService::run(std::string arguments) const {
  // Only the tool's name is quoted here. The arguments go to the shell as they are, so callers
  // must quote every variable part themselves.
  std::string command = shQuote(gh_) + " " + arguments;
  std::optional<StringMap> environment;
  if (!environment_.empty()) environment = environment_;
  try {
    // Awaiting inside the try block lets the handlers below catch what the command throws while it
    // runs.
    co_return co_await runShellCommand(std::move(command), shellMode_, limit_,
                                       std::move(environment));
  } catch (const std::system_error&) {
    co_return std::nullopt;
  } catch (const OutputEncodingError& error) {
    // The command ran; what it printed is unreadable, which counts as failed.
    co_return ShellResult{1, "", error.what()};
  }
}

asio::awaitable<bool> GithubWebhookService::available() const {
  std::optional<ShellResult> result = co_await run("auth status");
  co_return result && result->exitCode == 0;
}

// The strings are taken by value because they are still needed after the coroutine has been
// suspended.
asio::awaitable<GithubWebhookResult> GithubWebhookService::ensure(std::string owner,
                                                                  std::string name,
                                                                  std::string url) const {
  if (std::optional<std::string> refused = refusal(owner, name, url)) {
    throw ApiException::badRequest(std::move(*refused));
  }
  const std::string path = "repos/" + owner + "/" + name + "/hooks";

  std::string list = "api " + shQuote(path) + " --paginate --jq '.[].config.url'";
  std::optional<ShellResult> listed = co_await run(std::move(list));
  // Without a complete list an existing hook could go unnoticed, and creating one could duplicate
  // it.
  if (!listed || listed->exitCode != 0) {
    co_return GithubWebhookResult{false, failureText(listed), false};
  }
  // The jq filter prints one address per line. The whole line must match, so an address differing
  // only by a final slash counts as another hook.
  for (const std::string_view line : splitViews(listed->stdoutText, '\n')) {
    if (trim(line) == url) co_return GithubWebhookResult{false, std::string(kAlreadyThere), true};
  }

  // No secret: the receiving service does not check one.
  std::string create = "api -X POST " + shQuote(path) +
                       " -f name=web -F active=true -f 'events[]=push'"
                       " -f 'events[]=pull_request' -f 'events[]=create' -f " +
                       shQuote("config[url]=" + url) + " -f 'config[content_type]=json'";
  // In this command -F sends active as a JSON boolean where -f would send a string, and the quotes
  // keep the shell from expanding the brackets.
  std::optional<ShellResult> created = co_await run(std::move(create));
  if (!created || created->exitCode != 0) {
    co_return GithubWebhookResult{false, failureText(created), false};
  }
  co_return GithubWebhookResult{true, std::string(kCreated), true};
}

}  // namespace anvilo
