#include "services/store/store_transport.h"

#include "core/strings.h"
#include "services/store/store_format_error.h"

namespace anvilo {

namespace {

// A value as its text: texts as they are, absent values empty, others in their
// JSON form.
std::string textForm(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The number of characters (code points) of valid UTF-8.
size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::optional<std::string> detailFromJson(const Json& json) {
  const Json& error = jsonAt(json, "error");
  if (error.is_object()) {
    const Json& message = jsonAt(error, "message");
    if (message.is_string()) return message.get<std::string>();
  }
  for (const char* key : {"error_description", "message", "detail"}) {
    const Json& value = jsonAt(json, key);
    if (value.is_string()) return value.get<std::string>();
  }
  const Json& errors = jsonAt(json, "errors");
  if (errors.is_array() && !errors.empty() && errors.front().is_object()) {
    const Json& first = errors.front();
    const std::string line =
        textForm(jsonAt(first, "title")) + " " + textForm(jsonAt(first, "detail"));
    return std::string(trim(line));
  }
  if (error.is_string()) return error.get<std::string>();
  return std::nullopt;
}

}  // namespace

Json StoreResponse::json() const {
  if (trim(body).empty()) return Json::object();
  Json document;
  try {
    document = Json::parse(body);
  } catch (const Json::exception& error) {
    throw StoreFormatError(error.what());
  }
  if (!document.is_object()) return Json::object();
  return document;
}

std::string errorDetail(const StoreResponse& response) {
  try {
    if (std::optional<std::string> detail = detailFromJson(response.json())) return *detail;
  } catch (const StoreFormatError&) {
    // Not JSON: the plain body may still say what went wrong.
  }
  const std::string_view plain = trim(response.body);
  const size_t length = characterCount(plain);
  if (length >= 1 && length <= 300 && !plain.starts_with("<")) return std::string(plain);
  return "HTTP " + std::to_string(response.status);
}

}  // namespace anvilo
