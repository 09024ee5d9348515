/*
 * Connects the remote-access routes to one RemoteAccess object, which does the work and holds the
 * state. Each changing handler waits for its operation and only then reads the state, so the
 * answer shows the result; if the operation throws, no state is answered.
 */
#include "server/routes/remote_routes.h"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/json_utils.h"
#include "models/remote_access.h"
#include "server/api_router.h"
#include "server/remote_access.h"

namespace anvilo {

namespace {

using Answer = boost::asio::awaitable<std::optional<Json>>;
using AccessHandler = Answer (*)(RemoteAccess&, ApiRequest);

// A handler over the remote access; the handler itself is a plain function,
// so the coroutine frame holds nothing of the lambda.
ApiHandler over(RemoteAccess& access, AccessHandler handler) {
  // The object is captured by reference and the function pointer by value, so the returned handler
  // stays usable after this call ends.
  return [&access, handler](ApiRequest request) { return handler(access, std::move(request)); };
}

Answer stateOf(RemoteAccess& access, ApiRequest) { co_return access.state().toJson(); }

Answer updateConfig(RemoteAccess& access, ApiRequest request) {
  RemoteAccessConfig config = RemoteAccessConfig::fromJson(request.json());
  std::optional<std::string> currentPassword = request.optional<std::string>("currentPassword");
  // The configuration and the password come from the same body and are both decoded before the
  // wait. The request is a by-value parameter, so it stays in the coroutine frame while the update
  // runs.
  co_await access.updateConfig(std::move(config), request.remote, std::move(currentPassword),
                               request.clientAddress);
  co_return access.state().toJson();
}

Answer setPassword(RemoteAccess& access, ApiRequest request) {
  std::string password = request.field<std::string>("password");
  std::optional<std::string> currentPassword = request.optional<std::string>("currentPassword");
  co_await access.setPassword(std::move(password), std::move(currentPassword), request.remote,
                              request.clientAddress);
  co_return access.state().toJson();
}

Answer logoutAll(RemoteAccess& access, ApiRequest) {
  co_await access.logoutAll();
  co_return access.state().toJson();
}

}  // namespace

void registerRemoteRoutes(ApiRouter& router, RemoteAccess& access) {
  router.get("/remote-access", over(access, stateOf));
  router.put("/remote-access", over(access, updateConfig));
  router.put("/remote-access/password", over(access, setPassword));
  router.post("/remote-access/logout-all", over(access, logoutAll));
}

}  // namespace anvilo
