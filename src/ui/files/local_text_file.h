#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace anvilo {

// A file of the UI side's machine could not be written; carries the file
// system's message.
class LocalFileException : public std::runtime_error {
 public:
  explicit LocalFileException(const std::string& message) : std::runtime_error(message) {}
};

// Writes `text` as UTF-8 to `path` on this machine, replacing the file through
// the atomic writer (the old file stays whole when writing fails). Throws
// LocalFileException with the system's message.
void writeLocalTextFile(const QString& path, const QString& text);

}  // namespace anvilo
