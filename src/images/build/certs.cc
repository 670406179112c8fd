/*
 * Turns PEM text into certificate records whose descriptions are all rendered at parse time, and
 * works out names for them. ParseAsCertificates decodes block by block and hands each parsed X509
 * to newCertificate, which takes ownership and fills the record through the format helpers.
 * ParseAndName builds on that and pairs each certificate with a raw name. SanitizeCertificateName
 * and DeduplicateNames work on plain strings and are separate steps for the caller.
 */
#include "images/build/certs.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/pem.h"
#include "base/sha256.h"

namespace zolva::certs {

namespace {

// Brings the different ASN.1 string types to UTF-8. When OpenSSL cannot convert the value, its raw
// bytes are returned, so the result is not guaranteed to be valid UTF-8. The explicit lengths keep
// embedded NUL bytes.
std::string asnString(const ASN1_STRING* s) {
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// With a null buffer, i2d_X509 allocates the output itself, so it has to be released with
// OPENSSL_free after the copy. An encoding failure gives an empty string.
std::string der(const X509* cert) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  if (n < 0) return "";
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return out;
}

// RFC 2253 escaping as Go's pkix writes it.
std::string escapeValue(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    bool escape = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                  (c == ' ' && (i == 0 || i == v.size() - 1)) || (c == '#' && i == 0);
    if (escape) out += '\\';
    out += c;
  }
  return out;
}

// The PrintableString alphabet leaves out characters such as "@", "*" and "_", so an e-mail
// address falls to UTF8String. Taking an unsigned char keeps bytes above 0x7f within the range
// std::isalnum accepts.
bool printableStringChar(unsigned char c) {
  return std::isalnum(c) || std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

// The DER of a text value as Go re-encodes it: a PrintableString when every
// character allows, else a UTF8String.
std::string derString(const std::string& v) {
  bool printable = std::all_of(v.begin(), v.end(), [](char c) { return printableStringChar(static_cast<unsigned char>(c)); });
  std::string out(1, static_cast<char>(printable ? 0x13 : 0x0c));
  size_t len = v.size();
  // DER writes lengths below 128 in one byte. Longer ones start with 0x80 plus the count of length
  // bytes, followed by the length in big-endian order: 300 becomes 82 01 2c.
  if (len < 0x80) {
    out += static_cast<char>(len);
  } else {
    std::string bytes;
    for (size_t l = len; l > 0; l >>= 8) bytes.insert(bytes.begin(), static_cast<char>(l & 0xff));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
  }
  return out + v;
}

std::string oidText(const ASN1_OBJECT* obj) {
  char buf[128];
  // The last argument asks for the dotted number even when OpenSSL knows a name for the object.
  // The return value is the full text length, which can exceed the buffer, hence the cap that
  // keeps the copy inside it.
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : "";
}

Result<std::vector<Certificate>> noCertificates() { return NewError("no valid certificates found in input"); }

std::string formatExpires(const X509* cert) {
  struct tm t {};
  // ASN1_TIME_to_tm yields UTC, which is why the fixed "UTC" in the format holds without a zone
  // conversion. A time that cannot be read gives an empty string.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t) != 1) return "";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &t);
  return buf;
}

// Goes through a BIGNUM because serial numbers can be far larger than a built-in integer. The
// decimal text and the BIGNUM are separate allocations, each with its own release function.
std::string formatSerial(const X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (bn == nullptr) return "";
  char* dec = BN_bn2dec(bn);
  std::string out = dec ? dec : "";
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

std::string formatPublicKeyRaw(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return "Unknown";
  std::string label = "Unknown";
  int bits = 0;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      label = "RSA";
      BIGNUM* n = nullptr;
      // Counts the modulus in whole bytes, so a 2047-bit modulus takes 256 bytes and is shown as
      // 2048. The call allocates `n`; it stays null on failure, which BN_free accepts.
      if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1) bits = 8 * BN_num_bytes(n);
      BN_free(n);
      break;
    }
    case EVP_PKEY_ED25519:
      label = "Ed25519";
      bits = 256;
      break;
    case EVP_PKEY_EC:
      label = "ECDSA";
      bits = EVP_PKEY_get_bits(key);  // the curve's size
      break;
    default:
      break;
  }
  // Zero bits means the size is unknown, and the label then stands alone, as it does for key types
  // outside the switch ("Unknown").
  return bits > 0 ? fmt::format("{} {}-bit", label, bits) : label;
}

