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
  auto text = store_->readText();
  if (text.isErr()) return damaged(text.error());
  savingRefused_ = false;
  if (!text.value()) return loaded;
  if (fast && fast(*text.value())) return loaded;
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
