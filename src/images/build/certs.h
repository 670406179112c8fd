// Certificates of an image's additional trust: PEM text parsed into
// records that carry ready-made descriptions of each certificate (for the
// plan), and the names under which certificates are stored.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>  // X509 and X509_NAME, declared only

#include "base/result.h"

namespace zolva::certs {

struct Certificate {
  std::string PEM;             // this one certificate's block, encoded again
  std::shared_ptr<X509> Cert;  // the parsed certificate
  std::string Fingerprint;     // SHA-256 of the DER, 64 lowercase hex digits
  std::string SANs;
  std::string Issuer;
  std::string Expires;  // "2030-01-02 03:04:05 UTC"
  std::string PublicKey;
  std::string Serial;  // decimal
  std::string ExtKeyUsage;
  std::string KeyUsage;
  std::string BasicConstraints;
  std::string Subject;
};

// Every CERTIFICATE block of `data`, in order; text around blocks and
// blocks of other labels are skipped. One block that does not parse fails
// the whole input.
Result<std::vector<Certificate>> ParseAsCertificates(std::string_view data);

struct NamedCertificates {
  std::vector<std::string> Names;  // raw: the subject's CN, else the first DNS name, else ""
  std::vector<Certificate> Certificates;
};
Result<NamedCertificates> ParseAndName(std::string_view data);

// Lower case; every character outside a-z, 0-9, "_" and "-" becomes "-";
// runs of "-" collapse and are trimmed from both ends.
std::string SanitizeCertificateName(std::string_view name);

// Unique names, same length and order: the first occurrence of a name stays;
// a repeat takes the lowest suffix "-k" (k = 1, 2, ...) that no input name
// and no name given so far holds.
std::vector<std::string> DeduplicateNames(const std::vector<std::string>& names);

// The first 8 hexadecimal digits of the SHA-256 of the certificate's
// DER-encoded subject public key info.
std::string PublicKeyDigestPrefix(const Certificate& cert);

// The RFC 2253 text of a name, attributes in the order SERIALNUMBER, CN,
// OU, O, POSTALCODE, STREET, L, ST, C, then the others as OID=#hex.
std::string DistinguishedName(const X509_NAME* name);

}  // namespace zolva::certs
