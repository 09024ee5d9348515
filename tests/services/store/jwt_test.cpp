#include "services/store/jwt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/shell_quote.h"
#include "services/store/store_format_error.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";

std::string fixture(std::string_view name) { return test::readFile(kFixtures / name); }

std::string hexToBytes(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string decodeBase64Url(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return decodeBase64(text).value_or("<kein Base64>");
}

std::vector<std::string> partsOf(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The outcome of the independent verifier (PyJWT with cryptography).
using Verdict = test::ShellOutcome;

Verdict runVerifier(const std::string& token, const std::filesystem::path& key,
                    std::string_view algorithm) {
  const std::string command =
      test::systemPython() + " " + shQuote((kFixtures / "verify_jwt.py").string()) + " " +
      shQuote(token) + " " + shQuote(key.string()) + " " + shQuote(algorithm);
  return test::runShell(command);
}

// Verifies with the independent verifier and returns what it read; skips the
// test when python3 or its modules are missing on this machine.
#define VERIFY_OR_SKIP(verdict, token, key, algorithm)                                         \
  Verdict verdict = runVerifier(token, key, algorithm);                                        \
  if (verdict.exitCode == 3 || verdict.exitCode == 127) {                                      \
    GTEST_SKIP() << "python3 mit den Modulen jwt und cryptography fehlt (Debian: python3-jwt " \
                    "python3-cryptography): "                                                  \
                 << verdict.output;                                                            \
  }                                                                                            \
  ASSERT_EQ(verdict.exitCode, 0) << verdict.output

Json appStoreClaims() {
  const int64_t now = Jwt::now();
  return Json{{"iss", "57246542-96fe-1a63-e053-0824d011072a"},
              {"iat", now},
              {"exp", now + 1200},
              {"aud", "appstoreconnect-v1"}};
}

TEST(JwtTest, Es256TokensPassAnIndependentVerifierWithHeaderAndClaims) {
  const Json claims = appStoreClaims();
  for (const char* keyFile : {"AuthKey_TEST.p8", "ec_sec1.pem"}) {
    SCOPED_TRACE(keyFile);
    const std::string token = Jwt::es256(claims, Json{{"kid", "2X9R4HXF34"}}, fixture(keyFile));
    VERIFY_OR_SKIP(verdict, token, kFixtures / keyFile, "ES256");
    const Json read = Json::parse(verdict.output);
    EXPECT_EQ(read["header"], (Json{{"alg", "ES256"}, {"typ", "JWT"}, {"kid", "2X9R4HXF34"}}));
    EXPECT_EQ(read["claims"], claims);
    EXPECT_EQ(read["signatureBytes"], 64);
  }
  // The verifier is no rubber stamp: a changed claim breaks the signature.
  const std::string token = Jwt::es256(claims, Json::object(), fixture("AuthKey_TEST.p8"));
  const std::vector<std::string> parts = partsOf(token);
  Json changed = claims;
  changed["aud"] = "jemand-anders";
  const std::string forged = parts[0] + "." + base64Url(changed.dump()) + "." + parts[2];
  VERIFY_OR_SKIP(good, token, kFixtures / "AuthKey_TEST.p8", "ES256");
  EXPECT_EQ(runVerifier(forged, kFixtures / "AuthKey_TEST.p8", "ES256").exitCode, 1);
}

TEST(JwtTest, Rs256TokensPassAnIndependentVerifierForBothKeyForms) {
  const int64_t now = Jwt::now();
  const Json claims{{"iss", "uploader@project.iam.gserviceaccount.com"},
                    {"scope", "https://www.googleapis.com/auth/androidpublisher"},
                    {"aud", "https://oauth2.googleapis.com/token"},
                    {"iat", now},
                    {"exp", now + 3600}};
  for (const char* keyFile : {"rsa_pkcs8.pem", "rsa_pkcs1.pem"}) {
    SCOPED_TRACE(keyFile);
    const std::string token = Jwt::rs256(claims, fixture(keyFile));
    VERIFY_OR_SKIP(verdict, token, kFixtures / keyFile, "RS256");
    const Json read = Json::parse(verdict.output);
    EXPECT_EQ(read["header"], (Json{{"alg", "RS256"}, {"typ", "JWT"}}));
    EXPECT_EQ(read["claims"], claims);
    EXPECT_EQ(read["signatureBytes"], 256);
  }
}

TEST(JwtTest, HeaderAndClaimsAreCompactJsonInTheirOrder) {
  const Json claims{{"z", 1}, {"a", "ä"}, {"m", Json::array({1, 2})}};
  const std::string es = Jwt::es256(claims, Json{{"kid", "K"}}, fixture("AuthKey_TEST.p8"));
  const std::string rs = Jwt::rs256(claims, fixture("rsa_pkcs8.pem"));
  const std::vector<std::string> esParts = partsOf(es);
  const std::vector<std::string> rsParts = partsOf(rs);
  ASSERT_EQ(esParts.size(), 3u);
  ASSERT_EQ(rsParts.size(), 3u);
  EXPECT_EQ(decodeBase64Url(esParts[0]), R"({"alg":"ES256","typ":"JWT","kid":"K"})");
  EXPECT_EQ(decodeBase64Url(rsParts[0]), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(decodeBase64Url(esParts[1]), "{\"z\":1,\"a\":\"\xc3\xa4\",\"m\":[1,2]}");
  EXPECT_EQ(rsParts[1], esParts[1]);
}

TEST(JwtTest, SignaturesAreDeterministicAndBothKeyFormsAgree) {
  const Json claims = appStoreClaims();
  const Json header{{"kid", "ABC"}};
  const std::string first = Jwt::es256(claims, header, fixture("AuthKey_TEST.p8"));
  EXPECT_EQ(Jwt::es256(claims, header, fixture("AuthKey_TEST.p8")), first);
  EXPECT_EQ(Jwt::es256(claims, header, fixture("ec_sec1.pem")), first);
  EXPECT_EQ(Jwt::ecPrivateKey(fixture("AuthKey_TEST.p8")),
            Jwt::ecPrivateKey(fixture("ec_sec1.pem")));
  EXPECT_EQ(Jwt::rs256(claims, fixture("rsa_pkcs8.pem")),
            Jwt::rs256(claims, fixture("rsa_pkcs1.pem")));
  EXPECT_EQ(Jwt::rsaPrivateKey(fixture("rsa_pkcs8.pem")),
            Jwt::rsaPrivateKey(fixture("rsa_pkcs1.pem")));
}

TEST(JwtTest, NonceAndSignatureFollowTheDeterministicEcdsaReferenceVector) {
  // RFC 6979, A.2.5: P-256 with SHA-256, message "sample".
  const EcPrivateKey key{
      hexToBytes("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721")};
  const std::string expected =
      hexToBytes("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716") +
      hexToBytes("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
  EXPECT_EQ(Jwt::es256Signature(key, "sample"), expected);
}

TEST(JwtTest, ShortSignatureHalvesAreLeftPaddedToSixtyFourBytes) {
  // About one signature in 128 has a half with a leading zero byte; look for
  // one and let the independent verifier read it.
  const std::string pem = fixture("AuthKey_TEST.p8");
  std::optional<std::string> padded;
  for (int round = 0; round < 5000 && !padded; ++round) {
    const std::string token = Jwt::es256(Json{{"n", round}}, Json::object(), pem);
    const std::string signature = decodeBase64Url(partsOf(token)[2]);
    ASSERT_EQ(signature.size(), 64u);
    if (signature[0] == '\0' || signature[32] == '\0') padded = token;
  }
  ASSERT_TRUE(padded.has_value());
  VERIFY_OR_SKIP(verdict, *padded, kFixtures / "AuthKey_TEST.p8", "ES256");
}

TEST(JwtTest, WindowsLineEndsParseLikeUnixOnes) {
  for (const char* keyFile : {"AuthKey_TEST.p8", "rsa_pkcs1.pem"}) {
    SCOPED_TRACE(keyFile);
    const std::string unix = fixture(keyFile);
    std::string windows;
    for (char c : unix) {
      if (c == '\n') windows += '\r';
      windows += c;
    }
    const Json claims{{"iss", "x"}};
    if (std::string_view(keyFile).ends_with(".p8")) {
      EXPECT_EQ(Jwt::ecPrivateKey(windows), Jwt::ecPrivateKey(unix));
    } else {
      EXPECT_EQ(Jwt::rs256(claims, windows), Jwt::rs256(claims, unix));
    }
  }
}

TEST(JwtTest, NoTokenContainsPadding) {
  for (int length = 0; length < 12; ++length) {
    const Json claims{{"s", std::string(static_cast<size_t>(length), 'x')}};
    const std::string es =
        Jwt::es256(claims, Json{{"kid", std::string(length % 3, 'k')}}, fixture("AuthKey_TEST.p8"));
    const std::string rs = Jwt::rs256(claims, fixture("rsa_pkcs8.pem"));
    EXPECT_EQ(es.find('='), std::string::npos) << es;
    EXPECT_EQ(rs.find('='), std::string::npos) << rs;
  }
}

TEST(JwtTest, UnusableKeysAreFormatErrors) {
  struct Case {
    std::string name;
    std::string pem;
    std::string message;  // empty: any text
  };
  const std::string ec = fixture("AuthKey_TEST.p8");
  const std::vector<Case> cases{
      {"leer", "", "Kein PEM-Schlüssel."},
      {"nur Marken", "-----BEGIN PRIVATE KEY-----\r\n\r\n-----END PRIVATE KEY-----\n",
       "Kein PEM-Schlüssel."},
      {"kein Base64", "-----BEGIN PRIVATE KEY-----\nab$d\n-----END PRIVATE KEY-----\n", ""},
      {"keine Sequenz", "-----BEGIN X-----\n" + encodeBase64("\x04\x02\x01\x02") + "\n", ""},
      {"abgeschnitten", ec.substr(0, ec.size() / 2) + "\n", ""},
      {"RSA statt EC", fixture("rsa_pkcs1.pem"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Jwt::ecPrivateKey(c.pem);
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreFormatError& error) {
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
  }
  EXPECT_THROW(Jwt::rsaPrivateKey(ec), StoreFormatError);
  EXPECT_THROW(Jwt::rs256(Json::object(), "kein Schlüssel"), StoreFormatError);
}

TEST(JwtTest, NowIsTheCurrentSecond) {
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const int64_t now = Jwt::now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
}

}  // namespace
}  // namespace anvilo
