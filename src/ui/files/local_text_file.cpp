/*
 * Encodes a text as UTF-8, passes it to writeFileAtomically and turns a returned error code into a
 * LocalFileException.
 */
#include "ui/files/local_text_file.h"

#include <QByteArray>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/file_io.h"

namespace anvilo {

void writeLocalTextFile(const QString& path, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The view borrows `bytes`, which must live until the call returns.
  const std::error_code error = writeFileAtomically(
      std::filesystem::path(path.toStdString()),
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (error) throw LocalFileException(error.message());
}

}  // namespace anvilo
