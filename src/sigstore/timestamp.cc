/*
 * Decodes a timestamp response, or a bare token when that fails, and returns its time once a
 * trusted authority has verified it. The time is read first, still unverified, because it selects
 * which authorities to try and the moment at which their certificates must be valid. Each
 * candidate gets its own store and verification context, and the first success ends the search.
 * The OpenSSL error queue is emptied after a failed attempt so that a later message does not
 * report an old reason.
 */
#include "sigstore/timestamp.h"

#include <ctime>

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore {

namespace {

struct TsDeleter {
  void operator()(TS_RESP* p) const { TS_RESP_free(p); }
  void operator()(PKCS7* p) const { PKCS7_free(p); }
  void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
  void operator()(TS_VERIFY_CTX* p) const { TS_VERIFY_CTX_free(p); }
};

Error timestampError(std::string_view why) {
  return WrapText(ErrTimestamp(), fmt::format("{}: {}", ErrTimestamp().Message(), why));
}

bool selfIssued(X509* c) { return X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(c)) == 0; }

}  // namespace

Result<int64_t> VerifyRFC3161Timestamp(std::string_view der, std::string_view signed_data, const TrustedRoot& root) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<TS_RESP, TsDeleter> resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(der.size())));
  std::unique_ptr<PKCS7, TsDeleter> owned_token;
  PKCS7* token = nullptr;
  if (resp) {
    // This token belongs to resp, whereas a bare token needs owned_token to free it.
    token = TS_RESP_get_token(resp.get());
  } else {
    ERR_clear_error();
    // Decoding can move p through the input, so the second attempt starts again from the first
    // byte.
    p = reinterpret_cast<const unsigned char*>(der.data());
    owned_token.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    token = owned_token.get();
  }
  if (!token) {
    ERR_clear_error();
    return timestampError("not a timestamp response");
  }
  std::unique_ptr<TS_TST_INFO, TsDeleter> info(PKCS7_to_TS_TST_INFO(token));
  if (!info) {
    ERR_clear_error();
    return timestampError("no timestamp information");
  }
  struct tm tm {};
  if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &tm) != 1) return timestampError("bad time");
  // The broken-down time is UTC, hence timegm; mktime would shift it by the local zone.
  const int64_t at = static_cast<int64_t>(timegm(&tm));

  std::string last = "no timestamp authority is valid at the timestamp's time";
  for (const CertificateAuthority& tsa : root.timestamp_authorities) {
    if (!tsa.valid_for.Contains(at)) continue;
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (const auto& c : tsa.chain) {
      if (selfIssued(c.get())) {
        X509_STORE_add_cert(store, c.get());
      } else {
        // X509_STORE_add_cert takes its own reference but sk_X509_push does not, so the count is
        // raised here for the stack that ctx later frees.
        X509_up_ref(c.get());
        sk_X509_push(untrusted, c.get());
      }
    }
    // Certificates that have expired since then still verify for a time at which they were valid.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), static_cast<time_t>(at));
    std::unique_ptr<TS_VERIFY_CTX, TsDeleter> ctx(TS_VERIFY_CTX_new());
    // The context owns the store, the certificates and the data from here.
    TS_VERIFY_CTX_set_store(ctx.get(), store);
    TS_VERIFY_CTX_set_certs(ctx.get(), untrusted);
    TS_VERIFY_CTX_set_data(ctx.get(), BIO_new_mem_buf(signed_data.data(), static_cast<int>(signed_data.size())));
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    int ok = resp ? TS_RESP_verify_response(ctx.get(), resp.get()) : TS_RESP_verify_token(ctx.get(), token);
    if (ok == 1) return at;
    last = ossl::LastError();
    ERR_clear_error();
  }
  return timestampError(last);
}

}  // namespace zolva::sigstore