std::string ipText(const ASN1_OCTET_STRING* ip) {
  const unsigned char* d = ASN1_STRING_get0_data(ip);
  int n = ASN1_STRING_length(ip);
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char buf[INET6_ADDRSTRLEN];
  if (n == 16 && std::equal(kMapped, kMapped + 12, d)) d += 12, n = 4;
  if (n == 4) return inet_ntop(AF_INET, d, buf, sizeof buf) ? buf : "";
  if (n == 16) return inet_ntop(AF_INET6, d, buf, sizeof buf) ? buf : "";
  // An address of any other length is still shown: the three bytes 01 02 03 give "?010203".
  return "?" + encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(d), static_cast<size_t>(n)));
}

struct SubjectAltNames {
  std::vector<std::string> DNS;
  std::vector<std::string> IPs;
};

// Collects DNS names and IP addresses in certificate order, which ParseAndName relies on when it
// takes the first DNS name. Other kinds, such as e-mail addresses and URIs, are skipped. A missing
// extension, or one that does not decode, gives two empty lists.
SubjectAltNames subjectAltNames(const X509* cert) {
  SubjectAltNames out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) out.DNS.push_back(asnString(g->d.dNSName));
    if (g->type == GEN_IPADD) out.IPs.push_back(ipText(g->d.iPAddress));
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string formatSANs(const SubjectAltNames& sans) {
  std::vector<std::string> entries;
  for (const std::string& d : sans.DNS) entries.push_back("DNS:" + d);
  for (const std::string& ip : sans.IPs) entries.push_back("IP:" + ip);
  if (entries.empty()) return "(none)";
  std::sort(entries.begin(), entries.end());
  return fmt::format("{}", fmt::join(entries, ", "));
}

// The extended key usages by Go's numbering; other purposes are not shown.
std::string formatExtKeyUsage(const X509* cert) {
  // The position in this array is the number passed to `label`, so entries must not be reordered
  // or inserted in the middle. The OID at position 1 is shown as "TLS Web Server Authentication",
  // while the one at position 5 has no text and is shown as "Unknown (5)".
  static const std::array<std::string_view, 14> kOIDs = {
      "2.5.29.37.0",           "1.3.6.1.5.5.7.3.1",      "1.3.6.1.5.5.7.3.2",      "1.3.6.1.5.5.7.3.3",
      "1.3.6.1.5.5.7.3.4",     "1.3.6.1.5.5.7.3.5",      "1.3.6.1.5.5.7.3.6",      "1.3.6.1.5.5.7.3.7",
      "1.3.6.1.5.5.7.3.8",     "1.3.6.1.5.5.7.3.9",      "1.3.6.1.4.1.311.10.3.3", "2.16.840.1.113730.4.1",
      "1.3.6.1.4.1.311.2.1.22", "1.3.6.1.4.1.311.61.1.1"};
  auto label = [](size_t n) -> std::string {
    switch (n) {
      case 1: return "TLS Web Server Authentication";
      case 2: return "TLS Web Client Authentication";
      case 3: return "Code Signing";
      case 4: return "Email Protection";
      case 8: return "Time Stamping";
      case 9: return "OCSP Signing";
      default: return fmt::format("Unknown ({})", n);
    }
  };
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  std::vector<std::string> out;
  if (usages != nullptr) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
      std::string oid = oidText(sk_ASN1_OBJECT_value(usages, i));
      auto it = std::find(kOIDs.begin(), kOIDs.end(), oid);
      // An OID outside the table is dropped without a trace, so a certificate listing only such
      // purposes shows "(none)".
      if (it != kOIDs.end()) out.push_back(label(static_cast<size_t>(it - kOIDs.begin())));
    }
    EXTENDED_KEY_USAGE_free(usages);
  }
  return out.empty() ? "(none)" : fmt::format("{}", fmt::join(out, ", "));
}

