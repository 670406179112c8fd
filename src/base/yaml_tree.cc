// Reading a positioned tree once it is read: its lookups with merge keys
// applied, and the check for trees readers could take in more than one way.
#include "base/yaml_tree.h"

#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "base/gotext.h"

namespace zolva::yaml {

Node HeadOf(const Node& node) {
  Node head;
  head.Kind = node.Kind;
  head.Tag = node.Tag;
  head.ExplicitTag = node.ExplicitTag;
  head.Value = node.Value;
  head.Style = node.Style;
  head.Anchor = node.Anchor;
  head.Start = node.Start;
  head.End = node.End;
  return head;
}

namespace {

Status validateNode(const Node& node) {
  if (node.Kind == NodeKind::kAlias) return NewError("YAML aliases are not supported in lockfiles");
  if (node.Kind == NodeKind::kMapping) {
    std::set<std::string_view> seen;
    for (size_t i = 0; i < node.Content.size(); i += 2) {
      const Node& key = node.Content[i];
      if (key.Kind != NodeKind::kScalar || key.Tag == "!!merge" || key.Value == "<<")
        return NewError("YAML lockfile contains a non-scalar or merged key");
      if (!seen.insert(key.Value).second)
        return Errorf("YAML lockfile contains duplicate key {}", gotext::Quote(key.Value));
    }
  }
  for (const Node& child : node.Content) ZOLVA_RETURN_IF_ERROR(validateNode(child));
  return OkStatus();
}

}  // namespace

Status ValidateUnambiguous(const Node* node) {
  if (node == nullptr) return OkStatus();
  return validateNode(*node);
}

bool IsMergeKey(const Node& key) { return key.IsScalar() && key.Tag == "!!merge"; }

const Node* Followed(const Node* node) {
  for (int hops = 0; node != nullptr && node->Kind == NodeKind::kAlias; ++hops)
    node = hops < kMaxDepth ? node->Target : nullptr;
  return node;
}

namespace {

constexpr std::string_view kNamesMappings = "the merge key << must name a mapping or a list of mappings";

Error placed(const Node& at, std::string_view problem) {
  return Errorf("yaml: line {}, column {}: {}", at.Start.Line, at.Start.Column, problem);
}

Error noAnchor(const Node& alias) { return placed(alias, fmt::format("unknown anchor {}", gotext::Quote(alias.Value))); }

// The mapping a node stands for: an alias's, a document's root; else null.
const Node* mappingOf(const Node& node) {
  const Node* at = Followed(&node);
  if (at != nullptr && at->Kind == NodeKind::kDocument) at = at->Content.empty() ? nullptr : Followed(&at->Content[0]);
  return at != nullptr && at->IsMapping() ? at : nullptr;
}

// A key of the mapping with its alias followed.
Result<const Node*> keyAt(const Node& mapping, size_t i) {
  const Node* key = Followed(&mapping.Content[i]);
  if (key == nullptr) return noAnchor(mapping.Content[i]);
  return key;
}

// The mapping's one merge key as written (its value follows it), or null.
// The merge tag on another key, which the readers take apart, and a second
// merge key, which they apply differently, are refused.
Result<const Node*> mergeKeyOf(const Node& mapping) {
  const Node* merge = nullptr;
  for (size_t i = 0; i + 1 < mapping.Content.size(); i += 2) {
    ZOLVA_ASSIGN_OR_RETURN(const Node* key, keyAt(mapping, i));
    if (!key->IsScalar() || key->Tag != "!!merge") continue;
    if (key->Value != "<<") return placed(mapping.Content[i], "the merge tag !!merge stands on a key other than <<");
    if (merge != nullptr) return placed(mapping.Content[i], "a mapping holds more than one merge key <<");
    merge = &mapping.Content[i];
  }
  return merge;
}

// A mapping a merge key brings in, and the list's item that names it
// (null when the merge key names the mapping).
struct Source {
  const Node* mapping;
  const Node* item;
};

// What the merge key `key` (its value after it) brings in, in the order
// the mappings win: the one it names, or each of the list it names.
Result<std::vector<Source>> sourcesOf(const Node& key) {
  const Node& value = *(&key + 1);
  const Node* named = Followed(&value);
  if (named == nullptr) return noAnchor(value);
  std::vector<Source> out;
  if (named->IsMapping()) {
    out.push_back({named, nullptr});
    return out;
  }
  if (!named->IsSequence()) return placed(value, kNamesMappings);
  for (const Node& item : named->Content) {
    const Node* m = Followed(&item);
    if (m == nullptr || !m->IsMapping()) return placed(value, kNamesMappings);
    out.push_back({m, &item});
  }
  return out;
}

Status checkDepth(const Node& mapping, int depth) {
  if (depth <= kMaxDepth) return OkStatus();
  return placed(mapping, fmt::format("merge keys nest deeper than {} levels", kMaxDepth));
}

using Step = std::shared_ptr<const MergeStep>;

// The step through the merge key `key` to `source`, after `outer`.
Step through(const Node& key, const Source& source, const Step& outer) {
  return std::make_shared<const MergeStep>(MergeStep{&key, &key + 1, source.item, outer});
}

// Appends the entries of `mapping`, come to through `way`, in the order
// they are read: its own, then those of each mapping its merge key brings
// in, each with its own merge key applied first. `met` holds the scalar
// keys of every mapping the walk has come to so far, own and merged alike:
// a key there is held by a mapping that wins (an outer one, or one an
// earlier merge brought in), so the entry is not brought in again. A key
// written twice in one mapping stays twice, there as in the outermost:
// the reader's rule for repeated keys holds in a merged mapping too. A
// mapping named twice (a list naming one anchor twice, a diamond of
// merges) is walked again: each naming is an alias, which the read's bound
// on aliases counted with all it expands to.
Status collect(const Node& mapping, int depth, const Step& way, std::unordered_set<std::string_view>& met,
               std::vector<Entry>& out) {
  ZOLVA_RETURN_IF_ERROR(checkDepth(mapping, depth));
  ZOLVA_ASSIGN_OR_RETURN(const Node* merge, mergeKeyOf(mapping));
  std::vector<std::string_view> held;
  for (size_t i = 0; i + 1 < mapping.Content.size(); i += 2) {
    if (&mapping.Content[i] == merge) continue;
    ZOLVA_ASSIGN_OR_RETURN(const Node* key, keyAt(mapping, i));
    if (key->IsScalar()) {
      if (met.count(key->Value)) continue;
      held.push_back(key->Value);
    }
    out.push_back(Entry{key, &mapping.Content[i + 1], way});
  }
  met.insert(held.begin(), held.end());
  if (merge == nullptr) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Source> sources, sourcesOf(*merge));
  for (const Source& source : sources)
    ZOLVA_RETURN_IF_ERROR(collect(*source.mapping, depth + 1, through(*merge, source, way), met, out));
  return OkStatus();
}

// The mapping's own merge key is checked whether or not the key is its
// own: the readers refuse the whole mapping.
Result<std::optional<Entry>> lookupIn(const Node& mapping, std::string_view name, int depth, const Step& way) {
  ZOLVA_RETURN_IF_ERROR(checkDepth(mapping, depth));
  ZOLVA_ASSIGN_OR_RETURN(const Node* merge, mergeKeyOf(mapping));
  std::vector<Source> sources;
  if (merge != nullptr) {
    ZOLVA_ASSIGN_OR_RETURN(sources, sourcesOf(*merge));
  }
  for (size_t i = 0; i + 1 < mapping.Content.size(); i += 2) {
    if (&mapping.Content[i] == merge) continue;
    ZOLVA_ASSIGN_OR_RETURN(const Node* key, keyAt(mapping, i));
    if (key->IsScalar() && key->Value == name) return std::optional<Entry>(Entry{key, &mapping.Content[i + 1], way});
  }
  for (const Source& source : sources) {
    ZOLVA_ASSIGN_OR_RETURN(std::optional<Entry> found,
                           lookupIn(*source.mapping, name, depth + 1, through(*merge, source, way)));
    if (found) return found;
  }
  return std::optional<Entry>();
}

}  // namespace

