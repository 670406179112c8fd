// Certificate identities: the OIDC issuer and the subject alternative name a
// signing certificate must carry, each given exactly or as a pattern.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace re2 {
class RE2;
}

namespace zolva::sigstore {

class StringMatcher {
 public:
  static StringMatcher Exact(std::string value);
  // RE2 syntax, unanchored (a pattern anchors itself with ^ and $).
  static zolva::Result<StringMatcher> Pattern(std::string_view regex);

  bool Matches(std::string_view value) const;
  // "exactly %q" or "matching %q".
  std::string Describe() const;
  bool empty() const { return !pattern_ && exact_.empty(); }

 private:
  std::string exact_;
  std::shared_ptr<const re2::RE2> pattern_;
};

struct CertificateIdentity {
  StringMatcher issuer;
  StringMatcher san;
};

// A non-empty pattern takes the place of the exact value on either side.
// Both sides must constrain something.
zolva::Result<CertificateIdentity> NewCertificateIdentity(std::string_view issuer, std::string_view issuer_regex,
                                                   std::string_view san, std::string_view san_regex);

}  // namespace zolva::sigstore
