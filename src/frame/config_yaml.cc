// Reading and writing the configuration file's YAML. The program's one YAML
// 1.2 reader (base/yaml) parses, so a value reads as every other YAML file
// of the program reads; we emit ourselves so the layout is fixed: four
// spaces per level, a text plain only where every YAML reader reads it as
// that text (else quoted, as a text the user quoted always is), every
// character a reader could take otherwise written as an escape, and the
// text read back before it is handed out.
#include <algorithm>

#include <fmt/format.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/yaml.h"
#include "base/yaml_write.h"
#include "frame/config_store.h"

namespace zolva::config::internal {

YNode* YNode::Find(std::string_view key) {
  for (auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// A configuration holds a few dozen keys: the tree below expands every
// alias, so a document that would stand for more nodes than this is refused.
constexpr size_t kMaxNodes = 100000;

// ---- reading ----

// The reader's "yaml: line 3, column 1: ..." as "<file>: line 3, column 1: ...":
// the file and the place, in our words rather than the library's.
Error parseError(const Error& cause, std::string_view source) {
  std::string text = cause.Message();
  if (gotext::HasPrefix(text, "yaml: ")) text = text.substr(6);
  return NewError(fmt::format("{}: {}", source, text));
}

Error placedError(const yaml::Node& at, std::string_view source, std::string_view problem) {
  return NewError(fmt::format("{}: line {}, column {}: {}", source, at.Start.Line, at.Start.Column, problem));
}

class treeReader {
 public:
  explicit treeReader(std::string_view source) : source_(source) {}

  Result<YNode> node(const yaml::Node& n, int depth) {
    if (++nodes_ > kMaxNodes) {
      // Named where the text stands for too much: the alias being expanded.
      return placedError(expanding_ ? *expanding_ : n, source_,
                         fmt::format("the document stands for more than {} values", kMaxNodes));
    }
    if (depth > yaml::kMaxDepth) return placedError(n, source_, "the document nests too deeply");
    switch (n.Kind) {
      case yaml::NodeKind::kAlias:
        if (n.Target == nullptr) return placedError(n, source_, fmt::format("unknown anchor {}", gotext::Quote(n.Value)));
        if (expanding_ == nullptr) {
          expanding_ = &n;
          Result<YNode> expanded = node(*n.Target, depth + 1);
          expanding_ = nullptr;
          return expanded;
        }
        return node(*n.Target, depth + 1);
      case yaml::NodeKind::kScalar: return scalar(n);
      case yaml::NodeKind::kSequence: {
        YNode out;
        out.kind = YNode::Seq;
        for (const yaml::Node& item : n.Content) {
          ZOLVA_ASSIGN_OR_RETURN(YNode v, node(item, depth + 1));
          out.seq.push_back(std::move(v));
        }
        return out;
      }
      case yaml::NodeKind::kMapping: return mapping(n, depth);
      case yaml::NodeKind::kDocument: break;
    }
    return YNode{};
  }

 private:
  // A merge key ("<<" unquoted, or tagged !!merge) is applied as PyYAML and
  // Go's YAML readers apply it, never kept as a key: the entries of the
  // mapping it names, or of each mapping of the list it names, where the
  // mapping holds no key of that name itself; the first of a list wins.
  // More than one in a mapping, one that names anything else, or the tag on
  // another key, the readers take apart or refuse: refused by name.
  static bool isMergeKey(const yaml::Node& key) { return key.IsScalar() && key.Tag == "!!merge"; }

  Result<YNode> mapping(const yaml::Node& n, int depth) {
    YNode out;
    out.kind = YNode::Map;
    const yaml::Node* mergeKey = nullptr;
    for (size_t i = 0; i + 1 < n.Content.size(); i += 2) {
      const yaml::Node* key = &n.Content[i];
      if (key->Kind == yaml::NodeKind::kAlias && key->Target != nullptr) key = key->Target;
      if (!key->IsScalar()) return placedError(n.Content[i], source_, "a key must be a single value, not a collection");
      if (key->Tag == "!!merge" && key->Value != "<<")
        return placedError(n.Content[i], source_, "the merge tag !!merge stands on a key other than <<");
      if (isMergeKey(*key)) {
        if (mergeKey != nullptr) return placedError(n.Content[i], source_, "a mapping holds more than one merge key <<");
        mergeKey = &n.Content[i];
        continue;
      }
      ZOLVA_ASSIGN_OR_RETURN(YNode v, node(n.Content[i + 1], depth + 1));
      out.map.emplace_back(key->Value, std::move(v));
    }
    if (mergeKey == nullptr) return out;
    const yaml::Node& named = *(mergeKey + 1);
    ZOLVA_ASSIGN_OR_RETURN(YNode merged, node(named, depth + 1));
    std::vector<YNode*> sources;
    if (merged.kind == YNode::Map) sources.push_back(&merged);
    for (YNode& item : merged.seq) sources.push_back(&item);
    const bool mappings = (merged.kind == YNode::Map || merged.kind == YNode::Seq) &&
                          std::all_of(sources.begin(), sources.end(), [](YNode* m) { return m->kind == YNode::Map; });
    if (!mappings)
      return placedError(named, source_, "the merge key << must name a mapping or a list of mappings");
    for (YNode* source : sources)
      for (YEntry& entry : source->map)
        if (!out.Find(entry.first)) out.map.push_back(std::move(entry));
    return out;
  }

  // A plain scalar takes the type YAML 1.2's core schema gives it; a quoted,
  // block or explicitly tagged one is text.
  static YNode scalar(const yaml::Node& n) {
    YNode out;
    out.kind = YNode::String;
    out.scalar = n.Value;
    if (n.Style == yaml::Style::kSingleQuoted) out.quote = YNode::SingleQuoted;
    else if (n.Style != yaml::Style::kPlain) out.quote = YNode::DoubleQuoted;
    if (n.ExplicitTag || n.Style != yaml::Style::kPlain) return out;
    // A null or a boolean keeps no text: "~" and "null", "True" and "true"
    // are the same value.
    if (n.Tag == "!!null") out.kind = YNode::Null, out.scalar.clear();
    else if (n.Tag == "!!bool") out.kind = YNode::Bool, out.boolean = (n.Value[0] | 0x20) == 't', out.scalar.clear();
    else if (n.Tag == "!!int") out.kind = YNode::Int;
    else if (n.Tag == "!!float") out.kind = YNode::Float;
    return out;
  }

  std::string_view source_;
  size_t nodes_ = 0;
  const yaml::Node* expanding_ = nullptr;  // the outermost alias being expanded
};

// ---- writing ----

// A mapping's entries in the order they are written: as they stand, or
// sorted by key.
std::vector<const YEntry*> orderedEntries(const YNode& n, bool sortKeys) {
  std::vector<const YEntry*> ordered;
  for (const YEntry& e : n.map) ordered.push_back(&e);
  if (sortKeys) std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return ordered;
}

class treeWriter {
 public:
  Status entries(const YNode& n, int depth, bool sortKeys, const std::string& at) {
    std::string pad(static_cast<size_t>(depth) * 4, ' ');
    for (const YEntry* e : orderedEntries(n, sortKeys)) {
      const std::string path = at.empty() ? e->first : at + "." + e->first;
      // YAML reads a key written without "?" only up to 1024 characters.
      if (e->first.size() > 1024) return refusal(path, "the key is longer than the 1024 characters YAML reads in a key");
      ZOLVA_ASSIGN_OR_RETURN(std::string key, text(e->first, path));
      out_ += pad + key + ":";
      if (isBlock(e->second)) {
        out_ += "\n";
        ZOLVA_RETURN_IF_ERROR(block(e->second, depth + 1, sortKeys, path));
      } else {
        ZOLVA_ASSIGN_OR_RETURN(std::string value, scalar(e->second, path));
        out_ += " " + value + "\n";
      }
    }
    return OkStatus();
  }

  Status block(const YNode& n, int depth, bool sortKeys, const std::string& at) {
    if (n.kind == YNode::Map) return entries(n, depth, sortKeys, at);
    std::string pad(static_cast<size_t>(depth) * 4, ' ');
    for (size_t i = 0; i < n.seq.size(); ++i) {
      const YNode& item = n.seq[i];
      const std::string path = fmt::format("{}[{}]", at, i);
      if (isBlock(item)) {
        // The first entry shares the dash's line; the rest line up under it.
        treeWriter nested;
        ZOLVA_RETURN_IF_ERROR(nested.block(item, depth + 1, sortKeys, path));
        out_ += pad + "-  " + nested.out_.substr(pad.size() + 3);
      } else {
        ZOLVA_ASSIGN_OR_RETURN(std::string value, scalar(item, path));
        out_ += pad + "- " + value + "\n";
      }
    }
    return OkStatus();
  }

  std::string& out() { return out_; }

 private:
  static bool isBlock(const YNode& n) {
    return (n.kind == YNode::Map && !n.map.empty()) || (n.kind == YNode::Seq && !n.seq.empty());
  }

  static Error refusal(const std::string& path, std::string_view why) {
    return NewError(fmt::format("cannot write {}: {}", gotext::Quote(path), why));
  }

  static Result<std::string> scalar(const YNode& n, const std::string& path) {
    switch (n.kind) {
      case YNode::Null: return std::string("null");
      case YNode::Bool: return std::string(n.boolean ? "true" : "false");
      case YNode::Int:
      case YNode::Float: return n.scalar;
      case YNode::String: return text(n.scalar, path, n.quote);
      case YNode::Map: return std::string("{}");
      case YNode::Seq: return std::string("[]");
    }
    return std::string("null");
  }

  // Text as a scalar that reads back as the same text to every YAML reader:
  // quoted as the file quoted it; else plain where the text is that string
  // to every reader; else double-quoted where it would read as another type
  // written plain, single-quoted where no character needs an escape, and
  // double-quoted otherwise. A value that is not UTF-8 has no such scalar:
  // it is refused by its key rather than written changed.
  static Result<std::string> text(std::string_view s, const std::string& path, YNode::Quote quote = YNode::Unquoted) {
    if (!gorune::ValidString(s)) return refusal(path, "the value is not UTF-8 text, which a YAML file holds");
    if (quote == YNode::DoubleQuoted) return yaml::DoubleQuotedText(s);
    if (quote == YNode::SingleQuoted && yaml::SingleQuotable(s)) return singleQuoted(s);
    if (yaml::PlainToEveryReader(s)) return std::string(s);
    if (yaml::AnotherTypeToSomeReader(s) || !yaml::SingleQuotable(s)) return yaml::DoubleQuotedText(s);
    return singleQuoted(s);
  }

  static std::string singleQuoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  std::string out_;
};

// Whether `written`, read back, holds the values of `tree`, in the order
// the writer put them.
bool sameTree(const YNode& tree, const YNode& written, bool sortKeys) {
  if (tree.kind != written.kind || tree.scalar != written.scalar || tree.boolean != written.boolean ||
      tree.map.size() != written.map.size() || tree.seq.size() != written.seq.size())
    return false;
  std::vector<const YEntry*> ordered = orderedEntries(tree, sortKeys);
  for (size_t i = 0; i < ordered.size(); ++i)
    if (ordered[i]->first != written.map[i].first || !sameTree(ordered[i]->second, written.map[i].second, sortKeys))
      return false;
  for (size_t i = 0; i < tree.seq.size(); ++i)
    if (!sameTree(tree.seq[i], written.seq[i], sortKeys)) return false;
  return true;
}

}  // namespace

namespace {

// A document of nothing, or of a null alone ("---" then "~").
bool emptyDocument(const yaml::Node& doc) {
  if (doc.Content.empty()) return true;
  const yaml::Node& root = doc.Content.front();
  return root.IsScalar() && root.Tag == "!!null" && !root.ExplicitTag && root.Style == yaml::Style::kPlain;
}

}  // namespace

Result<YNode> ParseYaml(std::string_view text, std::string_view source) {
  Result<std::vector<yaml::Node>> docs = yaml::ParseStream(text);
  if (!docs.ok()) return parseError(docs.error(), source);
  // The configuration is the first document. A trailing "---" or "...",
  // which editors' templates and files put together from parts leave, ends
  // it; a later document that holds something is refused, rather than
  // read or dropped without a word.
  for (size_t i = 1; i < docs->size(); ++i) {
    const yaml::Node& later = (*docs)[i];
    if (!emptyDocument(later))
      return placedError(later.Content.front(), source,
                         "a second document; the configuration is the file's one document");
  }
  YNode empty;
  empty.kind = YNode::Map;
  if (docs->empty() || (*docs)[0].Content.empty()) return empty;
  const yaml::Node& root = (*docs)[0].Content.front();
  treeReader reader(source);
  ZOLVA_ASSIGN_OR_RETURN(YNode tree, reader.node(root, 1));
  if (tree.kind == YNode::Null) return empty;
  if (tree.kind != YNode::Map) return placedError(root, source, "the configuration is not a mapping of keys to values");
  return tree;
}

Result<std::string> EmitYaml(const YNode& root, bool sortKeys) {
  if (root.kind == YNode::Map && root.map.empty()) return std::string("{}\n");
  treeWriter w;
  ZOLVA_RETURN_IF_ERROR(w.block(root, 0, sortKeys, ""));
  Result<YNode> back = ParseYaml(w.out(), "the configuration written");
  if (!back.ok() || !sameTree(root, *back, sortKeys))
    return NewError("the configuration would not read back as written; nothing was written");
  return std::move(w.out());
}

}  // namespace zolva::config::internal
