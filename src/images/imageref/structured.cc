// Structured files: every `image` of a YAML or JSON stream, as a reference
// text or as a mapping of registry, repository, tag and digest, with the
// chart-wide registry and namespace of Helm values.
#include <set>

#include "images/imageref/imageref.h"
#include "images/imageref/positions.h"

namespace zolva::imageref {

namespace {

using yaml::Node;
using yaml::NodeKind;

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

chartDefaults documentChart(const Node& doc, const std::string& appVersion, const sourceText& text) {
  const Node* root = mappingOf(&doc);
  const Node* global = mappingOf(field(root, "global"));
  chartDefaults c;
  c.registry = firstScalarNode(
      {field(global, "imageRegistry"), field(mappingOf(field(global, "image")), "registry"), field(root, "imageRegistry")},
      text);
  c.ns = firstScalarNode({field(global, "imageNamespace"), field(root, "imageNamespace")}, text);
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

class structuredWalk {
 public:
  structuredWalk(const std::string& path, const sourceText& text, const std::function<bool(const Ref&)>& visit)
      : path_(path), text_(text), visit_(visit) {}

  bool walk(const Node& node, const chartDefaults& chart, int depth = 0) {
    if (depth > yaml::kMaxDepth) return true;
    if (node.Kind == NodeKind::kDocument || node.Kind == NodeKind::kSequence) {
      for (const Node& child : node.Content)
        if (!walk(child, chart, depth + 1)) return false;
      return true;
    }
    if (!node.IsMapping()) return true;
    for (size_t i = 0; i + 1 < node.Content.size(); i += 2) {
      const Node& key = node.Content[i];
      const Node& value = node.Content[i + 1];
      bool isImage = key.IsScalar() && key.Value == "image";
      if (isImage && value.IsMapping()) {
        if (!imageMapping(key, value, chart)) return false;
      } else if (isImage && value.IsScalar()) {
        if (!imageScalar(key, value)) return false;
      } else if (!walk(value, chart, depth + 1)) {
        return false;
      }
    }
    return true;
  }

  bool yielded = false;

 private:
  bool imageMapping(const Node& key, const Node& value, const chartDefaults& chart) {
    std::optional<assembled> a = assemble(value, text_, chart);
    if (!a) return true;
    if (key.Start.Line != 0) a->lines.push_back(key.Start.Line);
    normalizeLines(a->lines);
    Ref r;
    r.Image = a->image;
    r.File = path_;
    r.Line = a->line;
    r.SourceLines = std::move(a->lines);
    r.SourceLinesIncomplete = a->incomplete;
    r.UsesAppVersion = a->usesAppVersion;
    return deliver(r);
  }

  bool imageScalar(const Node& key, const Node& value) {
    if (isNull(value)) return true;
    std::optional<std::string> valid = Validate(value.Value);
    if (!valid) return true;
    Ref r;
    r.Image = *valid;
    r.File = path_;
    r.Line = value.Start.Line;
    if (key.Start.Line != value.Start.Line && key.Start.Line != 0) r.SourceLines.push_back(key.Start.Line);
    for (int l : text_.multilineScalarSourceLines(value)) r.SourceLines.push_back(l);
    normalizeLines(r.SourceLines);
    r.SourceColumn = text_.scalarSourceColumn(value);
    return deliver(r);
  }

  bool deliver(const Ref& r) {
    yielded = true;
    return visit_(r);
  }

  const std::string& path_;
  const sourceText& text_;
  const std::function<bool(const Ref&)>& visit_;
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

Extracted ExtractStructured(const std::string& path, std::string_view content, const std::string& appVersion) {
  Extracted out;
  sourceText text(content);
  std::function<bool(const Ref&)> visit = [&](const Ref& r) {
    out.Refs.push_back(r);
    return true;
  };
  structuredWalk walker(path, text, visit);
  yaml::StreamRead read = yaml::ReadDocuments(content);
  for (const Node& doc : read.Documents) {
    if (!walker.walk(doc, documentChart(doc, appVersion, text))) return out;
  }
  if (read.Err) {
    bool templateText = content.find("{{") != std::string_view::npos;
    if (!walker.yielded && templateText) return out;
    out.Err = Wrapf(read.Err, "parsing {}", path);
  }
  return out;
}

}  // namespace zolva::imageref
