#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"
#include "core/service_origins.h"
#include "core/shell.h"
#include "core/string_map.h"
#include "models/enums.h"

namespace anvilo {

// What ensure() did: `created` a hook was added now, `ok` the repository has
// the hook now, `message` says so in German.
struct GithubWebhookResult {
  bool created = false;
  std::string message;
  bool ok = false;

  // {"ok", "created", "message"}.
  Json toJson() const;
  bool operator==(const GithubWebhookResult&) const = default;
};

// Registers the Codemagic webhook of an app in a GitHub repository through
// the GitHub command-line tool gh, with the user's own gh login, and tells
// whether gh is installed and logged in.
//
// Every gh command is one command line through the shell of the settings
// (runShellCommand) with the application's own environment and a limit of
// 30 s; at the limit the process group is killed and the exit code counts as
// -1. Nothing is remembered between calls: a second ensure() finds the hook
// the first one made.
//
// The repository's owner and name and the hook's address come from a request
// body, and they steer what gh does: the path "repos/<owner>/<name>/hooks"
// and the address every push of the repository is sent to. So ensure()
// refuses, before any command, an owner or name outside GitHub's own character
// sets and an address that is not the webhook address of an app on the
// configured Codemagic host. The hook carries no secret: the receiving
// service does not check one.
//
// Constant; runs on the backend worker's event loop, the commands of one
// ensure() one after the other.
class GithubWebhookService {
 public:
  static constexpr std::chrono::milliseconds kCommandLimit{30'000};

  static constexpr std::string_view kAlreadyThere = "Webhook ist bereits eingerichtet.";
  static constexpr std::string_view kCreated = "Webhook in GitHub angelegt.";
  static constexpr std::string_view kGhMissing = "GitHub-CLI „gh\" nicht gefunden.";
  static constexpr std::string_view kNoAdmin =
      "GitHub verweigert den Zugriff auf die Webhooks (404). Dafür braucht das gh-Konto "
      "Admin-Rechte am Repository.";
  static constexpr std::string_view kBadOwner =
      "Ungültiger Besitzer des GitHub-Repositorys: erlaubt sind 1 bis 39 Buchstaben, Ziffern "
      "und „-\".";
  static constexpr std::string_view kBadName =
      "Ungültiger Name des GitHub-Repositorys: erlaubt sind 1 bis 100 Buchstaben, Ziffern und "
      "„._-\", aber nicht „.\" oder „..\".";
  static constexpr std::string_view kBadUrl =
      "Die Webhook-Adresse ist keine Codemagic-Webhook-Adresse einer App.";

  // `shellMode`: how the shell is started (settings). `origins`: the Codemagic
  // host whose webhook addresses are accepted. `environment`: laid over the
  // application's own for each command (tests put a fake gh first on PATH).
  // `gh`: the tool, as a command name or path. `limit`: per command.
  explicit GithubWebhookService(ShellMode shellMode = ShellMode::loginShell,
                                ServiceOrigins origins = {}, StringMap environment = {},
                                std::string gh = "gh",
                                std::chrono::milliseconds limit = kCommandLimit);

  ShellMode shellMode() const { return shellMode_; }

  // True exactly when "gh auth status" ran and exited with 0.
  boost::asio::awaitable<bool> available() const;

  // Makes sure the repository has a hook with the address `url`: lists the
  // configured addresses of all its hooks (all pages) and, when none equals
  // `url` after trimming, creates the hook "web" (active; events push,
  // pull_request and create; JSON; no secret). Command failures become a
  // result with `ok` false and their text (see failureText); after a failed
  // listing nothing is created. Throws ApiException (400) with a German text,
  // before any command, when refusal() refuses the input.
  boost::asio::awaitable<GithubWebhookResult> ensure(std::string owner, std::string name,
                                                     std::string url) const;

  // Why the input must not reach gh, or none: an owner that does not match
  // ^[A-Za-z0-9-]{1,39}$ (kBadOwner), a name that does not match
  // ^[A-Za-z0-9._-]{1,100}$ or is "." or ".." (kBadName), or an address that
  // is not codemagicWebhookUrl of an app id (1 to 100 of A–Z a–z 0–9 "_-") on
  // the configured host (kBadUrl).
  std::optional<std::string> refusal(std::string_view owner, std::string_view name,
                                     std::string_view url) const;

  // The text of a failed command: kGhMissing when the shell could not start
  // (none), kNoAdmin when the trimmed error output holds "Not Found" or "404",
  // else that output when not empty, else "gh ist mit Code <exit code>
  // beendet.".
  static std::string failureText(const std::optional<ShellResult>& result);

 private:
  // None when the shell could not be started.
  boost::asio::awaitable<std::optional<ShellResult>> run(std::string arguments) const;

  ShellMode shellMode_;
  ServiceOrigins origins_;
  StringMap environment_;
  std::string gh_;
  std::chrono::milliseconds limit_;
};

}  // namespace anvilo
