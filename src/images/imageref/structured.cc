// Structured files: every `image` of a YAML or JSON stream, as a reference
// text or as a mapping of registry, repository, tag and digest, with the
// chart-wide registry and namespace of Helm values.
#include <map>
#include <optional>
#include <set>

#include "images/imageref/imageref.h"
#include "images/imageref/positions.h"

namespace zolva::imageref {

namespace {

using yaml::Node;
using yaml::NodeKind;
using yaml::Place;

// A document stands for its one child; anything but a mapping is none.
const Node* mappingOf(const Node* node) {
  if (node == nullptr) return nullptr;
  if (node->Kind == NodeKind::kDocument) node = node->Content.size() == 1 ? &node->Content[0] : nullptr;
  return node != nullptr && node->IsMapping() ? node : nullptr;
}

// The value of the first pair whose key text is `name`.
const Node* field(const Node* mapping, std::string_view name) {
  if (mapping == nullptr || !mapping->IsMapping()) return nullptr;
  for (size_t i = 0; i + 1 < mapping->Content.size(); i += 2)
    if (mapping->Content[i].IsScalar() && mapping->Content[i].Value == name) return &mapping->Content[i + 1];
  return nullptr;
}

// A YAML null ("null", "~", an empty value) is no value: charts write
// `digest: null` for "none".
bool isNull(const Node& n) { return n.IsScalar() && n.Tag == "!!null"; }

bool nonEmptyScalar(const Node* n) { return n != nullptr && n->IsScalar() && !isNull(*n) && !n->Value.empty(); }

bool isYAMLMergeKey(const Node& n) {
  return n.IsScalar() && n.Value == "<<" && (n.Tag.empty() || n.Tag == "!" || n.Tag == "!!merge");
}

const Node* followAliases(const Node* n, std::vector<int>& lines, const sourceText& text) {
  for (int hops = 0; n != nullptr && n->Kind == NodeKind::kAlias && hops < yaml::kMaxDepth; hops++) {
    appendNodeSourceLines(lines, n, text);
    n = n->Target;
  }
  return n;
}

struct fieldLookup {
  const Node* value = nullptr;
  std::vector<int> lines;
};

bool yamlFieldSourceLines(const Node* node, std::string_view key, std::set<const Node*>& visited,
                          const sourceText& text, fieldLookup& out);

bool yamlMergedFieldSourceLines(const Node* node, std::string_view key, std::set<const Node*>& visited,
                                const sourceText& text, fieldLookup& out) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case NodeKind::kSequence:
      for (const Node& el : node->Content) {
        fieldLookup sub;
        if (el.Start.Line != 0) sub.lines.push_back(el.Start.Line);
        if (yamlMergedFieldSourceLines(&el, key, visited, text, sub)) {
          out.value = sub.value;
          out.lines.insert(out.lines.end(), sub.lines.begin(), sub.lines.end());
          return true;
        }
      }
      return false;
    case NodeKind::kMapping: return yamlFieldSourceLines(node, key, visited, text, out);
    case NodeKind::kAlias:
      if (node->Target == nullptr || !yamlMergedFieldSourceLines(node->Target, key, visited, text, out)) return false;
      if (node->Start.Line != 0) out.lines.push_back(node->Start.Line);
      return true;
    default: return false;
  }
}

// Where `key` of a mapping was written, through aliases and merge keys.
bool yamlFieldSourceLines(const Node* node, std::string_view key, std::set<const Node*>& visited,
                          const sourceText& text, fieldLookup& out) {
  if (node == nullptr || !node->IsMapping() || !visited.insert(node).second) return false;
  const Node* mergeKey = nullptr;
  const Node* mergeValue = nullptr;
  for (size_t i = 0; i + 1 < node->Content.size(); i += 2) {
    const Node& k = node->Content[i];
    if (k.IsScalar() && k.Value == key) {
      if (k.Start.Line != 0) out.lines.push_back(k.Start.Line);
      out.value = followAliases(&node->Content[i + 1], out.lines, text);
      appendNodeSourceLines(out.lines, out.value, text);
      return true;
    }
    if (isYAMLMergeKey(k)) {
      mergeKey = &k;
      mergeValue = &node->Content[i + 1];
    }
  }
  if (mergeValue == nullptr || !yamlMergedFieldSourceLines(mergeValue, key, visited, text, out)) return false;
  if (mergeKey->Start.Line != 0) out.lines.push_back(mergeKey->Start.Line);
  if (mergeValue->Start.Line != 0) out.lines.push_back(mergeValue->Start.Line);
  return true;
}

