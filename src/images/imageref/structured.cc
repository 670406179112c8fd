// Structured files: every `image` of a YAML or JSON stream, as a reference
// text or as a mapping of registry, repository, tag and digest, with the
// chart-wide registry and namespace of Helm values.
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "base/yaml_tree.h"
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

// A YAML null ("null", "~", an empty value) is no value: charts write
// `digest: null` for "none".
bool isNull(const Node& n) { return n.IsScalar() && n.Tag == "!!null"; }

bool nonEmptyScalar(const Node* n) { return n != nullptr && n->IsScalar() && !isNull(*n) && !n->Value.empty(); }

const Node* followAliases(const Node* n, std::vector<int>& lines, const sourceText& text) {
  for (int hops = 0; n != nullptr && n->Kind == NodeKind::kAlias && hops < yaml::kMaxDepth; hops++) {
    appendNodeSourceLines(lines, n, text);
    n = n->Target;
  }
  return n;
}

// A member of a mapping as the tree reads it as data: its key, its value
// with aliases followed, and the lines of the merge keys and aliases on
// the way (the value's own not among them).
struct member {
  const Node* key = nullptr;
  const Node* value = nullptr;
  std::vector<int> lines;
};

member memberFrom(const yaml::Entry& e, const sourceText& text) {
  member out;
  for (const Node* way : e.Way())
    if (way->Start.Line != 0) out.lines.push_back(way->Start.Line);
  out.key = e.Key;
  out.value = followAliases(e.Value, out.lines, text);
  return out;
}

// The member `name` of a mapping, merge keys applied; none when absent, or
// when a merge key there names no mapping (the mapping is passed over, as
// one that gives no repository is).
member memberOf(const Node* mapping, std::string_view name, const sourceText& text) {
  if (mapping == nullptr) return member();
  Result<std::optional<yaml::Entry>> found = yaml::Lookup(*mapping, name);
  if (!found.ok() || !found->has_value()) return member();
  return memberFrom(**found, text);
}

// The value of `name`, its lines and those on the way added to `lines`.
const Node* field(const Node* mapping, std::string_view name, std::vector<int>& lines, const sourceText& text) {
  member m = memberOf(mapping, name, text);
  lines.insert(lines.end(), m.lines.begin(), m.lines.end());
  appendNodeSourceLines(lines, m.value, text);
  return m.value;
}

// The members of an image mapping that make its reference.
constexpr std::string_view kImageMembers[] = {"repository", "image", "name", "registry", "tag", "digest"};

// Whether a node a streaming read built holds what only a tree read can
// follow (its aliases are not linked there): an alias, or a merge key, of
// the members that make a reference.
bool needsLinks(const Node& node) {
  if (node.Kind == NodeKind::kAlias) return true;
  if (!node.IsMapping()) return false;
  for (size_t i = 0; i + 1 < node.Content.size(); i += 2) {
    const Node& key = node.Content[i];
    if (key.Kind == NodeKind::kAlias || yaml::IsMergeKey(key)) return true;
    bool member = std::find(std::begin(kImageMembers), std::end(kImageMembers), key.Value) != std::end(kImageMembers);
    if (member && node.Content[i + 1].Kind == NodeKind::kAlias) return true;
  }
  return false;
}

// The child of `parent` whose text holds that of `n` (the last one
// starting at or before it, children standing in the order of the text);
// null when none does.
const Node* childHolding(const Node& parent, const Node& n) {
  auto after = std::upper_bound(parent.Content.begin(), parent.Content.end(), n.Start.Offset,
                                [](size_t offset, const Node& c) { return offset < c.Start.Offset; });
  if (after == parent.Content.begin()) return nullptr;
  const Node& child = *std::prev(after);
  return child.End.Offset >= n.End.Offset ? &child : nullptr;
}

