/*
 * Turns the text of a skill reference into a Ref and writes a Ref back in several forms. ParseRef
 * strips a known host, splits off tag and digest, then cuts the rest into Org and Path. It sets
 * Registry only for the uploads host; an empty Registry means the skills host, which FullRef fills
 * in. String leaves the host out, so where the registry matters FullRef is the form to pass on.
 */
#include "skills/ref.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "oci/digest.h"
#include "oci/reference.h"
#include "signin/hosts/registry_hosts.h"

namespace zolva::skills {

std::string Host() { return hosts::SkillsHost(); }

std::string Ref::Name() const {
  std::string out = Org;
  for (const std::string& p : Path) out += "/" + p;
  return out;
}

// The check guards a default-built Ref: back() on an empty vector is undefined. ParseRef itself
// always fills Path.
std::string Ref::Leaf() const { return Path.empty() ? std::string() : Path.back(); }

std::string Ref::String() const {
  // The digest wins when both are present, here and in FullRef, since it pins the exact content.
  if (!Digest.empty()) return Name() + "@" + Digest;
  if (Tag.empty() || Tag == "latest") return Name();
  return Name() + ":" + Tag;
}

std::string Ref::FullRef() const {
  std::string host = Registry.empty() ? Host() : Registry;
  std::string out = host + "/" + Name();
  if (!Digest.empty()) return out + "@" + Digest;
  return out + ":" + (Tag.empty() ? std::string("latest") : Tag);
}

std::string Ref::InstallName() const {
  std::string out = Org;
  for (const std::string& p : Path) out += "-" + p;
  if (Registry.empty()) return out;
  std::string host = Registry;
  for (char& c : host) {
    if (c == '.') c = '-';
  }
  return host + "-" + out;
}

Result<Ref> ParseRef(std::string_view text) {
  const std::string skillsHost = Host(), uploadsHost = uploads::Host();
  Ref ref;
  std::string rest(text);
  if (gotext::HasPrefix(rest, skillsHost + "/")) {
    rest = rest.substr(skillsHost.size() + 1);
  } else if (gotext::HasPrefix(rest, uploadsHost + "/")) {
    rest = rest.substr(uploadsHost.size() + 1);
    // Any other first segment with a dot is taken for a host and refused, so an org name written
    // without a host cannot hold a dot.
    ref.Registry = uploadsHost;
  } else if (size_t slash = rest.find('/'); slash != std::string::npos && slash > 0 &&
                                            rest.substr(0, slash).find('.') != std::string::npos) {
    return Errorf("only {} and {} references are accepted (got host {})", skillsHost, uploadsHost,
                  gotext::Quote(rest.substr(0, slash)));
  }
  const oci::ReferenceParts parts = oci::SplitReference(rest);
  if (parts.hasDigest) {
    Result<oci::Hash> parsed = oci::NewHash(parts.digest);
    if (!parsed.ok()) return Wrap(parsed.error(), "invalid skill digest");
    // NewHash only validates here; the digest is kept as written.
    ref.Digest = parts.digest;
  }
  if (parts.hasTag) {
    ref.Tag = parts.tag;
    if (ref.Tag.empty()) {
      return Errorf("invalid skill reference {}: tag must be non-empty when colon is present",
                    gotext::Quote(parts.name));
    }
  } else if (ref.Digest.empty()) {
    // With a digest and no tag, Tag stays empty.
    ref.Tag = "latest";
  }
  rest = std::string(parts.name);
  std::vector<std::string> segments = gotext::Split(rest, "/");
  // "org/a/b:v2" gives Org "org", Path "a", "b" and Tag "v2"; "org" alone is refused here, and
  // "org//b" by the loop below.
  if (segments.size() < 2) return Errorf("invalid skill reference {}: expected org/name[:tag]", gotext::Quote(rest));
  for (const std::string& s : segments) {
    if (s.empty()) return Errorf("invalid skill reference {}: path segments must be non-empty", gotext::Quote(rest));
  }
  ref.Org = segments[0];
  ref.Path.assign(segments.begin() + 1, segments.end());
  return ref;
}

}  // namespace zolva::skills

namespace zolva::uploads {

std::string Host() { return hosts::UploadsHost(); }

}  // namespace zolva::uploads
