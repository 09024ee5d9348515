/*
 * Both methods post a JSON body to the backend, await the answer and reduce it to a single value,
 * an optional error text or a flag.
 */
#include "client/mac_distribution_api.h"

#include <utility>

#include "core/json_utils.h"

namespace anvilo::client {

QCoro::Task<std::optional<std::string>> MacDistributionApi::writeSparkleInfoPlist(
    std::string feedUrl, std::string projectPath, std::string publicKey) const {
  Json body{{"projectPath", std::move(projectPath)},
            {"feedUrl", std::move(feedUrl)},
            {"publicKey", std::move(publicKey)}};
  QCoro::Task<Json> request = api_.postMap("/macos/sparkle-plist", std::move(body));
  const Json answer = co_await std::move(request);
  const Json& error = jsonAt(answer, "error");
  // Success shows as a null "error"; a text is handed to the caller unchanged.
  if (error.is_null()) co_return std::nullopt;
  co_return error.get<std::string>();
}

// The client is read before the await and no member after it, so the coroutine does not use this
// object while the request runs.
QCoro::Task<bool> MacDistributionApi::projectHasSparkle(std::string projectPath) const {
  QCoro::Task<Json> request =
      api_.postMap("/macos/has-sparkle", Json{{"projectPath", std::move(projectPath)}});
  const Json answer = co_await std::move(request);
  co_return jsonAt(answer, "hasSparkle") == Json(true);
}

}  // namespace anvilo::client