// The node of a document's tree that a streaming read's copy was made
// from, found by its place in the text; null when none is.
const Node* linkedNode(const Node& document, const Node& copy) {
  for (const Node* at = childHolding(document, copy); at != nullptr; at = childHolding(*at, copy))
    if (at->Kind == copy.Kind && at->Start.Offset == copy.Start.Offset && at->End.Offset == copy.End.Offset)
      return at;
  return nullptr;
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

// A node that says a chart default, kept without content (only a scalar
// can say one), with the lines of the merge keys and aliases on the way.
struct chartNode {
  std::optional<Node> head;
  std::vector<int> via;
};

sharedLines firstScalarNode(std::initializer_list<const chartNode*> candidates, const sourceText& text) {
  sharedLines out;
  for (const chartNode* c : candidates) {
    if (!c->head) continue;
    out.lines.insert(out.lines.end(), c->via.begin(), c->via.end());
    appendNodeSourceLines(out.lines, &*c->head, text);
    if (nonEmptyScalar(&*c->head)) {
      out.text = c->head->Value;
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
// it.
struct chartNodes {
  chartNode globalRegistry, globalImageRegistry, rootRegistry, globalNamespace, rootNamespace;
  bool globalSeen = false, globalImageSeen = false;

  bool empty() const {
    return !globalRegistry.head && !globalImageRegistry.head && !rootRegistry.head && !globalNamespace.head &&
           !rootNamespace.head;
  }
};

chartDefaults documentChart(const chartNodes* nodes, const std::string& appVersion, const sourceText& text) {
  chartDefaults c;
  if (nodes != nullptr) {
    c.registry = firstScalarNode({&nodes->globalRegistry, &nodes->globalImageRegistry, &nodes->rootRegistry}, text);
    c.ns = firstScalarNode({&nodes->globalNamespace, &nodes->rootNamespace}, text);
  }
  c.appVersion = appVersion;
  return c;
}

// The chart defaults of a document read whole, merge keys applied and
// aliases followed: what a streaming read notes, looked up.
chartNodes treeChart(const Node& document, const sourceText& text) {
  chartNodes c;
  auto note = [&](const Node* mapping, std::string_view name, const std::vector<int>& way, chartNode* into) {
    member m = memberOf(mapping, name, text);
    if (m.value == nullptr) return m;
    into->head = yaml::HeadOf(*m.value);
    into->via = way;
    into->via.insert(into->via.end(), m.lines.begin(), m.lines.end());
    return m;
  };
  const Node* root = mappingOf(&document);
  note(root, "imageRegistry", {}, &c.rootRegistry);
  note(root, "imageNamespace", {}, &c.rootNamespace);
  member global = memberOf(root, "global", text);
  if (global.value == nullptr || !global.value->IsMapping()) return c;
  note(global.value, "imageRegistry", global.lines, &c.globalRegistry);
  note(global.value, "imageNamespace", global.lines, &c.globalNamespace);
  member image = memberOf(global.value, "image", text);
  if (image.value == nullptr || !image.value->IsMapping()) return c;
  std::vector<int> way = global.lines;
  way.insert(way.end(), image.lines.begin(), image.lines.end());
  note(image.value, "registry", way, &c.globalImageRegistry);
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
    const Node* v = field(&mapping, key, a.lines, text);
    if (v == nullptr) continue;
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
  const Node* reg = field(&mapping, "registry", a.lines, text);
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
  const Node* tag = field(&mapping, "tag", a.lines, text);
  a.usesAppVersion = !nonEmptyScalar(tag);
  std::string t = nonEmptyScalar(tag) ? tag->Value : chart.appVersion;
  if (!t.empty() && (!appendBounded(out, ":") || !appendBounded(out, t))) return std::nullopt;
  const Node* digest = field(&mapping, "digest", a.lines, text);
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
// a mapping of its parts (merge keys applied, aliases followed). An image
// mapping needs its document's chart defaults, which may stand after it: a
// read notes them as it goes, and when one met an image mapping before
// they were known the stream is read again with them known. What a merge
// key or an alias names, a streaming read does not keep: where a reference
// or a chart default needs it, the stream is read again whole, as a tree
// (see ExtractStructured).
class structuredWalk final : public yaml::StreamVisitor {
 public:
  structuredWalk(const std::string& path, const sourceText& text, const std::string& appVersion, RefList& refs)
      : path_(path), text_(text), appVersion_(appVersion), refs_(refs) {}

  // The reads from now on replay `tree`, whose nodes are linked: the chart
  // defaults are looked up in it.
  void ReadTree(const yaml::StreamRead* tree) {
    tree_ = tree;
    knownCharts_ = true;
    needsCharts_ = false;
  }
  bool NeedsTree() const { return needsTree_; }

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
    needsTree_ = false;
  }
  void BeginDocument() override {
    ++document_;
    chart_ = chartNodes();
    open_.clear();
    globalImage_ = false;
    if (const Node* doc = treeDocument()) {
      chartNodes nodes = treeChart(*doc, text_);
      defaults_ = documentChart(&nodes, appVersion_, text_);
    } else if (knownCharts_) {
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
    if (isImage && (head.IsMapping() || head.IsScalar() || head.Kind == NodeKind::kAlias)) return yaml::Take::kBuild;
    if (!head.IsMapping() && !head.IsSequence()) return yaml::Take::kSkip;
    open_.push_back(role);
    return yaml::Take::kDescend;
  }

  void Built(const Place& at, Node node) override {
    if (tree_ == nullptr && needsLinks(node)) {
      needsTree_ = true;
      globalImage_ = false;
      return;
    }
    if (node.IsMapping() && globalImage_) {
      // `global.image` is an image mapping too: read whole, its `registry`
      // is the chart's.
      globalImage_ = false;
      member registry = memberOf(&node, "registry", text_);
      if (registry.value != nullptr) chart_.globalImageRegistry = {yaml::HeadOf(*registry.value), {}};
    }
    // A tree read's own node, whose aliases lead somewhere.
    const Node* value = &node;
    if (const Node* doc = treeDocument()) value = linkedNode(*doc, node);
    if (value == nullptr) return;
    std::vector<int> via;
    if (value->Kind == NodeKind::kAlias) {
      // An alias of an image another `image` key holds gives that one.
      if (imageValue(value->Target)) return;
      value = followAliases(value, via, text_);
      if (value == nullptr) return;
    }
    if (value->IsMapping()) imageMapping(*at.Key, *value, via);
    else if (value->IsScalar()) imageScalar(*at.Key, *value, via);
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
    noteMerges(at, head, parent);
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

  void keepFirst(const Place& at, std::string_view name, const Node& head, chartNode* kept) {
    if (kept->head || !keyIs(at, name)) return;
    kept->head = yaml::HeadOf(head);
    // An alias's default is read from a tree.
    if (head.Kind == NodeKind::kAlias && tree_ == nullptr) needsTree_ = true;
  }

  // A merge key among the pairs that say chart defaults is applied in a
  // tree read; so is `global` given as an alias.
  void noteMerges(const Place& at, const Node& head, Role parent) {
    if (tree_ != nullptr || (parent != Role::kRoot && parent != Role::kGlobal)) return;
    bool merge = at.Key != nullptr && yaml::IsMergeKey(*at.Key);
    bool aliased = head.Kind == NodeKind::kAlias && (keyIs(at, "global") || keyIs(at, "image"));
    if (merge || aliased) needsTree_ = true;
  }

  // The tree the read replays, the document being read: none in a
  // streaming read.
  const Node* treeDocument() const {
    if (tree_ == nullptr || document_ == 0 || document_ > tree_->Documents.size()) return nullptr;
    return &tree_->Documents[document_ - 1];
  }

  // Whether a node of the tree is the value of an `image` key, which the
  // walk reads where it stands.
  bool imageValue(const Node* target) const {
    const Node* doc = treeDocument();
    if (doc == nullptr || target == nullptr) return false;
    for (const Node* parent = doc; parent != nullptr;) {
      const Node* child = childHolding(*parent, *target);
      if (child == target) {
        size_t i = static_cast<size_t>(child - parent->Content.data());
        return parent->IsMapping() && i % 2 == 1 && parent->Content[i - 1].IsScalar() &&
               parent->Content[i - 1].Value == "image";
      }
      parent = child;
    }
    return false;
  }

  void imageMapping(const Node& key, const Node& value, const std::vector<int>& via) {
    if (!knownCharts_) {
      needsCharts_ = true;
      return;
    }
    std::optional<assembled> a = assemble(value, text_, defaults_);
    if (!a) return;
    if (key.Start.Line != 0) a->lines.push_back(key.Start.Line);
    a->lines.insert(a->lines.end(), via.begin(), via.end());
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

  void imageScalar(const Node& key, const Node& value, const std::vector<int>& via) {
    if (isNull(value)) return;
    std::optional<std::string> valid = Validate(value.Value);
    if (!valid) return;
    Ref r;
    r.Image = *valid;
    r.File = path_;
    r.Line = value.Start.Line;
    if (key.Start.Line != value.Start.Line && key.Start.Line != 0) r.SourceLines.push_back(key.Start.Line);
    for (int l : via)
      if (l != value.Start.Line) r.SourceLines.push_back(l);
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
  bool needsTree_ = false;
  const yaml::StreamRead* tree_ = nullptr;  // the read replays it, when set
  chartDefaults defaults_;  // of the document being read, when known
};

}  // namespace

Result<ChartVersion> ParseChartAppVersion(std::string_view content) {
  // Helm reads the first document alone: the rest is read past, not kept.
  yaml::StreamRead read = yaml::ReadDocuments(content, yaml::Conformance::kLenient, 1);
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
  ZOLVA_ASSIGN_OR_RETURN(std::optional<yaml::Entry> entry, yaml::Lookup(*root, "appVersion"));
  if (!entry) return out;
  member found = memberFrom(*entry, text);
  if (found.key->Start.Line != 0) found.lines.push_back(found.key->Start.Line);
  appendNodeSourceLines(found.lines, found.value, text);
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
  auto readTree = [&] {
    tree = yaml::ReadDocuments(content);
    walker.ReadTree(&*tree);
  };
  if (read == StructuredRead::kTree) readTree();
  auto walk = [&] { return tree ? yaml::VisitDocuments(*tree, walker) : yaml::VisitDocuments(content, walker); };
  Error err = walk();
  if (walker.NeedsTree()) {
    readTree();
    err = walk();
  } else if (walker.NeedsCharts()) {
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
