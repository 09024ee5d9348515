/*
 * Answers the rules' questions at once from entries_ while the backend is asked in the background.
 * lookUp() returns the entry and calls ask() when one is due; ask() marks the entry as being
 * asked, and its coroutine later writes the answer into the same map and emits changed() if the
 * answer differs.
 */
#include "client/editor_validation.h"

#include <QDebug>
#include <QPointer>
#include <exception>
#include <utility>

#include "client/logged_task.h"

namespace anvilo::client {
namespace {

bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

EditorValidation::EditorValidation(ApiClient& api, QObject* parent,
                                   std::chrono::milliseconds refreshInterval)
    : QObject(parent), api_(api), refreshInterval_(refreshInterval) {}

bool EditorValidation::fileExists(std::string_view path) const {
  const Entry& entry = lookUp(path);
  return !entry.known || entry.file;
}

bool EditorValidation::directoryExists(std::string_view path) const {
  const Entry& entry = lookUp(path);
  return !entry.known || entry.directory;
}

const EditorValidation::Entry& EditorValidation::lookUp(std::string_view path) const {
  auto found = entries_.find(path);
  if (found == entries_.end()) found = entries_.emplace(std::string(path), Entry{}).first;
  const Entry& entry = found->second;
  const bool stale = std::chrono::steady_clock::now() - entry.askedAt >= refreshInterval_;
  // A zero askedAt means never asked, or that the last attempt failed. It needs its own test
  // because the steady clock may itself have started less than an interval ago. Otherwise the age
  // decides: with an interval of 5 s, an entry asked 4 s ago is served as it is.
  if (!entry.asking && (entry.askedAt == std::chrono::steady_clock::time_point{} || stale)) {
    ask(found->first);
  }
  return found->second;
}

void EditorValidation::ask(const std::string& path) const {
  Entry& entry = entries_[path];
  entry.asking = true;
  entry.askedAt = std::chrono::steady_clock::now();
  // The answer lands on a later turn of the loop; the editor may be gone.
  auto* self = const_cast<EditorValidation*>(this);
  // The lambda captures nothing: its closure is gone while the coroutine still waits, whereas the
  // parameters live in the coroutine's frame.
  auto task = [](QPointer<EditorValidation> view, ApiClient& api,
                 std::string path) -> QCoro::Task<void> {
    Json answer;
    std::string failure;
    Json body = Json::object();
    body["path"] = path;
    try {
      answer = co_await api.postMap("/fs/exists", std::move(body));
    } catch (...) {
      failure = failureMessage(std::current_exception());
    }
    if (!view) co_return;
    Entry& entry = view->entries_[path];
    entry.asking = false;
    if (!failure.empty()) {
      // Unknown again: the next question asks at once instead of after the
      // interval.
      entry.askedAt = {};
      qCWarning(lcClient).noquote()
          << QStringLiteral("Prüfung von %1 fehlgeschlagen: %2")
                 .arg(QString::fromStdString(path), QString::fromStdString(failure));
      co_return;
    }
    const bool file = isTrue(jsonAt(answer, "file"));
    const bool directory = isTrue(jsonAt(answer, "directory"));
    // A first answer counts as a change even when both are false, since the path passed as
    // existing until then.
    const bool same = entry.known && entry.file == file && entry.directory == directory;
    entry.known = true;
    entry.file = file;
    entry.directory = directory;
    if (!same) emit view->changed();
  };
  startLogged(task(QPointer<EditorValidation>(self), api_, path), "Dateiprüfung");
}

}  // namespace anvilo::client
