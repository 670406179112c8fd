/*
 * Fills image references into Helm values: texts such as "${registry}/${repo}" in a chart's image
 * mapping become real registry, repository, tag and digest values. Lex turns a text into tokens,
 * Walk runs a callback over the texts of each image's values, and Merge joins the results into one
 * tree. The stream form of Resolve chains these, with Render producing the texts, then compares
 * the tree with the keys of the YAML document and applies the difference as a patch. A failing
 * step returns its error in place of a document.
 */
#include "images/helm/mapping.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "base/gotext.h"
#include "base/yaml.h"
#include "base/yaml_tree.h"
#include "base/yamlpatch.h"
#include "base/json_fold.h"
#include "oci/reference.h"

namespace zolva::helm {

namespace {

using json = nlohmann::json;

struct FieldEntry {
  std::string_view name;
  RefField field;
};

// Read in both directions, by fieldNamed when lexing and by FieldName for messages; a RefField
// without a row here cannot be written in a template.
constexpr FieldEntry kFields[] = {
    {"registry", RefField::kRegistry},
    {"repo", RefField::kRepo},
    {"image_name", RefField::kImageName},
    {"registry_repo", RefField::kRegistryRepo},
    {"registry_repo_prefix", RefField::kRegistryRepoPrefix},
    {"tag", RefField::kTag},
    {"digest", RefField::kDigest},
    {"pseudo_tag", RefField::kPseudoTag},
    {"ref", RefField::kRef},
};

std::optional<RefField> fieldNamed(std::string_view name) {
  // Names match exactly, case included.
  for (const FieldEntry& e : kFields)
    if (e.name == name) return e.field;
  return std::nullopt;
}

// A copy of `v` with every text replaced by `leaf`'s value; nothing drops
// a mapping entry and becomes null in a sequence.
Result<std::optional<json>> transform(const json& v, const std::function<Result<std::optional<json>>(const std::string&)>& leaf) {
  if (v.is_object()) {
    json out = json::object();
    // Keys are copied unchanged; a marker inside a key is not looked at.
    for (const auto& [k, item] : v.items()) {
      if (item.is_null()) {
        out[k] = nullptr;
        continue;
      }
      ZOLVA_ASSIGN_OR_RETURN(std::optional<json> t, transform(item, leaf));
      if (t) out[k] = std::move(*t);
    }
    return std::optional<json>(std::move(out));
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& item : v) {
      ZOLVA_ASSIGN_OR_RETURN(std::optional<json> t, transform(item, leaf));
      // Leaving the item out would shift the index of those after it, so null holds its place.
      out.push_back(t ? std::move(*t) : json(nullptr));
    }
    return std::optional<json>(std::move(out));
  }
  if (v.is_string()) return leaf(v.get_ref<const std::string&>());
  // Numbers, booleans and null hold no markers and are copied.
  return std::optional<json>(v);
}

Status mergeInto(json& into, json from) {
  // Where both sides have a key, two maps merge key by key, and of two non-maps the later replaces
  // the earlier, sequences as a whole. A failure can leave into partly merged; Merge then returns
  // the error and drops the tree.
  for (auto& [k, v] : from.items()) {
    auto at = into.find(k);
    if (at == into.end()) {
      into[k] = std::move(v);
      continue;
    }
    if (at->is_object() && v.is_object()) {
      ZOLVA_RETURN_IF_ERROR(mergeInto(*at, std::move(v)));
      continue;
    }
    // Null counts as a non-map, so null against a map is a conflict too.
    if (at->is_object() != v.is_object()) {
      return Errorf("conflict at key {}: cannot merge map with non-map", gotext::Quote(k));
    }
    *at = std::move(v);
  }
  return OkStatus();
}

// The last "/"-separated element, and what comes before it.
std::pair<std::string, std::string> splitLast(const std::string& path) {
  // "org/team/app" gives {"org/team", "app"}; without a slash the first part is empty.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The tree of keys a values document holds.
struct yamlPaths {
  std::map<std::string, yamlPaths> children;
};

// Keys a merge key brings in are there too, as Helm reads the values.
Status collect(const yaml::Node& mapping, yamlPaths& into) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<yaml::Entry> entries, yaml::Entries(mapping));
  for (const yaml::Entry& e : entries) {
    // The key is recorded even when its value is no mapping, since buildPatch must know that it
    // exists. The reference stays valid during the recursion because std::map does not move its
    // elements.
    yamlPaths& child = into.children[e.Key->Value];
    const yaml::Node* value = yaml::Followed(e.Value);
    if (value != nullptr && value->IsMapping()) ZOLVA_RETURN_IF_ERROR(collect(*value, child));
  }
  return OkStatus();
}

