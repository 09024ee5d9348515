#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace anvilo::test {

// A TCP connection to 127.0.0.1:<port> from a local address of choice (all of
// 127.0.0.0/8 is loopback on Linux) that sends nothing unless told, as a
// client that holds a connection open.
class IdleConnection {
 public:
  // Throws std::runtime_error when the connection cannot be made.
  IdleConnection(uint16_t port, const char* sourceAddress = "127.0.0.1");
  ~IdleConnection();
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  // Sends the bytes as they are (a request, or a part of one).
  void send(std::string_view bytes);

  // True when the server ends the connection within the time; what it sends
  // before is read and dropped.
  bool closedByServer(std::chrono::milliseconds timeout) const;

 private:
  int fd_;
};

}  // namespace anvilo::test
