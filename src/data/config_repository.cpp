#include "data/config_repository.h"

#include <algorithm>

namespace anvilo {

Result<Unit, JsonStoreError> ConfigRepository::createIfMissing() {
  if (store_.exists()) return ok();
  savingAllowed_ = true;
  return save(AppConfig{});
}

ConfigLoadResult ConfigRepository::load() {
  auto read = store_.read();
  if (read.isErr()) {
    savingAllowed_ = false;
    return {AppConfig{}, {}, read.error()};
  }
  const std::optional<Json>& document = read.value();
  if (!document) {
    savingAllowed_ = true;
    return {AppConfig{}, {}, std::nullopt};
  }
  std::vector<ConfigIssue> issues = validator_.validate(*document);
  bool hasError = std::any_of(issues.begin(), issues.end(),
                              [](const ConfigIssue& issue) { return issue.isError(); });
  savingAllowed_ = !hasError;
  if (hasError) return {AppConfig{}, std::move(issues), std::nullopt};
  return {AppConfig::fromJson(*document), std::move(issues), std::nullopt};
}

Result<Unit, JsonStoreError> ConfigRepository::save(const AppConfig& config) {
  if (!savingAllowed_) {
    return Err{JsonStoreError{
        "Die aktuelle Konfiguration konnte nicht gelesen werden. Speichern würde sie "
        "überschreiben – bitte erst die Datei reparieren und neu laden.",
        filePath().string(), std::nullopt, std::nullopt}};
  }
  AppConfig written = config;
  written.schemaVersion = 1;
  return store_.write(written.toJson());
}

}  // namespace anvilo