std::string childPointer(const std::string& parent, const std::string& key) {
  // Going through json_pointer escapes the key: "a/b" under "/x" gives "/x/a~1b" and not two
  // levels. An empty parent is the document root.
  json::json_pointer p(parent);
  p /= key;
  return p.to_string();
}

void buildPatch(const json& values, const yamlPaths* present, const std::string& path,
                std::vector<yaml::PatchOperation>& ops) {
  // If the document has image.tag but no image.digest, values for both give a replace at
  // /image/tag and an add at /image/digest.
  for (const auto& [k, v] : values.items()) {
    std::string at = childPointer(path, k);
    const yamlPaths* child = nullptr;
    if (present) {
      auto it = present->children.find(k);
      if (it != present->children.end()) child = &it->second;
    }
    // The descent goes on just while the document has the key. From the first missing key down,
    // the whole subtree goes in with one add, so no parent has to be created beforehand.
    if (child && v.is_object()) {
      buildPatch(v, child, at, ops);
    } else if (child) {
      ops.push_back({"replace", at, v});
    } else {
      ops.push_back({"add", at, v});
    }
  }
}

ResolveConfig configFrom(const std::vector<ResolveOption>& options) {
  ResolveConfig c;
  for (const ResolveOption& o : options) o(c);
  return c;
}

}  // namespace

std::string_view FieldName(RefField field) {
  for (const FieldEntry& e : kFields)
    if (e.field == field) return e.name;
  return "";
}

bool operator==(const Token& a, const Token& b) {
  // Compares the member in use and ignores the other, which is a filler: Lex puts kRegistry into
  // literal tokens.
  return a.isField == b.isField && (a.isField ? a.field == b.field : a.literal == b.literal);
}

std::vector<Values> TokenList::Map(const std::function<Values(RefField)>& field) const {
  std::vector<Values> out;
  out.reserve(tokens.size());
  // Gives one value per token in token order; literals become JSON strings.
  for (const Token& t : tokens) out.push_back(t.isField ? field(t.field) : Values(t.literal));
  return out;
}

Result<TokenList> Lex(std::string_view text) {
  TokenList out;
  while (!text.empty()) {
    // "${registry}/app:${tag}" gives the field registry, the literal "/app:" and the field tag.
    // Empty text gives no tokens, and a "$" without "{" stays literal.
    size_t open = text.find("${");
    if (open == std::string_view::npos) {
      out.tokens.push_back({false, RefField::kRegistry, std::string(text)});
      break;
    }
    if (open > 0) out.tokens.push_back({false, RefField::kRegistry, std::string(text.substr(0, open))});
    // The search starts past the marker and takes the first "}", so markers cannot nest; "${}"
    // yields an empty name, refused as unknown.
    size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return Errorf("unclosed variable marker");
    std::string_view name = text.substr(open + 2, close - open - 2);
    std::optional<RefField> field = fieldNamed(name);
    if (!field) return Errorf("unknown field {}", gotext::Quote(name));
    out.tokens.push_back({true, *field, ""});
    text.remove_prefix(close + 1);
  }
  return out;
}

Result<Mapping> MappingFromJSON(const json& j) {
  Mapping m;
  if (j.is_null()) return m;
  if (!j.is_object()) return Errorf("image mapping: expected an object");
  const json* images = jsonfold::FoldMember(j, "images");
  // A missing or null images member means an empty mapping, not an error.
  if (!images || images->is_null()) return m;
  if (!images->is_object()) return Errorf("image mapping: images: expected an object");
  for (const auto& [name, entry] : images->items()) {
    if (entry.is_null()) {
      // The null entry is kept so that MappingToJSON can write it back; Walk passes over it.
      m.Images[name] = nullptr;
      continue;
    }
    if (!entry.is_object()) return Errorf("image mapping: image {}: expected an object", gotext::Quote(name));
    auto img = std::make_shared<Image>();
    // Values are stored as found, whatever their type; a bad marker inside them surfaces later,
    // when Walk lexes the texts.
    if (const json* v = jsonfold::FoldMember(entry, "values")) img->Values = *v;
    if (const json* r = jsonfold::FoldMember(entry, "requirement"); r && !r->is_null()) {
      if (!r->is_string()) return Errorf("image mapping: image {}: requirement: expected a string", gotext::Quote(name));
      img->Requirement = r->get<std::string>();
    }
    m.Images[name] = std::move(img);
  }
  return m;
}

json MappingToJSON(const Mapping& m) {
  json images = json::object();
  for (const auto& [name, img] : m.Images) {
    if (!img) {
      images[name] = nullptr;
      continue;
    }
    json entry = {{"values", img->Values}};
    // An empty requirement is left out, while values is written even when null.
    if (!img->Requirement.empty()) entry["requirement"] = img->Requirement;
    images[name] = std::move(entry);
  }
  return {{"images", std::move(images)}};
}

