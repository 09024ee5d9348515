#pragma once

#include <QCoroTask>
#include <string>

#include "client/api_client.h"

namespace anvilo::client {

// Texts the screens fetch from the backend on demand. Each is one request;
// failures reach the caller as ApiException. The client must outlive the
// task. UI thread only.

// The whole log file of a run: GET "/runs/<runId>/log/text", the answer's
// "text" (empty when missing). A run without a log file fails with 404 „Zu
// diesem Lauf gibt es keine Logdatei."
QCoro::Task<std::string> runLogText(ApiClient& api, std::string runId);

// The command lines a build would run: POST "/builds/preview" with the key
// decoded as body, the answer's "text" (empty when missing). The key is the
// JSON text of {"request": build request, "git": git context}, so that equal
// previews share one key. A key that is no JSON throws nlohmann's parse error
// before any request.
QCoro::Task<std::string> commandPreview(ApiClient& api, std::string keyJsonText);

}  // namespace anvilo::client
