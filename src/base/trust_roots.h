// The trust roots of the run: one set of root certificates, read once, that
// every TLS connection of the program verifies its peer against, gRPC's
// and curl's alike. When SSL_CERT_FILE holds a value, the file it names
// holds them and nothing else is trusted; else the system's bundle, and
// the certificates of the system's folder that the bundle lacks (a CA
// installed there as a hashed link alone), as libcurl trusts both by
// default. SSL_CERT_DIR is not read: libcurl reads no variable, and the
// curl tool's folder setting would reach no gRPC channel.
//
// A file that cannot be read, or holds no usable certificate, is refused by
// name before any connection trusts it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::trustroots {

inline constexpr char kCertFileEnv[] = "SSL_CERT_FILE";
// Debian's, where libcurl's built-in bundle and folder and gRPC's first
// choice of a bundle agree.
inline constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr char kSystemFolder[] = "/etc/ssl/certs";
// The largest file of certificates read (some 3,000 roots).
inline constexpr size_t kMaxFileBytes = size_t{4} << 20;

// Where the roots are read from.
struct Sources {
  std::string named;   // the file SSL_CERT_FILE names; "" for the system's
  std::string bundle;  // the system's bundle, when `named` is empty
  std::string folder;  // the system's folder of hashed links, when `named` is empty
};

struct Roots {
  std::vector<std::string> certificates;  // DER, each once
  std::string pem;                        // the same, PEM, in that order
  std::string named;                      // as in Sources
};

// SSL_CERT_FILE when it holds a value, else the system's bundle and folder.
Sources FromEnvironment();

// The certificates `from` names, read as OpenSSL reads a file of roots for
// libcurl: a leading byte-order mark skipped, "CERTIFICATE" and "TRUSTED
// CERTIFICATE" blocks parsed for their certificate (a trusted one whose
// settings refuse it for servers left out). A block that does not decode
// or holds no certificate, a file that cannot be read or one that holds
// none is refused, naming the file (and SSL_CERT_FILE for its file).
Result<Roots> Read(const Sources& from);

// The certificates of the text of a file of roots, `path`, as Read reads
// it: after a byte-order mark, every "CERTIFICATE" (or "X509
// CERTIFICATE") and "TRUSTED CERTIFICATE" block parsed as OpenSSL parses
// it, in order, as DER; a trusted one whose settings refuse it for servers
// left out. A block that does not decode or holds no certificate, or a
// text whose every certificate is left out, is refused naming `path`:
// OpenSSL would refuse the file.
Result<std::vector<std::string>> CertificatesIn(std::string_view text, const std::string& path);

// The run's roots, read from the environment at the first call.
const Result<Roots>& Run();

// How an error about a peer's certificate names the roots it was checked
// against: " (trusting only the roots in F, which SSL_CERT_FILE names)",
// and nothing for the system's. `own`, when not empty, is a CA file of
// the caller's own that stood in for the run's roots.
std::string Trusting(std::string_view own = {});

// A child that keeps trust roots of its own (git, a package manager) is
// handed the run's: the file SSL_CERT_FILE names, made absolute, as the
// child may run in another folder, to trust alone; "" when it is unset,
// the child's own defaults being then the system's roots, as the run's
// are. Nothing is read.
Result<std::string> NamedFileForChild();
// The same, for a child that connects: a file that cannot serve is refused
// as every client of the run refuses it, before the child starts.
Result<std::string> FileForChild();
// A folder of roots that holds none and never can (nothing lies below a
// device), handed in place of the system's folder, which a child would
// trust beside the file.
inline constexpr char kNoFolder[] = "/dev/null";

}  // namespace zolva::trustroots
