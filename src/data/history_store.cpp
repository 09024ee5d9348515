#include "data/history_store.h"

namespace anvilo {

HistoryStore::Loaded HistoryStore::load() {
  Loaded loaded;
  auto read = store_.read();
  if (read.isErr()) {
    loaded.error = read.error();
    loaded.backupPath = store_.backupCorrupt(baseName_);
    savingRefused_ = !loaded.backupPath;
    return loaded;
  }
  savingRefused_ = false;
  if (read.value()) loaded.entries = jsonObjectList(jsonAt(*read.value(), listKey_));
  return loaded;
}

Result<Unit, JsonStoreError> HistoryStore::save(Json entries) {
  if (savingRefused_) {
    return Err{JsonStoreError{
        "Die Datei ist beschädigt und konnte nicht gesichert werden. Speichern würde sie "
        "überschreiben – bitte erst die Datei reparieren oder beiseitelegen und neu laden.",
        store_.file().string(), std::nullopt, std::nullopt}};
  }
  return store_.write(Json{{"schemaVersion", 1}, {listKey_, std::move(entries)}});
}

}  // namespace anvilo
