#include "core/shell_quote.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <string>

#include "core/secret_keys.h"

namespace anvilo {
namespace {

// What /bin/sh makes of the text as the arguments of printf '%s|'.
std::string shellWords(const std::string& quoted) {
  const std::string command = "printf '%s|' " + quoted;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  std::array<char, 256> buffer{};
  size_t read = 0;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), read);
  pclose(pipe);
  return out;
}

TEST(ShQuote, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string word;
    std::string expected;
  };
  const Case cases[] = {
      {"lib/main_prod.dart", "lib/main_prod.dart"},
      {"KEY=a,b:c", "KEY=a,b:c"},
      {"user@host:~", "'user@host:~'"},
      {"50%+1", "50%+1"},
      {"--build-name=1.2.3", "--build-name=1.2.3"},
      {"A=x y", "'A=x y'"},
      {"what?", "'what?'"},
      {"a&b", "'a&b'"},
      {"$HOME", "'$HOME'"},
      {"*.apk", "'*.apk'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's", R"('it'\''s')"},
      {"''", R"(''\'''\''')"},
      {"", "''"},
      {"tab\there", "'tab\there'"},
      {"line\nbreak", "'line\nbreak'"},
      {"ümlaut", "'ümlaut'"},
      {"~/x", "'~/x'"},
      // zsh expands a leading "=word" to the path of the command "word".
      {"=ls", "'=ls'"},
      {"=", "'='"},
      {"==", "'=='"},
      {"a=b", "a=b"},
      {"a=", "a="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(shQuote(c.word), c.expected);
    EXPECT_EQ(isShellSafe(c.word), c.expected == c.word);
  }
}

TEST(ShQuote, TheShellReadsBackEachWordUnchanged) {
  const std::string words[] = {
      "plain",
      "A=x y",
      "it's",
      "$(touch pwned)",
      "`id`",
      "a;b",
      "*",
      "\\n",
      "\"",
      "'",
      "=ls",
      "multi\nline",
      "ümlaut „quoted“",
      "",
      "--dart-define='X=1'",
  };
  for (const auto& word : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shellWords(shQuote(word)), word + "|");
  }
}

TEST(LooksSecret, MatchesTheMarkersInAnyCase) {
  struct Case {
    const char* key;
    bool secret;
  };
  const Case cases[] = {
      {"API_KEY", true},
      {"apiKey", true},
      {"MY_TOKEN_2", true},
      {"sentry_dsn", true},
      {"MONKEY", true},
      {"CLIENT_SECRET", true},
      {"githubToken", true},
      {"DB_PASSWORD", true},
      {"PASSWD", true},
      {"SMTP_PWD", true},
      {"SENTRY_DSN", true},
      {"GOOGLE_CREDENTIALS", true},
      {"private_path", true},
      {"AUTHOR", true},
      {"OAuth", true},
      {"API_URL", false},
      {"HOME_URL", false},
      {"FLAVOR", false},
      {"", false},
      {"K_E_Y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(looksSecret(c.key), c.secret);
  }
}

}  // namespace
}  // namespace anvilo
