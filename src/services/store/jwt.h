#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_utils.h"

namespace anvilo {

// The private scalar of an ECDSA key on P-256, 32 bytes unsigned big-endian.
struct EcPrivateKey {
  std::string scalar;

  bool operator==(const EcPrivateKey&) const = default;
};

// The parts of an RSA private key, each unsigned big-endian without leading
// zero bytes. The public exponent is kept because the library's signing uses
// it for blinding.
struct RsaPrivateKey {
  std::string modulus;
  std::string publicExponent;
  std::string privateExponent;
  std::string prime1;
  std::string prime2;

  bool operator==(const RsaPrivateKey&) const = default;
};

// JSON Web Tokens signed with keys from PEM texts: ES256 for App Store
// Connect, RS256 for the assertions Google exchanges for access tokens.
// Tokens are "<header>.<claims>.<signature>", each base64url without "=";
// header and claims are written compactly in the order of their keys.
//
// Key parsing throws StoreFormatError for a text without base64 lines, for
// invalid base64 and for DER that is not the expected structure; callers
// treat any failure as an unusable key. Signing is pure CPU work of well
// under a few milliseconds (RSA 2048 the slowest); it touches no shared state,
// so it may run on any thread.
class Jwt {
 public:
  // Header "alg" "ES256", "typ" "JWT", then the entries of `extraHeader` in
  // their order (App Store Connect passes "kid"). The signature is ECDSA
  // with deterministic nonces (RFC 6979), written as r and s of 32 bytes each.
  static std::string es256(const Json& claims, const Json& extraHeader, std::string_view pem);
  // Header "alg" "RS256", "typ" "JWT"; RSASSA-PKCS1-v1_5 with SHA-256.
  static std::string rs256(const Json& claims, std::string_view pem);

  // The scalar of a PKCS#8 or SEC 1 EC key; curve parameters and a stored
  // public key are not read, the key is always taken as one on P-256. Also
  // checks a key file before it is stored. A scalar of zero or not below the
  // curve's order is refused.
  static EcPrivateKey ecPrivateKey(std::string_view pem);
  // A PKCS#8 or PKCS#1 RSA key.
  static RsaPrivateKey rsaPrivateKey(std::string_view pem);

  // The 64-byte signature r || s over the input (SHA-256, nonce after RFC 6979).
  static std::string es256Signature(const EcPrivateKey& key, std::string_view input);

  // Whole seconds since the Unix epoch.
  static int64_t now();
};

// base64url of RFC 4648 with every "=" removed.
std::string base64Url(std::string_view bytes);

}  // namespace anvilo
