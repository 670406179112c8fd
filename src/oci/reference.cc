/*
 * Parses image references under two grammars that share SplitReference and the tag and digest
 * checks. ParseReference hands the text to NewTag or NewDigest, which take off the tag or digest
 * and let NewRepository separate registry from path, check them and fill in defaults.
 * ParseNormalizedNamed does its own splitting and defaulting, with stricter path and domain rules.
 * The two name Docker Hub differently, "index.docker.io" against "docker.io", so their hosts
 * cannot be compared directly.
 */
#include "oci/reference.h"

#include <algorithm>
#include <cctype>

#include "base/gotext.h"
#include "oci/digest.h"

namespace zolva::oci {
namespace {

constexpr std::string_view kRepositoryChars = "abcdefghijklmnopqrstuvwxyz0123456789_-./";
constexpr size_t kMaxRepositoryLength = 255;

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isAlnum(c) || c == '_'; }

Error badName(std::string text) { return NewError(std::move(text)); }

// host[:port], a bracketed IPv6 address allowed; what a URL authority
// without user information may be.
bool validHost(std::string_view name) {
  if (name.empty()) return false;
  std::string_view host = name, port;
  if (name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : name.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits host from port, so "a:1:2" has the port "1:2" and fails the digit
    // check below, and an unbracketed "::1" fails on its empty host.
    size_t colon = name.find(':');
    if (colon != std::string_view::npos) {
      host = name.substr(0, colon);
      port = name.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!(isAlnum(c) || c == '.' || c == '-' || c == '_')) return false;
    }
  }
  // Passes when no port was written, as the view is then empty. Digits are checked, not the range.
  return std::all_of(port.begin(), port.end(), isDigit);
}

bool validTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 128) return false;
  if (!isWord(tag.front())) return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) { return isWord(c) || c == '.' || c == '-'; });
}

Status checkRepository(std::string_view repo) {
  if (repo.empty() || repo.size() > kMaxRepositoryLength) {
    return badName(fmt::format("repository must be between 1 and {} characters in length: {}",
                               kMaxRepositoryLength, repo));
  }
  // Neither ':' nor '@' is in the set; NewTag and NewDigest rely on that to have a leftover tag or
  // digest refused.
  for (char c : repo) {
    if (kRepositoryChars.find(c) == std::string_view::npos) {
      return badName(fmt::format("repository can only contain the characters `{}`: {}", kRepositoryChars, repo));
    }
  }
  // Empty elements are the only ones refused here, so "a..b" passes, though validPathComponent
  // rejects it.
  for (const std::string& part : gotext::Split(repo, "/")) {
    if (part.empty()) return badName(fmt::format("repository path elements must not be empty: {}", repo));
  }
  return OkStatus();
}

}  // namespace

bool Registry::AllowsPlainHTTP() const {
  if (insecure) return true;
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    // "[::1]:5000" gives "::1". Without a closing bracket the result is empty and does not count
    // as loopback.
    h = h.substr(1, close == std::string_view::npos ? 0 : close - 1);
    return h == "::1";
  }
  h = h.substr(0, h.find(':'));
  return h == "localhost" || h == "127.0.0.1" || gotext::HasSuffix(h, ".localhost");
}

std::string Repository::Scope(std::string_view action) const {
  return fmt::format("repository:{}:{}", path, action);
}

std::string Reference::Name() const {
  return repo_.Name() + (IsDigest() ? "@" : ":") + identifier_;
}

// The parts are views into `text`, which must outlive them.
ReferenceParts SplitReference(std::string_view text) {
  ReferenceParts parts;
  parts.name = text;
  // The digest is cut off first so that the colon in "sha256:..." is not taken for a tag's.
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    parts.hasDigest = true;
    parts.digest = text.substr(at + 1);
    parts.name = text.substr(0, at);
  }
  const size_t colon = parts.name.rfind(':');
  // In "localhost:5000/app" a slash follows the last colon, so that is a port; in
  // "localhost:5000/app:1" none does, and the tag is "1". A bare "localhost:5000" gives the name
  // "localhost" and the tag "5000".
  if (colon != std::string_view::npos && parts.name.find('/', colon) == std::string_view::npos) {
    parts.hasTag = true;
    parts.tag = parts.name.substr(colon + 1);
    parts.name = parts.name.substr(0, colon);
  }
  return parts;
}

Result<Registry> NewRegistry(std::string_view name, const ParseOptions& opts) {
  if (opts.strict && name.empty()) {
    return badName("strict validation requires the registry to be explicitly defined");
  }
  if (!name.empty() && !validHost(name)) {
    return badName(fmt::format("registries must be valid RFC 3986 URI authorities: {}", name));
  }
  Registry reg;
  reg.insecure = opts.insecure;
  // The default registry is taken without a validHost check, but the "docker.io" rewrite below
  // applies to it too.
  reg.host = name.empty() ? opts.default_registry : std::string(name);
  if (reg.host == "docker.io") reg.host = std::string(kDefaultRegistry);
  return reg;
}

