#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/json_utils.h"
#include "core/on_pool.h"

namespace anvilo {

// One JSON document file that is read whole, changed in memory and written
// whole (the learned rules, the repair rounds, the AI spend).
//
// Every read and change of one object runs on one strand of the blocking
// pool, in the order asked, and a change is one step there (read, change,
// write), so two changes never lose each other's work. Writes are atomic
// (a temporary file, flushed and renamed), so a crash leaves the old or the
// new document. A file whose text is no JSON object counts as empty; before a
// change overwrites it, it is copied aside as "<stem>.corrupt-<time>.json"
// beside it. All writers of a file must share one object.
class DocumentFile {
 public:
  DocumentFile(std::filesystem::path file, const boost::asio::any_io_executor& pool)
      : file_(std::move(file)), strand_(boost::asio::make_strand(pool)) {}

  const std::filesystem::path& file() const { return file_; }

  // The document; nothing for a missing or blank file and for text that is no
  // JSON object. Throws std::filesystem::filesystem_error for a file that
  // cannot be read.
  boost::asio::awaitable<std::optional<Json>> read() const {
    return onPool(strand_, [file = file_] { return readNow(file); });
  }

  // Reads the document, hands it to `change` (on the pool, so `change` must
  // touch nothing of the event loop) and writes the text it returns as the
  // document, or nothing when it returns none. An exception of `change`
  // leaves the file as it was.
  //
  // A plain function, not a coroutine: g++ 12 frees the moved captures of a
  // lambda made in a coroutine frame twice when it is handed on.
  template <typename Change>
  boost::asio::awaitable<void> update(Change change) const {
    return onPool(strand_, [file = file_, change = std::move(change)]() mutable {
      std::optional<std::string> text = change(readNow(file));
      if (text) writeNow(file, *text);
    });
  }

  // The blocking halves, for work that is already on the pool.
  static std::optional<Json> readNow(const std::filesystem::path& file);
  // Creates the folder when missing, copies a file that is no JSON object
  // aside, then replaces the file atomically. Throws filesystem_error.
  static void writeNow(const std::filesystem::path& file, std::string_view text);

 private:
  std::filesystem::path file_;
  boost::asio::any_io_executor strand_;  // a strand of the pool
};

}  // namespace anvilo
