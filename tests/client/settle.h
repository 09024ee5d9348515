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
#include "client/mirror_transport.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// How a task ended: its value, the ApiException it threw, or the text of
// another exception.
template <typename T>
using Settled = mirrors::Outcome<T>;

// Runs the event loop until the task has ended (a test failure after
// `timeoutMs`) and tells how it ended. Unlike QCoro::waitFor, a failing task
// does not leave the loop waiting for ever.
template <typename T>
Settled<T> settle(QCoro::Task<T> task, int timeoutMs = 15000) {
  auto out = std::make_shared<Settled<T>>();
  mirrors::recordOutcome(std::move(task), out);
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
