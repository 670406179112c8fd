/*
 * Turns trusted-root JSON into logs and authorities with parsed keys, certificates and validity
 * periods, and looks logs up by id. Structural errors refuse the whole root, while a log key that
 * cannot be used leaves its log in place without a key, with the reason in key_error and in the
 * root's skipped list. Code that takes a log from a lookup therefore has to test public_key before
 * verifying with it. A separate entry point builds an authority from PEM certificates.
 */
#include "sigstore/trusted_root.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/rfc3339.h"
#include "base/json_bounded.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore {

namespace {

using nlohmann::json;

// A JSON null counts as absent, so a null under the camel-case name still lets the snake-case one
// be used. The pointer is borrowed from obj.
const json* member(const json& obj, const char* camel, const char* snake) {
  if (!obj.is_object()) return nullptr;
  for (const char* name : {camel, snake}) {
    auto it = obj.find(name);
    if (it != obj.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Errors name the field by its camel-case spelling, whichever one the document used.
Result<std::string> bytes(const json& obj, const char* camel, const char* snake) {
  const json* v = member(obj, camel, snake);
  if (!v || !v->is_string()) return Errorf("{}: missing", camel);
  return encoding::Base64DecodeLenient(v->get<std::string>());
}

// A period without a start would trust a key or authority for all time
// before it: the root is refused instead.
Result<ValidityPeriod> validity(const json& obj) {
  ValidityPeriod p;
  const json* v = member(obj, "validFor", "valid_for");
  const json* s = v ? member(*v, "start", "start") : nullptr;
  if (!s || !s->is_string()) return NewError("validFor.start: missing");
  auto start = rfc3339::Parse(s->get<std::string>());
  if (!start.ok()) return Wrap(start.error(), "validFor.start");
  p.start = *start;
  if (const json* e = member(*v, "end", "end"); e && e->is_string()) {
    auto end = rfc3339::Parse(e->get<std::string>());
    if (!end.ok()) return Wrap(end.error(), "validFor.end");
    p.end = *end;
  }
  return p;
}

// One row says how to decode a key with the given details and what the decoded key must then turn
// out to be.
struct KeyForm {
  std::string_view details;
  bool pkcs1;  // a raw RSAPublicKey rather than SubjectPublicKeyInfo
  int type;    // EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_ED25519; 0: any of them
  // OpenSSL's name for the required curve; when empty, no curve is checked.
  std::string_view group;
  // The digest to verify with. ParseLogKey leaves it out for Ed25519 keys, which take the message
  // without a separate hash.
  std::string_view hash;
};

// The PublicKeyDetails forms a log key may take. RSA-PSS and the
// post-quantum forms are not read: such logs stay in the root unusable.
constexpr KeyForm kKeyForms[] = {
    {"", false, 0, "", "sha256"},
    {"PUBLIC_KEY_DETAILS_UNSPECIFIED", false, 0, "", "sha256"},
    {"PKCS1_RSA_PKCS1V5", true, EVP_PKEY_RSA, "", "sha256"},
    {"PKIX_RSA_PKCS1V5", false, EVP_PKEY_RSA, "", "sha256"},
    {"PKIX_RSA_PKCS1V15_2048_SHA256", false, EVP_PKEY_RSA, "", "sha256"},
    {"PKIX_RSA_PKCS1V15_3072_SHA256", false, EVP_PKEY_RSA, "", "sha256"},
    {"PKIX_RSA_PKCS1V15_4096_SHA256", false, EVP_PKEY_RSA, "", "sha256"},
    {"PKIX_ECDSA_P256_SHA_256", false, EVP_PKEY_EC, "prime256v1", "sha256"},
    {"PKIX_ECDSA_P256_HMAC_SHA_256", false, EVP_PKEY_EC, "prime256v1", "sha256"},
    {"PKIX_ECDSA_P384_SHA_384", false, EVP_PKEY_EC, "secp384r1", "sha384"},
    {"PKIX_ECDSA_P384_SHA_256", false, EVP_PKEY_EC, "secp384r1", "sha256"},
    {"PKIX_ECDSA_P521_SHA_512", false, EVP_PKEY_EC, "secp521r1", "sha512"},
    {"PKIX_ECDSA_P521_SHA_256", false, EVP_PKEY_EC, "secp521r1", "sha256"},
    {"PKIX_ED25519", false, EVP_PKEY_ED25519, "", ""},
};

const KeyForm* keyForm(std::string_view details) {
  for (const KeyForm& f : kKeyForms) {
    if (f.details == details) return &f;
  }
  return nullptr;
}

Result<ossl::PKey> parsePKCS1(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ossl::PKey key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
  if (!key) return Errorf("parsing PKCS#1 public key: {}", ossl::LastError());
  // d2i_PublicKey stops at the end of the structure and moves p there, so extra bytes show up only
  // through this comparison.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return NewError("parsing PKCS#1 public key: trailing data");
  }
  return key;
}

// Gives false for a key without a named group, and also when the name does not fit the buffer.
bool groupIs(EVP_PKEY* key, std::string_view want) {
  char name[64];
  size_t n = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof(name), &n) != 1) return false;
  return std::string_view(name, n) == want;
}

// Reads the key of one log. A key we cannot use leaves the log in the root
// without a key, noted for the debug log.
void readLogKey(const json& key, TransparencyLog& log, std::vector<std::string>& skipped) {
  if (const json* d = member(key, "keyDetails", "key_details"); d && d->is_string()) {
    log.key_details = d->get<std::string>();
  }
  auto raw = bytes(key, "rawBytes", "raw_bytes");
  // A failure to read the bytes is turned into the same result type, so it is recorded below just
  // like a key that does not parse.
  auto parsed = raw.ok() ? ParseLogKey(log.key_details, *raw) : zolva::Result<LogKey>(raw.error());
  if (parsed.ok()) {
    log.public_key = std::move(parsed->key);
    log.public_key_der = std::move(parsed->spki_der);
    log.hash_algorithm = std::move(parsed->hash);
    return;
  }
  log.key_error = parsed.error().Message();
  skipped.push_back(fmt::format("skipping the key of log {} ({}): {}", log.base_url,
                                log.key_details.empty() ? "no keyDetails" : log.key_details, log.key_error));
}

// The validity period sits inside the publicKey object. A missing start there refuses the root,
// although an unusable key does not.
Result<TransparencyLog> parseLog(const json& j, std::vector<std::string>& skipped) {
  TransparencyLog log;
  if (const json* u = member(j, "baseUrl", "base_url"); u && u->is_string()) log.base_url = u->get<std::string>();
  const json* key = member(j, "publicKey", "public_key");
  if (!key) return NewError("log has no public key");
  ZOLVA_ASSIGN_OR_RETURN(log.valid_for, validity(*key));
  // This must run before the log id is settled, because the fallback below hashes the
  // public_key_der that it fills in.
  readLogKey(*key, log, skipped);
  if (const json* id = member(j, "logId", "log_id")) {
    ZOLVA_ASSIGN_OR_RETURN(log.log_id, bytes(*id, "keyId", "key_id"));
  } else if (!log.public_key_der.empty()) {
    log.log_id = ossl::SHA256(log.public_key_der);
  } else {
    return NewError("log has neither a log id nor a usable key");
  }
  if (const json* id = member(j, "checkpointKeyId", "checkpoint_key_id")) {
    ZOLVA_ASSIGN_OR_RETURN(log.checkpoint_key_id, bytes(*id, "keyId", "key_id"));
  } else {
    // With no separate checkpoint id, both ids are equal and FindTlog matches on either one.
    log.checkpoint_key_id = log.log_id;
  }
  return log;
}

// The chain keeps the document's order, and one certificate that does not parse refuses the
// authority. Here the validity period belongs to the authority itself, not to a nested key.
Result<CertificateAuthority> parseAuthority(const json& j) {
  CertificateAuthority ca;
  if (const json* u = member(j, "uri", "uri"); u && u->is_string()) ca.uri = u->get<std::string>();
  const json* chain = member(j, "certChain", "cert_chain");
  const json* certs = chain ? member(*chain, "certificates", "certificates") : nullptr;
  if (!certs || !certs->is_array() || certs->empty()) return NewError("authority has no certificates");
  for (const json& c : *certs) {
    ZOLVA_ASSIGN_OR_RETURN(std::string der, bytes(c, "rawBytes", "raw_bytes"));
    ZOLVA_ASSIGN_OR_RETURN(auto cert, ossl::ParseCertificateDER(der));
    ca.chain.push_back(ossl::Share(std::move(cert)));
  }
  ZOLVA_ASSIGN_OR_RETURN(ca.valid_for, validity(j));
  return ca;
}

// An absent list is no error and leaves out empty. The first element that fails ends the parse,
// and its error carries the position, for example tlogs[2] for the third log.
template <class T, class F>
Status parseList(const json& doc, const char* camel, const char* snake, std::vector<T>& out, F parse) {
  const json* list = member(doc, camel, snake);
  if (!list) return OkStatus();
  if (!list->is_array()) return Errorf("{}: want a list", camel);
  for (size_t i = 0; i < list->size(); ++i) {
    auto parsed = parse((*list)[i]);
    if (!parsed.ok()) return Wrapf(parsed.error(), "{}[{}]", camel, i);
    out.push_back(std::move(*parsed));
  }
  return OkStatus();
}

}  // namespace

