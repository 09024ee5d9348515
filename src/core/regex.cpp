#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <optional>

namespace anvilo {
namespace detail {

struct RegexCode {
  std::string pattern;
  pcre2_code* code = nullptr;
  uint32_t captureCount = 0;
  bool untrusted = false;
  ~RegexCode() { pcre2_code_free(code); }
};

}  // namespace detail

namespace {

using detail::kUnsetGroup;
using detail::RegexCode;
using Spans = std::vector<std::pair<size_t, size_t>>;

std::shared_ptr<const RegexCode> compile(std::string_view pattern, RegexOptions options,
                                         std::string* error) {
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX;
  if (options.caseInsensitive) flags |= PCRE2_CASELESS;
  flags |= options.multiLine ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  if (options.dotAll) flags |= PCRE2_DOTALL;
  // Lets an untrusted search try its start positions window by window.
  if (options.untrusted) flags |= PCRE2_USE_OFFSET_LIMIT;

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &errorCode, &errorOffset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    if (error != nullptr) {
      PCRE2_UCHAR buffer[256];
      pcre2_get_error_message(errorCode, buffer, sizeof buffer);
      *error = std::string(reinterpret_cast<const char*>(buffer)) + " (Position " +
               std::to_string(errorOffset) + ")";
    }
    return nullptr;
  }
  // Without JIT support matching still works, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto result = std::make_shared<RegexCode>();
  result->pattern = std::string(pattern);
  result->code = code;
  result->untrusted = options.untrusted;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &result->captureCount);
  return result;
}

// Match data and a JIT stack per thread, grown on demand, so that the hot path
// (one search per output line) allocates nothing.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  uint32_t pairs = 0;
  pcre2_jit_stack* jitStack = nullptr;
  pcre2_match_context* context = nullptr;
  // The same with the bounds of untrusted patterns.
  pcre2_match_context* boundedContext = nullptr;

  ThreadMatchState() {
    jitStack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    context = pcre2_match_context_create(nullptr);
    if (jitStack != nullptr) pcre2_jit_stack_assign(context, nullptr, jitStack);
    boundedContext = pcre2_match_context_copy(context);
    pcre2_set_match_limit(boundedContext, kUntrustedMatchLimit);
    pcre2_set_heap_limit(boundedContext, kUntrustedHeapLimitKiB);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_match_context_free(boundedContext);
    pcre2_jit_stack_free(jitStack);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;

  pcre2_match_data* dataFor(uint32_t neededPairs) {
    if (data == nullptr || pairs < neededPairs) {
      pcre2_match_data_free(data);
      pairs = std::max<uint32_t>(neededPairs, 16);
      data = pcre2_match_data_create(pairs, nullptr);
    }
    return data;
  }
};

// Start of the code point at or after `pos`.
size_t characterStart(std::string_view text, size_t pos) {
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

int runMatch(const RegexCode& code, std::string_view text, size_t start, pcre2_match_data* data,
             pcre2_match_context* context) {
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code.code, subject, text.size(), start, 0, data, context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code.code, subject, text.size(), start, PCRE2_NO_JIT, data, context);
  }
  return rc;
}

// An untrusted pattern's search: PCRE2 counts its match limit afresh at every
// start position, so the positions are tried in windows with a look at the
// clock between them.
int runBoundedMatch(const RegexCode& code, std::string_view text, size_t start,
                    pcre2_match_data* data, pcre2_match_context* context) {
  if (text.size() > kUntrustedTextLimit) return PCRE2_ERROR_NOMATCH;
  // Only a text of several windows looks at the clock: a log line is
  // usually one window, and reading the clock for each would cost a fifth of
  // its search.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (text.size() - std::min(start, text.size()) > kUntrustedWindow) {
    deadline = std::chrono::steady_clock::now() + kUntrustedTimeLimit;
  }
  for (size_t from = start;;) {
    const size_t last = from + kUntrustedWindow - 1;  // the last start position of this window
    pcre2_set_offset_limit(context, last);
    int rc = runMatch(code, text, from, data, context);
    if (rc != PCRE2_ERROR_NOMATCH || last >= text.size()) return rc;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return PCRE2_ERROR_MATCHLIMIT;
    from = characterStart(text, last + 1);
  }
}

