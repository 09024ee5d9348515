#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/api.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// How a task ended: its value, the ApiException it threw, or the text of
// another exception.
template <typename T>
struct Settled {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Value> value;
  std::optional<ApiException> apiError;
  std::string otherError;
};

namespace detail {

template <typename T>
QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<Settled<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value = co_await std::move(task);
    }
  } catch (const ApiException& error) {
    out->apiError = error;
  } catch (const std::exception& error) {
    out->otherError = error.what();
  }
  out->done = true;
}

}  // namespace detail

// Runs the event loop until the task has ended (a test failure after
// `timeoutMs`) and tells how it ended. Unlike QCoro::waitFor, a failing task
// does not leave the loop waiting for ever.
template <typename T>
Settled<T> settle(QCoro::Task<T> task, int timeoutMs = 15000) {
  auto out = std::make_shared<Settled<T>>();
  detail::settleInto(std::move(task), out);
  EXPECT_TRUE(waitUntil([&] { return out->done; }, timeoutMs)) << "the task did not end in time";
  return *out;
}

// The value of a task that must succeed (a test failure, and a default value,
// otherwise).
template <typename T>
T settledValue(QCoro::Task<T> task, int timeoutMs = 15000) {
  Settled<T> outcome = settle(std::move(task), timeoutMs);
  if (outcome.apiError) ADD_FAILURE() << outcome.apiError->toString();
  if (!outcome.otherError.empty()) ADD_FAILURE() << outcome.otherError;
  if constexpr (!std::is_void_v<T>) return outcome.value.value_or(T{});
}

}  // namespace anvilo::test
