#include "sigstore/trusted_root.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "base/encoding.h"
#include "base/rfc3339.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore {

namespace {

using nlohmann::json;

const json* member(const json& obj, const char* camel, const char* snake) {
  if (!obj.is_object()) return nullptr;
  for (const char* name : {camel, snake}) {
    auto it = obj.find(name);
    if (it != obj.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

Result<std::string> bytes(const json& obj, const char* camel, const char* snake) {
  const json* v = member(obj, camel, snake);
  if (!v || !v->is_string()) return Errorf("{}: missing", camel);
  return encoding::Base64DecodeLenient(v->get<std::string>());
}

Result<ValidityPeriod> validity(const json& obj) {
  ValidityPeriod p;
  const json* v = member(obj, "validFor", "valid_for");
  if (!v) return p;
  if (const json* s = member(*v, "start", "start"); s && s->is_string()) {
    ZOLVA_ASSIGN_OR_RETURN(p.start, rfc3339::Parse(s->get<std::string>()));
  }
  if (const json* e = member(*v, "end", "end"); e && e->is_string()) {
    ZOLVA_ASSIGN_OR_RETURN(int64_t end, rfc3339::Parse(e->get<std::string>()));
    p.end = end;
  }
  return p;
}

Result<TransparencyLog> parseLog(const json& j) {
  TransparencyLog log;
  if (const json* u = member(j, "baseUrl", "base_url"); u && u->is_string()) log.base_url = u->get<std::string>();
  const json* key = member(j, "publicKey", "public_key");
  if (!key) return NewError("log has no public key");
  ZOLVA_ASSIGN_OR_RETURN(log.public_key_der, bytes(*key, "rawBytes", "raw_bytes"));
  ZOLVA_ASSIGN_OR_RETURN(auto pkey, ossl::ParsePublicKeyDER(log.public_key_der));
  log.public_key = ossl::Share(std::move(pkey));
  ZOLVA_ASSIGN_OR_RETURN(log.valid_for, validity(*key));
  const json* id = member(j, "logId", "log_id");
  if (id) {
    ZOLVA_ASSIGN_OR_RETURN(log.log_id, bytes(*id, "keyId", "key_id"));
  } else {
    log.log_id = ossl::SHA256(log.public_key_der);
  }
  return log;
}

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

template <class T, class F>
Status parseList(const json& doc, const char* camel, const char* snake, std::vector<T>& out, F parse) {
  const json* list = member(doc, camel, snake);
  if (!list) return OkStatus();
  if (!list->is_array()) return Errorf("{}: want a list", camel);
  for (const json& item : *list) {
    auto parsed = parse(item);
    if (!parsed.ok()) return Wrapf(parsed.error(), "{}", camel);
    out.push_back(std::move(*parsed));
  }
  return OkStatus();
}

}  // namespace

const TransparencyLog* TrustedRoot::FindTlog(std::string_view id) const {
  for (const auto& l : tlogs) if (l.log_id == id) return &l;
  return nullptr;
}

const TransparencyLog* TrustedRoot::FindCtlog(std::string_view id) const {
  for (const auto& l : ctlogs) if (l.log_id == id) return &l;
  return nullptr;
}

Result<TrustedRoot> ParseTrustedRoot(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return NewError("trusted root is not a JSON object");
  const json* mt = member(doc, "mediaType", "media_type");
  if (!mt || !mt->is_string() || mt->get<std::string>() != kTrustedRootMediaType) {
    return NewError("unsupported trusted root media type");
  }
  TrustedRoot root;
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "tlogs", "tlogs", root.tlogs, parseLog));
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "certificateAuthorities", "certificate_authorities",
                                  root.certificate_authorities, parseAuthority));
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "ctlogs", "ctlogs", root.ctlogs, parseLog));
  ZOLVA_RETURN_IF_ERROR(parseList(doc, "timestampAuthorities", "timestamp_authorities",
                                  root.timestamp_authorities, parseAuthority));
  return root;
}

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
    bool self_issued = slen == ilen && std::equal(sder, sder + slen, ider);
    (self_issued ? roots : ca.chain).push_back(ossl::Share(std::move(cert)));
  }
  ERR_clear_error();
  if (roots.empty() && ca.chain.empty()) return NewError("no PEM certificates found");
  for (auto& r : roots) ca.chain.push_back(std::move(r));
  return ca;
}

}  // namespace zolva::sigstore
