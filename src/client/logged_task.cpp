/*
 * Turns exceptions into text and logs them: logFailure gets its text from the exception_ptr
 * overload, which rethrows to learn the type and hands a std::exception on to the reference
 * overload.
 */
#include "client/logged_task.h"

#include <QDebug>
#include <QString>

#include "api/api.h"

namespace anvilo::client {

Q_LOGGING_CATEGORY(lcClient, "anvilo.client")

std::string failureMessage(const std::exception& error) {
  if (const auto* api = dynamic_cast<const ApiException*>(&error)) return api->message();
  return error.what();
}

std::string failureMessage(std::exception_ptr error) {
  try {
    // A null pointer throws nothing and so ends at the fallback text below, as does a type not
    // derived from std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failureMessage(failure);
  } catch (...) {
  }
  return "unbekannter Fehler";
}

void logFailure(std::string_view what, std::exception_ptr error) noexcept {
  try {
    const std::string text = failureMessage(error);
    qCWarning(lcClient).noquote() << QString::fromUtf8(what.data(), qsizetype(what.size())) + ": " +
                                         QString::fromStdString(text);
  } catch (...) {
    // Logging itself failed (memory); there is nowhere left to report it.
  }
}

}  // namespace anvilo::client
