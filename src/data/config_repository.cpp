#include "data/config_repository.h"

#include <algorithm>

namespace anvilo {

namespace {

constexpr int64_t kSchemaVersion = 1;

// The version's text when the document names a newer schema than ours.
std::optional<std::string> newerSchemaVersion(const Json& document) {
  const Json& version = jsonAt(document, "schemaVersion");
  if (!version.is_number_integer()) return std::nullopt;
  const bool newer = version.is_number_unsigned()
                         ? version.get<uint64_t>() > static_cast<uint64_t>(kSchemaVersion)
                         : version.get<int64_t>() > kSchemaVersion;
  if (!newer) return std::nullopt;
  return version.dump();
}

}  // namespace

Result<Unit, JsonStoreError> ConfigRepository::createIfMissing() {
  if (store_.exists()) return ok();
  savingAllowed_ = true;
  return save(AppConfig{});
}

ConfigLoadResult ConfigRepository::load() {
  auto read = store_.read();
  newerSchemaVersion_.reset();
  if (read.isErr()) {
    savingAllowed_ = false;
    return {AppConfig{}, {}, read.error()};
  }
  const std::optional<Json>& document = read.value();
  if (!document) {
    savingAllowed_ = true;
    return {AppConfig{}, {}, std::nullopt};
  }
  newerSchemaVersion_ = newerSchemaVersion(*document);
  std::vector<ConfigIssue> issues = validator_.validate(*document);
  bool hasError = std::any_of(issues.begin(), issues.end(),
                              [](const ConfigIssue& issue) { return issue.isError(); });
  savingAllowed_ = !hasError;
  if (hasError) return {AppConfig{}, std::move(issues), std::nullopt};
  return {AppConfig::fromJson(*document), std::move(issues), std::nullopt};
}

Result<Unit, JsonStoreError> ConfigRepository::save(const AppConfig& config) {
  if (newerSchemaVersion_) {
    return Err{JsonStoreError{"config.json stammt von einer neueren Version (schemaVersion " +
                                  *newerSchemaVersion_ + ") und wird nicht überschrieben.",
                              filePath().string(), std::nullopt, std::nullopt}};
  }
  if (!savingAllowed_) {
    return Err{JsonStoreError{
        "Die aktuelle Konfiguration konnte nicht gelesen werden. Speichern würde sie "
        "überschreiben – bitte erst die Datei reparieren und neu laden.",
        filePath().string(), std::nullopt, std::nullopt}};
  }
  AppConfig written = config;
  written.schemaVersion = kSchemaVersion;
  return store_.write(written.toJson());
}

}  // namespace anvilo
