#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "data/editor_rules.h"

namespace anvilo::client {

// The editor rules of the UI side: file and folder questions are answered from
// a cache that POST "/fs/exists" fills, since only the backend sees the disk.
// A path without an answer yet counts as existing (no issue while nobody
// knows); asking starts the lookup, and its answer emits changed() so that
// the watching editor runs its checks again. A path is asked again at most
// every `refreshInterval`, so a file made meanwhile is noticed. A failed
// lookup is logged and leaves the path as it was known, and the next question
// about it asks again at once. `api` outlives it. UI thread only.
class EditorValidation : public QObject, public EditorRules {
  Q_OBJECT

 public:
  explicit EditorValidation(ApiClient& api, QObject* parent = nullptr,
                            std::chrono::milliseconds refreshInterval = std::chrono::seconds(5));

  bool fileExists(std::string_view path) const override;
  bool directoryExists(std::string_view path) const override;

 signals:
  // After an answer that changed what a path is known as.
  void changed();

 private:
  struct Entry {
    bool known = false;
    bool file = false;
    bool directory = false;
    bool asking = false;
    std::chrono::steady_clock::time_point askedAt;
  };

  // The entry of the path, asking the backend when it is new or stale.
  const Entry& lookUp(std::string_view path) const;
  void ask(const std::string& path) const;

  ApiClient& api_;
  std::chrono::milliseconds refreshInterval_;
  // The answers are a cache behind const questions.
  mutable std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace anvilo::client
