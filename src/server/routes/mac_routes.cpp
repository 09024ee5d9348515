/*
 * Lets clients trigger actions on the Mac that runs the backend: notifications, the update check,
 * and opening files, folders, apps and web addresses. A handler checks its operand first, then
 * takes a MacosActions object from the state and waits for the action. Most actions answer {"ok":
 * true or false}, so a refused action is still a successful request, while a bad operand fails
 * with 400. Notify, update check and transporter answer without a body.
 */
#include "server/routes/mac_routes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/url/parse.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/strings.h"
#include "server/api_router.h"
#include "services/self_update.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

using Answer = asio::awaitable<std::optional<Json>>;

// "open" would read a leading "-" as an option; the route says so instead of
// answering a plain failure.
void requireOperand(const std::string& path) {
  // Only the first character matters: "-a" is refused, "/tmp/-a" passes.
  if (path.starts_with('-')) throw ApiException::badRequest("Ungültiger Pfad „" + path + "\".");
}

// The path operand of the request: the required text "path", checked.
std::string pathOf(const ApiRequest& request) {
  std::string path = request.pathField("path");
  requireOperand(path);
  return path;
}

// Only web addresses go to the browser: any other scheme ("file:", a custom
// application scheme, "javascript:") would let a caller open whatever it
// names on the build Mac.
void requireWebAddress(std::string_view url) {
  // Needs a complete URI with a scheme; a bare host name or a relative path does not parse and is
  // refused.
  auto parsed = boost::urls::parse_uri(url);
  bool web = false;
  if (parsed) {
    // Schemes ignore case, so "HTTPS" has to pass as well.
    const std::string scheme = toLowerAscii(parsed->scheme());
    // The scheme alone is not enough: "http:page" parses but has no authority, and an authority
    // can still have an empty host. Both are refused.
    web = (scheme == "http" || scheme == "https") && parsed->has_authority() &&
          !parsed->encoded_host().empty();
  }
  if (!web) throw ApiException::badRequest("Nur http- und https-Adressen lassen sich öffnen.");
}

Json okAnswer(bool ok) { return Json{{"ok", ok}}; }

}  // namespace

void registerMacRoutes(ApiRouter& router, BackendState& state) {
  BackendState* container = &state;

  router.get("/mac/info", [container](ApiRequest) -> Answer {
    const std::filesystem::path executable = container->executablePath();
    // "versionLabel" starts as null and is filled below only when the executable has a label, so
    // clients find the key in either case.
    Json answer{{"transporterInstalled", container->macosActions().transporterInstalled()},
                {"selfUpdateAvailable", SelfUpdate::available(executable)},
                {"versionLabel", nullptr}};
    if (auto label = SelfUpdate::versionLabel(executable)) answer["versionLabel"] = *label;
    co_return answer;
  });

  router.post("/mac/notify", [container](ApiRequest request) -> Answer {
    const std::string title = request.field<std::string>("title");
    const std::string body = request.field<std::string>("body");
    container->notifications().notify(title, body);
    co_return std::nullopt;
  });

  router.post("/mac/self-update/check", [container](ApiRequest) -> Answer {
    // Nothing is awaited and no result is returned, so the empty answer says nothing about whether
    // an update was found.
    container->checkSelfUpdate();
    co_return std::nullopt;
  });

  router.post("/mac/reveal", [container](ApiRequest request) -> Answer {
    std::string path = pathOf(request);
    // Kept as a local of the coroutine, so the object outlives the wait on its own action.
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.revealInFinder(std::move(path));
    co_return okAnswer(ok);
  });

  router.post("/mac/open-path", [container](ApiRequest request) -> Answer {
    std::string path = pathOf(request);
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.openPath(std::move(path));
    co_return okAnswer(ok);
  });

  router.post("/mac/open-directory-of", [container](ApiRequest request) -> Answer {
    std::string path = pathOf(request);
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.openDirectoryOf(std::move(path));
    co_return okAnswer(ok);
  });

  router.post("/mac/open-url", [container](ApiRequest request) -> Answer {
    std::string url = request.field<std::string>("url");
    // Must run before the address reaches `openPath`, which takes file paths too. It also covers
    // the leading "-", since a URI scheme has to begin with a letter.
    requireWebAddress(url);
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.openPath(std::move(url));
    co_return okAnswer(ok);
  });

  router.post("/mac/open-with", [container](ApiRequest request) -> Answer {
    std::string app = request.field<std::string>("app");
    std::optional<std::string> path = request.optionalPath("path");
    // The path is optional here, so the check applies only when one was sent; without it the app
    // is opened on its own.
    if (path) requireOperand(*path);
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.openWithApp(std::move(app), std::move(path));
    co_return okAnswer(ok);
  });

  router.post("/mac/console", [container](ApiRequest request) -> Answer {
    std::string path = pathOf(request);
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.openInConsole(std::move(path));
    co_return okAnswer(ok);
  });

  router.post("/mac/terminal", [container](ApiRequest request) -> Answer {
    std::string path = pathOf(request);
    const MacosActions actions = container->macosActions();
    const bool ok = co_await actions.openTerminalAt(std::move(path));
    co_return okAnswer(ok);
  });

  router.post("/mac/transporter", [container](ApiRequest request) -> Answer {
    std::string path = pathOf(request);
    const MacosActions actions = container->macosActions();
    // The outcomes are not reported: Transporter takes the file by hand anyway.
    co_await actions.revealInFinder(std::move(path));
    std::string app = "Transporter";
    // Transporter is opened without a file. The reveal above has been awaited first, so the two
    // actions run one after the other.
    std::optional<std::string> noPath;
    co_await actions.openWithApp(std::move(app), std::move(noPath));
    co_return std::nullopt;
  });
}

}  // namespace anvilo
