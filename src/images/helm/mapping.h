// A chart's image mapping: for every image a chart uses, the values that
// carry it, each text a reference template ("${registry}/${repo}") whose
// fields stand for parts of an image reference. Walking a mapping turns
// each template into a value through the caller's function; the per-image
// results merge into one values tree, which can be written into a chart's
// values document in place.
#pragma once

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zolva::helm {

using Values = nlohmann::json;

// The nine fields a template may name.
enum class RefField { kRegistry, kRepo, kImageName, kRegistryRepo, kRegistryRepoPrefix, kTag, kDigest, kPseudoTag, kRef };

std::string_view FieldName(RefField field);

struct Token {
  bool isField = false;
  RefField field = RefField::kRegistry;
  std::string literal;
};

struct TokenList {
  std::vector<Token> tokens;

  // One value per token, in order: `field` for a field, the text of a literal.
  std::vector<Values> Map(const std::function<Values(RefField)>& field) const;
  bool operator==(const TokenList&) const = default;
};
bool operator==(const Token& a, const Token& b);

// "${" field "}" markers among literal text; there is no escape for "${".
Result<TokenList> Lex(std::string_view text);

// Optional exactly when it reads "optional"; anything else is required.
using Requirement = std::string;
inline bool IsOptional(const Requirement& r) { return r == "optional"; }

struct Image {
  helm::Values Values;  // shaped like the chart's values; every text a template
  helm::Requirement Requirement;
};

struct Mapping {
  // A null entry (no image) is skipped wherever images are visited.
  std::map<std::string, std::shared_ptr<const Image>> Images;
};

// The mapping read from its JSON form ({"images": {name: {"values", "requirement"}}}).
Result<Mapping> MappingFromJSON(const nlohmann::json& j);
nlohmann::json MappingToJSON(const Mapping& m);

// The images whose names are in `names`; the records are shared.
std::shared_ptr<const Mapping> ForImages(const std::shared_ptr<const Mapping>& m,
                                         const std::map<std::string, std::string>& names);

// A template's value, or nothing (the entry is then left out).
using WalkFunc = std::function<Result<std::optional<Values>>(const std::string& image, const TokenList& tokens)>;
// Image name to its walked values mapping.
using ImageValues = std::map<std::string, Values>;

// Each image's values copied with every template replaced by `fn`'s value;
// nothing for an absent mapping.
Result<std::optional<ImageValues>> Walk(const Mapping* m, const WalkFunc& fn);

// The images' mappings merged in ascending name order; the later image wins
// a key both set, unless one side is a mapping and the other is not.
Result<Values> Merge(ImageValues values);

// The named parts of one image reference.
struct OCIRef {
  std::string Registry, Repo, ImageName, Tag, Digest, RegistryRepo, RegistryRepoPrefix, FullRef;
};

// The reference read leniently (Docker Hub and "latest" as defaults).
Result<OCIRef> NewRef(std::string_view text);

struct ResolveConfig {
  bool omitDigests = false;  // ${pseudo_tag} yields the tag alone
  bool addMissing = false;   // values the document lacks may be added
};
using ResolveOption = std::function<void(ResolveConfig&)>;
ResolveOption WithOmitDigests();
ResolveOption WithAddMissing();

// The value of one field of `ref`, by the resolution rules (empty values
// and a missing digest or tag of ${pseudo_tag} fail).
Result<std::string> FieldValue(RefField field, const OCIRef& ref, const std::string& image, const ResolveConfig& config);
// The template rendered against `ref`.
Result<std::string> Render(const TokenList& tokens, const OCIRef& ref, const std::string& image,
                           const ResolveConfig& config);

// Templates resolved against the images' references.
WalkFunc Resolve(std::map<std::string, OCIRef> refs, const std::vector<ResolveOption>& options = {});

// The chart's values document with the mapping's values resolved against
// `refs` (image name to reference text) written in place.
Result<std::string> Resolve(const Mapping* m, const std::map<std::string, std::string>& refs, std::istream& values,
                            const std::vector<ResolveOption>& options = {});

}  // namespace zolva::helm
