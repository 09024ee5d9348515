#pragma once

#include <QCoroTask>
#include <QObject>
#include <vector>

#include "client/api_client.h"
#include "models/upload_record.h"

namespace anvilo::client {

// The UI side's copy of the upload history, newest first. Replaced whole by
// each "uploads" event; reloaded on the invalidation "uploads" (and "*").
// Lives on the Qt main thread; `api` outlives it.
class UploadHistoryNotifier : public QObject {
  Q_OBJECT

 public:
  // Registers the event and invalidation listeners; does not load.
  explicit UploadHistoryNotifier(ApiClient& api, QObject* parent = nullptr);

  const std::vector<UploadRecord>& state() const { return state_; }

  // GET "/uploads". A failure is thrown and leaves the state as it was.
  QCoro::Task<void> load();

  // The records of a list (anything else reads as an empty list); entries the
  // record reader rejects are dropped.
  static std::vector<UploadRecord> parse(const Json& value);

 signals:
  // After every replacement of the state.
  void changed();

 private:
  void setState(std::vector<UploadRecord> records);

  ApiClient& api_;
  std::vector<UploadRecord> state_;
  EventSubscription events_;
  EventSubscription invalidations_;
};

}  // namespace anvilo::client
