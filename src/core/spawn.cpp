/*
 * Turns exceptions into text and writes diagnostic lines to standard error, with failures along
 * the way swallowed so that error handling raises no new error.
 */
#include "core/spawn.h"

#include <cstdio>
#include <exception>
#include <string>

namespace anvilo {

std::string describeException(std::exception_ptr error) noexcept {
  try {
    if (error) std::rethrow_exception(error);
    return "kein Fehler";
  } catch (const std::exception& e) {
    // Copying the text into a string can itself throw; caught here, it leads to the general text
    // below instead of ending the program through noexcept.
    try {
      return e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return "unbekannter Fehler";
}

void logUnexpected(std::string_view what, std::string_view text) noexcept {
  // One write per line, so lines of several threads do not interleave.
  try {
    std::string line;
    line.reserve(what.size() + text.size() + 3);
    line.append(what).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
}

void logUnexpected(std::string_view what, std::exception_ptr error) noexcept {
  logUnexpected(what, describeException(error));
}

}  // namespace anvilo
