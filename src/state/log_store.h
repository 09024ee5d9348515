#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "state/log_buffer.h"

namespace anvilo {

// The log buffers of the runs, by run id. Buffers are never removed; they live
// as long as the store (and as long as anyone else holds them). Derived stores
// replace of() to make buffers of their own kinds and keep them with
// registerBuffer(). Lives on one event loop, like its buffers.
class LogStore {
 public:
  explicit LogStore(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  virtual ~LogStore() = default;
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // The run's buffer, made with the default capacity and kept on first use.
  virtual std::shared_ptr<LogBuffer> of(const std::string& runId);

  // Keeps the buffer under the run id, replacing any earlier one, and yields
  // it. (Named so because "register" is a keyword.)
  std::shared_ptr<LogBuffer> registerBuffer(const std::string& runId,
                                            std::shared_ptr<LogBuffer> buffer);

  // The run's buffer, or null; makes nothing.
  std::shared_ptr<LogBuffer> lookup(std::string_view runId) const;

  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  boost::asio::any_io_executor executor_;
  std::map<std::string, std::shared_ptr<LogBuffer>, std::less<>> buffers_;
};

}  // namespace anvilo
