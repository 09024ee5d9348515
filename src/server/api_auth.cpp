#include "server/api_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace anvilo {

ApiAuth::ApiAuth(SessionCheck sessions, SessionCheck standing)
    : ApiAuth(randomToken(), std::move(sessions), std::move(standing)) {}

ApiAuth::ApiAuth(std::string token, SessionCheck sessions, SessionCheck standing)
    : token_(std::move(token)), sessions_(std::move(sessions)), standing_(std::move(standing)) {}

std::string ApiAuth::randomToken(size_t length) {
  std::vector<unsigned char> bytes(length);
  if (length > 0 && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) {
    throw std::runtime_error("Zufallszahlen nicht verfügbar.");
  }
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(),
                                static_cast<int>(length));
  encoded.resize(static_cast<size_t>(written));
  std::string token;
  token.reserve(encoded.size());
  for (char c : encoded) {
    if (c == '=') continue;
    token.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return token;
}

bool ApiAuth::isValid(std::optional<std::string_view> token) const {
  if (!token || token->empty()) return false;
  if (constantTimeEquals(*token, token_)) return true;
  return sessions_ ? sessions_(*token) : false;
}

bool ApiAuth::stands(std::optional<std::string_view> token) const {
  if (!standing_) return isValid(token);
  if (!token || token->empty()) return false;
  if (constantTimeEquals(*token, token_)) return true;
  return standing_(*token);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early-exit compare.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

}  // namespace anvilo
