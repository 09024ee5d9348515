#pragma once

// A transport for the toolchain client tests: relays every request to the
// live backend and records method, path and query, so a test can tell a
// first fetch from a refresh.

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/http_api_transport.h"
#include "core/string_map.h"

namespace anvilo::test {

class QueryRelay : public ApiTransport {
 public:
  struct Sent {
    std::string line;  // "<method> <path>"
    StringMap query;
  };

  explicit QueryRelay(ApiTransport& inner) : inner_(inner), sent_(std::make_shared<Log>()) {}

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    sent_->entries.push_back(Sent{method + " " + path, query});
    QCoro::Task<Json> request =
        inner_.send(std::move(method), std::move(path), std::move(body), std::move(query));
    Json answer = co_await std::move(request);
    co_return answer;
  }

  EventSubscription events(EventBroadcaster::Listener listener) override {
    return inner_.events(std::move(listener));
  }

  // The queries of every request "<method> <path>" so far, oldest first.
  std::vector<StringMap> queries(const std::string& line) const {
    std::vector<StringMap> found;
    for (const Sent& sent : sent_->entries) {
      if (sent.line == line) found.push_back(sent.query);
    }
    return found;
  }
  size_t count(const std::string& line) const { return queries(line).size(); }
  // The position of the first request "<method> <path>", or -1.
  int indexOf(const std::string& line) const {
    for (size_t i = 0; i < sent_->entries.size(); ++i) {
      if (sent_->entries[i].line == line) return static_cast<int>(i);
    }
    return -1;
  }
  // Whether the request carried "refresh" = "1".
  static bool refreshes(const StringMap& query) { return query.valueOr("refresh", "") == "1"; }

 private:
  struct Log {
    std::vector<Sent> entries;
  };
  ApiTransport& inner_;
  std::shared_ptr<Log> sent_;
};

}  // namespace anvilo::test