struct sharedLines {
  std::string text;
  std::vector<int> lines;
  bool incomplete = false;
};

struct chartDefaults {
  sharedLines registry, ns;
  std::string appVersion;
};

sharedLines firstScalarNode(std::initializer_list<const Node*> candidates, const sourceText& text) {
  sharedLines out;
  for (const Node* n : candidates) {
    if (n == nullptr) continue;
    appendNodeSourceLines(out.lines, n, text);
    if (nonEmptyScalar(n)) {
      out.text = n->Value;
      break;
    }
  }
  if (out.lines.size() > kMaxSharedSourceLines) {
    out.lines.resize(kMaxSharedSourceLines);
    out.incomplete = true;
  }
  return out;
}

// The nodes of a document that say its chart's defaults: the first pair of
// each name (whatever its value) at the root and in the first `global`,
// when that is a mapping, and `registry` in the first `image` mapping of
// it. Collections are kept without content: only a scalar can say one.
struct chartNodes {
  std::optional<Node> globalRegistry, globalImageRegistry, rootRegistry, globalNamespace, rootNamespace;
  bool globalSeen = false, globalImageSeen = false;

  bool empty() const {
    return !globalRegistry && !globalImageRegistry && !rootRegistry && !globalNamespace && !rootNamespace;
  }
};

const Node* nodeOf(const std::optional<Node>& n) { return n ? &*n : nullptr; }

chartDefaults documentChart(const chartNodes* nodes, const std::string& appVersion, const sourceText& text) {
  chartDefaults c;
  if (nodes != nullptr) {
    c.registry = firstScalarNode(
        {nodeOf(nodes->globalRegistry), nodeOf(nodes->globalImageRegistry), nodeOf(nodes->rootRegistry)}, text);
    c.ns = firstScalarNode({nodeOf(nodes->globalNamespace), nodeOf(nodes->rootNamespace)}, text);
  }
  c.appVersion = appVersion;
  return c;
}

struct assembled {
  std::string image;
  int line = 0;
  std::vector<int> lines;
  bool incomplete = false;
  bool usesAppVersion = false;
};

bool appendBounded(std::string& s, std::string_view piece) {
  if (s.size() + piece.size() > kMaxReferenceBytes) return false;
  s.append(piece);
  return true;
}

std::optional<assembled> assemble(const Node& mapping, const sourceText& text, const chartDefaults& chart) {
  assembled a;
  std::string repo, from;
  for (const char* key : {"repository", "image", "name"}) {
    const Node* v = field(&mapping, key);
    if (v == nullptr) continue;
    appendNodeSourceLines(a.lines, v, text);
    if (nonEmptyScalar(v)) {
      repo = v->Value;
      from = key;
      a.line = v->Start.Line;
      break;
    }
  }
  if (repo.empty() || repo.size() > kMaxReferenceBytes) return std::nullopt;
  std::string out;
  auto addShared = [&](const sharedLines& s) {
    a.lines.insert(a.lines.end(), s.lines.begin(), s.lines.end());
    a.incomplete = a.incomplete || s.incomplete;
  };
  if (from == "name" && !chart.ns.text.empty()) {
    if (!appendBounded(out, chart.ns.text) || !appendBounded(out, "/")) return std::nullopt;
    addShared(chart.ns);
  }
  if (!appendBounded(out, repo)) return std::nullopt;
  const Node* reg = field(&mapping, "registry");
  appendNodeSourceLines(a.lines, reg, text);
  std::string registry;
  if (nonEmptyScalar(reg)) {
    registry = reg->Value;
  } else {
    registry = chart.registry.text;
    addShared(chart.registry);
  }
  if (!registry.empty()) {
    if (registry.size() + 1 + out.size() > kMaxReferenceBytes) return std::nullopt;
    out = registry + "/" + out;
  }
  const Node* tag = field(&mapping, "tag");
  appendNodeSourceLines(a.lines, tag, text);
  a.usesAppVersion = !nonEmptyScalar(tag);
  std::string t = nonEmptyScalar(tag) ? tag->Value : chart.appVersion;
  if (!t.empty() && (!appendBounded(out, ":") || !appendBounded(out, t))) return std::nullopt;
  const Node* digest = field(&mapping, "digest");
  appendNodeSourceLines(a.lines, digest, text);
  if (nonEmptyScalar(digest) && (!appendBounded(out, "@") || !appendBounded(out, digest->Value))) return std::nullopt;
  std::optional<std::string> valid = Validate(out);
  if (!valid) return std::nullopt;
  a.image = std::move(*valid);
  return a;
}

