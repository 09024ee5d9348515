/*
 * Turns PEM texts into raw key numbers and signs JSON Web Tokens with them. Both token methods
 * take the same path: the PEM lines become DER bytes, a small reader splits these into elements,
 * the key's parts are copied out as big-endian strings, and the signature is appended to the
 * encoded header and claims. For ES256 the ECDSA arithmetic is done here on OpenSSL's curve and
 * big-number functions, with nonces derived from key and digest; for RS256 OpenSSL does the
 * padding and signing. Unusable keys end in StoreFormatError, and no state outlives a call.
 */
#include "services/store/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/base64.h"
#include "core/strings.h"
#include "services/store/store_format_error.h"

namespace anvilo {

namespace {

// Width of a P-256 scalar, and of r and s in a signature.
constexpr size_t kScalarBytes = 32;

// The free function is part of the type, so the pointers below need no stored deleter. Big numbers
// use BN_clear_free, which wipes them first, because they hold private scalars and nonces.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

[[noreturn]] void cryptoFailure(std::string_view what) {
  throw std::runtime_error("Kryptografie-Fehler: " + std::string(what));
}

// Wraps OpenSSL calls that return null on failure, so the owning pointers built from its result
// are never empty.
template <typename T>
T checked(T value, std::string_view what) {
  if (!value) cryptoFailure(what);
  return value;
}

// --- PEM and DER ---

std::string pemToDer(std::string_view pem) {
  std::string base64;
  size_t start = 0;
  // A last line without a line break still counts: its end becomes the text's size, and start then
  // moves one past it, which ends the loop.
  while (start <= pem.size()) {
    size_t end = pem.find('\n', start);
    if (end == std::string_view::npos) end = pem.size();
    std::string_view line = trim(pem.substr(start, end - start));
    // The marker lines are dropped unread. Whether a key is wrapped in PKCS#8 is decided later
    // from the DER structure, not from the label.
    if (!line.empty() && !line.starts_with("-----")) base64 += line;
    start = end + 1;
  }
  if (base64.empty()) throw StoreFormatError("Kein PEM-Schlüssel.");
  std::optional<std::string> der = decodeBase64(base64);
  if (!der) throw StoreFormatError("Ungültiges Base64 im PEM-Schlüssel.");
  return *der;
}

// The content points into the DER bytes it was read from, so those must outlive the element.
struct DerElement {
  unsigned char tag = 0;
  std::string_view content;
};

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagSequence = 0x30;

[[noreturn]] void derFailure(std::string_view what) {
  throw StoreFormatError("Ungültige Schlüsselstruktur: " + std::string(what));
}

// Reads one element from the front of `der` and removes it there. Only the
// low tag numbers occur in key files; lengths are definite.
DerElement readElement(std::string_view& der) {
  if (der.size() < 2) derFailure("Element abgeschnitten");
  DerElement element;
  element.tag = static_cast<unsigned char>(der[0]);
  // Five set low bits announce a tag number that continues in further bytes, which this reader
  // does not handle.
  if ((element.tag & 0x1f) == 0x1f) derFailure("unbekannte Kennung");
  size_t length = static_cast<unsigned char>(der[1]);
  size_t header = 2;
  // A set high bit means that the low seven bits count the length bytes that follow. For 82 01 0A
  // the count is 2, the length 1 * 256 + 10 = 266 and the header 4 bytes with the tag.
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    // A count of 0 is the indefinite form, which DER forbids. The cap of 4 keeps the length within
    // 32 bits.
    if (count == 0 || count > 4) derFailure("ungültige Länge");
    if (der.size() < 2 + count) derFailure("Länge abgeschnitten");
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    }
    header += count;
  }
  // Written as a subtraction because header + length could overflow; the checks above ensure that
  // the size is at least the header.
  if (der.size() - header < length) derFailure("Inhalt abgeschnitten");
  element.content = der.substr(header, length);
  der.remove_prefix(header + length);
  return element;
}

// The elements of the sequence that `der` holds as a whole.
std::vector<DerElement> readSequence(std::string_view der) {
  DerElement outer = readElement(der);
  if (outer.tag != kTagSequence) derFailure("keine Sequenz");
  // readElement has advanced this function's own copy of the view, so whatever is left lies behind
  // the sequence.
  if (!der.empty()) derFailure("Daten nach der Sequenz");
  std::vector<DerElement> elements;
  std::string_view rest = outer.content;
  while (!rest.empty()) elements.push_back(readElement(rest));
  return elements;
}

