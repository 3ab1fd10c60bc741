/*
 * Builds X.509 certificates in memory and hands them out as PEM text. Each starts as a fresh key
 * and an unsigned certificate from new_certificate; the caller then sets the issuer name, adds the
 * extensions and signs. Signing must come last, because the signature covers everything set before
 * it. A CA reaches make_server_certificate as PEM, so it is parsed back into OpenSSL objects
 * before make_leaf signs with it. Keys, certificates and BIOs sit in unique_ptr types, which free
 * them when a failed check throws.
 */
#include "support/test_certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace elvo::test {
namespace {

struct FreeKey { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct FreeCert { void operator()(X509* p) const { X509_free(p); } };
struct FreeBio { void operator()(BIO* p) const { BIO_free(p); } };
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using Bio = std::unique_ptr<BIO, FreeBio>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// EC P-256: fast to make, and accepted by OpenSSL, curl and Schannel alike.
Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

std::string to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM of certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied by length before it is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher or passphrase the key is written unencrypted, so key_from_pem can read it back
  // without a prompt.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM of key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Cert cert_from_pem(const std::string& pem) {
  // This BIO reads the string's own memory without copying it, so pem must outlive the BIO.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading certificate PEM");
  return cert;
}

Key key_from_pem(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading key PEM");
  return key;
}

// Takes the value in OpenSSL's configuration syntax, where a leading "critical," marks the
// extension critical. Key identifiers are worked out from the two certificates in the context, so
// the subject's public key must already be set.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long from_s, long until_s) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the number below 2^127, so its DER form needs no leading zero byte
  // and fits in 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), until_s);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("elvo tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

std::string alt_names(const CertificateOptions& options) {
  std::string names;
  for (const auto& dns : options.dns_names) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : options.ip_addresses) names += (names.empty() ? "" : ",") + ("IP:" + ip);
  return names;
}

// Signs a leaf for `options` with `issuer_key`; `issuer` null means the leaf is its own issuer.
TestCertificate make_leaf(const CertificateOptions& options, X509* issuer, EVP_PKEY* issuer_key) {
  Key key = new_key();
  Cert cert = new_certificate(key.get(), options.common_name, options.valid_from_s, options.valid_until_s);
  X509* signer = issuer ? issuer : cert.get();
  EVP_PKEY* signer_key = issuer ? issuer_key : key.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Taken from the signer's subject key identifier; "always" turns a signer without one into an
  // error, so make_test_ca must keep adding it.
  if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  std::string names = alt_names(options);
  if (!names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, names);
  check(X509_sign(cert.get(), signer_key, EVP_sha256()) > 0, "signing");
  return {to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace

TestCertificate make_test_ca(const std::string& common_name) {
  Key key = new_key();
  Cert cert = new_certificate(key.get(), common_name, -3600, 30L * 24 * 3600);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing CA");
  return {to_pem(cert.get()), to_pem(key.get())};
}

TestCertificate make_server_certificate(const TestCertificate& ca, const CertificateOptions& options) {
  Cert ca_cert = cert_from_pem(ca.cert_pem);
  Key ca_key = key_from_pem(ca.key_pem);
  return make_leaf(options, ca_cert.get(), ca_key.get());
}

TestCertificate make_self_signed_certificate(const CertificateOptions& options) {
  return make_leaf(options, nullptr, nullptr);
}

CertificateOptions expired_options() {
  CertificateOptions options;
  // The window runs from 259200 to 86400 seconds ago: two days long, with its start still before
  // its end.
  options.valid_from_s = -3 * 24 * 3600;
  options.valid_until_s = -24 * 3600;
  return options;
}

const TestCertificate& default_test_ca() {
  static const TestCertificate ca = make_test_ca();
  return ca;
}

const TestCertificate& default_server_certificate() {
  // Going through default_test_ca makes both functions share one CA, whichever is called first.
  static const TestCertificate cert = make_server_certificate(default_test_ca());
  return cert;
}

}  // namespace elvo::test
