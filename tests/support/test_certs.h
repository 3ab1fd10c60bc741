// Certificates made at test start with OpenSSL: a test CA and server certificates it signs.
#pragma once

#include <string>
#include <vector>

namespace elvo::test {

// A certificate and its private key, both PEM.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// What a server certificate names and when it is valid (seconds relative to now).
struct CertificateOptions {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
  long valid_from_s = -3600;
  long valid_until_s = 7 * 24 * 3600;
};

// A fresh CA certificate (basic constraints CA:TRUE) with its key.
TestCertificate make_test_ca(const std::string& common_name = "elvo test CA");

// A server certificate for `options`, signed by `ca`.
TestCertificate make_server_certificate(const TestCertificate& ca, const CertificateOptions& options = {});

// A server certificate for `options` that signs itself (no CA).
TestCertificate make_self_signed_certificate(const CertificateOptions& options = {});

// Options for a certificate whose validity ended yesterday.
CertificateOptions expired_options();

// The process-wide test CA and its localhost/127.0.0.1 certificate, made once on first use.
const TestCertificate& default_test_ca();
const TestCertificate& default_server_certificate();

}  // namespace elvo::test
