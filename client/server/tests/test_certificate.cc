/*
 * Builds a two-level certificate chain with OpenSSL and writes it out as PEM files for TLS tests.
 * A self-signed root comes first, then a second key whose certificate the root's key signs;
 * NewCertificate serves both cases and tells them apart by a null issuer. Failed checks throw
 * through Require, so nothing is written unless both certificates were built.
 */
#include "client/server/tests/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kd {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Require(key != nullptr, "key");
  return key;
}

// The context gives OpenSSL the certificates from which it derives values: "hash" is computed from
// the public key of `cert`, so that key must be set before this call. X509_add_ext stores a copy,
// hence the free at the end.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Require(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "extension");
  X509_EXTENSION_free(extension);
}

// With a null `issuer` the certificate signs itself, so `issuer_key` must then be the same pair as
// `key`.
Cert NewCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new(), &X509_free);
  Require(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Offsets in seconds from now: valid from an hour ago, which tolerates a small clock difference,
  // until 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // A root reads its own subject here, so the name must be filled in before this line.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above.
  Require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
  return cert;
}

// `write` returns 1 for success, as the PEM functions do; the file is closed also when Require
// throws.
void WriteFile(const std::filesystem::path& file, const std::function<int(FILE*)>& write) {
  std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  Require(out != nullptr && write(out.get()) == 1, "write");
}

}  // namespace

void WriteTestCertificates(const std::filesystem::path& folder, const std::string& key_password) {
  std::filesystem::create_directories(folder);
  const Key root_key = NewKey();
  const Cert root = NewCertificate(root_key.get(), "test root", nullptr, root_key.get(), 1);
  const Key key = NewKey();
  const Cert cert = NewCertificate(key.get(), "127.0.0.1", root.get(), root_key.get(), 2);
  WriteFile(folder / "root.pem", [&](FILE* f) { return PEM_write_X509(f, root.get()); });
  WriteFile(folder / "cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  WriteFile(folder / "key.pem", [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), EVP_aes_256_cbc(),
                                reinterpret_cast<const unsigned char*>(key_password.data()),
                                static_cast<int>(key_password.size()), nullptr, nullptr);
  });
}

}  // namespace kd
