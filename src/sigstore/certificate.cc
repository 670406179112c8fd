/*
 * Answers the certificate questions of bundle verification: whether a leaf chains to a certificate
 * authority of the root at a given time, how many of its embedded SCTs count, and which name and
 * issuer it carries. The chain function tries the authorities one by one and returns the first
 * chain that verifies, leaf first. SCTChecker loads the log keys into an OpenSSL store once, and
 * CountValid then reads that store for each certificate. OpenSSL's error queue is cleared after
 * expected failures so that they do not surface in a later, unrelated error text.
 */
#include "sigstore/certificate.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/ct.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/encoding.h"
#include "base/files.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore {

namespace {

// Compares names only and checks no signature. It is used to sort an authority's own certificates
// into anchors and intermediates.
bool selfIssued(X509* c) { return X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(c)) == 0; }

// Copies by length, so zero bytes inside the value are kept.
std::string asn1String(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
}

}  // namespace

Result<std::vector<std::shared_ptr<X509>>> VerifyCertificateChain(X509* leaf, const std::vector<X509*>& untrusted,
                                                                 const TrustedRoot& root, int64_t at) {
  // The flag has to be tested first: for a certificate without the extension, OpenSSL reports all
  // usage bits as set, and the second test alone would pass.
  if (!(X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
    return WrapText(ErrCertificate(), "signing certificate is not valid for code signing");
  }
  // This text remains only if every authority is skipped by its validity period; otherwise the
  // reason from the last one tried replaces it.
  std::string last_error = "no certificate authority is valid at the observer time";
  for (const CertificateAuthority& ca : root.certificate_authorities) {
    if (!ca.valid_for.Contains(at)) continue;
    std::unique_ptr<X509_STORE, ossl::Deleter> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), ossl::Deleter> chain(sk_X509_new_null());
    for (const auto& c : ca.chain) {
      if (selfIssued(c.get())) {
        // Only self-issued certificates from the root become anchors. Intermediates, and whatever
        // the bundle brings in untrusted, can help build a path but cannot end one.
        X509_STORE_add_cert(store.get(), c.get());
      } else {
        sk_X509_push(chain.get(), c.get());
      }
    }
    for (X509* c : untrusted) sk_X509_push(chain.get(), c);
    std::unique_ptr<X509_STORE_CTX, ossl::Deleter> ctx(X509_STORE_CTX_new());
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, chain.get()) != 1) return Errorf("{}", ossl::LastError());
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Validity is judged at the observer time, not now, so a certificate that has since expired
    // still passes if it was valid then.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
    if (X509_verify_cert(ctx.get()) == 1) {
      std::vector<std::shared_ptr<X509>> out;
      STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx.get());
      for (int i = 0; i < sk_X509_num(verified); ++i) {
        X509* c = sk_X509_value(verified, i);
        // The verified chain belongs to ctx and goes away with it, so each certificate gets its
        // own reference, which the shared_ptr releases.
        X509_up_ref(c);
        out.emplace_back(c, X509_free);
      }
      return out;
    }
    last_error = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
  }
  return WrapText(ErrCertificate(), fmt::format("{}: {}", ErrCertificate().Message(), last_error));
}

