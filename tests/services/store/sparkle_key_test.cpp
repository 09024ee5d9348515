#include "services/store/sparkle_key.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <string>

#include "core/base64.h"
#include "core/shell_quote.h"
#include "services/store/store_format_error.h"
#include "services/store/store_transport.h"
#include "support/async.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = anvilo::test::fixturesDir() / "store";

std::string hexToBytes(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string base64OfHex(std::string_view hex) { return encodeBase64(hexToBytes(hex)); }

using Verdict = test::ShellOutcome;

// The system's python with Debian's python3-cryptography; another python first
// on PATH (pyenv) would not see that module.
Verdict runVerifier(const std::string& publicKey, const std::string& signature,
                    const fs::path& file, const std::string& seed) {
  const std::string command = test::systemPython() + " " +
                              shQuote((kFixtures / "verify_ed25519.py").string()) + " " +
                              shQuote(publicKey) + " " + shQuote(signature) + " " +
                              shQuote(file.string()) + " " + shQuote(seed);
  return test::runShell(command);
}

// Runs the independent verifier; skips the test when python3 or its
// cryptography module is missing on this machine.
#define VERIFY_OR_SKIP(verdict, key, signature, file)                                           \
  const Verdict verdict =                                                                       \
      runVerifier((key).publicBase64(), signature, file, (key).privateBase64());                \
  if (verdict.exitCode == 3 || verdict.exitCode == 127) {                                       \
    GTEST_SKIP() << "python3 mit dem Modul cryptography fehlt (Debian: python3-cryptography): " \
                 << verdict.output;                                                             \
  }

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xff);
  }
  return bytes;
}

TEST(SparkleKeyTest, SignsLikeTheVectorsOfRfc8032) {
  struct Case {
    std::string_view seed, publicKey, message, signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const SparkleKey key = SparkleKey::parse(base64OfHex(c.seed));
    EXPECT_EQ(key.publicBase64(), base64OfHex(c.publicKey));
    EXPECT_EQ(key.privateBase64(), base64OfHex(c.seed));
    const std::string signature = key.sign(hexToBytes(c.message));
    EXPECT_EQ(signature, base64OfHex(c.signature));
    EXPECT_EQ(signature.size(), 88u);
  }
}

TEST(SparkleKeyTest, ReadsTheSeedAloneOrFollowedByThePublicKey) {
  const SparkleKey generated = SparkleKey::generate();
  const std::string seed = *decodeBase64(generated.privateBase64());
  const std::string publicKey = *decodeBase64(generated.publicBase64());
  const std::string texts[] = {
      encodeBase64(seed),
      "  " + encodeBase64(seed) + "\n",
      encodeBase64(seed + publicKey),
      // The exported public half is not checked, only the seed counts.
      encodeBase64(seed + std::string(32, 'x')),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const SparkleKey key = SparkleKey::parse(text);
    EXPECT_EQ(key, generated);
    EXPECT_EQ(key.publicBase64(), generated.publicBase64());
    EXPECT_EQ(key.sign("Anvilo"), generated.sign("Anvilo"));
  }
}

TEST(SparkleKeyTest, RefusesTextsThatAreNoKeyWithGermanMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"kein Base64!", "Der Sparkle-Schlüssel ist kein gültiges Base64."},
      {"QUJD", "Ein Sparkle-Schlüssel hat 32 Byte, dieser hat 3."},
      {encodeBase64(std::string(32, 'a')).substr(0, 43),
       "Der Sparkle-Schlüssel ist kein gültiges Base64."},
      {"", "Ein Sparkle-Schlüssel hat 32 Byte, dieser hat 0."},
      {encodeBase64(std::string(33, 'a')), "Ein Sparkle-Schlüssel hat 32 Byte, dieser hat 33."},
      {encodeBase64(std::string(96, 'a')),
       "Der Schlüssel stammt aus einer alten Sparkle-Version (96 Byte). Mit aktuellem "
       "`generate_keys -x` neu exportieren."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      SparkleKey::parse(c.text);
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreFormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(SparkleKeyTest, GeneratedKeysRoundTripThroughTheirText) {
  const SparkleKey first = SparkleKey::generate();
  const SparkleKey second = SparkleKey::generate();
  EXPECT_NE(first.privateBase64(), second.privateBase64());
  EXPECT_NE(first.publicBase64(), second.publicBase64());
  for (const SparkleKey& key : {first, second}) {
    EXPECT_EQ(key.privateBase64().size(), 44u);
    EXPECT_EQ(key.publicBase64().size(), 44u);
    const SparkleKey read = SparkleKey::parse(key.privateBase64());
    EXPECT_EQ(read.publicBase64(), key.publicBase64());
    EXPECT_EQ(read.sign("x"), key.sign("x"));
  }
}

TEST(SparkleKeyTest, FileSignaturesHoldForAnIndependentVerifier) {
  const test::TempDir dir;
  const SparkleKey key = SparkleKey::generate();
  struct Case {
    std::string name;
    size_t size;
  };
  // Several megabytes (not a multiple of the page size) stand for a disk image.
  const Case cases[] = {{"leer.dmg", 0}, {"klein.dmg", 1}, {"App 1.0.dmg", 6 * 1024 * 1024 + 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = patterned(c.size);
    const fs::path file = dir.write(c.name, content);
    const FileSignature signature = key.signFile(file);
    EXPECT_EQ(signature.length, c.size);
    EXPECT_EQ(signature.signature, key.sign(content));
    VERIFY_OR_SKIP(verdict, key, signature.signature, file);
    EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
  }

  // The verifier is no rubber stamp: one changed byte breaks the signature.
  std::string content = patterned(4096);
  const FileSignature signature = key.signFile(dir.write("echt.dmg", content));
  content[100] ^= 1;
  const fs::path changed = dir.write("geändert.dmg", content);
  VERIFY_OR_SKIP(verdict, key, signature.signature, changed);
  EXPECT_EQ(verdict.exitCode, 1) << verdict.output;
}

TEST(SparkleKeyTest, SignsOnThePoolWhenOneIsGiven) {
  const test::TempDir dir;
  const SparkleKey key = SparkleKey::generate();
  const std::string content = patterned(3 * 1024 * 1024);
  const fs::path file = dir.write("app.dmg", content);
  boost::asio::thread_pool pool(1);
  const FileSignature onPool = test::runAsync([&](auto) {
    return SparkleKey::signFileOn(key, file, boost::asio::any_io_executor(pool.get_executor()));
  });
  const FileSignature inPlace =
      test::runAsync([&](auto) { return SparkleKey::signFileOn(key, file, std::nullopt); });
  EXPECT_EQ(onPool, (FileSignature{key.sign(content), content.size()}));
  EXPECT_EQ(inPlace, onPool);
  pool.join();
}

TEST(SparkleKeyTest, UnreadableFilesFailWithTheirPath) {
  const test::TempDir dir;
  const SparkleKey key = SparkleKey::generate();
  fs::create_directories(dir / "ordner.dmg");
  struct Case {
    fs::path file;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "fehlt.dmg", "No such file or directory"},
      {dir / "ordner.dmg", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      key.signFile(c.file);
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.message(),
                "„" + c.file.string() + "\" kann nicht gelesen werden: " + c.reason);
    }
  }
}

}  // namespace
}  // namespace anvilo
