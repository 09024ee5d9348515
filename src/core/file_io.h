#pragma once

#include <sys/types.h>

#include <filesystem>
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

}  // namespace anvilo
