#include "services/android_sdk_rules.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace anvilo {

namespace {

// A part that spells a whole decimal number counts as it; anything else as 0.
// Parts too long for 64 bits are saturated rather than wrapped.
uint64_t partValue(std::string_view part) {
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value =
        value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::vector<uint64_t> parts(std::string_view text) {
  std::vector<uint64_t> result;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    result.push_back(partValue(text.substr(start, dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return result;
}

}  // namespace

int AndroidSdkRules::compareVersions(std::string_view a, std::string_view b) {
  std::vector<uint64_t> left = parts(a);
  std::vector<uint64_t> right = parts(b);
  const size_t count = std::max(left.size(), right.size());
  for (size_t i = 0; i < count; ++i) {
    uint64_t x = i < left.size() ? left[i] : 0;
    uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace anvilo
