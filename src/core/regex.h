#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace anvilo {

struct RegexOptions {
  bool caseInsensitive = false;
  bool multiLine = false;  // "^" and "$" also at line breaks
  bool dotAll = false;     // "." also matches line breaks
  // For patterns written by a user, a file or an AI model, which run on every
  // line of a log: each match is bounded (see the limits below), and hitting a
  // bound is no match, never an error.
  bool untrusted = false;
};

// The bounds of an untrusted pattern. A text longer than kUntrustedTextLimit
// bytes is not searched at all. A match gives up after kUntrustedMatchLimit
// steps of backtracking from one start position, or when it needs more than
// kUntrustedHeapLimitKiB of memory for backtracking. Start positions are tried
// kUntrustedWindow at a time, and no window is begun once
// kUntrustedTimeLimit has passed, so a search takes at most about twice that
// time however its pattern is made (at some 1 ns a step, a window costs at
// most 10 ms).
inline constexpr size_t kUntrustedTextLimit = 8192;
inline constexpr uint32_t kUntrustedMatchLimit = 20'000;
inline constexpr uint32_t kUntrustedHeapLimitKiB = 1024;
inline constexpr size_t kUntrustedWindow = 512;
inline constexpr std::chrono::milliseconds kUntrustedTimeLimit{10};

class RegexError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

namespace detail {
struct RegexCode;
inline constexpr size_t kUnsetGroup = static_cast<size_t>(-1);
}  // namespace detail

// One match of a Regex. Views point into the searched text, which must outlive it.
class RegexMatch {
 public:
  size_t position(size_t group = 0) const;
  size_t length(size_t group = 0) const;
  size_t end() const { return position() + length(); }
  bool matched(size_t group) const;
  // The group's text; empty when the group did not take part in the match.
  std::string_view str(size_t group = 0) const;
  std::optional<std::string_view> named(std::string_view name) const;
  size_t groupCount() const { return spans_.size() - 1; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<size_t, size_t>> spans_;  // begin, end per group
  std::shared_ptr<const detail::RegexCode> code_;
};

// What a search found: a match, none, or no answer because it ran into the
// bounds (a limit of PCRE2, those of an untrusted pattern, or a text too long
// for one).
enum class SearchOutcome { found, notFound, gaveUp };

// A compiled pattern with ECMAScript-like semantics (PCRE2 with JIT, UTF-8):
// "\d" and "\w" are ASCII, "$" matches only at the very end unless multiLine,
// lookbehind and named groups "(?<name>…)" work. Compile once, use anywhere;
// matching is thread-safe and never recurses on the machine stack.
class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexOptions options = {});  // throws RegexError

  // For patterns from users or files: nothing (and the reason) instead of throwing.
  static std::optional<Regex> tryCompile(std::string_view pattern, RegexOptions options = {},
                                         std::string* error = nullptr);

  // True when the pattern matches anywhere in the text.
  bool search(std::string_view text) const;
  // As search, telling a bound apart from a text that holds no match.
  SearchOutcome searchOutcome(std::string_view text) const;
  std::optional<RegexMatch> find(std::string_view text, size_t start = 0) const;
  std::vector<RegexMatch> findAll(std::string_view text) const;
  // Every match replaced by what the function makes of it.
  std::string replaceAll(std::string_view text,
                         const std::function<std::string(const RegexMatch&)>& replacement) const;

  const std::string& pattern() const;

 private:
  explicit Regex(std::shared_ptr<const detail::RegexCode> code) : code_(std::move(code)) {}
  std::shared_ptr<const detail::RegexCode> code_;
};

}  // namespace anvilo
