#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace anvilo {

// What a display form shows in place of a secret value.
inline constexpr std::string_view kMaskedValue = "***";

// Values shorter than this many characters are not searched for as plain
// text: a secret "1" or "abc" would otherwise blot out every digit or syllable
// of a command line. Such short values are still hidden where their key is
// visible in the text (see maskSecrets).
inline constexpr size_t kMinPlainMaskLength = 4;

// True when a variable or define name looks like it holds a secret: it
// contains, in any letter case, KEY, SECRET, TOKEN, PASSWORD, PASSWD, PWD, DSN,
// CREDENTIAL, PRIVATE or AUTH (anywhere, so MONKEY and AUTHOR count too — a
// false alarm only hides a harmless value).
bool looksSecret(std::string_view key);

// The display form of a command line or script: what the user and the logs
// see, while the process gets the real text. Two passes:
//  1. By key, for every shell word (quotes understood) of the forms
//     --dart-define=KEY=VALUE, --dart-define KEY=VALUE (two words) and the
//     variable assignment NAME=VALUE: when the key looksSecret and the value is
//     not blank, the word becomes --dart-define='KEY=***', 'KEY=***' or
//     NAME='***'. This hides values of any length.
//  2. By value, for the given secret values of at least kMinPlainMaskLength
//     characters (also in their single-quoted form, where a quote is '\''):
//     every occurrence becomes ***, except one that continues an ASCII letter
//     or digit run on either side of an alphanumeric end (so a value "prod"
//     leaves "production" alone). Longer values win over shorter ones
//     (SecretMasker with Match::wholeRuns).
// Text that matches neither pass is kept byte for byte, so masking an already
// masked text changes nothing.
std::string maskSecrets(std::string_view commandLine, const std::vector<std::string>& secretValues);

}  // namespace anvilo
