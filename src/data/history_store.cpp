#include "data/history_store.h"

#include <exception>

#include "core/spawn.h"

namespace anvilo {

HistoryStore::Loaded HistoryStore::load(const FastReader& fast) {
  Loaded loaded;
  auto damaged = [&](JsonStoreError error) {
    loaded.error = std::move(error);
    loaded.backupPath = store_->backupCorrupt(baseName_);
    savingRefused_ = !loaded.backupPath;
    return loaded;
  };
  // The fast reader's parser checks the encoding on its way through and
  // declines a text that is no UTF-8; only then does the check run again to
  // name the byte.
  auto text = store_->readUncheckedText();
  if (text.isErr()) return damaged(text.error());
  if (text.value()) {
    if (fast && fast(*text.value())) {
      savingRefused_ = false;
      return loaded;
    }
    if (std::optional<JsonStoreError> error = store_->uncheckedTextError(*text.value())) {
      return damaged(std::move(*error));
    }
  }
  savingRefused_ = false;
  if (!text.value()) return loaded;
  auto document = store_->parse(*text.value());
  if (document.isErr()) return damaged(document.error());
  loaded.entries = jsonObjectList(jsonAt(document.value(), listKey_));
  return loaded;
}

JsonStoreError HistoryStore::refusal() const {
  return JsonStoreError{
      "Die Datei ist beschädigt und konnte nicht gesichert werden. Speichern würde sie "
      "überschreiben – bitte erst die Datei reparieren oder beiseitelegen und neu laden.",
      store_->file().string(), std::nullopt, std::nullopt};
}

std::string HistoryStore::documentText(std::string_view listKey, Json entries) {
  return dumpJson(Json{{"schemaVersion", 1}, {listKey, std::move(entries)}}, 2);
}

Result<Unit, JsonStoreError> HistoryStore::save(Json entries) {
  if (savingRefused_) return Err{refusal()};
  return store_->writeText(documentText(listKey_, std::move(entries)));
}

HistoryStore::SaveJob HistoryStore::saveJob(DocumentText text) const {
  if (savingRefused_) {
    return [error = refusal()]() -> Result<Unit, JsonStoreError> { return Err{error}; };
  }
  return [store = store_, text = std::move(text)]() -> Result<Unit, JsonStoreError> {
    try {
      return store->writeText(text());
    } catch (...) {
      // Out of memory for the text, most likely: a failed write like any other.
      return Err{
          JsonStoreError{"Datei nicht schreibbar: " + describeException(std::current_exception()),
                         store->file().string(), std::nullopt, std::nullopt}};
    }
  };
}

}  // namespace anvilo
