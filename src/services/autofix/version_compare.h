#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace anvilo {

// -1, 0 or 1: both texts split at ".", each part read as a decimal integer (a
// part that is no number counts 0), compared position by position over the
// longer list with missing parts counting 0.
inline int compareDottedVersions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view text) {
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (true) {
      const size_t dot = text.find('.', start);
      const std::string_view part =
          text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      int64_t number = 0;
      bool digits = !part.empty();
      for (char c : part) {
        if (c < '0' || c > '9') {
          digits = false;
          break;
        }
        number = std::min<int64_t>(number * 10 + (c - '0'), INT64_MAX / 10);
      }
      numbers.push_back(digits ? number : 0);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return numbers;
  };
  const std::vector<int64_t> left = parts(a);
  const std::vector<int64_t> right = parts(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const int64_t x = i < left.size() ? left[i] : 0;
    const int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace anvilo