std::string formatKeyUsage(X509* cert) {
  uint32_t flags = X509_get_key_usage(cert);
  // OpenSSL returns UINT32_MAX when the certificate has no key usage extension. This must be
  // tested before the bits, since every flag would otherwise appear set.
  if (flags == UINT32_MAX) return "(none)";
  static const std::array<std::pair<uint32_t, std::string_view>, 9> kBits = {{
      {KU_DIGITAL_SIGNATURE, "Digital Signature"},
      {KU_NON_REPUDIATION, "Content Commitment"},
      {KU_KEY_ENCIPHERMENT, "Key Encipherment"},
      {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
      {KU_KEY_AGREEMENT, "Key Agreement"},
      {KU_KEY_CERT_SIGN, "Certificate Sign"},
      {KU_CRL_SIGN, "CRL Sign"},
      {KU_ENCIPHER_ONLY, "Encipher Only"},
      {KU_DECIPHER_ONLY, "Decipher Only"},
  }};
  std::vector<std::string_view> out;
  // The names come out in table order, which keeps the text the same for equal flags.
  for (const auto& [bit, name] : kBits)
    if (flags & bit) out.push_back(name);
  return out.empty() ? "(none)" : fmt::format("{}", fmt::join(out, ", "));
}

std::string formatBasicConstraints(const X509* cert) {
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr));
  if (bc == nullptr) return "CA:FALSE";
  std::string out = "CA:FALSE";
  if (bc->ca) {
    out = "CA:TRUE";
    // The pointer is tested, not the value, because a path length of 0 is a real limit and differs
    // from having none: it prints "CA:TRUE, pathlen:0". For a non-CA certificate the length is not
    // shown.
    if (bc->pathlen != nullptr) out += fmt::format(", pathlen:{}", ASN1_INTEGER_get(bc->pathlen));
  }
  BASIC_CONSTRAINTS_free(bc);
  return out;
}

std::string commonName(const X509_NAME* name) {
  std::string cn;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) == NID_commonName) cn = asnString(X509_NAME_ENTRY_get_data(e));
  }
  return cn;  // the last one, as Go keeps it
}

// Takes ownership of `raw` at once through the shared pointer, so the caller must not free it. The
// helpers below may still use `raw` because `c.Cert` keeps it alive. The fingerprint covers the
// DER, so the line wrapping of the PEM input does not affect it.
Certificate newCertificate(X509* raw, std::string pemText) {
  Certificate c;
  c.Cert = std::shared_ptr<X509>(raw, X509_free);
  c.PEM = std::move(pemText);
  c.Fingerprint = Sha256Hex(der(raw));
  c.SANs = formatSANs(subjectAltNames(raw));
  c.Issuer = DistinguishedName(X509_get_issuer_name(raw));
  c.Expires = formatExpires(raw);
  c.PublicKey = formatPublicKeyRaw(raw);
  c.Serial = formatSerial(raw);
  c.ExtKeyUsage = formatExtKeyUsage(raw);
  c.KeyUsage = formatKeyUsage(raw);
  c.BasicConstraints = formatBasicConstraints(raw);
  c.Subject = DistinguishedName(X509_get_subject_name(raw));
  return c;
}

}  // namespace

// Works in two passes: the known attributes in the fixed order of kOrder, then the remaining ones
// in the order the name holds them. An empty name gives an empty string.
std::string DistinguishedName(const X509_NAME* name) {
  // Go's pkix.Name keeps one common name and one serial number (the last).
  struct Kind {
    int nid;
    std::string_view label;
    bool single;
  };
  static const std::array<Kind, 9> kOrder = {{{NID_serialNumber, "SERIALNUMBER", true},
                                              {NID_commonName, "CN", true},
                                              {NID_organizationalUnitName, "OU", false},
                                              {NID_organizationName, "O", false},
                                              {NID_postalCode, "POSTALCODE", false},
                                              {NID_streetAddress, "STREET", false},
                                              {NID_localityName, "L", false},
                                              {NID_stateOrProvinceName, "ST", false},
                                              {NID_countryName, "C", false}}};
  std::vector<std::string> parts;
  for (const Kind& kind : kOrder) {
    std::vector<std::string> values;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
      if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) != kind.nid) continue;
      std::string v = std::string(kind.label) + "=" + escapeValue(asnString(X509_NAME_ENTRY_get_data(e)));
      // A later value replaces the earlier one for single attributes. Other attributes keep each
      // value, joined with "+": organizational units "a" and "b" give "OU=a+OU=b".
      if (kind.single) values.assign(1, v);
      else values.push_back(v);
    }
    if (!values.empty()) parts.push_back(fmt::format("{}", fmt::join(values, "+")));
  }
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    if (std::any_of(kOrder.begin(), kOrder.end(), [&](const Kind& k) { return k.nid == nid; })) continue;
    // Attributes without a label are written as their OID and the hexadecimal DER of the value.
    // The value "ab" under OID 1.2.3 gives "1.2.3=#13026162": tag 13, length 02, then the two
    // characters.
    parts.push_back(oidText(X509_NAME_ENTRY_get_object(e)) + "=#" +
                    encoding::HexEncode(derString(asnString(X509_NAME_ENTRY_get_data(e)))));
  }
  return fmt::format("{}", fmt::join(parts, ","));
}

