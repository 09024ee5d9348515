/*
 * Runs the API server with a TLS context and checks from the client side what comes back over real
 * loopback connections. Most tests follow one path: make a throwaway certificate in memory, put
 * routes and limits on a TestServer, start it on port 0, then connect to the number in
 * server.port. Routes and options are set before the start, and anything built from the port comes
 * after it. The TlsContext tests at the end cover cipher choice, generated files and load errors,
 * the last two without a server.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "server/api_server.h"
#include "server/test_server.h"
#include "server/tls_context.h"
#include "support/http_client.h"
#include "support/idle_connection.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// Both members hold PEM text, ready for TlsContext::fromPem or for writing to a file.
struct Pem {
  std::string certificate;
  std::string key;
};

// BIO_get_mem_data only points into the BIO's own buffer, which has no terminating zero. The text
// is therefore copied by length, and the copy outlives the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// A fresh self-signed P-256 certificate for 127.0.0.1, valid for an hour.
Pem selfSigned() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  if (!key || !certificate) throw std::runtime_error("OpenSSL");
  // The encoded version counts from zero, so 2 means X.509 v3.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The first -1 lets OpenSSL measure the string, the second appends the entry at the end of the
  // name.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued. It has to be set before signing,
  // because the signature covers it.
  X509_set_issuer_name(certificate.get(), name);
  // X509_sign returns the signature's length, so 0 is the failure value.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("X509_sign");
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(certificateBio.get(), certificate.get());
  // Without a cipher or passphrase the key is written unencrypted, so it loads without a password
  // prompt.
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return {bioText(certificateBio.get()), bioText(keyBio.get())};
}

TEST(ApiServerTls, ServesTheApiOverHttps) {
  Pem pem = selfSigned();
  TestServer server;
  // Registered as "/" but requested as "/api/v1/": router paths are relative to the API prefix.
  server.router.get("/", syncHandler([](const ApiRequest&) -> std::optional<Json> {
                      return Json{{"tls", true}};
                    }));
  server.start(0, TlsContext::fromPem(pem.certificate, pem.key));

  auto response =
      httpsRequest(server.port, ClientRequest::get("/api/v1/").bearer(TestServer::kToken));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json(), (Json{{"tls", true}}));
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");

  // The same request without the bearer token: an encrypted connection does not replace
  // authentication.
  auto refused = httpsRequest(server.port, ClientRequest::get("/api/v1/"));
  EXPECT_EQ(refused.status, 401);

  // Plain HTTP on the TLS port gets no HTTP answer, and the server carries on.
  std::string raw = rawExchange(server.port, "GET /api/v1/ HTTP/1.1\r\nHost: x\r\n\r\n", 2s);
  // An empty reply or a binary TLS alert both pass; only a plain HTTP status line fails.
  EXPECT_FALSE(raw.starts_with("HTTP/")) << raw;
  EXPECT_EQ(
      httpsRequest(server.port, ClientRequest::get("/api/v1/").bearer(TestServer::kToken)).status,
      200);
}

TEST(ApiServerTls, WebFilesNameTheSecureSocketOfTheirHost) {
  Pem pem = selfSigned();
  TempDir web;
  web.write("index.html", "<html>start</html>");
  TestServer server;
  server.options.webRoot = web.path();
  server.start(0, TlsContext::fromPem(pem.certificate, pem.key));
  // The port is part of the expected policy below, so this must follow start().
  const std::string host = "127.0.0.1:" + std::to_string(server.port);
  auto response = httpsRequest(server.port, ClientRequest::get("/").header("Host", host));
  EXPECT_EQ(response.status, 200);
  // The whole header is compared as one string, so adding or reordering a directive means changing
  // this text too.
  EXPECT_EQ(response.header("content-security-policy"),
            "default-src 'self'; connect-src 'self' wss://" + host +
                "; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; object-src "
                "'none'");
}

TEST(ApiServerTls, ClosesConnectionsThatSendNoCompleteHeaderInTime) {
  Pem pem = selfSigned();
  TestServer server;
  server.router.get("/", syncHandler([](const ApiRequest&) -> std::optional<Json> {
                      return Json{{"tls", true}};
                    }));
  // The handshake alone would have longer.
  server.options.limits.headerTimeout = 500ms;
  // With 60 s here and waits of 5 s below, a close within the wait can't come from the handshake
  // limit.
  server.options.limits.handshakeTimeout = 60s;
  server.start(0, TlsContext::fromPem(pem.certificate, pem.key));

  // No handshake at all, a handshake and then nothing, a header cut short.
  IdleConnection silent(server.port);
  EXPECT_TRUE(silent.closedByServer(5s));
  EXPECT_TRUE(tlsClosedByServer(server.port, "", 5s));
  // The text ends after one CRLF, without the blank line that would complete the header.
  EXPECT_TRUE(tlsClosedByServer(server.port, "GET /api/v1/ HTTP/1.1\r\nHost: x\r\n", 5s));

  // A request in time is served.
  auto response =
      httpsRequest(server.port, ClientRequest::get("/api/v1/").bearer(TestServer::kToken));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json(), (Json{{"tls", true}}));
}

TEST(ApiServerTls, CarriesEventsOverSecureWebSockets) {
  Pem pem = selfSigned();
  TestServer server;
  server.start(0, TlsContext::fromPem(pem.certificate, pem.key));
  // The token travels in the query string here, not in a bearer header.
  auto socket = WebSocketClient::connectSecure(
      server.port, "/api/v1/events?token=" + std::string(TestServer::kToken));
  ASSERT_TRUE(socket);
  server.publish("secure", Json{{"ok", true}});
  EXPECT_EQ(socket->read(), R"({"topic":"secure","data":{"ok":true}})");

  ClientResponse refusal;
  // A refused upgrade yields no socket; the HTTP answer lands in refusal instead.
  EXPECT_EQ(WebSocketClient::connectSecure(server.port, "/api/v1/events", {}, &refusal), nullptr);
  EXPECT_EQ(refusal.status, 401);

  server.onLoop([&] { server.server->stop(); });
  EXPECT_TRUE(socket->waitClosed());
  // 1001 is the WebSocket code for "going away", so the client sees an orderly shutdown, not a
  // dropped connection.
  EXPECT_EQ(socket->closeCode(), 1001);
}

TEST(ApiServerTls, RefusedBodiesStayUnreadAndTheAnswerStillArrives) {
  Pem pem = selfSigned();
  TestServer server;
  server.router.post("/echo", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
                       return Json{{"body", request.body}};
                     }));
  // 1 << 20 is 1,048,576 bytes. The 524,288 announced below stay under it, so that refusal is
  // about the missing token, not the size.
  server.options.limits.maxBodyBytes = 1 << 20;
  server.start(0, TlsContext::fromPem(pem.certificate, pem.key));

  // Only the header is sent: a server that waited for the body would never
  // answer within the time.
  const std::string raw = rawTlsExchange(
      server.port, "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 524288\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 401 ")) << raw;
  // The unread body would otherwise be taken for the start of the next request on this connection.
  EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;

  // A client that sends its whole body before it reads still gets the answer.
  const std::string big = "[" + std::string(4 << 20, ' ') + "]";
  auto anonymous = httpsRequest(server.port, ClientRequest::post("/api/v1/echo", big));
  // 401 although the body is also too large: the token is checked before the size.
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.header("connection"), "close");
  auto tooLarge = httpsRequest(server.port,
                               ClientRequest::post("/api/v1/echo", big).bearer(TestServer::kToken));
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.json(), (Json{{"error", "Die Anfrage ist zu groß."}, {"code", "too_large"}}));

  auto fine = httpsRequest(server.port,
                           ClientRequest::post("/api/v1/echo", "[1]").bearer(TestServer::kToken));
  EXPECT_EQ(fine.status, 200);
  // The body comes back as an array holding 1, not as the text "[1]", so handlers receive parsed
  // JSON.
  EXPECT_EQ(fine.json(), (Json{{"body", {1}}}));
}

TEST(ApiServerTls, ReadsCertificateAndKeyFiles) {
  Pem pem = selfSigned();
  TempDir dir;
  auto certificate = dir.write("cert.pem", pem.certificate);
  auto key = dir.write("key.pem", pem.key);
  TestServer server;
  server.start(0, TlsContext::fromFiles(certificate, key));
  // Even a 401 is proof enough, since it can only arrive after a handshake with the loaded pair.
  EXPECT_EQ(httpsRequest(server.port, ClientRequest::get("/api/v1/")).status, 401);
}

TEST(TlsContext, OffersTls12OnlyWithForwardSecrecyAndAead) {
  Pem pem = selfSigned();
  TestServer server;
  server.start(0, TlsContext::fromPem(pem.certificate, pem.key));
  // With default client options both sides settle on TLS 1.3; the cases below hold the client to
  // 1.2.
  EXPECT_EQ(tlsHandshake(server.port).protocol, "TLSv1.3");
  struct Case {
    const char* ciphers;
    bool accepted;
  };
  // The suites named ECDSA match the P-256 key from selfSigned(); an RSA-signed suite would fail
  // whatever the server's policy.
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      // CBC with SHA-1 or SHA-2 MACs.
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
      // No forward secrecy.
      {"AES128-GCM-SHA256:AES256-SHA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ciphers);
    TlsClientOptions client{.tls12Ciphers = c.ciphers};
    if (c.accepted) {
      TlsPeer peer = tlsHandshake(server.port, client);
      EXPECT_EQ(peer.protocol, "TLSv1.2");
      // Compared with the negotiated name, so an accepted case must list exactly one suite, not a
      // colon-separated list.
      EXPECT_EQ(peer.cipher, c.ciphers);
    } else {
      EXPECT_THROW(tlsHandshake(server.port, client), std::runtime_error);
    }
  }
}

TEST(TlsContext, WritesASelfSignedCertificateWithAnOwnerOnlyKey) {
  TempDir dir;
  const std::filesystem::path certificate = dir / "cert.pem";
  const std::filesystem::path key = dir / "key.pem";
  writeSelfSignedCertificate(certificate, key, "mac.local");
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode. 0600 leaves the key readable and writable by its
  // owner alone, while the certificate may be read by everyone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(certificate.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  std::shared_ptr<TlsContext> tls = TlsContext::fromFiles(certificate, key);
  EXPECT_TRUE(tls->certificateCurrent());
  const std::string fingerprint = tls->fingerprint();
  // 32 bytes as upper-case hex pairs joined by ":".
  ASSERT_EQ(fingerprint.size(), 95u);
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    // Groups of three put the colons at 2, 5, up to 92; the last index, 94, is a digit again.
    if (i % 3 == 2) {
      EXPECT_EQ(fingerprint[i], ':') << i;
    } else {
      EXPECT_NE(std::string_view("0123456789ABCDEF").find(fingerprint[i]), std::string::npos) << i;
    }
  }
  // Each call makes a new key and certificate.
  writeSelfSignedCertificate(certificate, key, "mac.local");
  // The files were overwritten in place, while fingerprint still holds the first certificate's
  // value.
  EXPECT_NE(TlsContext::fromFiles(certificate, key)->fingerprint(), fingerprint);

  // One that has run out is no longer current.
  writeSelfSignedCertificate(certificate, key, "mac.local", -1);
  // An expired certificate still loads without an exception; only certificateCurrent() reports it.
  EXPECT_FALSE(TlsContext::fromFiles(certificate, key)->certificateCurrent());
}

TEST(TlsContext, BadFilesFailWithTheirName) {
  Pem pem = selfSigned();
  Pem other = selfSigned();
  TempDir dir;
  auto certificate = dir.write("cert.pem", pem.certificate);
  auto key = dir.write("key.pem", pem.key);
  auto otherKey = dir.write("other-key.pem", other.key);
  auto garbage = dir.write("garbage.pem", "kein PEM");

  // expectedStart stops after the colon, so the reason that follows it in the message is left
  // unchecked.
  struct Case {
    const char* name;
    std::filesystem::path certificate;
    std::filesystem::path key;
    std::string expectedStart;
  };
  // In the last case both files are valid on their own, and the message blames the key, not the
  // certificate.
  const Case cases[] = {
      {"missing certificate", dir / "none.pem", key,
       "Zertifikat „" + (dir / "none.pem").string() + "\" nicht lesbar: "},
      {"garbage certificate", garbage, key,
       "Zertifikat „" + garbage.string() + "\" nicht lesbar: "},
      {"missing key", certificate, dir / "none.pem",
       "Privater Schlüssel „" + (dir / "none.pem").string() + "\" nicht lesbar: "},
      {"key of another certificate", certificate, otherKey,
       "Privater Schlüssel „" + otherKey.string() + "\" nicht lesbar: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TlsContext::fromFiles(c.certificate, c.key);
      // Reached only when loading succeeded. It records the failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.expectedStart)) << error.what();
    }
  }
  // PEM text has no file name to report, so only the exception type is checked.
  EXPECT_THROW(TlsContext::fromPem(pem.certificate, other.key), std::runtime_error);
  EXPECT_THROW(TlsContext::fromPem("kein PEM", pem.key), std::runtime_error);
  // The matching pair loads, which ties the two failures above to the swapped key and the garbage
  // text.
  EXPECT_NO_THROW(TlsContext::fromPem(pem.certificate, pem.key));
}

}  // namespace
}  // namespace anvilo::test
