#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace anvilo {

struct AtomicWriteOptions {
  // Permission bits of the new file (applied before any byte is written).
  mode_t permissions = 0644;
  // A temporary file of its own for this write ("<file>.tmp.XXXXXX") instead of
  // "<file>.tmp": in a customer's folder "<file>.tmp" could be one of theirs.
  bool uniqueTemporary = false;
};

// Replaces the file with the content so that the file always holds either the
// old or the new complete text: a temporary file in the same folder, flushed
// to the disk, renamed over the file, then the folder flushed. On failure the
// temporary file is removed and the old file is untouched. The folder must exist.
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                                    const AtomicWriteOptions& options = {});

// Reads a whole regular file. A folder or another kind of file in its place is
// an error (EISDIR, EINVAL), and a FIFO cannot make the caller hang. `spare`
// bytes of capacity are left after the content, for parsers that read past
// the end of their input.
std::error_code readWholeFile(const std::filesystem::path& file, std::string& content,
                              size_t spare = 0);

// The files of a customer's project that the backend reads whole
// ("pubspec.yaml", ".fvmrc", "anvilo.json", the build files the detector looks
// at) are a few kilobytes; one above this is no such file.
inline constexpr size_t kMaxProjectFileBytes = size_t{1} << 20;

// As readWholeFile, but a file of more than `limit` bytes is not read:
// std::errc::file_too_large, and the content stays empty. A file that grows
// past the limit while it is read is refused the same way, so no more than
// `limit` + 1 bytes are ever held.
std::error_code readBoundedFile(const std::filesystem::path& file, std::string& content,
                                size_t limit, size_t spare = 0);

// A file that readBoundedFile refused for its size. The message is the German
// refusal naming the file (by its name only) and the limit, e.g.
// „pubspec.yaml" ist größer als 1 MiB und wird nicht gelesen.
class FileTooLargeError : public std::runtime_error {
 public:
  FileTooLargeError(const std::filesystem::path& file, size_t limit);

  const std::filesystem::path& file() const { return file_; }
  size_t limit() const { return limit_; }

 private:
  std::filesystem::path file_;
  size_t limit_;
};

// The text of a project file of at most `limit` bytes. Throws FileTooLargeError
// for a larger one; any other failure is the error code, and the content empty.
std::error_code readProjectFile(const std::filesystem::path& file, std::string& content,
                                size_t limit = kMaxProjectFileBytes);

// A byte count as the German texts name a limit: "1 MiB", "64 KiB", "512 Bytes".
std::string byteLimitText(size_t bytes);

}  // namespace anvilo
