/*
 * Sorts certificates into roots and intermediates, taking them from PEM text or from the
 * authorities of a trusted root. The two getters share one process-wide result, filled by
 * whichever is called first; that call's context and the environment at that moment decide it for
 * good. WithFulcioPools goes the other way and puts pools back into a copy of a trusted root.
 */
#include "sigstore/fulcio_roots.h"

#include <cstdlib>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/files.h"
#include "sigstore/openssl_util.h"
#include "sigstore/settings.h"
#include "sigstore/verify.h"

namespace zolva::sigstore {

namespace {

// Compares the DER bytes of both names, so the same name encoded in two ways counts as different.
// The signature is not examined. The pointers belong to the certificate and must not be freed.
bool rawSelfIssued(X509* cert) {
  const unsigned char *s = nullptr, *i = nullptr;
  size_t sl = 0, il = 0;
  X509_NAME_get0_der(X509_get_subject_name(cert), &s, &sl);
  X509_NAME_get0_der(X509_get_issuer_name(cert), &i, &il);
  return sl == il && std::equal(s, s + sl, i);
}

void add(FulcioPools& pools, std::shared_ptr<X509> cert) {
  if (rawSelfIssued(cert.get())) {
    pools.roots.push_back(std::move(cert));
  } else {
    // Created on the first non-root only, so the optional stays absent when there are just roots.
    if (!pools.intermediates) pools.intermediates.emplace();
    pools.intermediates->push_back(std::move(cert));
  }
}

struct ProcessPools {
  std::once_flag once;
  zolva::Error err;
  FulcioPools pools;
};

ProcessPools& processPools() {
  static ProcessPools* p = new ProcessPools();  // lives for the whole process
  return *p;
}

// Runs inside call_once and reports failure through p.err. Returning normally marks the flag as
// done, so a failed load is not retried.
void initFulcioRoots(const Context& ctx, ProcessPools& p) {
  const char* file = std::getenv("SIGSTORE_ROOT_FILE");
  // A variable that is set but empty counts as unset. Once a file is named, a failure to read or
  // parse it is final and does not fall back to the fetched root.
  if (file && *file) {
    TrustSettings settings = CurrentTrustSettings();
    if (settings.log_info) settings.log_info("using Fulcio roots from SIGSTORE_ROOT_FILE", "path", file);
    auto pem = files::ReadBounded(file, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
    if (!pem.ok()) {
      p.err = Wrap(pem.error(), "error reading root PEM file");
      return;
    }
    auto pools = FulcioPoolsFromPEM(*pem);
    if (!pools.ok()) {
      p.err = Wrap(pools.error(), "error unmarshalling certificates");
      return;
    }
    p.pools = std::move(*pools);
    return;
  }
  auto root = FetchTrustedRoot(ctx);
  if (!root.ok()) {
    p.err = root.error();
    return;
  }
  auto pools = FulcioPoolsFromTrustedRoot(**root);
  if (!pools.ok()) {
    p.err = pools.error();
    return;
  }
  p.pools = std::move(*pools);
}

}  // namespace

zolva::Result<FulcioPools> FulcioPoolsFromPEM(std::string_view pem) {
  std::unique_ptr<BIO, ossl::Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  FulcioPools pools;
  int count = 0;
  while (true) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) break;
    add(pools, std::shared_ptr<X509>(cert, X509_free));
    ++count;
  }
  // Read the error before clearing the queue, which would otherwise leak into later OpenSSL calls.
  // One malformed block refuses the whole text, even after good certificates.
  unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  // Running out of PEM blocks is the normal end; anything else is a bad file.
  if (err && ERR_GET_REASON(err) != PEM_R_NO_START_LINE) return NewError("x509: malformed certificate");
  if (count == 0) return NewError("no certificates found");
  return pools;
}

// Pools the chains of all authorities together, sharing the certificate objects with `root`.
// Validity periods are not looked at here.
zolva::Result<FulcioPools> FulcioPoolsFromTrustedRoot(const TrustedRoot& root) {
  FulcioPools pools;
  for (const CertificateAuthority& ca : root.certificate_authorities) {
    for (const auto& cert : ca.chain) add(pools, cert);
  }
  if (pools.roots.empty()) return NewError("the trusted root has no Fulcio root certificate");
  return pools;
}

zolva::Result<std::vector<std::shared_ptr<X509>>> FulcioRootCerts(const Context& ctx) {
  ProcessPools& p = processPools();
  std::call_once(p.once, [&] { initFulcioRoots(ctx, p); });
  // call_once orders the load before this read, so no lock is needed as long as nothing changes
  // the pools afterwards.
  if (p.err) return p.err;
  return p.pools.roots;
}

zolva::Result<std::optional<std::vector<std::shared_ptr<X509>>>> FulcioIntermediateCerts(const Context& ctx) {
  ProcessPools& p = processPools();
  std::call_once(p.once, [&] { initFulcioRoots(ctx, p); });
  if (p.err) return p.err;
  // An absent value is a success without intermediates, distinct from the error above.
  return p.pools.intermediates;
}

TrustedRoot WithFulcioPools(const TrustedRoot& root, const FulcioPools& pools) {
  TrustedRoot out = root;
  CertificateAuthority ca;
  // Intermediates go first and roots last: two intermediates and one root make a chain of three
  // that ends in the root.
  if (pools.intermediates) ca.chain = *pools.intermediates;
  for (const auto& r : pools.roots) ca.chain.push_back(r);
  out.certificate_authorities = {std::move(ca)};
  return out;
}

}  // namespace zolva::sigstore
