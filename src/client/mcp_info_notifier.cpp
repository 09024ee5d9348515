/*
 * Keeps the newest answer of the MCP endpoint with its loading flag and error, and emits changed()
 * when they are set. load() and regenerateToken() share latestRequest_: each raises it, and a load
 * stores its outcome only while its own number is still the newest. A change of remote access
 * starts another load, provided one was started before.
 */
#include "client/mcp_info_notifier.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "client/logged_task.h"
#include "client/remote_access.h"

namespace anvilo::client {
namespace {

// Reduces the state to what matters here, so other changes of it start no load. Running with the
// URLs "a" and "b" gives {true, "a b"}; a new order of the URLs counts as a change.
std::pair<bool, std::string> keyOf(const RemoteAccessState& state) {
  std::string urls;
  for (const std::string& url : state.urls) {
    if (!urls.empty()) urls += ' ';
    urls += url;
  }
  return {state.running, std::move(urls)};
}

}  // namespace

McpInfoNotifier::McpInfoNotifier(ApiClient& api, RemoteAccessNotifier& remoteAccess,
                                 QObject* parent)
    : QObject(parent),
      api_(api),
      remoteAccess_(remoteAccess),
      remoteKey_(keyOf(remoteAccess.state())) {
  connect(&remoteAccess_, &RemoteAccessNotifier::changed, this,
          &McpInfoNotifier::followRemoteAccess);
}

void McpInfoNotifier::followRemoteAccess() {
  std::pair<bool, std::string> key = keyOf(remoteAccess_.state());
  if (key == remoteKey_) return;
  remoteKey_ = std::move(key);
  // Nobody asked for the value yet: the first load reads the new state anyway.
  if (!started_) return;
  startLogged(load(), "MCP-Endpunkt laden");
}

QCoro::Task<void> McpInfoNotifier::load() {
  QPointer<McpInfoNotifier> self(this);
  const uint64_t request = ++latestRequest_;
  started_ = true;
  loading_ = true;
  emit changed();
  std::exception_ptr failure;
  try {
    QCoro::Task<Json> answer = api_.getMap("/mcp");
    const Json json = co_await std::move(answer);
    // With loads 1 and 2 under way, the answer to 1 finds latestRequest_ at 2 and is dropped,
    // whichever arrives first.
    if (self && request == latestRequest_) {
      info_ = McpInfo::fromJson(json);
      error_.reset();
      loading_ = false;
      emit changed();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self && request == latestRequest_) {
      error_ = failureMessage(failure);
      loading_ = false;
      emit changed();
    }
    // The caller gets the failure even when a newer request or the end of this object kept it out
    // of error_.
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> McpInfoNotifier::regenerateToken() {
  QPointer<McpInfoNotifier> self(this);
  QCoro::Task<Json> request = api_.postMap("/mcp/token");
  const Json answer = co_await std::move(request);
  if (!self) co_return;
  // An older load still on its way would bring back the old token.
  ++latestRequest_;
  started_ = true;
  // A load overtaken by the new number no longer resets the flag itself, so it is done here.
  loading_ = false;
  info_ = McpInfo::fromJson(answer);
  error_.reset();
  emit changed();
}

}  // namespace anvilo::client
