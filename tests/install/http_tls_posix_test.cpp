// http_get trusts only the CA it is given: every other certificate is refused before a request is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "install/http.h"
#include "support/https_server.h"
#include "support/no_proxy_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace elvo {
namespace {

using test::CertificateOptions;
using test::HttpsServer;
using test::Reply;
using test::TestCertificate;

// Certificate and trusted CA are functions, so each is produced only when its row runs.
struct TlsCase {
  const char* name;
  std::function<TestCertificate()> certificate;
  std::function<std::string()> trusted;  // the CA PEM the client is given
};

// The common name is copied from dns before dns is moved away; in the other order front() would
// read an emptied vector. With no DNS names it becomes "nobody".
CertificateOptions named(std::vector<std::string> dns, std::vector<std::string> ips) {
  CertificateOptions options;
  options.common_name = dns.empty() ? "nobody" : dns.front();
  options.dns_names = std::move(dns);
  options.ip_addresses = std::move(ips);
  return options;
}

TEST(HttpTls, RefusesEveryServerItDoesNotTrust) {
  test::NoProxyEnv no_proxy;
  const std::string ca = test::default_test_ca().cert_pem;
  // Each row spoils one thing: the signer, the dates, the names, or the CA handed to the client.
  // The last two rows use the ordinary server certificate, so there only the trusted set can cause
  // the refusal.
  const TlsCase cases[] = {
      {"signed by another CA", [] { return test::make_server_certificate(test::make_test_ca("other CA")); },
       [ca] { return ca; }},
      {"self-signed", [] { return test::make_self_signed_certificate(); }, [ca] { return ca; }},
      {"expired", [] { return test::make_server_certificate(test::default_test_ca(), test::expired_options()); },
       [ca] { return ca; }},
      {"not yet valid",
       [] {
         // Only the dates are changed, to a window from 86400 to 172800 seconds; signer and names
         // stay as they are in a working certificate, so nothing else can explain the refusal.
         CertificateOptions options;
         options.valid_from_s = 24 * 3600;
         options.valid_until_s = 48 * 3600;
         return test::make_server_certificate(test::default_test_ca(), options);
       },
       [ca] { return ca; }},
      {"for another host",
       [] { return test::make_server_certificate(test::default_test_ca(), named({"example.org"}, {})); },
       [ca] { return ca; }},
      {"for another address",
       [] { return test::make_server_certificate(test::default_test_ca(), named({}, {"127.0.0.2"})); },
       [ca] { return ca; }},
      {"no CA given at all", [] { return test::default_server_certificate(); }, [] { return std::string(); }},
      {"only the built-in roots", [] { return test::default_server_certificate(); },
       [] { return std::string(builtin_ca_pem()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ca given to the server is not what the client trusts; the client gets c.trusted() below.
    HttpsServer server(c.certificate(), ca);
    server.on_get("/secret", Reply{200, {}, "should not be read", {}, {}});
    server.start();
    auto answer = http_get(server.base_url() + "/secret", 20, c.trusted());
    ASSERT_FALSE(answer) << "status " << answer->status();
    EXPECT_FALSE(error_text(answer.error()).empty());
    // The refusal must come during the handshake. A client that sent its request first and checked
    // the certificate afterwards would pass the other checks and fail this one.
    EXPECT_EQ(server.request_count("/secret"), 0);
  }
}

TEST(HttpTls, TrustsACertificateSignedByTheGivenCa) {
  test::NoProxyEnv no_proxy;
  // Not the default test CA, so the trust can only come from the argument passed to http_get.
  auto ca = test::make_test_ca("fresh CA");
  HttpsServer server(test::make_server_certificate(ca), ca.cert_pem);
  server.on_get("/open", Reply{200, {}, "trusted", {}, {}});
  server.start();
  auto answer = http_get(server.base_url() + "/open", 20, ca.cert_pem);
  ASSERT_TRUE(answer) << error_text(answer.error());
  EXPECT_EQ(answer->read_to_string().value_or(""), "trusted");
}

TEST(HttpTls, TheTestCaCanJoinTheBuiltInRoots) {
  test::NoProxyEnv no_proxy;
  HttpsServer server;
  server.on_get("/joined", Reply{200, {}, "joined", {}, {}});
  server.start();
  // The line feed keeps the last END line of the first PEM block apart from the BEGIN line of the
  // next, should the built-in text not end with one.
  std::string roots = std::string(builtin_ca_pem()) + "\n" + server.ca_pem();
  auto answer = http_get(server.base_url() + "/joined", 20, roots);
  ASSERT_TRUE(answer) << error_text(answer.error());
  EXPECT_EQ(answer->read_to_string().value_or(""), "joined");
}

TEST(HttpTls, TheSystemStoreIsNeverConsulted) {
  // OpenSSL's default store is steered by these variables; a CA placed there must not be trusted.
  test::NoProxyEnv no_proxy;
  auto system_ca = test::make_test_ca("system store CA");
  // Declared before the two variables, so they are undone before the directory is removed.
  test::TempDir store;
  test::write_file(store / "ca.pem", system_ca.cert_pem);
  test::ScopedEnv file("SSL_CERT_FILE", (store / "ca.pem").string());
  test::ScopedEnv dir("SSL_CERT_DIR", store.path().string());
  HttpsServer server(test::make_server_certificate(system_ca), system_ca.cert_pem);
  server.on_get("/system", Reply{200, {}, "should not be read", {}, {}});
  server.start();
  // The client is given a CA that did not sign this certificate, while the one that did sits in
  // the store the variables point to.
  auto answer = http_get(server.base_url() + "/system", 20, test::default_test_ca().cert_pem);
  EXPECT_FALSE(answer) << "status " << answer->status();
  EXPECT_EQ(server.request_count("/system"), 0);
  // The same server is fine once its CA is the one handed in.
  auto trusted = http_get(server.base_url() + "/system", 20, system_ca.cert_pem);
  // Rules out a broken certificate or server as the cause of the refusal above; the variables are
  // still set here.
  EXPECT_TRUE(trusted) << error_text(trusted.error());
}

TEST(HttpTls, ARefusalNamesTheCertificateProblem) {
  test::NoProxyEnv no_proxy;
  HttpsServer server(test::make_self_signed_certificate(), test::default_test_ca().cert_pem);
  server.start();
  // No handler is registered for this path because the handshake fails before a path is sent.
  auto answer = http_get(server.base_url() + "/", 20, server.ca_pem());
  ASSERT_FALSE(answer);
  EXPECT_NE(error_text(answer.error()).find("certificate"), std::string::npos) << error_text(answer.error());
}

TEST(HttpTls, NamesFromTheServersCertificateAreShownEscaped) {
  // Without subject alternative names the client quotes the certificate's common name, which the
  // server chose.
  test::NoProxyEnv no_proxy;
  // Leaves out both DNS names and addresses, then replaces the "nobody" that named() fills in.
  CertificateOptions options = named({}, {});
  options.common_name = "evil\nname\x1b[2J";
  HttpsServer server(test::make_server_certificate(test::default_test_ca(), options), test::default_test_ca().cert_pem);
  server.start();
  auto answer = http_get(server.base_url() + "/", 20, server.ca_pem());
  ASSERT_FALSE(answer);
  const std::string text = error_text(answer.error());
  EXPECT_TRUE(text.starts_with("certificate of 127.0.0.1 not accepted: ")) << text;
  EXPECT_NE(text.find("evil\\nname\\u{1b}[2J"), std::string::npos) << text;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and fail.
  // Raw control bytes below 0x20 still do.
  for (char byte : text) EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << text;
}

}  // namespace
}  // namespace elvo
