/*
 * Builds the OpenSSL server contexts behind HTTPS and can also produce the key and certificate
 * such a context loads. Both factories start from the private constructor, which fixes the
 * protocol and cipher limits, then load the certificate chain and after it the key. The two query
 * methods read the leaf certificate back out of the finished context. The generator works apart
 * from any context: it fills an X509 in memory, signs it, turns key and certificate into PEM and
 * only then touches the disk. Failures on the loading and generating paths end as
 * std::runtime_error with a German message.
 */
#include "server/tls_context.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>
#include <string>

#include "core/file_io.h"

namespace anvilo {

namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2: forward secrecy and authenticated encryption only. TLS 1.3 has
// nothing else to offer.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

[[noreturn]] void fail(std::string_view what, const boost::system::system_error& error) {
  throw std::runtime_error(std::string(what) + " nicht lesbar: " + error.code().message());
}

[[noreturn]] void failCertificate(std::string_view step) {
  throw std::runtime_error("Zertifikat nicht erzeugt: " + std::string(step));
}

// The free function is a template argument, not a stored pointer, so each unique_ptr below stays
// as small as a raw pointer. unique_ptr skips the call for null, which lets a failed allocation be
// tested after construction.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NumberPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// The BIO keeps owning the bytes `data` points to, so they are copied out and the result outlives
// it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The DNS names as a subjectAltName built from values, so that no character of
// a host name is read as configuration syntax.
void addAlternativeNames(X509* certificate, std::initializer_list<std::string_view> names) {
  NamesPtr list(sk_GENERAL_NAME_new_null());
  if (!list) failCertificate("subjectAltName");
  for (std::string_view name : names) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    // Until the value is set below, `entry` does not own `text`, so both are freed here; the free
    // functions accept the null of a failed allocation.
    if (entry == nullptr || text == nullptr ||
        ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) != 1) {
      GENERAL_NAME_free(entry);
      ASN1_IA5STRING_free(text);
      failCertificate("subjectAltName");
    }
    // Ownership of `text` passes to `entry` here; freeing it separately after this would be a
    // double free.
    GENERAL_NAME_set0_value(entry, GEN_DNS, text);
    // The push returns the new element count, 0 on failure. Once it succeeds the list owns the
    // entry, and NamesPtr frees list and entries together.
    if (sk_GENERAL_NAME_push(list.get(), entry) == 0) {
      GENERAL_NAME_free(entry);
      failCertificate("subjectAltName");
    }
  }
  // The list is encoded into the certificate, not handed over, so NamesPtr still frees it. The 0
  // marks the extension as not critical.
  if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    failCertificate("subjectAltName");
  }
}

// `value` is parsed as OpenSSL's extension syntax, where commas and colons have meaning; the
// callers pass only fixed literals.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are the same certificate because it is self-signed. The "hash" value reads
  // the subject's public key through this context, so the key must be set beforehand.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  // X509_add_ext stores a copy, so the ExtensionPtr keeps its own; -1 appends at the end.
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    failCertificate(OBJ_nid2sn(nid));
  }
}

}  // namespace

TlsContext::TlsContext() : context_(std::make_unique<ssl::context>(ssl::context::tls_server)) {
  context_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::no_compression);
  SSL_CTX* native = context_->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
    throw std::runtime_error("TLS nicht verfügbar.");
  }
  // With server preference, the order of kTls12Ciphers decides among the suites a TLS 1.2 client
  // offers, not the client's order.
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
}

TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::fromFiles(const std::filesystem::path& certificateChain,
                                                  const std::filesystem::path& privateKey) {
  std::shared_ptr<TlsContext> tls(new TlsContext());
  try {
    tls->context_->use_certificate_chain_file(certificateChain.string());
  } catch (const boost::system::system_error& error) {
    fail("Zertifikat „" + certificateChain.string() + "\"", error);
  }
  // The key comes after the certificate because OpenSSL compares it with a loaded certificate of
  // the same key type and reports a mismatch here. In the reverse order it would drop the
  // mismatched key without an error.
  try {
    tls->context_->use_private_key_file(privateKey.string(), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    fail("Privater Schlüssel „" + privateKey.string() + "\"", error);
  }
  return tls;
}

std::shared_ptr<TlsContext> TlsContext::fromPem(std::string_view certificateChain,
                                                std::string_view privateKey) {
  std::shared_ptr<TlsContext> tls(new TlsContext());
  try {
    tls->context_->use_certificate_chain(
        boost::asio::buffer(certificateChain.data(), certificateChain.size()));
  } catch (const boost::system::system_error& error) {
    fail("Zertifikat", error);
  }
  try {
    tls->context_->use_private_key(boost::asio::buffer(privateKey.data(), privateKey.size()),
                                   ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    fail("Privater Schlüssel", error);
  }
  return tls;
}

// Returns an empty string when no certificate is loaded or hashing fails. Otherwise the 32 digest
// bytes give 64 digits and 31 colons, 95 characters.
std::string TlsContext::fingerprint() const {
  X509* certificate = SSL_CTX_get0_certificate(context_->native_handle());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
    return {};
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text.push_back(':');
    // High half first: the byte 0xA7 gives 'A' (0xA7 >> 4 is 10), then '7'.
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 0x0F]);
  }
  return text;
}

bool TlsContext::certificateCurrent() const {
  X509* certificate = SSL_CTX_get0_certificate(context_->native_handle());
  if (certificate == nullptr) return false;
  // X509_cmp_current_time returns a negative value for a past time, a positive one for a future
  // time and 0 on error. The strict comparisons therefore make an unreadable date count as not
  // current.
  return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

void writeSelfSignedCertificate(const std::filesystem::path& certificatePath,
                                const std::filesystem::path& keyPath, std::string_view hostName,
                                int validDays) {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertificatePtr certificate(X509_new());
  NumberPtr serial(BN_new());
  if (!key || !certificate || !serial) failCertificate("Schlüssel");
  X509* cert = certificate.get();

  // A random positive serial of 127 bits: two certificates of this Mac never
  // share one, which browsers insist on.
  if (X509_set_version(cert, X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    failCertificate("Seriennummer");
  }
  // An hour back, so that a clock a little behind on the client still accepts it.
  if (X509_gmtime_adj(X509_getm_notBefore(cert), -3600) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert), validDays, 0, nullptr) == nullptr) {
    failCertificate("Gültigkeit");
  }
  // This points into the certificate, so the CN is added in place and nothing is freed. The issuer
  // is copied from it afterwards and would lack the CN if set earlier. OpenSSL limits a CN to 64
  // characters; a longer host name ends in the "Name" failure.
  X509_NAME* name = X509_get_subject_name(cert);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(hostName.data()),
                                 static_cast<int>(hostName.size()), -1, 0) != 1 ||
      X509_set_issuer_name(cert, name) != 1 || X509_set_pubkey(cert, key.get()) != 1) {
    failCertificate("Name");
  }
  addAlternativeNames(cert, {hostName, "localhost"});
  addExtension(cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, NID_key_usage, "critical,digitalSignature");
  addExtension(cert, NID_ext_key_usage, "serverAuth");
  addExtension(cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above. The
  // return value is the signature's length, 0 on failure.
  if (X509_sign(cert, key.get(), EVP_sha256()) == 0) failCertificate("Signatur");

  // Both PEM texts are completed in memory first, so an encoding failure leaves the existing files
  // untouched.
  BioPtr certificateBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certificateBio || !keyBio || PEM_write_bio_X509(certificateBio.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    failCertificate("PEM");
  }
  std::string keyPem = bioText(keyBio.get());
  std::error_code keyError = writeFileAtomically(keyPath, keyPem, {.permissions = 0600});
  // Wiped before the write's result is examined, so the throw below cannot skip it. A plain memset
  // on a string that is not read again could be optimised away.
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (keyError) {
    throw std::runtime_error("Privater Schlüssel „" + keyPath.string() +
                             "\" nicht schreibbar: " + keyError.message());
  }
  if (std::error_code error = writeFileAtomically(certificatePath, bioText(certificateBio.get()))) {
    throw std::runtime_error("Zertifikat „" + certificatePath.string() +
                             "\" nicht schreibbar: " + error.message());
  }
}

}  // namespace anvilo
