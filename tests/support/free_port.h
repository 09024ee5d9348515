#pragma once

#include <cstdint>

namespace anvilo::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read
// back, released).
uint16_t freeLoopbackPort();

}  // namespace anvilo::test