// PCRE2's answer for one match from `start`: the number of groups set, or
// an error (PCRE2_ERROR_NOMATCH, a limit).
int matchCode(const RegexCode& code, std::string_view text, size_t start, pcre2_match_data** data) {
  thread_local ThreadMatchState state;
  *data = state.dataFor(code.captureCount + 1);
  return code.untrusted ? runBoundedMatch(code, text, start, *data, state.boundedContext)
                        : runMatch(code, text, start, *data, state.context);
}

// Runs one match from `start`; fills `spans` on success. A match that runs into
// PCRE2's resource limits (or an untrusted pattern's bounds) counts as no match.
bool matchAt(const RegexCode& code, std::string_view text, size_t start, Spans* spans) {
  pcre2_match_data* data = nullptr;
  const int rc = matchCode(code, text, start, &data);
  if (rc < 0) return false;
  if (spans != nullptr) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    spans->assign(code.captureCount + 1, {kUnsetGroup, kUnsetGroup});
    for (uint32_t i = 0; i <= code.captureCount; ++i) {
      if (ovector[2 * i] != PCRE2_UNSET) (*spans)[i] = {ovector[2 * i], ovector[2 * i + 1]};
    }
  }
  return true;
}

// Start of the next code point after `pos`, so that empty matches make progress
// without splitting a UTF-8 sequence.
size_t nextCharacter(std::string_view text, size_t pos) {
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

size_t RegexMatch::position(size_t group) const { return matched(group) ? spans_[group].first : 0; }

size_t RegexMatch::length(size_t group) const {
  return matched(group) ? spans_[group].second - spans_[group].first : 0;
}

bool RegexMatch::matched(size_t group) const {
  return group < spans_.size() && spans_[group].first != kUnsetGroup;
}

std::string_view RegexMatch::str(size_t group) const {
  return matched(group) ? subject_.substr(position(group), length(group)) : std::string_view();
}

std::optional<std::string_view> RegexMatch::named(std::string_view name) const {
  std::string key(name);
  int number =
      pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (number < 0 || !matched(static_cast<size_t>(number))) return std::nullopt;
  return str(static_cast<size_t>(number));
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
  std::string error;
  code_ = compile(pattern, options, &error);
  if (!code_)
    throw RegexError("Ungültiger regulärer Ausdruck „" + std::string(pattern) + "\": " + error);
}

std::optional<Regex> Regex::tryCompile(std::string_view pattern, RegexOptions options,
                                       std::string* error) {
  auto code = compile(pattern, options, error);
  if (!code) return std::nullopt;
  return Regex(std::move(code));
}

bool Regex::search(std::string_view text) const { return matchAt(*code_, text, 0, nullptr); }

SearchOutcome Regex::searchOutcome(std::string_view text) const {
  // The bounded search takes a text beyond its limit for one without a match.
  if (code_->untrusted && text.size() > kUntrustedTextLimit) return SearchOutcome::gaveUp;
  pcre2_match_data* data = nullptr;
  const int rc = matchCode(*code_, text, 0, &data);
  if (rc >= 0) return SearchOutcome::found;
  return rc == PCRE2_ERROR_NOMATCH ? SearchOutcome::notFound : SearchOutcome::gaveUp;
}

std::optional<RegexMatch> Regex::find(std::string_view text, size_t start) const {
  if (start > text.size()) return std::nullopt;
  RegexMatch match;
  if (!matchAt(*code_, text, start, &match.spans_)) return std::nullopt;
  match.subject_ = text;
  match.code_ = code_;
  return match;
}

std::vector<RegexMatch> Regex::findAll(std::string_view text) const {
  std::vector<RegexMatch> matches;
  size_t start = 0;
  while (auto match = find(text, start)) {
    start = match->length() == 0 ? nextCharacter(text, match->end()) : match->end();
    matches.push_back(std::move(*match));
    if (start > text.size()) break;
  }
  return matches;
}

std::string Regex::replaceAll(
    std::string_view text, const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::string out;
  size_t copied = 0;
  for (const RegexMatch& match : findAll(text)) {
    out.append(text.substr(copied, match.position() - copied));
    out.append(replacement(match));
    copied = match.end();
  }
  out.append(text.substr(copied));
  return out;
}

const std::string& Regex::pattern() const { return code_->pattern; }

}  // namespace anvilo
