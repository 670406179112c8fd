/*
 * Makes a short-lived certificate authority and a server certificate signed by it, writes them as
 * PEM files, and re-encodes a certificate with trust settings attached. MakeTestCA creates both
 * keys, then the CA, then the server certificate, which needs the CA's name and key. The CA's key
 * is never written out, so nothing more can be signed by that CA once the call returns.
 * TrustedForm is independent and works from a certificate file on disk.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fake/registry/fake_registry.h"

namespace zolva::fake {
namespace {

using keyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using certPtr = std::unique_ptr<X509, decltype(&X509_free)>;

keyPtr newKey() { return keyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Builds the extension from OpenSSL's configuration text form, such as "critical,CA:TRUE".
// X509_add_ext stores its own copy, so the local one is freed here.
bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

// A null `issuer` and `issuerKey` make the certificate self-signed. `san` is used only when `ca`
// is false. Returns null when signing fails.
certPtr newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca,
                const std::string& san = "IP:127.0.0.1,DNS:localhost") {
  certPtr cert(X509_new(), &X509_free);
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates clocks that differ slightly; the certificate expires
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // For a self-signed certificate the issuer name is read from its own subject, so the subject has
  // to be filled in before this point.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), signer, NID_subject_alt_name, san.c_str());
    addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) return certPtr(nullptr, &X509_free);
  return cert;
}

// Writes the certificate if one is given, otherwise the private key, unencrypted.
bool writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return ok;
}

}  // namespace

bool MakeTestCA(const std::string& dir, TestCA& out, std::string& error) {
  return MakeTestCA(dir, out, error, {});
}

bool MakeTestCA(const std::string& dir, TestCA& out, std::string& error, const std::vector<std::string>& dnsNames) {
  std::string san = "IP:127.0.0.1,DNS:localhost";
  for (const std::string& name : dnsNames) san += ",DNS:" + name;
  keyPtr caKey = newKey(), serverKey = newKey();
  if (!caKey || !serverKey) {
    error = "generating keys failed";
    return false;
  }
  certPtr ca = newCert(caKey.get(), "zolva test CA", nullptr, nullptr, 1, true);
  if (!ca) {
    error = "signing the CA failed";
    return false;
  }
  certPtr server = newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, false, san);
  if (!server) {
    error = "signing the server certificate failed";
    return false;
  }
  out.ca_cert = dir + "/ca.pem";
  out.server_cert = dir + "/server.pem";
  out.server_key = dir + "/server-key.pem";
  if (!writePEM(out.ca_cert, ca.get(), nullptr) || !writePEM(out.server_cert, server.get(), nullptr) ||
      !writePEM(out.server_key, nullptr, serverKey.get())) {
    error = "writing PEM files failed";
    return false;
  }
  return true;
}

// Returns OpenSSL's trusted-certificate PEM, which lists server authentication as a trusted use,
// or as a rejected one when `forServers` is false. Any failure gives an empty string.
std::string TrustedForm(const std::string& cert, bool forServers) {
  FILE* f = std::fopen(cert.c_str(), "r");
  certPtr x(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr, &X509_free);
  if (f) std::fclose(f);
  if (!x) return "";
  ASN1_OBJECT* serverAuth = OBJ_nid2obj(NID_server_auth);
  if (!(forServers ? X509_add1_trust_object(x.get(), serverAuth) : X509_add1_reject_object(x.get(), serverAuth)))
    return "";
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || !PEM_write_bio_X509_AUX(out.get(), x.get())) return "";
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the bytes are copied before `out` frees it.
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace zolva::fake
