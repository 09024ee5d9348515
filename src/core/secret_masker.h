#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace anvilo {

// Replaces known secret values in texts with "***" (kMaskedValue). Built once
// per run from its secret values, then asked for every line of its output, so
// a text without any secret costs one Horspool search per searched form
// (a few steps for a line of build output) and no allocation, and a masker
// without values costs one branch.
//
// Searched are the values of at least kMinPlainMaskLength characters (shorter
// ones would blot out every digit or syllable of a log; they stay visible),
// each also in its single-quoted shell form (a quote as '\'', as `set -x`
// prints it) and, for a value of several lines, each of its lines of that
// length on its own, since output arrives line by line. Where two forms start
// at the same place, the longer one wins.
class SecretMasker {
 public:
  enum class Match {
    // Every occurrence, also inside a longer word: output is no list of shell
    // words, and a value glued to other characters ("0x" + a hex key) is still
    // the secret.
    anywhere,
    // Not where the occurrence continues an ASCII letter or digit run on
    // either side of an alphanumeric end, so that a value "prod" leaves the
    // option "--production" of a command line readable.
    wholeRuns,
  };

  SecretMasker() = default;
  explicit SecretMasker(const std::vector<std::string>& secretValues,
                        Match match = Match::anywhere);

  // True when there is nothing to search for.
  bool empty() const { return needles_.empty(); }

  // Masks in place; false, without touching or allocating, when the text
  // holds no secret.
  bool maskInPlace(std::string& text) const {
    if (needles_.empty()) return false;
    return replace(text);
  }
  std::string masked(std::string_view text) const;
  // Whether masking would change the text: a reader of views copies only
  // the lines that hold a secret.
  bool holdsSecret(std::string_view text) const {
    return !needles_.empty() && firstHit(text) != std::string_view::npos;
  }

 private:
  // One searched form with its Horspool shift table, made once: on lines as
  // short as build output, memmem spends most of its time making such a
  // table anew on every call (some 60 ns a value against 11 ns here).
  struct Needle {
    std::string text;
    // How far the window may move when its last byte is this one.
    std::array<uint32_t, 256> shift;
  };

  bool replace(std::string& text) const;
  // Where the needle next occurs at or after `from` under the match rule, or
  // npos.
  size_t find(std::string_view text, const Needle& needle, size_t from) const;
  // The text with every occurrence replaced; `first` is where the earliest
  // one starts.
  std::string rebuilt(std::string_view text, size_t first) const;
  // The earliest occurrence of any needle, or npos.
  size_t firstHit(std::string_view text) const;

  // Longest first, without duplicates.
  std::vector<Needle> needles_;
  Match match_ = Match::anywhere;
};

}  // namespace anvilo