Result<SCTChecker> SCTChecker::New(const TrustedRoot& root) {
  SCTChecker checker;
  // Only the address is kept, so the root must outlive the checker and its copies.
  checker.root_ = &root;
  checker.store_.reset(CTLOG_STORE_new(), CTLOG_STORE_free);
  // Logs whose key cannot be used are left out: their SCTs do not count.
  std::vector<const TransparencyLog*> usable;
  for (const TransparencyLog& l : root.ctlogs) {
    if (l.public_key && !l.public_key_der.empty()) usable.push_back(&l);
  }
  // With an empty store no SCT can validate, so CountValid gives 0 and any minimum above zero
  // fails.
  if (usable.empty()) return checker;
  // OpenSSL loads log lists only from a file: write one beside nothing else
  // and remove it at once.
  std::string conf = "enabled_logs = ";
  // Two usable logs give "enabled_logs = log0,log1", followed by the sections [log0] and [log1].
  for (size_t i = 0; i < usable.size(); ++i) conf += (i ? ",log" : "log") + std::to_string(i);
  conf += "\n";
  for (size_t i = 0; i < usable.size(); ++i) {
    conf += "[log" + std::to_string(i) + "]\ndescription = ctlog " + std::to_string(i) +
            "\nkey = " + encoding::Base64Encode(usable[i]->public_key_der) + "\n";
  }
  Result<files::TempFile> made = files::MakeTempFile("zolva-ctlogs-");
  if (!made.ok()) return NewError("creating the certificate-transparency log list");
  const std::string path = made->path;
  bool written = files::WriteAll(made->fd.get(), conf, path).ok();
  ::close(made->fd.release());
  // A failed write skips the load and counts as a load failure. The result is examined only after
  // the file is removed, so neither outcome leaves it behind.
  int rc = written ? CTLOG_STORE_load_file(checker.store_.get(), path.c_str()) : 0;
  (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
  if (rc != 1) return Errorf("loading certificate-transparency log keys: {}", ossl::LastError());
  return checker;
}

Result<int> SCTChecker::CountValid(X509* leaf, X509* issuer) const {
  std::unique_ptr<STACK_OF(SCT), void (*)(STACK_OF(SCT)*)> scts(
      static_cast<STACK_OF(SCT)*>(X509_get_ext_d2i(leaf, NID_ct_precert_scts, nullptr, nullptr)), SCT_LIST_free);
  // A certificate without embedded SCTs is not an error; it has none to count.
  if (!scts) return 0;
  std::unique_ptr<CT_POLICY_EVAL_CTX, void (*)(CT_POLICY_EVAL_CTX*)> ctx(CT_POLICY_EVAL_CTX_new(),
                                                                        CT_POLICY_EVAL_CTX_free);
  CT_POLICY_EVAL_CTX_set1_cert(ctx.get(), leaf);
  CT_POLICY_EVAL_CTX_set1_issuer(ctx.get(), issuer);
  CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(ctx.get(), store_.get());
  (void)SCT_LIST_validate(scts.get(), ctx.get());
  // The list's overall result is ignored because one bad SCT would spoil it; the status of each
  // SCT is read below instead.
  ERR_clear_error();
  int valid = 0;
  for (int i = 0; i < sk_SCT_num(scts.get()); ++i) {
    const SCT* sct = sk_SCT_value(scts.get(), i);
    if (SCT_get_validation_status(sct) != SCT_VALIDATION_STATUS_VALID) continue;
    unsigned char* id = nullptr;
    size_t id_len = SCT_get0_log_id(sct, &id);
    const TransparencyLog* log = root_->FindCtlog(std::string(reinterpret_cast<char*>(id), id_len));
    // SCT timestamps are in milliseconds and validity periods in seconds: 1700000000123 becomes
    // 1700000000.
    if (log && !log->valid_for.Contains(static_cast<int64_t>(SCT_get_timestamp(sct) / 1000))) continue;
    ++valid;
  }
  return valid;
}

// Returns the first non-empty URI or email name in certificate order. Other kinds, such as DNS
// names, are skipped, and the result is empty if none is found.
std::string CertificateSAN(X509* cert) {
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return {};
  std::string out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_URI) out = asn1String(n->d.uniformResourceIdentifier);
    if (n->type == GEN_EMAIL) out = asn1String(n->d.rfc822Name);
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string CertificateOIDCIssuer(X509* cert) {
  auto extensionData = [cert](const char* oid) -> std::optional<std::string> {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    int idx = obj ? X509_get_ext_by_OBJ(cert, obj, -1) : -1;
    ASN1_OBJECT_free(obj);
    if (idx < 0) return std::nullopt;
    return asn1String(X509_EXTENSION_get_data(X509_get_ext(cert, idx)));
  };
  // The newer extension wraps the issuer in a DER UTF8String, so the bytes 0C 05 and five letters
  // yield just the letters; the older one holds the bare text. If the newer one is present but
  // does not decode, the result is empty and the older one is not consulted.
  if (auto v2 = extensionData(kOIDIssuerV2)) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v2->data());
    ASN1_UTF8STRING* s = d2i_ASN1_UTF8STRING(nullptr, &p, static_cast<long>(v2->size()));
    if (!s) {
      ERR_clear_error();
      return {};
    }
    std::string out = asn1String(s);
    ASN1_UTF8STRING_free(s);
    return out;
  }
  if (auto v1 = extensionData(kOIDIssuerV1)) return *v1;
  return {};
}

}  // namespace zolva::sigstore