// The first match wins. The pointer refers into tlogs, so it lasts only as long as the root stays
// alive and that list unchanged.
const TransparencyLog* TrustedRoot::FindTlog(std::string_view id) const {
  // The newer generation names its log by the checkpoint key id.
  for (const auto& l : tlogs) {
    if (l.log_id == id || l.checkpoint_key_id == id) return &l;
  }
  return nullptr;
}

const TransparencyLog* TrustedRoot::FindCtlog(std::string_view id) const {
  for (const auto& l : ctlogs) if (l.log_id == id) return &l;
  return nullptr;
}

// The declared form is checked against the decoded key, so a P-384 key labelled as P-256 is
// refused instead of being used with the wrong digest. Whatever the input encoding, the DER handed
// back is SubjectPublicKeyInfo, which gives derived log ids one common basis.
Result<LogKey> ParseLogKey(std::string_view details, std::string_view raw) {
  const KeyForm* form = keyForm(details);
  if (!form) return Errorf("unsupported key form {}", gotext::Quote(details));
  ossl::PKey key;
  if (form->pkcs1) {
    ZOLVA_ASSIGN_OR_RETURN(key, parsePKCS1(raw));
  } else {
    ZOLVA_ASSIGN_OR_RETURN(key, ossl::ParsePublicKeyDER(raw));
  }
  const int type = EVP_PKEY_get_base_id(key.get());
  if (form->type != 0 && type != form->type) return Errorf("the key is not of the form {}", details);
  if (!form->group.empty() && !groupIs(key.get(), form->group)) {
    return Errorf("the key is not on the curve of {}", details);
  }
  // Forms that leave the type open are still limited to the three types handled here.
  if (form->type == 0 && type != EVP_PKEY_RSA && type != EVP_PKEY_EC && type != EVP_PKEY_ED25519) {
    return NewError("unsupported key type");
  }
  LogKey out;
  out.spki_der = ossl::PublicKeyDER(key.get());
  // Decided by the actual key rather than the row, since an open form names a digest but may turn
  // out to hold an Ed25519 key.
  out.hash = type == EVP_PKEY_ED25519 ? "" : std::string(form->hash);
  // Comes last because the move empties key, which the lines above still read.
  out.key = ossl::Share(std::move(key));
  return out;
}