// The place is the value of a scalar key `name`.
bool keyIs(const Place& at, std::string_view name) {
  return at.Key != nullptr && at.Key->IsScalar() && at.Key->Value == name;
}

// A key of the name `name` whose value is the first of that name.
bool firstOf(const Place& at, std::string_view name, bool* seen) {
  if (*seen || !keyIs(at, name)) return false;
  *seen = true;
  return true;
}

// The walk for image references over a read of the stream: into every
// collection but keys, where each `image` key gives one, as a scalar or as
// a mapping of its parts. An image mapping needs its document's chart
// defaults, which may stand after it: a read notes them as it goes, and
// when one met an image mapping before they were known the stream is read
// again with them known (see ExtractStructured).
class structuredWalk final : public yaml::StreamVisitor {
 public:
  structuredWalk(const std::string& path, const sourceText& text, const std::string& appVersion, RefList& refs)
      : path_(path), text_(text), appVersion_(appVersion), refs_(refs) {}

  // The chart defaults of the last read, by document, for the next.
  void KnowCharts() {
    known_ = std::move(charts_);
    charts_.clear();
    knownCharts_ = true;
    needsCharts_ = false;
  }
  bool NeedsCharts() const { return needsCharts_; }
  // The references of the documents read whole.
  size_t Committed() const { return committed_; }

  void Restart() override {
    refs_.Truncate(0);
    committed_ = 0;
    document_ = 0;
    charts_.clear();
    needsCharts_ = false;
  }
  void BeginDocument() override {
    ++document_;
    chart_ = chartNodes();
    open_.clear();
    globalImage_ = false;
    if (knownCharts_) {
      auto it = known_.find(document_);
      defaults_ = documentChart(it == known_.end() ? nullptr : &it->second, appVersion_, text_);
    }
  }
  void EndDocument() override {
    if (!chart_.empty()) charts_[document_] = std::move(chart_);
    committed_ = refs_.size();
  }

  yaml::Take Enter(const Place& at, const Node& head) override {
    Role role = noteChart(at, head);
    bool isImage = keyIs(at, "image");
    if (isImage && (head.IsMapping() || head.IsScalar())) return yaml::Take::kBuild;
    if (!head.IsMapping() && !head.IsSequence()) return yaml::Take::kSkip;
    open_.push_back(role);
    return yaml::Take::kDescend;
  }

  void Built(const Place& at, Node node) override {
    if (node.IsMapping()) {
      if (globalImage_) {
        // `global.image` is an image mapping too: read whole, its
        // `registry` is the chart's.
        globalImage_ = false;
        if (const Node* registry = field(&node, "registry")) chart_.globalImageRegistry = yaml::HeadOf(*registry);
      }
      imageMapping(*at.Key, node);
    } else {
      imageScalar(*at.Key, node);
    }
  }

  void Leave() override { open_.pop_back(); }

 private:
  // What a collection descended into is to the chart defaults.
  enum class Role : uint8_t { kOther, kRoot, kGlobal };

  // The chart defaults among the nodes read so far: pairs of the root
  // mapping and of its first `global`, and the first `image` in that.
  Role noteChart(const Place& at, const Node& head) {
    Role parent = open_.empty() ? Role::kOther : open_.back();
    bool mapping = head.IsMapping();
    if (at.Depth == 1) return mapping ? Role::kRoot : Role::kOther;
    if (parent == Role::kRoot) {
      keepFirst(at, "imageRegistry", head, &chart_.rootRegistry);
      keepFirst(at, "imageNamespace", head, &chart_.rootNamespace);
      if (firstOf(at, "global", &chart_.globalSeen) && mapping) return Role::kGlobal;
    } else if (parent == Role::kGlobal) {
      keepFirst(at, "imageRegistry", head, &chart_.globalRegistry);
      keepFirst(at, "imageNamespace", head, &chart_.globalNamespace);
      if (firstOf(at, "image", &chart_.globalImageSeen)) globalImage_ = mapping;
    }
    return Role::kOther;
  }

