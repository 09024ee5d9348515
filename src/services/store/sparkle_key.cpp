#include "services/store/sparkle_key.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/base64.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "services/store/store_format_error.h"
#include "services/store/store_transport.h"

namespace anvilo {

namespace {

constexpr size_t kSignatureBytes = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

[[noreturn]] void cryptoFailure(std::string_view what) {
  throw std::runtime_error("Kryptografie-Fehler: " + std::string(what));
}

PkeyPtr privateKeyOf(std::string_view seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  if (!key) cryptoFailure("Ed25519-Schlüssel");
  return key;
}

std::string publicKeyOf(std::string_view seed) {
  const PkeyPtr key = privateKeyOf(seed);
  std::string publicKey(SparkleKey::kSeedBytes, '\0');
  size_t size = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                  &size) != 1 ||
      size != SparkleKey::kSeedBytes) {
    cryptoFailure("öffentlicher Ed25519-Schlüssel");
  }
  return publicKey;
}

std::string signWithSeed(std::string_view seed, const unsigned char* data, size_t size) {
  const PkeyPtr key = privateKeyOf(seed);
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    cryptoFailure("Ed25519-Signatur");
  }
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  // Ed25519 hashes the message twice, so it signs in one call over all bytes.
  static const unsigned char kNothing = 0;
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     size == 0 ? &kNothing : data, size) != 1 ||
      length != kSignatureBytes) {
    cryptoFailure("Ed25519-Signatur");
  }
  return encodeBase64(signature);
}

[[noreturn]] void unreadable(const std::filesystem::path& file, int error) {
  throw StoreApiException("„" + file.string() +
                          "\" kann nicht gelesen werden: " + std::strerror(error));
}

// A read-only mapping of a whole regular file, released on scope exit.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) unreadable(file, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      unreadable(file, error);
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      unreadable(file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    size_ = static_cast<size_t>(info.st_size);
    if (size_ > 0) {
      void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        const int error = errno;
        ::close(fd);
        unreadable(file, error);
      }
      ::madvise(data, size_, MADV_SEQUENTIAL);
      data_ = static_cast<const unsigned char*>(data);
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

SparkleKey SparkleKey::parse(std::string_view text) {
  const std::optional<std::string> bytes = decodeBase64(trim(text));
  if (!bytes) throw StoreFormatError("Der Sparkle-Schlüssel ist kein gültiges Base64.");
  if (bytes->size() == 96) {
    throw StoreFormatError(
        "Der Schlüssel stammt aus einer alten Sparkle-Version (96 Byte). Mit aktuellem "
        "`generate_keys -x` neu exportieren.");
  }
  if (bytes->size() != kSeedBytes && bytes->size() != 2 * kSeedBytes) {
    throw StoreFormatError("Ein Sparkle-Schlüssel hat 32 Byte, dieser hat " +
                           std::to_string(bytes->size()) + ".");
  }
  std::string seed = bytes->substr(0, kSeedBytes);
  std::string publicKey = publicKeyOf(seed);
  return SparkleKey(std::move(seed), std::move(publicKey));
}

SparkleKey SparkleKey::generate() {
  std::string seed(kSeedBytes, '\0');
  if (RAND_priv_bytes(reinterpret_cast<unsigned char*>(seed.data()),
                      static_cast<int>(kSeedBytes)) != 1) {
    cryptoFailure("Zufallszahlen");
  }
  std::string publicKey = publicKeyOf(seed);
  return SparkleKey(std::move(seed), std::move(publicKey));
}

std::string SparkleKey::sign(std::string_view bytes) const {
  return signWithSeed(seed_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

FileSignature SparkleKey::signFile(const std::filesystem::path& file) const {
  const MappedFile mapped(file);
  return {.signature = signWithSeed(seed_, mapped.data(), mapped.size()), .length = mapped.size()};
}

namespace {

boost::asio::awaitable<FileSignature> signInPlace(SparkleKey key, std::filesystem::path file) {
  co_return key.signFile(file);
}

}  // namespace

// Not a coroutine itself: g++ 12 frees the captures of a lambda made inside a
// coroutine frame twice when it is handed on by value.
boost::asio::awaitable<FileSignature> SparkleKey::signFileOn(
    SparkleKey key, std::filesystem::path file, std::optional<boost::asio::any_io_executor> pool) {
  if (!pool) return signInPlace(std::move(key), std::move(file));
  return onPool(*pool,
                [key = std::move(key), file = std::move(file)] { return key.signFile(file); });
}

std::string SparkleKey::publicBase64() const { return encodeBase64(public_); }

std::string SparkleKey::privateBase64() const { return encodeBase64(seed_); }

}  // namespace anvilo
