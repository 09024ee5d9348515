#include "models/toolchain.h"

namespace anvilo {

namespace {

std::string textOr(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

Json FileValue::toJson() const {
  return Json{{"value", value}, {"filePath", filePath}, {"lineNumber", lineNumber}, {"line", line}};
}

std::optional<FileValue> FileValue::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  FileValue result;
  result.value = textOr(json, "value");
  result.filePath = textOr(json, "filePath");
  const Json& number = jsonAt(json, "lineNumber");
  if (number.is_number())
    result.lineNumber = static_cast<int>(integerFromReal(number.get<double>()).value_or(0));
  result.line = textOr(json, "line");
  return result;
}

}  // namespace anvilo