Result<TrustedRoot> ParseTrustedRoot(std::string_view text) {
  json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("trusted root is not a JSON object");
  const json* mt = member(doc, "mediaType", "media_type");
  if (!mt || !mt->is_string() || mt->get<std::string>() != kTrustedRootMediaType) {
    return NewError("unsupported trusted root media type");
  }
  TrustedRoot root;
  // Captures root by reference so that unusable keys from both log lists end up in the one skipped
  // list.
  auto log = [&root](const json& j) { return parseLog(j, root.skipped); };
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "tlogs", "tlogs", root.tlogs, log));
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "certificateAuthorities", "certificate_authorities",
                                  root.certificate_authorities, parseAuthority));
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "ctlogs", "ctlogs", root.ctlogs, log));
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "timestampAuthorities", "timestamp_authorities",
                                  root.timestamp_authorities, parseAuthority));
  return root;
}

// Certificates may come in any order: those that are not self-issued keep their input order and
// the roots follow them. Input of root, then intermediate gives a chain of intermediate, then
// root. The validity period is not set here.
Result<CertificateAuthority> CertificateAuthorityFromPEM(std::string_view pem) {
  std::unique_ptr<BIO, ossl::Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertificateAuthority ca;
  std::vector<std::shared_ptr<X509>> roots;
  while (true) {
    ossl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    // Raw subject equal to raw issuer, byte for byte, marks a root.
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const X509_NAME* issuer = X509_get_issuer_name(cert.get());
    const unsigned char *sder = nullptr, *ider = nullptr;
    size_t slen = 0, ilen = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(subject), &sder, &slen);
    X509_NAME_get0_der(const_cast<X509_NAME*>(issuer), &ider, &ilen);
    // The lengths are compared first because std::equal reads slen bytes from ider.
    bool self_issued = slen == ilen && std::equal(sder, sder + slen, ider);
    (self_issued ? roots : ca.chain).push_back(ossl::Share(std::move(cert)));
  }
  // Reaching the end of the input leaves an error in OpenSSL's queue, which would otherwise
  // surface in a later, unrelated message.
  ERR_clear_error();
  if (roots.empty() && ca.chain.empty()) return NewError("no PEM certificates found");
  for (auto& r : roots) ca.chain.push_back(std::move(r));
  return ca;
}

}  // namespace zolva::sigstore
