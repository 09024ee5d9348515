#pragma once

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "support/async.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// A temporary support folder and a blocking pool of three threads, as the
// backend has them.
class AutofixTest : public ::testing::Test {
 protected:
  ~AutofixTest() override { pool_.join(); }

  boost::asio::any_io_executor pool() { return pool_.get_executor(); }

  // Runs a coroutine on an event loop of its own and returns its result.
  template <typename Make>
  auto run(Make&& make) {
    return runAsync([&](auto) { return make(); });
  }

  TempDir support_;
  boost::asio::thread_pool pool_{3};
};

}  // namespace anvilo::test