// The unsigned big-endian bytes of a non-negative INTEGER, leading zeros gone.
std::string unsignedInteger(const std::vector<DerElement>& elements, size_t index) {
  // Turns a sequence that is too short into a format error, so callers can ask for fixed positions
  // without counting first.
  if (index >= elements.size()) derFailure("Element fehlt");
  const DerElement& element = elements[index];
  if (element.tag != kTagInteger || element.content.empty()) derFailure("keine Ganzzahl");
  // DER integers are signed, so a positive number with its top bit set carries a leading zero
  // byte: 00 C3 gives C3, while a bare C3 is negative and refused.
  if (static_cast<unsigned char>(element.content[0]) & 0x80) derFailure("negative Zahl");
  std::string_view bytes = element.content;
  while (!bytes.empty() && bytes[0] == '\0') bytes.remove_prefix(1);
  if (bytes.empty()) derFailure("Zahl null");
  return std::string(bytes);
}

// Reads big-endian bytes; an empty string gives zero, which the checks on EC scalars rely on.
BnPtr toBn(std::string_view bytes) {
  return BnPtr(checked(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), nullptr),
                       "BN_bin2bn"));
}

// Pads with zeros on the left to a fixed width: 5 at width 4 becomes 00 00 00 05. A value too
// large for the width is an error and is not cut.
std::string fromBn(const BIGNUM* value, size_t width) {
  std::string bytes(width, '\0');
  if (BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(width)) <
      0) {
    cryptoFailure("BN_bn2binpad");
  }
  return bytes;
}

GroupPtr p256() {
  return GroupPtr(checked(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), "P-256"));
}

// --- ES256 ---

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

// Returns a new string, so callers can assign the result to the very key or value they passed in.
std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string mac(SHA256_DIGEST_LENGTH, '\0');
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            reinterpret_cast<unsigned char*>(mac.data()), &length)) {
    cryptoFailure("HMAC");
  }
  return mac;
}

// The nonce generator of RFC 6979, section 3.2, for SHA-256 on a 256-bit
// order: each call yields the next candidate.
class DeterministicNonces {
 public:
  // Both arguments must already have 32 bytes, since they are joined without a separator. The same
  // key and digest give the same sequence of nonces and therefore the same signature.
  DeterministicNonces(std::string_view scalar, std::string_view reducedDigest)
      : key_(SHA256_DIGEST_LENGTH, '\0'), value_(SHA256_DIGEST_LENGTH, '\x01') {
    const std::string seed = std::string(scalar) + std::string(reducedDigest);
    // The zero is appended as a char; as a string literal it would add nothing and change every
    // nonce.
    key_ = hmacSha256(key_, value_ + '\0' + seed);
    value_ = hmacSha256(key_, value_);
    key_ = hmacSha256(key_, value_ + '\x01' + seed);
    value_ = hmacSha256(key_, value_);
  }

  std::string next() {
    // Another call means that the previous candidate was refused, so the state is stirred before
    // the next one is drawn. The first call uses the constructor's state as it is.
    if (used_) {
      key_ = hmacSha256(key_, value_ + '\0');
      value_ = hmacSha256(key_, value_);
    }
    used_ = true;
    // One HMAC output has exactly the 256 bits of the order, so a single round fills a candidate
    // and no bits need to be shifted away.
    value_ = hmacSha256(key_, value_);
    return value_;
  }

 private:
  std::string key_;
  std::string value_;
  bool used_ = false;
};

// --- RSA ---

PkeyPtr rsaKey(const RsaPrivateKey& key) {
  ParamBldPtr builder(checked(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
  BnPtr n = toBn(key.modulus);
  BnPtr e = toBn(key.publicExponent);
  BnPtr d = toBn(key.privateExponent);
  // The builder keeps only pointers to the numbers, so n, e and d must live until
  // OSSL_PARAM_BLD_to_param has run. The two primes are not passed on.
  if (!OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get())) {
    cryptoFailure("RSA-Parameter");
  }
  ParamPtr params(checked(OSSL_PARAM_BLD_to_param(builder.get()), "OSSL_PARAM_BLD_to_param"));
  PkeyCtxPtr context(checked(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), "RSA"));
  EVP_PKEY* raw = nullptr;
  // These calls report failure as zero or a negative value, hence the comparison. A refusal here
  // is blamed on the key and so raises the format error.
  if (EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0) {
    throw StoreFormatError("Ungültiger RSA-Schlüssel.");
  }
  return PkeyPtr(raw);
}

