#pragma once

#include <array>
#include <string_view>

#include "models/enums.h"

namespace anvilo {

// Where a stored credential (the Codemagic token, the AI key) came from.
// Travels by member name, e.g. under "source" in the token status answers;
// a missing or unknown name reads as none (enumFromJson<TokenSource>).
enum class TokenSource { environment, keychain, none };

template <>
struct EnumTraits<TokenSource> {
  static constexpr std::string_view name = "TokenSource";
  static constexpr TokenSource fallback = TokenSource::none;
  static constexpr std::array<EnumMember<TokenSource>, 3> members{{
      {TokenSource::environment, "environment", "Umgebungsvariable CM_API_TOKEN"},
      {TokenSource::keychain, "keychain", "macOS-Schlüsselbund"},
      {TokenSource::none, "none", "nicht hinterlegt"},
  }};
};

}  // namespace anvilo