Result<Repository> NewRepository(std::string_view name, const ParseOptions& opts) {
  if (name.empty()) return badName("a repository name must be specified");
  std::string_view registry, path = name;
  size_t slash = name.find('/');
  if (slash != std::string_view::npos) {
    std::string_view first = name.substr(0, slash);
    // Only a '.' or ':' marks a registry, so "localhost/app" is a path on the default registry,
    // whereas ParseNormalizedNamed reads localhost as the domain.
    if (first.find('.') != std::string_view::npos || first.find(':') != std::string_view::npos) {
      registry = first;
      path = name.substr(slash + 1);
    }
  }
  ZOLVA_RETURN_IF_ERROR(checkRepository(path));
  ZOLVA_ASSIGN_OR_RETURN(Registry reg, NewRegistry(registry, opts));
  Repository repo{std::move(reg), std::string(path)};
  // Tested on the canonical host, so "docker.io/nginx" becomes "library/nginx" just as "nginx"
  // does under the default options. Other registries keep one-element paths as written.
  if (repo.registry.host == kDefaultRegistry && path.find('/') == std::string_view::npos) {
    if (opts.strict) return badName("strict validation requires the full repository path (missing 'library')");
    repo.path = "library/" + repo.path;
  }
  return repo;
}

Result<Reference> NewTag(std::string_view name, const ParseOptions& opts) {
  // A digest leaves the whole text to the repository, which refuses it.
  const ReferenceParts parts = SplitReference(name);
  std::string_view base = name, tag;
  if (parts.hasTag && !parts.hasDigest) {
    base = parts.name;
    tag = parts.tag;
  }
  // Both "app" and "app:" get here; outside strict mode each is read as "app:latest".
  if (tag.empty()) {
    if (opts.strict) return badName("strict validation requires the tag to be explicitly defined");
    tag = kDefaultTag;
  }
  if (!validTag(tag)) {
    return badName(fmt::format("tag can only contain the characters `[A-Za-z0-9_.-]`, may not start with `.` or `-`, and is at most 128 long: {}", tag));
  }
  ZOLVA_ASSIGN_OR_RETURN(Repository repo, NewRepository(base, opts));
  // The text as typed is kept beside the completed parts: for "nginx", String() gives "nginx" and
  // Name() gives "index.docker.io/library/nginx:latest".
  return Reference(std::move(repo), Reference::Kind::kTag, std::string(tag), std::string(name));
}

Result<Reference> NewDigest(std::string_view name, const ParseOptions& opts) {
  size_t at = name.find('@');
  if (at == std::string_view::npos || name.find('@', at + 1) != std::string_view::npos) {
    return badName(fmt::format("a digest must contain exactly one '@' separator (e.g. registry/repository@digest) saw: {}", name));
  }
  const ReferenceParts parts = SplitReference(name);
  std::string_view base = name.substr(0, at), digest = parts.digest;
  auto hash = NewHash(digest);
  if (!hash.ok()) return Wrapf(hash.error(), "invalid digest {}", gotext::Quote(digest));
  // A tag before the digest ("repo:tag@sha256:...") is allowed and dropped.
  if (parts.hasTag && validTag(parts.tag)) base = parts.name;
  // A tag that fails validTag is still in `base`, where its colon fails the path check, so
  // "app:-x@sha256:..." is an error and the bad tag is not silently dropped.
  ZOLVA_ASSIGN_OR_RETURN(Repository repo, NewRepository(base, opts));
  return Reference(std::move(repo), Reference::Kind::kDigest, std::string(digest), std::string(name));
}

// An '@' anywhere chooses the digest grammar, so a text with a bad digest is not retried as a tag.
Result<Reference> ParseReference(std::string_view text, const ParseOptions& opts) {
  if (text.find('@') == std::string_view::npos) {
    auto tag = NewTag(text, opts);
    if (tag.ok()) return tag;
    return Wrapf(tag.error(), "could not parse reference {}", gotext::Quote(text));
  }
  auto digest = NewDigest(text, opts);
  if (digest.ok()) return digest;
  return Wrapf(digest.error(), "could not parse reference {}", gotext::Quote(text));
}

// The tag is not run through validTag, so the caller answers for it. With no original text,
// String() falls back to Name().
Reference WithTag(const Repository& repo, std::string tag) {
  return Reference(repo, Reference::Kind::kTag, std::move(tag), "");
}

Reference WithDigest(const Repository& repo, std::string digest) {
  return Reference(repo, Reference::Kind::kDigest, std::move(digest), "");
}

// --- Docker's normalised grammar ---------------------------------------