Result<std::vector<Certificate>> ParseAsCertificates(std::string_view data) {
  if (data.empty()) return NewError("no certificate data provided");
  std::vector<Certificate> out;
  std::string_view rest = data;
  // Each Decode moves `rest` past the block it returned, so skipping a block with `continue` still
  // makes progress.
  while (auto block = pem::Decode(rest, &rest)) {
    if (block->Type != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(block->Bytes.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(block->Bytes.size()));
    // d2i_X509 advances `p` to the end of what it read. Comparing it with the end of the block
    // also refuses a certificate followed by extra bytes.
    if (cert == nullptr || p != reinterpret_cast<const unsigned char*>(block->Bytes.data()) + block->Bytes.size()) {
      X509_free(cert);
      // Empties OpenSSL's per-thread error queue, so this failure is not mistaken for one of a
      // later, unrelated call.
      ERR_clear_error();
      return NewError("failed to parse certificate: x509: malformed certificate");
    }
    out.push_back(newCertificate(cert, pem::Encode(*block)));
  }
  if (out.empty()) return noCertificates();
  return out;
}

// Both lists grow together, so Names[i] belongs to Certificates[i]. The names may be empty,
// repeated or contain any characters. The name has to be read before `c` is moved into the list.
Result<NamedCertificates> ParseAndName(std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Certificate> certs, ParseAsCertificates(data));
  NamedCertificates out;
  for (Certificate& c : certs) {
    std::string name = commonName(X509_get_subject_name(c.Cert.get()));
    if (name.empty()) {
      SubjectAltNames sans = subjectAltNames(c.Cert.get());
      if (!sans.DNS.empty()) name = sans.DNS.front();
    }
    out.Names.push_back(std::move(name));
    out.Certificates.push_back(std::move(c));
  }
  return out;
}

// Reads code points rather than bytes, lower-cases them and then keeps only the allowed ones. "My
// CA (Root).pem" becomes "my-ca-root-pem": the space and "(" merge into one "-", as do ")" and
// ".".
std::string SanitizeCertificateName(std::string_view name) {
  std::string mapped;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping over exactly one byte guarantees that the loop ends on malformed UTF-8.
    if (n <= 0) n = 1, cp = -1;  // an invalid byte is one character
    p += n;
    left -= n;
    if (cp >= 0) cp = utf8proc_tolower(cp);
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_';
    char c = keep ? static_cast<char>(cp) : '-';
    if (c == '-' && !mapped.empty() && mapped.back() == '-') continue;
    mapped += c;
  }
  size_t begin = mapped.find_first_not_of('-');
  // Input that is empty or has no allowed character leaves nothing after trimming, so callers must
  // expect an empty name.
  if (begin == std::string::npos) return "";
  size_t end = mapped.find_last_not_of('-');
  return mapped.substr(begin, end - begin + 1);
}

std::vector<std::string> DeduplicateNames(const std::vector<std::string>& names) {
  // Holding all input names from the start keeps a suffix from claiming a name that appears later.
  // For "a", "a", "a-1" the second "a" skips "a-1" and becomes "a-2", and the third name stays as
  // it is.
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> given;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    if (given.insert(name).second) {
      out.push_back(name);
      continue;
    }
    for (int k = 1;; ++k) {
      std::string candidate = fmt::format("{}-{}", name, k);
      if (taken.count(candidate) || given.count(candidate)) continue;
      // Recorded so that a further repeat of the same name moves on to the next number.
      given.insert(candidate);
      taken.insert(candidate);
      out.push_back(std::move(candidate));
      break;
    }
  }
  return out;
}

// Depends on the public key alone, so certificates issued again for the same key share the prefix.
// Eight digits are only 32 bits, so different keys can collide. The result is empty when there is
// no certificate or its key cannot be encoded.
std::string PublicKeyDigestPrefix(const Certificate& cert) {
  if (!cert.Cert) return "";
  unsigned char* buf = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.Cert.get()), &buf);
  if (n < 0) return "";
  std::string spki(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return Sha256Hex(spki).substr(0, 8);
}

}  // namespace zolva::certs