std::string rsaSha256Signature(const RsaPrivateKey& key, std::string_view input) {
  PkeyPtr pkey = rsaKey(key);
  MdCtxPtr context(checked(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  // Belongs to the digest context, which frees it; it must not get an owning pointer of its own.
  EVP_PKEY_CTX* pkeyContext = nullptr;
  if (EVP_DigestSignInit(context.get(), &pkeyContext, EVP_sha256(), nullptr, pkey.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(pkeyContext, RSA_PKCS1_PADDING) <= 0) {
    cryptoFailure("RSA-Signatur vorbereiten");
  }
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // Without an output buffer the call only reports the space needed; the second call signs and
  // sets the actual length, to which the string is then cut.
  if (EVP_DigestSign(context.get(), nullptr, &length, data, input.size()) <= 0) {
    cryptoFailure("RSA-Signatur");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     data, input.size()) <= 0) {
    cryptoFailure("RSA-Signatur");
  }
  signature.resize(length);
  return signature;
}

// The signature covers exactly this text, so the token methods append to the same string and do
// not write the JSON a second time.
std::string signingInput(const Json& header, const Json& claims) {
  return base64Url(header.dump()) + "." + base64Url(claims.dump());
}

}  // namespace

// The bytes FB FF encode to "+/8=" in plain base64 and leave here as "-_8".
std::string base64Url(std::string_view bytes) {
  std::string text = encodeBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

EcPrivateKey Jwt::ecPrivateKey(std::string_view pem) {
  const std::string der = pemToDer(pem);
  // The elements point into der, which therefore has to stay alive until the scalar has been
  // converted.
  std::vector<DerElement> elements = readSequence(der);
  // PKCS#8 wraps the SEC 1 structure in an octet string at the third place.
  if (elements.size() >= 3 && elements[2].tag == kTagOctetString) {
    elements = readSequence(elements[2].content);
  }
  // In the SEC 1 layout the version comes first and the scalar second. What may follow there
  // carries other tags, so a bare key is not mistaken for a wrapped one above.
  if (elements.size() < 2 || elements[1].tag != kTagOctetString) {
    derFailure("kein privater EC-Schlüssel");
  }
  // Leading zeros are removed so that the number alone counts; a scalar of nothing but zeros
  // becomes empty, converts to zero and is refused below.
  std::string_view scalar = elements[1].content;
  while (!scalar.empty() && scalar[0] == '\0') scalar.remove_prefix(1);
  GroupPtr group = p256();
  BnPtr value = toBn(scalar);
  if (BN_is_zero(value.get()) || BN_cmp(value.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    throw StoreFormatError("Der EC-Schlüssel liegt nicht auf P-256.");
  }
  // Restores the fixed 32 bytes after the zeros were stripped, as es256Signature takes them.
  return EcPrivateKey{fromBn(value.get(), kScalarBytes)};
}

RsaPrivateKey Jwt::rsaPrivateKey(std::string_view pem) {
  const std::string der = pemToDer(pem);
  // PKCS#1 has at least nine elements and an integer in third place, so three elements with an
  // octet string at the end can only be the wrapped form.
  std::vector<DerElement> elements = readSequence(der);
  // PKCS#8: version, algorithm, and the PKCS#1 structure in an octet string.
  if (elements.size() == 3 && elements[2].tag == kTagOctetString) {
    elements = readSequence(elements[2].content);
  }
  RsaPrivateKey key;
  // Position 0 holds the version, which is not looked at.
  key.modulus = unsignedInteger(elements, 1);
  key.publicExponent = unsignedInteger(elements, 2);
  key.privateExponent = unsignedInteger(elements, 3);
  key.prime1 = unsignedInteger(elements, 4);
  key.prime2 = unsignedInteger(elements, 5);
  return key;
}

std::string Jwt::es256Signature(const EcPrivateKey& key, std::string_view input) {
  GroupPtr group = p256();
  BnCtxPtr context(checked(BN_CTX_new(), "BN_CTX_new"));
  // Points into the group, so the group must stay alive while the order is used.
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  BnPtr d = toBn(key.scalar);
  // Checked again because the key may have been filled in by hand and not by ecPrivateKey.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0) {
    throw StoreFormatError("Der EC-Schlüssel liegt nicht auf P-256.");
  }
  // Asks OpenSSL to avoid timing that depends on the secret; the nonce below gets the same mark.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);

  // The digest is as long as the order, so it is the integer e directly.
  const std::string digest = sha256(input);
  BnPtr e = toBn(digest);
  BnPtr reduced(checked(BN_new(), "BN_new"));
  // A 256-bit digest can exceed the order. The nonce generator and the sum in s both use this
  // reduced value.
  if (!BN_nnmod(reduced.get(), e.get(), order, context.get())) cryptoFailure("BN_nnmod");
  DeterministicNonces nonces(fromBn(d.get(), kScalarBytes), fromBn(reduced.get(), kScalarBytes));

  PointPtr point(checked(EC_POINT_new(group.get()), "EC_POINT_new"));
  BnPtr x(checked(BN_new(), "BN_new"));
  BnPtr r(checked(BN_new(), "BN_new"));
  BnPtr s(checked(BN_new(), "BN_new"));
  BnPtr kInverse(checked(BN_new(), "BN_new"));
  // For a prime n, k to the power n - 2 is the inverse of k. With n = 7 and k = 3: 3^5 = 243,
  // which is 5 mod 7, and 3 * 5 = 15 is 1 mod 7.
  BnPtr exponent(checked(BN_dup(order), "BN_dup"));
  if (!BN_sub_word(exponent.get(), 2)) cryptoFailure("BN_sub_word");
  // Each continue draws the next candidate from the generator, so a refused nonce is not tried
  // again.
  for (;;) {
    BnPtr k = toBn(nonces.next());
    // An unusable candidate is skipped, not reduced, since reducing would make some nonces
    // likelier than others.
    if (BN_is_zero(k.get()) || BN_cmp(k.get(), order) >= 0) continue;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    // r is the x coordinate of k times the base point, taken mod n because the field is larger
    // than the order.
    if (!EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, context.get()) ||
        !EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), nullptr,
                                         context.get()) ||
        !BN_nnmod(r.get(), x.get(), order, context.get())) {
      cryptoFailure("EC-Punkt");
    }
    // With r = 0 the private key would drop out of s.
    if (BN_is_zero(r.get())) continue;
    // s = k⁻¹ (e + r·d) mod n, the inverse by Fermat in constant time.
    if (!BN_mod_exp_mont_consttime(kInverse.get(), k.get(), exponent.get(), order, context.get(),
                                   nullptr) ||
        !BN_mod_mul(s.get(), r.get(), d.get(), order, context.get()) ||
        !BN_mod_add(s.get(), s.get(), reduced.get(), order, context.get()) ||
        !BN_mod_mul(s.get(), s.get(), kInverse.get(), order, context.get())) {
      cryptoFailure("ECDSA");
    }
    // Verification needs the inverse of s, which zero does not have.
    if (BN_is_zero(s.get())) continue;
    // Tokens want the two numbers side by side at fixed width, not OpenSSL's usual DER form. The
    // 64 bytes make 86 base64url characters.
    return fromBn(r.get(), kScalarBytes) + fromBn(s.get(), kScalarBytes);
  }
}

std::string Jwt::es256(const Json& claims, const Json& extraHeader, std::string_view pem) {
  const EcPrivateKey key = ecPrivateKey(pem);
  Json header = Json::object();
  header["alg"] = "ES256";
  header["typ"] = "JWT";
  if (extraHeader.is_object()) {
    // An entry named like one set above replaces it. Anything but an object, such as null, adds
    // nothing.
    for (const auto& [name, value] : extraHeader.items()) header[name] = value;
  }
  const std::string input = signingInput(header, claims);
  return input + "." + base64Url(es256Signature(key, input));
}

std::string Jwt::rs256(const Json& claims, std::string_view pem) {
  // The key is parsed first, so a bad one throws before any token text is built.
  const RsaPrivateKey key = rsaPrivateKey(pem);
  Json header = Json::object();
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  const std::string input = signingInput(header, claims);
  return input + "." + base64Url(rsaSha256Signature(key, input));
}

int64_t Jwt::now() {
  using namespace std::chrono;
  // The division drops the fraction, so 1999 ms gives 1.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

}  // namespace anvilo