std::shared_ptr<const Mapping> ForImages(const std::shared_ptr<const Mapping>& m,
                                         const std::map<std::string, std::string>& names) {
  if (!m) return nullptr;
  auto out = std::make_shared<Mapping>();
  // The Image objects are shared with the source mapping, not copied. Just the keys of names
  // count, and those the mapping lacks are ignored.
  for (const auto& [name, img] : m->Images)
    if (names.count(name)) out->Images[name] = img;
  return out;
}

Result<std::optional<ImageValues>> Walk(const Mapping* m, const WalkFunc& fn) {
  if (!m) return std::optional<ImageValues>();
  if (!fn) return Errorf("callback function is nil");
  ImageValues out;
  for (const auto& [name, img] : m->Images) {
    // Such an image gets no entry in the result, and fn is not called for it.
    if (!img || img->Values.is_null()) continue;
    auto leaf = [&, image = name](const std::string& text) -> Result<std::optional<json>> {
      ZOLVA_ASSIGN_OR_RETURN(TokenList tokens, Lex(text));
      return fn(image, tokens);
    };
    Result<std::optional<json>> walked = transform(img->Values, leaf);
    if (!walked.ok()) return Wrapf(walked.error(), "image {}", gotext::Quote(name));
    // Values made of a single text can resolve to nothing; that is stored as null, which Merge
    // passes over.
    out[name] = walked->value_or(json(nullptr));
  }
  return std::optional<ImageValues>(std::move(out));
}

Result<Values> Merge(ImageValues values) {
  json out = json::object();
  // The order decides when two images set the same key: with "a" giving tag "1" and "b" giving tag
  // "2", the result holds "2".
  for (auto& [name, v] : values) {  // std::map: ascending byte order
    if (!v.is_object()) continue;
    Status merged = mergeInto(out, std::move(v));
    if (!merged.ok()) return Wrapf(merged.error(), "image {}", gotext::Quote(name));
  }
  return out;
}

Result<OCIRef> NewRef(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(oci::Reference ref, oci::ParseReference(text));
  OCIRef out;
  out.Registry = ref.Context().registry.host;
  out.Repo = ref.Context().path;
  out.RegistryRepo = out.Registry + "/" + out.Repo;
  // For "reg.example/org/team/app:1.2", ImageName is "app" and RegistryRepoPrefix is
  // "reg.example/org/team". A path of one element has no prefix, so the registry stands alone,
  // without a trailing slash.
  auto [prefix, last] = splitLast(out.Repo);
  out.ImageName = last;
  out.RegistryRepoPrefix = prefix.empty() ? out.Registry : out.Registry + "/" + prefix;
  if (ref.IsDigest()) {
    // The tag written before the digest, which the parsed reference drops.
    out.Digest = ref.Digest();
    out.Tag = std::string(oci::SplitReference(text).tag);
  } else {
    out.Tag = ref.Tag();
  }
  // Rebuilt from the parts, so a reference written with both tag and digest keeps both here.
  out.FullRef = out.RegistryRepo;
  if (!out.Tag.empty()) out.FullRef += ":" + out.Tag;
  if (!out.Digest.empty()) out.FullRef += "@" + out.Digest;
  return out;
}

ResolveOption WithOmitDigests() {
  return [](ResolveConfig& c) { c.omitDigests = true; };
}
ResolveOption WithAddMissing() {
  return [](ResolveConfig& c) { c.addMissing = true; };
}

Result<std::string> FieldValue(RefField field, const OCIRef& ref, const std::string& image, const ResolveConfig& config) {
  std::string value;
  switch (field) {
    case RefField::kRegistry: value = ref.Registry; break;
    case RefField::kRepo: value = ref.Repo; break;
    case RefField::kImageName: value = ref.ImageName; break;
    case RefField::kRegistryRepo: value = ref.RegistryRepo; break;
    case RefField::kRegistryRepoPrefix: value = ref.RegistryRepoPrefix; break;
    case RefField::kTag: value = ref.Tag; break;
    case RefField::kDigest: value = ref.Digest; break;
    case RefField::kRef: value = ref.FullRef; break;
    case RefField::kPseudoTag:
      // Lets a chart that offers just a tag setting pin by digest: tag "1.2" becomes
      // "1.2@sha256:ab", which still fits after the ":" of a reference. omitDigests is consulted
      // for this field alone; the digest and ref fields do not look at it.
      if (config.omitDigests) {
        // The doubled braces are fmt's escape, so the message reads ${pseudo_tag}.
        if (ref.Tag.empty()) return Errorf("cannot resolve ${{pseudo_tag}} for image {}: no tag available", gotext::Quote(image));
        value = ref.Tag;
      } else {
        if (ref.Digest.empty()) {
          return Errorf("cannot resolve ${{pseudo_tag}} for image {}: no digest available", gotext::Quote(image));
        }
        // Something must stand between the template's ":" and the "@", so "unused" fills the place
        // when the reference has no tag.
        value = (ref.Tag.empty() ? std::string("unused") : ref.Tag) + "@" + ref.Digest;
      }
      break;
  }
  // An empty value would render a broken reference such as "app:", so it is an error: ${tag} for a
  // digest-only reference ends here.
  if (value.empty()) {
    return Errorf("empty value for field {}: use ${{pseudo_tag}} for digest-only refs", gotext::Quote(FieldName(field)));
  }
  return value;
}

