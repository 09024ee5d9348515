#include "services/mac_distribution.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/file_io.h"
#include "core/strings.h"

namespace anvilo {

namespace {

std::string_view skipSpaceAndComments(std::string_view text) {
  while (true) {
    text = trimLeft(text);
    if (!text.starts_with("<!--")) return text;
    const size_t end = text.find("-->");
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 3);
  }
}

// The five predefined entities; other references stay as they are (version
// texts do not use them).
std::string decodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{{
      {"&amp;", '&'},
      {"&lt;", '<'},
      {"&gt;", '>'},
      {"&quot;", '"'},
      {"&apos;", '\''},
  }};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool replaced = false;
    if (text.front() == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (!text.starts_with(entity)) continue;
        out += character;
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// The string value right after the key, when the next element is one.
std::optional<std::string> stringAfterKey(std::string_view plist, std::string_view key) {
  const std::string keyElement = "<key>" + std::string(key) + "</key>";
  const size_t at = plist.find(keyElement);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = skipSpaceAndComments(plist.substr(at + keyElement.size()));
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  const size_t end = rest.find(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value = decodeEntities(trim(rest.substr(0, end)));
  if (isBlank(value)) return std::nullopt;
  return value;
}

}  // namespace

BundleVersion MacDistribution::readBundleVersion(const std::filesystem::path& bundle) {
  std::string text;
  if (readWholeFile(bundle / "Contents" / "Info.plist", text)) return {};
  if (text.find("<plist") == std::string::npos) return {};
  return BundleVersion{
      .shortVersion = stringAfterKey(text, "CFBundleShortVersionString"),
      .buildNumber = stringAfterKey(text, "CFBundleVersion"),
      .minimumSystemVersion = stringAfterKey(text, "LSMinimumSystemVersion"),
  };
}

}  // namespace anvilo
