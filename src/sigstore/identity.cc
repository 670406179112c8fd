/*
 * Builds the matchers for a certificate's issuer and subject alternative name and compares strings
 * with them. A matcher holds either an exact value or a compiled pattern, and a pattern, when
 * present, decides alone.
 */
#include "sigstore/identity.h"

#include <re2/re2.h>

#include "base/gotext.h"

namespace zolva::sigstore {

StringMatcher StringMatcher::Exact(std::string value) {
  StringMatcher m;
  m.exact_ = std::move(value);
  return m;
}

Result<StringMatcher> StringMatcher::Pattern(std::string_view regex) {
  RE2::Options opts;
  // Keeps RE2 from logging a bad pattern itself; the caller learns of it from the returned error.
  opts.set_log_errors(false);
  // Copies of the matcher share this one compiled, immutable expression.
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(regex.data(), regex.size()), opts);
  if (!re->ok()) return Errorf("invalid regular expression {}: {}", gotext::Quote(regex), re->error());
  StringMatcher m;
  m.pattern_ = std::move(re);
  return m;
}

bool StringMatcher::Matches(std::string_view value) const {
  // A match anywhere in the value is enough: "foo" accepts "xfoobar", while "^foo$" accepts only
  // "foo".
  if (pattern_) return RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), *pattern_);
  return value == exact_;
}

std::string StringMatcher::Describe() const {
  if (pattern_) return "matching " + gotext::Quote(pattern_->pattern());
  return "exactly " + gotext::Quote(exact_);
}

Result<CertificateIdentity> NewCertificateIdentity(std::string_view issuer, std::string_view issuer_regex,
                                                   std::string_view san, std::string_view san_regex) {
  if (issuer.empty() && issuer_regex.empty()) return NewError("certificate identity must constrain the issuer");
  if (san.empty() && san_regex.empty()) return NewError("certificate identity must constrain the subject alternative name");
  CertificateIdentity id;
  // With both an exact issuer and a pattern given, the exact one is ignored, not combined.
  if (!issuer_regex.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(id.issuer, StringMatcher::Pattern(issuer_regex));
  } else {
    id.issuer = StringMatcher::Exact(std::string(issuer));
  }
  if (!san_regex.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(id.san, StringMatcher::Pattern(san_regex));
  } else {
    id.san = StringMatcher::Exact(std::string(san));
  }
  return id;
}

}  // namespace zolva::sigstore