std::vector<const Node*> Entry::Way() const {
  std::vector<const MergeStep*> steps;
  for (const MergeStep* step = Via.get(); step != nullptr; step = step->Outer.get()) steps.push_back(step);
  std::vector<const Node*> out;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    out.push_back((*step)->Key);
    out.push_back((*step)->Value);
    if ((*step)->Item != nullptr) out.push_back((*step)->Item);
  }
  return out;
}

Result<std::vector<Entry>> Entries(const Node& mapping) {
  std::vector<Entry> out;
  const Node* m = mappingOf(mapping);
  if (m == nullptr) return out;
  std::unordered_set<std::string_view> met;
  ZOLVA_RETURN_IF_ERROR(collect(*m, 0, nullptr, met, out));
  return out;
}

Result<std::optional<Entry>> Lookup(const Node& mapping, std::string_view key) {
  const Node* m = mappingOf(mapping);
  if (m == nullptr) return std::optional<Entry>();
  return lookupIn(*m, key, 0, nullptr);
}

const Node* FindMapValue(const Node* node, std::string_view key) {
  if (node == nullptr) return nullptr;
  Result<std::optional<Entry>> found = Lookup(*node, key);
  return found.ok() && found->has_value() ? (*found)->Value : nullptr;
}

Status ReadScalar(const Node& mapping, std::string_view key, std::string* out, bool* present) {
  if (present) *present = false;
  ZOLVA_ASSIGN_OR_RETURN(std::optional<Entry> found, Lookup(mapping, key));
  if (!found) return OkStatus();
  const Node* value = Followed(found->Value);
  if (value == nullptr) return Errorf("{} names no anchor", gotext::Quote(key));
  if (value->Kind != NodeKind::kScalar)
    return Errorf("{} must be a scalar, not a {}", gotext::Quote(key), KindName(value->Kind));
  *out = value->Value;
  if (present) *present = true;
  return OkStatus();
}

std::string_view KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kDocument: return "document";
    case NodeKind::kSequence: return "sequence";
    case NodeKind::kMapping: return "mapping";
    case NodeKind::kScalar: return "scalar";
    case NodeKind::kAlias: return "alias";
  }
  return "node";
}

}  // namespace zolva::yaml
