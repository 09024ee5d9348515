/*
 * Values sit in a list from oldest to newest, and a map leads from each id to a list iterator,
 * which stays valid while other drafts come and go. `add` and `resolve` sweep out expired drafts
 * first; no timer does it. Expired, surplus and removed drafts leave through `erase`, because the
 * map must never keep an iterator to a deleted draft.
 */
#include "server/routes/draft_table.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace anvilo {

DraftTable::DraftTable(Options options) : options_(std::move(options)) {}

TimePoint DraftTable::now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

void DraftTable::dropExpired(TimePoint now) {
  for (auto draft = drafts_.begin(); draft != drafts_.end();) {
    // Taken before `erase`, which invalidates `draft`.
    const auto next = std::next(draft);
    // The end counts as expired: with 15 minutes, a draft stored at 12:00:00 is gone at 12:15:00
    // exactly.
    if (draft->storedAt + options_.lifetime <= now) erase(draft);
    draft = next;
  }
}

void DraftTable::erase(Drafts::iterator draft) {
  for (const std::string& id : draft->ids) ids_.erase(id);
  drafts_.erase(draft);
}

std::string DraftTable::newId() const {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string id;
  do {
    // 8 bytes of the secure random generator as 16 lower-case hex digits.
    std::array<unsigned char, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      throw std::runtime_error("Der Zufallsgenerator liefert nichts.");
    }
    id.clear();
    for (unsigned char byte : bytes) {
      // High half first, so the byte 0xA7 becomes "a7".
      id += kHex[byte >> 4];
      id += kHex[byte & 0x0F];
    }
  } while (ids_.contains(id));
  return id;
}

std::string DraftTable::add(std::string projectId, StoreSecret secret, std::string value,
                            std::optional<std::string> file) {
  const TimePoint current = now();
  dropExpired(current);
  std::string id = newId();

  auto draft = drafts_.end();
  // Without a file nothing is searched, so equal values still become separate drafts.
  if (file) {
    draft = std::find_if(drafts_.begin(), drafts_.end(), [&](const Draft& held) {
      return held.file == file && held.projectId == projectId && held.secret == secret;
    });
  }
  if (draft == drafts_.end()) {
    drafts_.push_back(Draft{.projectId = std::move(projectId),
                            .secret = secret,
                            .file = std::move(file),
                            .value = std::move(value),
                            .storedAt = current,
                            .ids = {}});
    draft = std::prev(drafts_.end());
  } else {
    // Renewed: the newest read of the file, and the youngest of the table.
    draft->value = std::move(value);
    draft->storedAt = current;
    // Splicing moves the node without copying it, so the iterators in `ids_` still lead to this
    // draft.
    drafts_.splice(drafts_.end(), drafts_, draft);
    // Makes room for the id added below: with a capacity of 16, the 17th id pushes out the first.
    if (draft->ids.size() >= std::max<size_t>(options_.capacity, 1)) {
      ids_.erase(draft->ids.front());
      draft->ids.erase(draft->ids.begin());
    }
  }
  draft->ids.push_back(id);
  ids_[id] = draft;
  while (drafts_.size() > std::max<size_t>(options_.capacity, 1)) erase(drafts_.begin());
  return id;
}

std::optional<std::string> DraftTable::resolve(std::string_view projectId, StoreSecret secret,
                                               const SecretInput& input) {
  if (input.value) return input.value;
  if (!input.draft) return std::nullopt;
  dropExpired(now());
  const auto found = ids_.find(*input.draft);
  if (found == ids_.end()) return std::nullopt;
  const Draft& draft = *found->second;
  // A foreign id gets the same answer as an unknown one.
  if (draft.projectId != projectId || draft.secret != secret) return std::nullopt;
  return draft.value;
}

void DraftTable::remove(std::string_view id) {
  const auto found = ids_.find(id);
  if (found != ids_.end()) erase(found->second);
}

}  // namespace anvilo
