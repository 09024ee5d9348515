#include "core/text_paths.h"

#include <fmt/format.h>

#include <cctype>

#include "core/home_io.h"
#include "core/regex.h"

namespace anvilo {
namespace {

// The home folder without a trailing slash, so that prefix tests compare whole
// path segments ("/" itself stays "/").
std::string_view withoutTrailingSlash(std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  return home;
}

// Whether the character at `at` carries on the name before it, so that
// "/Users/demo2" is not taken for the folder "/Users/demo".
bool continuesName(std::string_view text, size_t at) {
  auto nameChar = [&](size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    return std::isalnum(c) != 0 || c == '_' || c == '-' || c >= 0x80;
  };
  if (at >= text.size()) return false;
  if (nameChar(at)) return true;
  return text[at] == '.' && at + 1 < text.size() && nameChar(at + 1);
}

}  // namespace

std::string expandTilde(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  if (path.starts_with("~/")) {
    std::string base(withoutTrailingSlash(home));
    if (base != "/") base += '/';
    return base + std::string(path.substr(2));
  }
  return std::string(path);
}

std::string expandTilde(std::string_view path) { return expandTilde(path, defaultHomeDirectory()); }

std::string collapseTilde(std::string_view path, std::string_view home) {
  home = withoutTrailingSlash(home);
  if (home.empty() || !path.starts_with(home)) return std::string(path);
  std::string_view rest = path.substr(home.size());
  if (rest.empty()) return "~";
  if (home == "/") return "~/" + std::string(rest);
  if (rest.front() != '/') return std::string(path);
  return "~" + std::string(rest);
}

std::string collapseTilde(std::string_view path) {
  return collapseTilde(path, defaultHomeDirectory());
}

std::string withoutFilePaths(std::string_view text, std::string_view home) {
  home = withoutTrailingSlash(home);
  std::string out;
  size_t from = 0;
  if (!home.empty() && home != "/") {
    for (size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
      if (at < from || continuesName(text, at + home.size())) continue;
      out.append(text.substr(from, at - from));
      out += '~';
      from = at + home.size();
    }
  }
  out.append(text.substr(from));

  static const Regex absolute(R"re((?<![^\s\[(„"'=:])/[^\s\])"“'„,;/][^\s\])"“'„,;]*)re");
  return absolute.replaceAll(out, [](const RegexMatch& match) {
    std::string_view path = match.str();
    // Full stops after the path end the sentence, not the path.
    const size_t dots = path.size() - path.find_last_not_of('.') - 1;
    path.remove_suffix(dots);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    return (last.empty() ? std::string("…") : "…/" + std::string(last)) + std::string(dots, '.');
  });
}

std::string withoutFilePaths(std::string_view text) {
  return withoutFilePaths(text, defaultHomeDirectory());
}

std::string formatBytes(std::optional<int64_t> bytes) {
  if (!bytes) return "–";
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
  double value = static_cast<double>(*bytes);
  size_t unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  bool whole = unit == 0 || value >= 100;
  return whole ? fmt::format("{:.0f} {}", value, kUnits[unit])
               : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string slugify(std::string_view text) {
  std::string out;
  bool pendingDash = false;
  auto emit = [&](std::string_view piece) {
    if (pendingDash && !out.empty()) out += '-';
    pendingDash = false;
    out += piece;
  };
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      char c = static_cast<char>(byte);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        emit(std::string_view(&c, 1));
      } else {
        pendingDash = true;
      }
      ++i;
      continue;
    }
    // Umlauts and sharp s (either case) are spelled out; every other
    // non-ASCII character separates like punctuation.
    static constexpr std::pair<std::string_view, std::string_view> kSpelled[] = {
        {"ä", "ae"}, {"Ä", "ae"}, {"ö", "oe"}, {"Ö", "oe"},
        {"ü", "ue"}, {"Ü", "ue"}, {"ß", "ss"}, {"ẞ", "ss"}};
    bool spelled = false;
    for (const auto& [letter, replacement] : kSpelled) {
      if (text.substr(i).starts_with(letter)) {
        emit(replacement);
        i += letter.size();
        spelled = true;
        break;
      }
    }
    if (spelled) continue;
    pendingDash = true;
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out.empty() ? "unbenannt" : out;
}

std::string firstFreeId(const std::string& base,
                        const std::function<bool(const std::string&)>& isTaken) {
  if (!isTaken(base)) return base;
  for (int suffix = 2;; ++suffix) {
    std::string candidate = base + "-" + std::to_string(suffix);
    if (!isTaken(candidate)) return candidate;
  }
}

std::string firstFreeId(const std::string& base, const std::set<std::string>& taken) {
  return firstFreeId(base, [&taken](const std::string& id) { return taken.contains(id); });
}

}  // namespace anvilo
