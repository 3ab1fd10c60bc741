// Servers the launcher must not talk to: an untrusted, expired or misnamed certificate, or a protocol
// older than TLS 1.2. Each is refused during the handshake, so no request is sent and no byte of a body
// reaches the release check or the unpacker.
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "install/release.h"
#include "install/source_release.h"
#include "support/build_harness.h"
#include "support/https_server.h"
#include "support/launcher_child.h"
#include "support/legacy_tls_server.h"
#include "support/no_proxy_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;

// One refusing server, whichever kind, seen through what the launcher needs from it.
struct Refuser {
  std::string name;
  Endpoints endpoints;
  std::function<int()> requests_seen;
  std::string expected_in_error;
  std::shared_ptr<void> server;
};

Refuser certificate_refuser(std::string name, test::TestCertificate certificate, std::string expected) {
  auto server = std::make_shared<HttpsServer>(std::move(certificate), test::default_test_ca().cert_pem);
  server->on_get("/repos/brannholt/elvo-decomp/releases/latest", test::Reply{200, {}, R"({"tag_name":"v9.9.9"})", {}, {}});
  server->on_get(test::archive_path("v0.1.0"), test::Reply{200, {}, "not even gzip", {}, {}});
  server->start();
  HttpsServer* raw = server.get();
  return Refuser{std::move(name), server->endpoints(), [raw] { return static_cast<int>(raw->requests().size()); },
                 std::move(expected), server};
}

Refuser protocol_refuser(std::string name, int version) {
  auto server = std::make_shared<test::LegacyTlsServer>(version);
  Endpoints endpoints;
  endpoints.api_base = endpoints.archive_base = server->base_url();
  endpoints.ca_pem = test::default_test_ca().cert_pem;
  test::LegacyTlsServer* raw = server.get();
  return Refuser{std::move(name), endpoints, [raw] { return raw->requests(); }, "protocol version", server};
}

std::vector<Refuser> refusers() {
  test::CertificateOptions other_host;
  other_host.common_name = "example.org";
  other_host.dns_names = {"example.org"};
  other_host.ip_addresses = {};
  std::vector<Refuser> all;
  all.push_back(certificate_refuser("self-signed", test::make_self_signed_certificate(), "self-signed certificate"));
  all.push_back(certificate_refuser(
      "expired", test::make_server_certificate(test::default_test_ca(), test::expired_options()), "certificate has expired"));
  all.push_back(certificate_refuser(
      "for another host", test::make_server_certificate(test::default_test_ca(), other_host), "name matches target host name"));
  all.push_back(protocol_refuser("TLS 1.0 only", TLS1_VERSION));
  all.push_back(protocol_refuser("TLS 1.1 only", TLS1_1_VERSION));
  return all;
}

TEST(TlsRefusal, TheOldProtocolServersReallyOfferTheirVersion) {
  for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    test::LegacyTlsServer server(version);
    EXPECT_TRUE(test::legacy_handshake_succeeds(server.port(), version)) << version;
    // The server counts once its side of the handshake has returned, which may come a moment later.
    for (int i = 0; i < 500 && server.handshakes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.handshakes(), 1);
  }
}

TEST(TlsRefusal, TheReleaseCheckGetsNoAnswer) {
  test::NoProxyEnv no_proxy;
  for (const Refuser& r : refusers()) {
    SCOPED_TRACE(r.name);
    auto tag = latest_release(r.endpoints);
    ASSERT_FALSE(tag) << "got " << *tag;
    EXPECT_NE(error_text(tag.error()).find(r.expected_in_error), std::string::npos) << error_text(tag.error());
    EXPECT_EQ(r.requests_seen(), 0);
  }
}

TEST(TlsRefusal, TheDownloadUnpacksNothing) {
  test::NoProxyEnv no_proxy;
  for (const Refuser& r : refusers()) {
    SCOPED_TRACE(r.name);
    test::TempDir target;
    auto root = fetch_source_release("v0.1.0", target.path(), r.endpoints);
    ASSERT_FALSE(root);
    ASSERT_GE(root.error().chain.size(), 2u);
    EXPECT_EQ(root.error().chain.front(), "Downloading release source");
    EXPECT_NE(error_text(root.error()).find(r.expected_in_error), std::string::npos) << error_text(root.error());
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_EQ(r.requests_seen(), 0);
  }
}

// A machine whose OpenSSL settings allow TLS 1.0 (as old configurations do) still gets no old protocol
// from the launcher: the minimum is the launcher's own. Run as a launcher process, since OpenSSL reads
// its settings once per process.
TEST(TlsRefusal, OldProtocolsAreRefusedEvenWhereTheSystemAllowsThem) {
  test::NoProxyEnv no_proxy;
  test::TempDir work;
  test::write_file(work / "openssl.cnf",
                   "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n[ssl_sect]\n"
                   "system_default = system_default_sect\n[system_default_sect]\n"
                   "MinProtocol = TLSv1\nCipherString = ALL:@SECLEVEL=0\n");
  test::ScopedEnv conf("OPENSSL_CONF", (work / "openssl.cnf").string());
  test::write_file(work / "disc.iso", "disc");
  for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    SCOPED_TRACE(version);
    test::LegacyTlsServer server(version);
    test::write_file(work / "ca.pem", test::default_test_ca().cert_pem);
    const test::LauncherRun run{work / "data", work / "disc.iso", "v0.1.0", server.base_url(), work / "ca.pem",
                                work / "sink", work / "out"};
    const test::ChildEnd end = test::wait_child(test::start_launcher_child(run));
    const std::string output = test::read_file(run.output_file);
    EXPECT_TRUE(end.exited && end.code == 3) << output;
    EXPECT_TRUE(output.starts_with("Downloading release source: ")) << output;
    EXPECT_NE(output.find("protocol version"), std::string::npos) << output;
    EXPECT_EQ(server.handshakes(), 0) << output;
    EXPECT_EQ(server.requests(), 0);
  }
}

}  // namespace
}  // namespace elvo
