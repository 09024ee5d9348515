#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "models/store_secret.h"

namespace anvilo {

// The bounds and the clock of a DraftTable.
struct DraftTableOptions {
  // The system clock when empty; tests pass their own.
  std::function<TimePoint()> now;
  size_t capacity = 16;
  std::chrono::milliseconds lifetime = std::chrono::minutes(15);
};

// Secret values the backend read from a key file or generated, kept in memory
// under a random id (16 lower-case hex digits) until a save stores them; only
// the id ever leaves the backend. Bounded, so that picking the same large key
// file again and again cannot pile up values: a file read again renews the
// draft of its project, kind and file instead of adding one, the table holds
// at most `capacity` drafts (the one stored or renewed longest ago goes
// first), and a draft ends `lifetime` after it was stored or renewed. Lives
// on the backend's event loop; no lock.
class DraftTable {
 public:
  using Options = DraftTableOptions;

  explicit DraftTable(Options options = {});

  // Stores the value under a new id and gives the id. With a `file` (the
  // path it was read from), the draft of the same project, kind and file
  // takes the new value instead, and the ids it was known by before keep
  // leading to it (a screen may still hold one; at most `capacity` of them,
  // the oldest forgotten). Drops expired drafts first. Throws
  // std::runtime_error when the random generator fails.
  std::string add(std::string projectId, StoreSecret secret, std::string value,
                  std::optional<std::string> file = std::nullopt);

  // A literal value unchanged; a draft's value only when the draft exists, has
  // not expired and belongs to the project and kind. Resolving keeps the draft.
  std::optional<std::string> resolve(std::string_view projectId, StoreSecret secret,
                                     const SecretInput& input);

  // Ends the draft the id leads to, with every id it is known by.
  void remove(std::string_view id);

  // Drafts held (values, not ids), expired ones not yet dropped included.
  size_t size() const { return drafts_.size(); }

 private:
  struct Draft {
    std::string projectId;
    StoreSecret secret;
    std::optional<std::string> file;
    std::string value;
    TimePoint storedAt;
    // Oldest first.
    std::vector<std::string> ids;
  };
  using Drafts = std::list<Draft>;

  TimePoint now() const;
  void dropExpired(TimePoint now);
  void erase(Drafts::iterator draft);
  std::string newId() const;

  Options options_;
  // Stored or renewed longest ago first.
  Drafts drafts_;
  std::map<std::string, Drafts::iterator, std::less<>> ids_;
};

}  // namespace anvilo
