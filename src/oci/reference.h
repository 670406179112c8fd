// Image references. The lenient form (the registry client's own): Docker
// Hub ("index.docker.io") when no registry is written, "docker.io" read as
// that canonical host, "library/" before one-element Hub names, tag
// "latest" when neither tag nor digest is given. The strict normalising
// form (Docker's own reference grammar) is ParseNormalizedNamed.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::oci {

inline constexpr std::string_view kDefaultRegistry = "index.docker.io";
inline constexpr std::string_view kDefaultTag = "latest";

struct ParseOptions {
  // Refuse the defaults: registry and tag (or digest) must be written.
  bool strict = false;
  // The registry may be reached over plain HTTP.
  bool insecure = false;
  // Registry for references that name none.
  std::string default_registry = std::string(kDefaultRegistry);
};

struct Registry {
  std::string host;  // host[:port], canonical
  bool insecure = false;

  const std::string& Name() const { return host; }
  // Plain HTTP may be used: the insecure switch, or a loopback host.
  bool AllowsPlainHTTP() const;
};

struct Repository {
  Registry registry;
  std::string path;  // "library/nginx"

  // "index.docker.io/library/nginx"
  std::string Name() const { return registry.host + "/" + path; }
  std::string String() const { return Name(); }
  // The token scope of an action on this repository: "repository:<path>:<action>".
  std::string Scope(std::string_view action) const;
};

class Reference {
 public:
  enum class Kind { kTag, kDigest };

  Reference() = default;
  Reference(Repository repo, Kind kind, std::string identifier, std::string original)
      : repo_(std::move(repo)), kind_(kind), identifier_(std::move(identifier)), original_(std::move(original)) {}

  const Repository& Context() const { return repo_; }
  const std::string& RegistryStr() const { return repo_.registry.host; }
  Kind kind() const { return kind_; }
  bool IsDigest() const { return kind_ == Kind::kDigest; }
  // The tag, or "" for a digest reference.
  std::string Tag() const { return IsDigest() ? "" : identifier_; }
  // The digest text, or "" for a tag reference.
  std::string Digest() const { return IsDigest() ? identifier_ : ""; }
  // The tag or the digest: what follows /manifests/ in a request.
  const std::string& Identifier() const { return identifier_; }
  // Fully qualified: "index.docker.io/library/nginx:latest", ".../x@sha256:...".
  std::string Name() const;
  // The text as it was parsed (Name() when built in code).
  std::string String() const { return original_.empty() ? Name() : original_; }

 private:
  Repository repo_;
  Kind kind_ = Kind::kTag;
  std::string identifier_;
  std::string original_;
};

// A reference text cut into what it writes, the one way every reader of
// references cuts it: the digest after the "@" first, then the tag after
// the last ":" that no "/" follows (a ":" before a "/" is a registry's
// port). Nothing is checked or defaulted.
struct ReferenceParts {
  std::string_view name;    // registry and repository, as written
  std::string_view tag;     // empty when none is written
  std::string_view digest;  // "algorithm:hex", empty when none is written
  bool hasTag = false;      // a ":" of a tag is written (its text may be empty)
  bool hasDigest = false;   // an "@" is written
};
ReferenceParts SplitReference(std::string_view text);

Result<Registry> NewRegistry(std::string_view name, const ParseOptions& opts = {});
Result<Repository> NewRepository(std::string_view name, const ParseOptions& opts = {});
// "repo[:tag]"; a digest is refused.
Result<Reference> NewTag(std::string_view name, const ParseOptions& opts = {});
// "repo[:tag]@algorithm:hex".
Result<Reference> NewDigest(std::string_view name, const ParseOptions& opts = {});
// A tag or a digest reference.
Result<Reference> ParseReference(std::string_view text, const ParseOptions& opts = {});

// A reference in the same repository.
Reference WithTag(const Repository& repo, std::string tag);
Reference WithDigest(const Repository& repo, std::string digest);

// Docker's normalised reference: lower-case path, "docker.io" as the
// default domain, "library/" for one-element names; tag and digest
// optional and never defaulted.
struct NormalizedNamed {
  std::string domain;  // "docker.io", "localhost:5000"
  std::string path;    // "library/nginx"
  std::string tag;
  std::string digest;

  std::string Name() const { return domain + "/" + path; }
  // "docker.io/library/nginx:1.25@sha256:..."
  std::string String() const;
  // The short form Docker prints: "nginx:1.25".
  std::string FamiliarString() const;
};

Result<NormalizedNamed> ParseNormalizedNamed(std::string_view text);

}  // namespace zolva::oci
