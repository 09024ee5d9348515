#pragma once

#include <QCoroTask>
#include <optional>
#include <string>

#include "client/api_client.h"

namespace anvilo::client {

// The macOS distribution routes: writing the update feed's keys into a
// project's Info.plist and telling whether a project uses Sparkle. Holds only
// the client, which must outlive it. Failures reach the caller as
// ApiException. UI thread only.
class MacDistributionApi {
 public:
  explicit MacDistributionApi(ApiClient& api) : api_(api) {}

  // POST "/macos/sparkle-plist" with {"projectPath", "feedUrl", "publicKey"}:
  // the backend's error text, none when all keys were written.
  QCoro::Task<std::optional<std::string>> writeSparkleInfoPlist(std::string feedUrl,
                                                                std::string projectPath,
                                                                std::string publicKey) const;
  // POST "/macos/has-sparkle" with {"projectPath"}: true only when the
  // answer's "hasSparkle" is the boolean true.
  QCoro::Task<bool> projectHasSparkle(std::string projectPath) const;

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