namespace {

constexpr std::string_view kDockerDomain = "docker.io";
constexpr std::string_view kLegacyDockerDomain = "index.docker.io";

// [a-z0-9]+(?:(?:[._]|__|[-]*)[a-z0-9]+)*
bool validPathComponent(std::string_view c) {
  // With alphanumeric ends assured here, the loop has only the separators between them to judge.
  if (c.empty() || !isLowerAlnum(c.front()) || !isLowerAlnum(c.back())) return false;
  size_t i = 0;
  while (i < c.size()) {
    if (isLowerAlnum(c[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < c.size() && !isLowerAlnum(c[j])) ++j;
    // The whole run is judged at once: "a__b" and "a--b" pass, "a___b" and "a._b" do not.
    std::string_view sep = c.substr(i, j - i);
    bool ok = sep == "." || sep == "_" || sep == "__" ||
              std::all_of(sep.begin(), sep.end(), [](char ch) { return ch == '-'; });
    if (!ok) return false;
    i = j;
  }
  return true;
}

// (?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9]) joined by ".", then an
// optional ":port"; bracketed IPv6 accepted too.
bool validDomain(std::string_view d) {
  if (d.empty()) return false;
  if (d.front() == '[') return validHost(d);
  size_t colon = d.find(':');
  std::string_view host = d.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = d.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), isDigit)) return false;
  }
  // Stricter than validHost: underscores are refused, and so are labels that start or end with
  // '-'.
  for (const std::string& label : gotext::Split(host, ".")) {
    if (label.empty() || !isAlnum(label.front()) || !isAlnum(label.back())) return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return isAlnum(c) || c == '-'; })) return false;
  }
  return true;
}

bool isAnchoredHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), isLowerAlnum) &&
         std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

Error invalidFormat() { return NewError("invalid reference format"); }

}  // namespace

std::string NormalizedNamed::String() const {
  std::string s = Name();
  if (!tag.empty()) s += ":" + tag;
  if (!digest.empty()) s += "@" + digest;
  return s;
}

std::string NormalizedNamed::FamiliarString() const {
  std::string name = Name();
  if (domain == kDockerDomain) {
    name = path;
    // 8 is the length of "library/". "library/a/b" keeps its prefix, since "a/b" would be read
    // back as a different repository.
    if (gotext::HasPrefix(name, "library/") && name.find('/', 8) == std::string::npos) name = name.substr(8);
  }
  if (!tag.empty()) name += ":" + tag;
  if (!digest.empty()) name += "@" + digest;
  return name;
}

Result<NormalizedNamed> ParseNormalizedNamed(std::string_view text) {
  // A bare text of 64 hex digits has the form of a full Docker image ID, so it is refused as a
  // name. The whole text must match: the same digits followed by a tag go on to the grammar.
  if (isAnchoredHex64(text)) {
    return Errorf("invalid repository name ({}), cannot specify 64-byte hexadecimal strings", text);
  }
  if (text.empty()) return NewError("repository name must have at least one component");
  NormalizedNamed out;
  const ReferenceParts parts = SplitReference(text);
  if (parts.hasDigest) {
    if (!NewHash(parts.digest).ok()) return invalidFormat();
    out.digest = std::string(parts.digest);
  }
  // "host:5000" alone is a name, not a tag; the grammar decides below.
  if (parts.hasTag) {
    if (!validTag(parts.tag)) return invalidFormat();
    out.tag = std::string(parts.tag);
  }
  std::string_view rest = parts.name;
  std::string_view domain = kDockerDomain, remainder = rest;
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    std::string_view first = rest.substr(0, slash);
    // Upper case also marks a domain, since paths must be lower case: "Foo/bar" has the domain
    // "Foo", while "foo/bar" is a path on Docker Hub.
    bool looksLikeDomain = first.find_first_of(".:") != std::string_view::npos || first == "localhost" ||
                           gotext::ToLower(first) != first;
    if (looksLikeDomain) {
      domain = first;
      remainder = rest.substr(slash + 1);
    }
  }
  if (gotext::ToLower(remainder) != remainder) {
    return Errorf("invalid reference format: repository name ({}) must be lowercase", remainder);
  }
  // The old domain is replaced before the "library/" step, so "index.docker.io/nginx" also becomes
  // "docker.io/library/nginx".
  out.domain = domain == kLegacyDockerDomain ? std::string(kDockerDomain) : std::string(domain);
  out.path = std::string(remainder);
  if (out.domain == kDockerDomain && out.path.find('/') == std::string::npos) out.path = "library/" + out.path;
  if (!validDomain(out.domain)) return invalidFormat();
  for (const std::string& c : gotext::Split(out.path, "/")) {
    if (!validPathComponent(c)) return invalidFormat();
  }
  // The domain, the slash and any added "library/" count towards the 255 here, while
  // checkRepository counts the path alone, before that prefix is added.
  if (out.Name().size() > kMaxRepositoryLength) {
    return NewError("repository name must not be more than 255 characters");
  }
  return out;
}

}  // namespace zolva::oci
