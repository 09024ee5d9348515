#pragma once

// What the plain benchmark programs (not Google Benchmark) share: timing,
// writing their generated files, and what a piece of work on the event loop
// costs the loop: a 1 ms timer beside it measures its longest stall, and the
// same timer on an idle loop gives the yardstick of what the machine itself
// adds. The stall is a property of the loop around the whole piece of work.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace anvilo::bench {

using Clock = std::chrono::steady_clock;

inline double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Writes `text` as the whole file, with the folders it needs.
inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Runs the coroutine `work()` makes on the loop with the 1 ms timer beside
// it; the timer's longest stall beyond its period, in ms.
template <typename Work>
double stallBeside(boost::asio::io_context& loop, Work work) {
  namespace asio = boost::asio;
  double longest = 0;
  bool done = false;
  auto ticker = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(loop);
    Clock::time_point last = Clock::now();
    while (!done) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, millis(now - last) - 1.0);
      last = now;
    }
  };
  auto job = [&]() -> asio::awaitable<void> {
    asio::awaitable<void> measured = work();
    co_await std::move(measured);
    done = true;
  };
  auto tick = asio::co_spawn(loop, ticker(), asio::use_future);
  auto run = asio::co_spawn(loop, job(), asio::use_future);
  loop.restart();
  loop.run();
  run.get();
  tick.get();
  return longest;
}

// The longest stall of the same timer on a loop with nothing else to do.
inline double idleStall(boost::asio::io_context& loop, std::chrono::milliseconds span) {
  namespace asio = boost::asio;
  double longest = 0;
  auto ticker = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(loop);
    const Clock::time_point end = Clock::now() + span;
    Clock::time_point last = Clock::now();
    while (Clock::now() < end) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, millis(now - last) - 1.0);
      last = now;
    }
  };
  auto done = asio::co_spawn(loop, ticker(), asio::use_future);
  loop.restart();
  loop.run();
  done.get();
  return longest;
}

}  // namespace anvilo::bench
