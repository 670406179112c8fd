// The replacement index: for one found reference, the platform images that
// can replace it, best first, each with the maintained tag closest to the
// one asked for. Pure computation over the listings it is given; read-only
// once built, so it may be queried from several threads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "images/dockerfile/ref.h"

namespace zolva::suggest {

using dockerfile::Ref;

inline constexpr const char* kStatusAlreadyZolvane = "already-zolvane";
inline constexpr const char* kStatusNoMatch = "no-match";
inline constexpr const char* kStatusAvailable = "available";
inline constexpr const char* kStatusEntitled = "entitled";

struct Image {
  std::string Name;
  std::vector<std::string> Aliases;     // upstream references it stands in for
  std::vector<std::string> ActiveTags;  // maintained tags
  std::string Variant;                  // "fips" or "standard"
  int Preference = 0;                   // lower is preferred
};

struct Match {
  Ref From;
  std::string Status;
  std::string Image;
  std::string Variant;
  int Preference = 0;  // not serialised
  int Relevance = 0;   // not serialised
  bool ExactLeaf = false;  // not serialised
  std::string Tag;
  bool DigestPinned = false;
  std::string RequestedTag;
  bool TagMaintained = false;
  std::vector<std::string> Alternatives;
  std::string MatchedBy;  // "exact", "name", "repository-suffix"
  std::string MatchedRepository;
};

// The members of a Match: "from", "status", then those that are set.
void AppendMatchJSON(nlohmann::ordered_json& j, const Match& m);

class Index {
 public:
  std::vector<Match> Candidates(int limit, bool preferFIPS, const Ref& ref) const;
  std::vector<std::string> ActiveTagsFor(const std::string& name) const;
  std::vector<std::string> AliasesFor(const std::string& name) const;

 private:
  friend Index newIndex(std::vector<Image> images, const std::string& registry, const std::string& status);
  struct lookupResult;
  lookupResult lookup(const std::string& reference) const;
  bool isZolvane(const std::string& reference) const;

  std::vector<Image> images_;
  std::map<std::string, std::vector<size_t>> byRepo_, bySuffix_, byIdentity_;
  std::map<std::string, std::vector<std::string>> tagsByName_, aliasesByName_;
  std::string registry_;
  std::string onMatch_;
};

Index NewCatalogIndex(std::vector<Image> images, const std::string& registry);
Index NewEntitledIndex(std::vector<Image> images, const std::string& registry);

// The candidate order of two matches (FIPS variants first when preferred):
// -1, 0 or 1.
int CompareCandidates(const Match& a, const Match& b, bool preferFIPS);

// The maintained tag closest to `wanted` among `active`, or "".
std::string ResolveTag(const std::string& wanted, const std::vector<std::string>& active);

}  // namespace zolva::suggest
