#include "base/trust_roots.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gorune.h"
#include "base/idle_deadline.h"
#include "base/pem.h"

namespace zolva::trustroots {

namespace {

constexpr std::string_view kCertificate = "CERTIFICATE";
constexpr std::string_view kTrustedCertificate = "TRUSTED CERTIFICATE";

struct x509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, x509Free>;

X509Ptr parsed(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) x.reset();
  return x;
}

// The labels of the blocks OpenSSL reads a certificate from when it loads
// a file of roots, as libcurl has it load one: the plain form, its older
// name, and the form that carries trust settings after the certificate.
constexpr std::string_view kCertificateLabels[] = {kCertificate, "X509 CERTIFICATE", kTrustedCertificate};

bool isCertificateLabel(std::string_view label) {
  return std::find(std::begin(kCertificateLabels), std::end(kCertificateLabels), label) != std::end(kCertificateLabels);
}

size_t beginLines(std::string_view text) {
  size_t n = 0;
  for (std::string_view label : kCertificateLabels) {
    const std::string what = fmt::format("-----BEGIN {}-----", label);
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  }
  return n;
}

// Whether OpenSSL would take `x` as a root for verifying a server: one
// whose trust settings (a trusted block's) name other uses only, or refuse
// this one, is no anchor for curl, so none for the run.
bool trustedForServers(X509* x) {
  if (X509_get0_trust_objects(x) == nullptr && X509_get0_reject_objects(x) == nullptr) return true;
  return X509_check_trust(x, X509_TRUST_SSL_SERVER, 0) == X509_TRUST_TRUSTED;
}

// The certificate of one block as DER, as OpenSSL reads the block: the
// certificate itself, without what follows it (a trusted block's
// settings); none for a block that holds no certificate. `*usable` says
// whether its trust settings let it stand as a server's root.
std::optional<std::string> certificateOf(const pem::Block& block, bool* usable) {
  const auto* begin = reinterpret_cast<const unsigned char*>(block.Bytes.data());
  const unsigned char* p = begin;
  const long size = static_cast<long>(block.Bytes.size());
  X509Ptr x(block.Type == kTrustedCertificate ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size));
  if (!x) return std::nullopt;
  *usable = trustedForServers(x.get());
  if (block.Type != kTrustedCertificate) return std::string(block.Bytes, 0, static_cast<size_t>(p - begin));
  unsigned char* der = nullptr;
  const int n = i2d_X509(x.get(), &der);
  if (n <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<std::vector<std::string>> CertificatesIn(std::string_view text, const std::string& path) {
  text.remove_prefix(gorune::ByteOrderMarkLength(text));
  std::vector<std::string> out;
  size_t blocks = 0;
  std::string_view rest = text;
  while (std::optional<pem::Block> block = pem::Decode(rest, &rest)) {
    if (!isCertificateLabel(block->Type)) continue;
    ++blocks;
    bool usable = false;
    std::optional<std::string> der = certificateOf(*block, &usable);
    if (!der) return Errorf("{} holds a {} block that is no certificate", path, block->Type);
    if (usable) out.push_back(std::move(*der));
  }
  if (blocks != beginLines(text)) return Errorf("{} holds a certificate that does not decode", path);
  if (blocks > 0 && out.empty()) return Errorf("{} holds no certificate trusted for servers", path);
  return out;
}

namespace {

// The subject hash an entry of a hashed folder is named by ("5ad8a5d6.0"),
// as OpenSSL's folder lookup finds it; none for any other name.
std::optional<std::string> hashedName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  return std::string(name.substr(0, 8));
}

std::string subjectHash(const std::string& der) {
  X509Ptr x = parsed(der);
  return x ? fmt::format("{:08x}", X509_subject_name_hash(x.get())) : std::string();
}

// Adds what `path` holds that is not there yet.
void addNew(Roots& roots, std::unordered_set<std::string>& seen, std::vector<std::string> certificates) {
  for (std::string& der : certificates) {
    if (!seen.insert(der).second) continue;
    roots.pem += pem::Encode(pem::Block{std::string(kCertificate), {}, der});
    roots.certificates.push_back(std::move(der));
  }
}

// The certificates of the folder's hashed entries that OpenSSL's lookup
// would find there: those whose subject the entry's name is the hash of.
// A folder that is missing holds none, as libcurl has it.
void addFolder(Roots& roots, std::unordered_set<std::string>& seen, const std::string& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::optional<std::string> hash = hashedName(name);
    if (!hash) continue;
    const std::string path = folder + "/" + name;
    Result<std::string> text = files::ReadBounded(path, kMaxFileBytes, files::Confinement::UserOwn());
    if (!text.ok()) continue;
    Result<std::vector<std::string>> certificates = CertificatesIn(*text, path);
    if (!certificates.ok()) continue;
    std::vector<std::string> found;
    for (std::string& der : *certificates) {
      if (!seen.contains(der) && subjectHash(der) == *hash) found.push_back(std::move(der));
    }
    addNew(roots, seen, std::move(found));
  }
}

}  // namespace

Sources FromEnvironment() {
  const char* named = std::getenv(kCertFileEnv);
  // Set to the empty text it is unset, as curl reads its variables.
  if (named && *named) return Sources{named, "", ""};
  return Sources{"", kSystemBundle, kSystemFolder};
}

Result<Roots> Read(const Sources& from) {
  const std::string& file = from.named.empty() ? from.bundle : from.named;
  const std::string what =
      from.named.empty() ? "the system's trust roots" : fmt::format("the trust roots {} names", kCertFileEnv);
  // Every TLS connection would be refused alike.
  const auto refuse = [&](const std::string& why) {
    return WrapText(netidle::ErrUnusableSetting(), fmt::format("reading {}: {}", what, why));
  };
  Result<std::string> text = files::ReadBounded(file, kMaxFileBytes, files::Confinement::UserOwn());
  if (!text.ok()) return refuse(text.error().Message());
  Result<std::vector<std::string>> certificates = CertificatesIn(*text, file);
  if (!certificates.ok()) return refuse(certificates.error().Message());
  if (certificates->empty()) return refuse(file + " holds no certificate");
  Roots roots;
  roots.named = from.named;
  std::unordered_set<std::string> seen;
  addNew(roots, seen, std::move(*certificates));
  if (!from.folder.empty()) addFolder(roots, seen, from.folder);
  return roots;
}

const Result<Roots>& Run() {
  static const Result<Roots>* roots = new Result<Roots>(Read(FromEnvironment()));
  return *roots;
}

std::string Trusting(std::string_view own) {
  if (!own.empty()) return fmt::format(" (trusting only the roots in {})", own);
  const Result<Roots>& roots = Run();
  if (!roots.ok() || roots->named.empty()) return "";
  return fmt::format(" (trusting only the roots in {}, which {} names)", roots->named, kCertFileEnv);
}

Result<std::string> NamedFileForChild() {
  const std::string named = FromEnvironment().named;
  if (named.empty()) return std::string();
  return files::AbsolutePath(named);
}

Result<std::string> FileForChild() {
  const std::string named = FromEnvironment().named;
  if (named.empty()) return std::string();
  if (const Result<Roots>& roots = Run(); !roots.ok()) return roots.error();
  return NamedFileForChild();
}

}  // namespace zolva::trustroots
