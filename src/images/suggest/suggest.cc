/*
 * Turns a found image reference into ranked replacement images with a tag for each. Building the
 * index maps each image's canonical aliases, their path suffixes and its own name to positions in
 * one image vector, so that vector must keep its order afterwards. A query first rules out
 * references already on the index's own registry, then looks up the repository from the strictest
 * match to the loosest. The hits are scored by how well their names fit the matched repository,
 * filtered, sorted and cut to the limit. Tags are resolved last, for the survivors only.
 */
#include "base/gotext.h"
#include "images/suggest/suggest.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include <re2/re2.h>

#include "base/json.h"
#include "oci/reference.h"

namespace zolva::suggest {

namespace {

// The registry of the public distroless images.
constexpr std::string_view kDistrolessPrefix = "gcr.io/distroless/";

// Maps a distroless name to the image that replaces it; tagPrefix goes in front of a numeric
// version, so version 17 of "java" asks for "openjdk-17".
struct distroless {
  const char* name;
  const char* image;
  const char* tagPrefix;
};
constexpr distroless kDistroless[] = {
    {"base", "glibc-openssl", ""}, {"base-nossl", "glibc-dynamic", ""}, {"cc", "glibc-dynamic", ""},
    {"java", "jre", "openjdk-"},   {"nodejs", "node", ""},              {"python", "python", ""},
    {"static", "static", ""},
};

// Leaf words too generic to justify a match by bare name.
const std::set<std::string>& genericLeaves() {
  // These are compared with a normalised leaf, so entries must be lower case with dashes.
  static const std::set<std::string> words = {"agent",      "api",     "app",     "base",     "cli",   "client",
                                              "controller", "core",    "db",      "gateway",  "operator", "proxy",
                                              "server",     "service", "web",     "worker"};
  return words;
}

// The unsigned char casts matter: isspace is undefined for negative values, which bytes above 127
// can be where char is signed.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}


// The canonical repository of a reference: registry host and path.
std::optional<std::string> repoKey(const std::string& reference) {
  // Parsing makes spellings comparable: a short "nginx" and its full Docker Hub form give the same
  // key. The index and the queries must both go through here, or equal repositories would miss
  // each other.
  Result<oci::Reference> r = oci::ParseReference(trimmed(reference));
  if (!r.ok()) return std::nullopt;
  return r->Context().Name();
}

// Empty pieces are kept, so "a//b" gives three parts and an empty string gives one; the result is
// never empty.
std::vector<std::string> splitSlash(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find('/', start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

// The joins of the last n components of a canonical repository, longest first.
std::vector<std::string> suffixesOf(const std::string& canonical) {
  // "a/b/c" gives "a/b/c", "b/c" and "c". Lookup takes the first suffix it finds, so this order
  // makes the most specific match win.
  std::vector<std::string> parts = splitSlash(canonical);
  std::vector<std::string> out;
  for (size_t first = 0; first < parts.size(); first++) {
    std::string s;
    for (size_t i = first; i < parts.size(); i++) s += (i == first ? "" : "/") + parts[i];
    out.push_back(std::move(s));
  }
  return out;
}

// Folds case, "_" and "." so that "My_App" and "my-app" compare equal.
std::string normalizeIdentity(std::string_view s) {
  std::string out = gotext::ToLower(trimmed(s));
  for (char& c : out)
    if (c == '_' || c == '.') c = '-';
  return out;
}

// Drops the FIPS suffix so both variants of an image share one identity: "redis-fips" and "redis"
// both give "redis".
std::string candidateIdentity(std::string_view name) {
  std::string_view n = name;
  if (n.size() >= 5 && n.substr(n.size() - 5) == "-fips") n.remove_suffix(5);
  return normalizeIdentity(n);
}

// Go's path.Base, normalised.
std::string repositoryLeaf(std::string_view repo) {
  // Normalising turns the dot into "-", so an empty repository still has a non-empty leaf.
  if (repo.empty()) return normalizeIdentity(".");
  while (repo.size() > 1 && repo.back() == '/') repo.remove_suffix(1);
  if (repo == "/") return normalizeIdentity("/");
  size_t slash = repo.rfind('/');
  return normalizeIdentity(slash == std::string_view::npos ? repo : repo.substr(slash + 1));
}

// The tag as written in the reference, empty if there is none, and whether a digest is present.
struct posture {
  std::string tag;
  bool pinned = false;
};

// A reference that does not parse gives an empty tag and no pin; the split runs only on text that
// parsed.
posture postureOf(const std::string& reference) {
  std::string t = trimmed(reference);
  if (!oci::ParseReference(t).ok()) return {};
  const oci::ReferenceParts parts = oci::SplitReference(t);
  return {std::string(parts.tag), parts.hasDigest};
}

// Picks between two replacements for the Docker image by its tag. The tag is compared piece by
// piece between dashes, so "24-cli" gives "docker-cli", while "24-client" and "24-dind" give
// "docker-dind". Other repositories get no preference.
std::string preferredReplacement(const std::string& matchedRepo, const std::string& tag) {
  if (matchedRepo != std::string(oci::kDefaultRegistry) + "/library/docker" && matchedRepo != "library/docker")
    return "";
  size_t start = 0;
  for (;;) {
    size_t p = tag.find('-', start);
    if (tag.substr(start, p == std::string::npos ? std::string::npos : p - start) == "cli") return "docker-cli";
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return "docker-dind";
}

// A lower rank is a closer name; the default, rank 4 with ok false, means the names are unrelated.
struct affinity {
  int rank = 4;
  bool ok = false;
};

// Ranks an image name against the matched repository: 0 for an equal identity, 1 when the
// repository's name starts or ends it, 2 when it sits in the middle.
affinity semanticAffinity(const std::string& name, const std::string& matchedRepo, const std::string& preferred) {
  std::string leaf = repositoryLeaf(matchedRepo);
  std::string id = candidateIdentity(name);
  if (leaf.empty() || id.empty()) return {};
  if (!preferred.empty() && preferred == id) return {0, true};
  std::vector<std::string> names = {leaf};
  // Short forms that image names use in place of the full leaf.
  if (leaf == "nginx") names.push_back("ngx");
  if (leaf == "postgres") names.push_back("pg");
  std::vector<std::string> parts = splitSlash(matchedRepo);
  if (parts.size() >= 2) {
    std::string ns = normalizeIdentity(parts[parts.size() - 2]);
    // For "bitnami/redis" both "bitnami-redis" and "redis" count as names. "library" says nothing
    // about the software and is left out.
    if (!ns.empty() && ns != "library") names.insert(names.begin(), ns + "-" + leaf);
  }
  // All names are tried for equality before any partial match, so a weaker hit on one name cannot
  // hide an exact hit on another.
  for (const std::string& n : names)
    if (id == n) return {0, true};
  for (const std::string& n : names) {
    // The dash keeps matches on word borders: for "redis", "redis-cluster" fits but "redisinsight"
    // does not.
    if (id.rfind(n + "-", 0) == 0) return {1, true};
    // The size check comes first because the unsigned subtraction after it would wrap for a
    // shorter id.
    if (id.size() > n.size() && id.compare(id.size() - n.size() - 1, n.size() + 1, "-" + n) == 0) return {1, true};
  }
  for (const std::string& n : names)
    if (id.find("-" + n + "-") != std::string::npos) return {2, true};
  return {};
}

// Expects values from normalizedVariant: two different ones then include exactly one "fips", which
// keeps the order consistent when the arguments are swapped.
int compareVariant(const std::string& a, const std::string& b, bool preferFIPS) {
  if (a == b) return 0;
  bool aFirst = preferFIPS ? a == "fips" : a != "fips";
  return aFirst ? -1 : 1;
}

std::string normalizedVariant(const std::string& v) { return v == "fips" ? "fips" : "standard"; }

// Preference outweighs relevance, so a preferred image with a looser name still comes first.
// Shorter names, then byte order, settle the rest, leaving a tie only for equal names.
int compareCandidatesWith(const Match& a, const Match& b, bool preferFIPS, bool variantStep) {
  if (a.Preference != b.Preference) return a.Preference < b.Preference ? -1 : 1;
  if (a.Relevance != b.Relevance) return a.Relevance > b.Relevance ? -1 : 1;
  if (variantStep) {
    if (int v = compareVariant(a.Variant, b.Variant, preferFIPS)) return v;
  }
  if (a.Image.size() != b.Image.size()) return a.Image.size() < b.Image.size() ? -1 : 1;
  return a.Image < b.Image ? -1 : (a.Image > b.Image ? 1 : 0);
}

bool startsWithDigit(const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

// Positions in images_ plus how they were found. An empty matchedBy means that nothing matched.
struct Index::lookupResult {
  std::vector<size_t> images;
  std::string matchedBy;
  std::string matchedRepository;
  std::string version;    // distroless version digits
  std::string tagPrefix;  // distroless tag prefix
  std::string preferred;  // preferred image identity
};

// The JSON type keeps insertion order, so the order of these statements is the order of the
// output.
void AppendMatchJSON(nlohmann::ordered_json& j, const Match& m) {
  j["from"] = m.From;
  j["status"] = m.Status;
  if (!m.Image.empty()) j["image"] = m.Image;
  if (!m.Variant.empty()) j["variant"] = m.Variant;
  if (!m.Tag.empty()) j["tag"] = m.Tag;
  if (m.DigestPinned) j["digest_pinned"] = true;
  if (!m.RequestedTag.empty()) j["requested_tag"] = m.RequestedTag;
  if (m.TagMaintained) j["tag_maintained"] = true;
  if (!m.Alternatives.empty()) j["alternatives"] = m.Alternatives;
  if (!m.MatchedBy.empty()) j["matched_by"] = m.MatchedBy;
  if (!m.MatchedRepository.empty()) j["matched_repository"] = m.MatchedRepository;
}

// The status given here is what every replacement found through this index will carry.
Index newIndex(std::vector<Image> images, const std::string& registry, const std::string& status) {
  Index idx;
  idx.images_ = std::move(images);
  idx.registry_ = gotext::ToLower(trimmed(registry));
  idx.onMatch_ = status;
  for (size_t i = 0; i < idx.images_.size(); i++) {
    const Image& im = idx.images_[i];
    idx.tagsByName_[im.Name] = im.ActiveTags;
    idx.aliasesByName_[im.Name] = im.Aliases;
    idx.byIdentity_[candidateIdentity(im.Name)].push_back(i);
    // Both sets live for one image, across all its aliases, so its position enters each list at
    // most once even when aliases share a repository or a suffix.
    std::set<std::string> repos, suffixes;
    auto addSuffixes = [&](const std::string& canonical) {
      for (const std::string& s : suffixesOf(canonical))
        if (suffixes.insert(s).second) idx.bySuffix_[s].push_back(i);
    };
    for (const std::string& alias : im.Aliases) {
      std::optional<std::string> key = repoKey(alias);
      // An alias that does not parse is skipped without failing the build.
      if (!key || !repos.insert(*key).second) continue;
      idx.byRepo_[*key].push_back(i);
      addSuffixes(*key);
    }
    // The image's own name feeds the suffix table only, so a match on it is never reported as
    // "exact".
    if (std::optional<std::string> own = repoKey(im.Name)) addSuffixes(*own);
  }
  // Images without maintained tags go last, whatever their preference.
  auto order = [&](size_t a, size_t b) {
    const Image& x = idx.images_[a];
    const Image& y = idx.images_[b];
    if (x.ActiveTags.empty() != y.ActiveTags.empty()) return !x.ActiveTags.empty();
    if (x.Preference != y.Preference) return x.Preference < y.Preference;
    if (x.Name.size() != y.Name.size()) return x.Name.size() < y.Name.size();
    return x.Name < y.Name;
  };
  for (auto* table : {&idx.byRepo_, &idx.bySuffix_})
    for (auto& [key, list] : *table) std::stable_sort(list.begin(), list.end(), order);
  return idx;
}

Index NewCatalogIndex(std::vector<Image> images, const std::string& registry) {
  return newIndex(std::move(images), registry, kStatusAvailable);
}
Index NewEntitledIndex(std::vector<Image> images, const std::string& registry) {
  return newIndex(std::move(images), registry, kStatusEntitled);
}

// An unknown name and an image without active tags both give an empty list.
std::vector<std::string> Index::ActiveTagsFor(const std::string& name) const {
  auto it = tagsByName_.find(name);
  return it == tagsByName_.end() ? std::vector<std::string>{} : it->second;
}
std::vector<std::string> Index::AliasesFor(const std::string& name) const {
  auto it = aliasesByName_.find(name);
  return it == aliasesByName_.end() ? std::vector<std::string>{} : it->second;
}

// Both sides are lower-cased. Without a configured registry no reference counts as already
// replaced.
bool Index::isZolvane(const std::string& reference) const {
  if (registry_.empty()) return false;
  Result<oci::Reference> r = oci::ParseReference(trimmed(reference));
  return r.ok() && gotext::ToLower(r->RegistryStr()) == registry_;
}

Index::lookupResult Index::lookup(const std::string& reference) const {
  lookupResult out;
  std::optional<std::string> key = repoKey(reference);
  if (!key) return out;
  std::string tag = postureOf(reference).tag;
  if (auto it = byRepo_.find(*key); it != byRepo_.end()) {
    out.images = it->second;
    out.matchedBy = "exact";
    out.matchedRepository = *key;
    out.preferred = preferredReplacement(*key, tag);
    return out;
  }
  // Distroless names come before the suffix search, where a leaf such as "java21-debian12" would
  // be compared literally.
  if (key->rfind(kDistrolessPrefix, 0) == 0) {
    // The lazy name leaves the digits to the version group: "nodejs20-debian12" gives "nodejs" and
    // "20", "base-nossl-debian12" gives "base-nossl" and no version.
    static const RE2 pattern(R"(^([a-z-]+?)(\d*)(?:-debian\d+)?$)");
    std::string name, version;
    if (RE2::FullMatch(key->substr(kDistrolessPrefix.size()), pattern, &name, &version)) {
      for (const distroless& d : kDistroless) {
        if (name != d.name) continue;
        if (auto it = byIdentity_.find(candidateIdentity(d.image)); it != byIdentity_.end()) out.images = it->second;
        out.matchedBy = "name";
        out.matchedRepository = d.image;
        out.version = version;
        out.tagPrefix = d.tagPrefix;
        // Returns even if the index lacks the image; the empty list then ends as no match, without
        // trying suffixes.
        return out;
      }
    }
  }
  for (const std::string& s : suffixesOf(*key)) {
    auto it = bySuffix_.find(s);
    if (it == bySuffix_.end()) continue;
    out.images = it->second;
    // A suffix without a slash is only a bare name, and Candidates applies its generic-word check
    // on the strength of this value.
    out.matchedBy = s.find('/') == std::string::npos ? "name" : "repository-suffix";
    out.matchedRepository = s;
    out.preferred = preferredReplacement(s, tag);
    return out;
  }
  return out;
}

std::vector<Match> Index::Candidates(int limit, bool preferFIPS, const Ref& ref) const {
  if (isZolvane(ref.Image)) return {Match{.From = ref, .Status = kStatusAlreadyZolvane}};
  lookupResult lr = lookup(ref.Image);
  std::string leaf = repositoryLeaf(lr.matchedRepository);

  struct cand {
    size_t image;
    Match m;
  };
  std::vector<cand> cands;
  bool identityIsLeaf = false;
  for (size_t i : lr.images) {
    const Image& im = images_[i];
    Match m;
    m.Image = im.Name;
    m.Variant = normalizedVariant(im.Variant);
    m.Preference = im.Preference;
    affinity a = semanticAffinity(im.Name, lr.matchedRepository, lr.preferred);
    // Turns ranks 0, 1 and 2 into relevance 4, 3 and 2, leaving 0 for unrelated names.
    m.Relevance = a.ok ? 4 - a.rank : 0;
    m.ExactLeaf = candidateIdentity(im.Name) == leaf;
    if (m.ExactLeaf) identityIsLeaf = true;
    cands.push_back({i, std::move(m)});
  }
  // A bare "api" or "worker" says too little about the software, so its hits are dropped unless an
  // image has exactly that identity.
  bool unsafe = lr.matchedBy == "name" && genericLeaves().count(leaf) && !identityIsLeaf;
  if (unsafe) cands.clear();
  bool anyAffinity = std::any_of(cands.begin(), cands.end(), [](const cand& c) { return c.m.Relevance > 0; });
  // If no name fits, all hits stay, since an alias may point to a differently named image.
  if (anyAffinity) {
    std::erase_if(cands, [](const cand& c) { return c.m.Relevance == 0; });
    // Without an image named like the leaf, only the best relevance stays: 3 removes 2. With one,
    // the looser fits remain as further choices.
    if (!identityIsLeaf) {
      int best = 0;
      for (const cand& c : cands) best = std::max(best, c.m.Relevance);
      std::erase_if(cands, [&](const cand& c) { return c.m.Relevance != best; });
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [&](const cand& a, const cand& b) {
    bool at = !images_[a.image].ActiveTags.empty(), bt = !images_[b.image].ActiveTags.empty();
    if (at != bt) return at;
    return compareCandidatesWith(a.m, b.m, preferFIPS, true) < 0;
  });
  if (cands.empty()) return {Match{.From = ref, .Status = kStatusNoMatch}};
  // Cut after sorting, so the best remain; a limit of zero or less means no limit.
  if (limit > 0 && static_cast<size_t>(limit) < cands.size()) cands.resize(static_cast<size_t>(limit));

  posture p = postureOf(ref.Image);
  // A numeric tag beats the version in a distroless name. For "java17-debian12:nonroot" the tag is
  // not numeric, so 17 is wanted and becomes "openjdk-17", while "nonroot" is still reported as
  // requested.
  std::string wanted = lr.version.empty() || startsWithDigit(p.tag) ? p.tag : lr.version;
  if (!lr.tagPrefix.empty() && startsWithDigit(wanted)) wanted = lr.tagPrefix + wanted;
  std::string requested = p.tag.empty() ? wanted : p.tag;
  std::vector<Match> out;
  for (cand& c : cands) {
    Match m = std::move(c.m);
    m.From = ref;
    m.Status = onMatch_;
    m.MatchedBy = lr.matchedBy;
    m.MatchedRepository = lr.matchedRepository;
    m.DigestPinned = p.pinned;
    m.Tag = ResolveTag(wanted.empty() ? "latest" : wanted, images_[c.image].ActiveTags);
    if (!requested.empty() && requested != m.Tag) m.RequestedTag = requested;
    m.TagMaintained = !m.Tag.empty();
    out.push_back(std::move(m));
  }
  return out;
}

int CompareCandidates(const Match& a, const Match& b, bool preferFIPS) {
  return compareCandidatesWith(a, b, preferFIPS, true);
}

}  // namespace zolva::suggest
