// A file of trust roots comes from SSL_CERT_FILE or the system's bundle:
// any bytes are read or refused cleanly, every certificate taken parses
// whole as one, and the PEM the run hands the TLS libraries reads back as
// the same certificates.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/pem.h"
#include "base/trust_roots.h"
#include "fuzz_check.h"

namespace {

bool parsesWhole(const std::string& der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = begin;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  const bool whole = x != nullptr && p == begin + der.size();
  X509_free(x);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::Result<std::vector<std::string>> certificates = zolva::trustroots::CertificatesIn(text, "roots.pem");
  if (!certificates.ok()) return 0;
  std::string again;
  for (const std::string& der : *certificates) {
    zolva::fuzz::Require(parsesWhole(der), "a certificate taken parses whole");
    again += zolva::pem::Encode(zolva::pem::Block{"CERTIFICATE", {}, der});
  }
  zolva::Result<std::vector<std::string>> reread = zolva::trustroots::CertificatesIn(again, "again.pem");
  zolva::fuzz::Require(certificates->empty() || (reread.ok() && *reread == *certificates),
                       "the certificates taken read back as themselves");
  return 0;
}
