#include "bootstrap/load_client_state.h"

#include <exception>
#include <utility>
#include <vector>

#include "client/client_state.h"

namespace anvilo {
namespace {

// A load as a task without a value, so that all of them can be awaited alike.
template <typename T>
QCoro::Task<void> discardValue(QCoro::Task<T> task) {
  co_await std::move(task);
}

}  // namespace

QCoro::Task<void> loadClientState(client::ClientState& state) {
  const Json root = co_await state.api().getMap("/");
  if (auto home = root.find("home"); home != root.end() && home->is_string()) {
    const std::string text = home->get<std::string>();
    if (!text.empty()) state.setHomeDirectory(text);
  }

  // Started together; each runs to its end before a failure is reported.
  std::vector<QCoro::Task<void>> loads;
  loads.push_back(state.settings().load());
  loads.push_back(discardValue(state.config().load()));
  loads.push_back(state.runs().load());
  loads.push_back(state.uploadHistory().load());
  loads.push_back(state.buildQueue().load());
  loads.push_back(state.analysis().load());
  loads.push_back(state.macActions().load());
  loads.push_back(discardValue(state.remoteAccess().load()));
  std::exception_ptr failure;
  for (QCoro::Task<void>& load : loads) {
    try {
      co_await std::move(load);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace anvilo
