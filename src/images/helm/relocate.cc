/*
 * Decides for each chart-lock template whether relocation changes it, and renders those it does.
 * The walk function first asks skip, which looks at the fields the template uses and the parts the
 * caller set, and only then builds the relocated reference for Render. That order matters, since
 * skip turns down the combinations for which the reference would be incomplete.
 */
#include "images/helm/relocate.h"

#include "base/gopath.h"

namespace zolva::helm {

namespace {

struct uses {
  bool registry = false, repo = false;
};

// The combined fields count as both, since their value holds a registry and a repository; a
// template with only a tag or digest counts as neither.
uses fieldsUsed(const TokenList& tokens) {
  uses u;
  for (const Token& t : tokens.tokens) {
    if (!t.isField) continue;
    switch (t.field) {
      case RefField::kRef:
      case RefField::kRegistryRepo: u.registry = u.repo = true; break;
      case RefField::kRegistry: u.registry = true; break;
      case RefField::kRepo: u.repo = true; break;
      default: break;
    }
  }
  return u;
}

// Joined as a slash-separated path and cleaned; empty stays empty.
std::string joinClean(const std::string& a, const std::string& b) {
  // With an empty `a`, "app/web" becomes "/app/web" here, and the slash this added is removed
  // below. A leading slash that `a` itself had is kept.
  std::string cleaned = gopath::Clean(a + "/" + b);
  if (cleaned == "." || cleaned == "/") return "";
  if (cleaned.front() == '/' && (a.empty() || a.front() != '/')) cleaned.erase(0, 1);
  return cleaned;
}

// The image as it will be reached after relocation.
OCIRef relocatedRef(const RelocateOpts& opts, const ChartImage& pinned) {
  OCIRef r;
  r.Registry = opts.registry;
  // With registry "reg", org "acme" and RepoName "tools/web", Repo is "acme/tools/web",
  // RegistryRepo "reg/acme/tools/web", ImageName "web" and RegistryRepoPrefix "reg/acme".
  r.Repo = joinClean(opts.org, pinned.RepoName);
  r.RegistryRepo = joinClean(opts.registry, r.Repo);
  size_t slash = r.Repo.rfind('/');
  r.ImageName = slash == std::string::npos ? r.Repo : r.Repo.substr(slash + 1);
  size_t fullSlash = r.RegistryRepo.rfind('/');
  r.RegistryRepoPrefix = fullSlash == std::string::npos ? r.RegistryRepo : r.RegistryRepo.substr(0, fullSlash);
  r.Tag = pinned.Tag;
  r.Digest = pinned.Digest;
  r.FullRef = r.RegistryRepo;
  if (!r.Tag.empty()) r.FullRef += ":" + r.Tag;
  if (!r.Digest.empty()) r.FullRef += "@" + r.Digest;
  return r;
}

}  // namespace

Result<bool> RelocateOpts::skip(const TokenList& tokens, const std::string& repoName) const {
  uses u = fieldsUsed(tokens);
  if (!u.registry && !u.repo) return true;
  if (u.registry && u.repo && (registry.empty() || org.empty())) return Errorf("both --registry and --org are required");
  if (!u.repo) return registry.empty();
  if (!u.registry && org.empty()) return true;
  // Reached only when the template uses the repository. Without this check joinClean would yield
  // the org alone as the image's repository.
  if (repoName.empty()) return Errorf("chart-lock has no repoName, cannot use --org");
  return false;
}

LockWalkFunc RelocateWalkFunc(RelocateOpts opts) {
  return [opts = std::move(opts)](const std::string& image, const ChartImage& pinned,
                                  const TokenList& tokens) -> Result<std::optional<Values>> {
    ZOLVA_ASSIGN_OR_RETURN(bool left, opts.skip(tokens, pinned.RepoName));
    if (left) return std::optional<Values>();
    ZOLVA_ASSIGN_OR_RETURN(std::string text, Render(tokens, relocatedRef(opts, pinned), image, ResolveConfig{}));
    return std::optional<Values>(Values(std::move(text)));
  };
}

}  // namespace zolva::helm