  void keepFirst(const Place& at, std::string_view name, const Node& head, std::optional<Node>* kept) {
    if (!kept->has_value() && keyIs(at, name)) *kept = yaml::HeadOf(head);
  }

  void imageMapping(const Node& key, const Node& value) {
    if (!knownCharts_) {
      needsCharts_ = true;
      return;
    }
    std::optional<assembled> a = assemble(value, text_, defaults_);
    if (!a) return;
    if (key.Start.Line != 0) a->lines.push_back(key.Start.Line);
    normalizeLines(a->lines);
    Ref r;
    r.Image = a->image;
    r.File = path_;
    r.Line = a->line;
    r.SourceLines = std::move(a->lines);
    r.SourceLinesIncomplete = a->incomplete;
    r.UsesAppVersion = a->usesAppVersion;
    refs_.Add(r);
  }

  void imageScalar(const Node& key, const Node& value) {
    if (isNull(value)) return;
    std::optional<std::string> valid = Validate(value.Value);
    if (!valid) return;
    Ref r;
    r.Image = *valid;
    r.File = path_;
    r.Line = value.Start.Line;
    if (key.Start.Line != value.Start.Line && key.Start.Line != 0) r.SourceLines.push_back(key.Start.Line);
    for (int l : text_.multilineScalarSourceLines(value)) r.SourceLines.push_back(l);
    normalizeLines(r.SourceLines);
    r.SourceColumn = text_.scalarSourceColumn(value);
    refs_.Add(r);
  }

  const std::string& path_;
  const sourceText& text_;
  const std::string& appVersion_;
  RefList& refs_;
  size_t committed_ = 0;
  uint64_t document_ = 0;  // of the read, from 1
  chartNodes chart_;       // of the document being read
  std::vector<Role> open_;  // the collections descended into, innermost last
  bool globalImage_ = false;  // the mapping to be built is the first global.image
  std::map<uint64_t, chartNodes> charts_;  // of the read's documents that have any
  std::map<uint64_t, chartNodes> known_;   // the same, of the last read
  bool knownCharts_ = false;
  bool needsCharts_ = false;
  chartDefaults defaults_;  // of the document being read, when known
};

}  // namespace

Result<ChartVersion> ParseChartAppVersion(std::string_view content) {
  yaml::StreamRead read = yaml::ReadDocuments(content);
  if (read.Documents.empty() && read.Err) return read.Err;
  ChartVersion out;
  if (read.Documents.empty()) return out;
  const Node* root = mappingOf(&read.Documents[0]);
  if (root == nullptr) {
    const Node& doc = read.Documents[0];
    if (!doc.Content.empty() && !doc.Content[0].IsScalar()) return NewError("Chart.yaml is not a mapping");
    return out;
  }
  sourceText text(content);
  std::set<const Node*> visited;
  fieldLookup found;
  if (!yamlFieldSourceLines(root, "appVersion", visited, text, found)) return out;
  if (found.value != nullptr && !found.value->IsScalar()) return NewError("appVersion is not a text");
  if (found.value != nullptr) out.Version = found.value->Value;
  normalizeLines(found.lines);
  out.Lines = std::move(found.lines);
  return out;
}

Extracted ExtractStructured(const std::string& path, std::string_view content, const std::string& appVersion,
                            StructuredRead read) {
  Extracted out;
  sourceText text(content);
  structuredWalk walker(path, text, appVersion, out.Refs);
  std::optional<yaml::StreamRead> tree;
  if (read == StructuredRead::kTree) tree = yaml::ReadDocuments(content);
  auto walk = [&] { return tree ? yaml::VisitDocuments(*tree, walker) : yaml::VisitDocuments(content, walker); };
  Error err = walk();
  if (walker.NeedsCharts()) {
    walker.KnowCharts();
    err = walk();
  }
  out.Refs.Truncate(walker.Committed());
  if (err) {
    bool templateText = content.find("{{") != std::string_view::npos;
    if (out.Refs.empty() && templateText) return out;
    out.Err = Wrapf(err, "parsing {}", path);
  }
  return out;
}

}  // namespace zolva::imageref