Result<std::string> Render(const TokenList& tokens, const OCIRef& ref, const std::string& image,
                           const ResolveConfig& config) {
  std::string out;
  for (const Token& t : tokens.tokens) {
    if (!t.isField) {
      out += t.literal;
      continue;
    }
    // The first field without a value ends the rendering, and the text built so far is dropped.
    ZOLVA_ASSIGN_OR_RETURN(std::string v, FieldValue(t.field, ref, image, config));
    out += v;
  }
  return out;
}

WalkFunc Resolve(std::map<std::string, OCIRef> refs, const std::vector<ResolveOption>& options) {
  // The options are folded once, and refs is moved into the closure, so the returned function owns
  // what it reads.
  ResolveConfig config = configFrom(options);
  return [refs = std::move(refs), config](const std::string& image,
                                          const TokenList& tokens) -> Result<std::optional<Values>> {
    auto it = refs.find(image);
    // The lookup comes before rendering, so an image whose texts are all literal needs a ref too.
    if (it == refs.end()) return Errorf("no ref found for image {}", gotext::Quote(image));
    ZOLVA_ASSIGN_OR_RETURN(std::string text, Render(tokens, it->second, image, config));
    return std::optional<Values>(Values(std::move(text)));
  };
}

Result<std::string> Resolve(const Mapping* m, const std::map<std::string, std::string>& refs, std::istream& values,
                            const std::vector<ResolveOption>& options) {
  std::string doc((std::istreambuf_iterator<char>(values)), std::istreambuf_iterator<char>());
  // Reading stops alike at the end of the input and at a read failure; bad() tells the two apart.
  if (values.bad()) return Errorf("reading values: stream failed");
  // With nothing to resolve, the text comes back byte for byte and is not parsed as YAML.
  if (!m || refs.empty()) return doc;
  ResolveConfig config = configFrom(options);
  std::map<std::string, OCIRef> parsed;
  // All refs are parsed up front, so a malformed one fails even when the mapping does not name its
  // image.
  for (const auto& [image, text] : refs) {
    Result<OCIRef> ref = NewRef(text);
    if (!ref.ok()) return Wrapf(ref.error(), "image {}", gotext::Quote(image));
    parsed[image] = std::move(*ref);
  }
  ZOLVA_ASSIGN_OR_RETURN(std::optional<ImageValues> walked, Walk(m, Resolve(std::move(parsed), options)));
  ZOLVA_ASSIGN_OR_RETURN(Values merged, Merge(walked ? std::move(*walked) : ImageValues{}));

  Result<yaml::Node> node = yaml::ParseDocument(doc);
  if (!node.ok()) return Wrap(node.error(), "parsing values");
  const yaml::Node* root = node->Content.empty() ? nullptr : &node->Content.front();
  bool rootIsMapping = root && root->IsMapping();
  yamlPaths present;
  // Without a mapping at the root, present stays empty and buildPatch turns each top-level key
  // into an add.
  if (rootIsMapping) {
    if (Status read = collect(*root, present); !read.ok()) return Wrap(read.error(), "parsing values");
  }

  std::vector<yaml::PatchOperation> ops;
  buildPatch(merged, &present, "", ops);
  // Unless WithAddMissing was given, a path the document lacks is refused before anything is
  // patched, which shows a mapping that does not fit these values.
  if (!config.addMissing) {
    for (const yaml::PatchOperation& op : ops)
      if (op.Op == "add") return Errorf("path {} does not exist in values", op.Path);
  }
  // Nothing to change returns the text as it was read, with its comments and layout.
  if (ops.empty()) return doc;
  // An add at the top level needs a mapping to go into, so an empty or non-mapping document starts
  // over as "{}". This point is reached just with addMissing set, as the adds would otherwise have
  // been refused above.
  if (!rootIsMapping) doc = "{}\n";
  return yaml::ApplyPatch(doc, ops);
}

}  // namespace zolva::helm
