/*
 * Keeps the upload records in memory from two sources: an event brings the whole list with it,
 * while an invalidation prompts a new GET. Both end in parse and setState, so whichever finishes
 * last wins.
 */
#include "client/upload_history_notifier.h"

#include <QPointer>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"

namespace anvilo::client {

UploadHistoryNotifier::UploadHistoryNotifier(ApiClient& api, QObject* parent)
    : QObject(parent), api_(api) {
  events_ = api_.on("uploads", [this](const Json& data) { setState(parse(data)); });
  invalidations_ = api_.invalidated(
      [](std::string_view key) { return key == "uploads"; },
      [this](const std::string&) { startLogged(load(), "Upload-Verlauf neu laden"); });
}

std::vector<UploadRecord> UploadHistoryNotifier::parse(const Json& value) {
  std::vector<UploadRecord> records;
  for (const Json& item : asJsonList(value)) {
    if (std::optional<UploadRecord> record = UploadRecord::fromJson(item)) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

QCoro::Task<void> UploadHistoryNotifier::load() {
  QPointer<UploadHistoryNotifier> self(this);
  QCoro::Task<Json> request = api_.get("/uploads");
  Json answer = co_await std::move(request);
  // The notifier may be destroyed before the answer comes; setState would then write to freed
  // memory.
  if (!self) co_return;
  setState(parse(answer));
}

void UploadHistoryNotifier::setState(std::vector<UploadRecord> records) {
  // Stored before the signal, so slots that call state() see the new records.
  state_ = std::move(records);
  emit changed();
}

}  // namespace anvilo::client
