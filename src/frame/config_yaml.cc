// Reading and writing the configuration file's YAML. The program's one YAML
// 1.2 reader (base/yaml) parses, so a value reads as every other YAML file
// of the program reads; we emit ourselves so the layout is fixed: four
// spaces per level, a text plain only where every YAML reader reads it as
// that text (else quoted, as a text the user quoted always is), every
// character a reader could take otherwise written as an escape, and the
// text read back before it is handed out.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/yaml.h"
#include "base/yaml_tree.h"
#include "base/yaml_write.h"
#include "frame/config_store.h"

namespace zolva::config::internal {

YNode* YNode::Find(std::string_view key) {
  for (YEntry& e : map)
    if (e.first == key) return &e.second;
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
    if (n.Kind == yaml::NodeKind::kAlias) return alias(n, depth);
    ZOLVA_ASSIGN_OR_RETURN(YNode out, value(n, depth));
    if (!n.Anchor.empty()) {
      out.anchor = n.Anchor;
      out.origin = originOf(n);
    }
    return out;
  }

 private:
  Result<YNode> alias(const yaml::Node& n, int depth) {
    if (n.Target == nullptr) return placedError(n, source_, fmt::format("unknown anchor {}", gotext::Quote(n.Value)));
    const bool outermost = expanding_ == nullptr;
    if (outermost) expanding_ = &n;
    Result<YNode> expanded = node(*n.Target, depth + 1);
    if (outermost) expanding_ = nullptr;
    if (expanded.ok()) expanded->alias = n.Value;
    return expanded;
  }

  Result<YNode> value(const yaml::Node& n, int depth) {
    switch (n.Kind) {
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
      case yaml::NodeKind::kAlias:
      case yaml::NodeKind::kDocument: break;
    }
    return YNode{};
  }

  // The mapping as the YAML tree reads it as data, merge keys applied as
  // PyYAML and Go's YAML readers apply them (never kept as a key); what the
  // merge key named is kept beside, for a rewrite.
  Result<YNode> mapping(const yaml::Node& n, int depth) {
    Result<std::vector<yaml::Entry>> entries = yaml::Entries(n);
    if (!entries.ok()) return parseError(entries.error(), source_);
    YNode out;
    out.kind = YNode::Map;
    for (const yaml::Entry& e : *entries) {
      if (!e.Key->IsScalar()) return placedError(*e.Key, source_, "a key must be a single value, not a collection");
      ZOLVA_ASSIGN_OR_RETURN(YNode v, node(*e.Value, depth + 1));
      out.map.emplace_back(e.Key->Value, std::move(v), e.Via != nullptr);
    }
    for (size_t i = 0; i + 1 < n.Content.size(); i += 2) {
      const yaml::Node* key = yaml::Followed(&n.Content[i]);
      if (key == nullptr || !yaml::IsMergeKey(*key)) continue;
      ZOLVA_ASSIGN_OR_RETURN(YNode named, node(n.Content[i + 1], depth + 1));
      out.merge.push_back(std::move(named));
    }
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

  int originOf(const yaml::Node& anchored) {
    return origins_.emplace(&anchored, static_cast<int>(origins_.size()) + 1).first->second;
  }

  std::string_view source_;
  size_t nodes_ = 0;
  const yaml::Node* expanding_ = nullptr;  // the outermost alias being expanded
  std::map<const yaml::Node*, int> origins_;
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

// The nodes written under each anchor name so far: the first to carry it.
using Anchors = std::map<std::string, const YNode*, std::less<>>;

// An anchor name as the file had it, written again only where every YAML
// reader reads it back as that name.
bool writableAnchor(std::string_view name) {
  return !name.empty() && name.size() <= 1024 && gorune::ValidString(name) &&
         std::none_of(name.begin(), name.end(), [](unsigned char c) {
           return c <= ' ' || c == 0x7f || std::string_view(",[]{}").find(static_cast<char>(c)) != std::string_view::npos;
         });
}

// The entries a merge key naming `named` brings into `m`, compared with
// those `m` marks merged: the same keys and values, no more, no fewer.
bool mergeGivesMerged(const YNode& named, const YNode& m) {
  if (named.kind != YNode::Map && named.kind != YNode::Seq) return false;
  std::vector<const YNode*> sources;
  if (named.kind == YNode::Map) sources.push_back(&named);
  for (const YNode& item : named.seq) {
    if (item.kind != YNode::Map) return false;
    sources.push_back(&item);
  }
  std::set<std::string_view> own;
  size_t merged = 0;
  for (const YEntry& e : m.map) {
    if (e.merged) ++merged;
    else own.insert(e.first);
  }
  std::map<std::string_view, const YNode*> given;
  for (const YNode* source : sources)
    for (const YEntry& e : source->map)
      if (!own.count(e.first)) given.emplace(e.first, &e.second);
  if (given.size() != merged) return false;
  for (const YEntry& e : m.map) {
    if (!e.merged) continue;
    auto it = given.find(e.first);
    if (it == given.end() || !SameValue(*it->second, e.second)) return false;
  }
  return true;
}

class treeWriter {
 public:
  // `keep`: the anchors, aliases and merge keys the tree kept are written
  // again where they give its values; else every value is written out.
  treeWriter(Anchors* anchors, bool keep, bool inCopy = false) : anchors_(anchors), keep_(keep), inCopy_(inCopy) {}

  Status entries(const YNode& n, int depth, bool sortKeys, const std::string& at) {
    std::string pad(static_cast<size_t>(depth) * 4, ' ');
    const bool merging = keepsMerge(n);
    if (merging) {
      out_ += pad + "<<:";
      ZOLVA_RETURN_IF_ERROR(value(n.merge.front(), depth, sortKeys, at.empty() ? "<<" : at + ".<<"));
    }
    for (const YEntry* e : orderedEntries(n, sortKeys)) {
      if (merging && e->merged) continue;
      const std::string path = at.empty() ? e->first : at + "." + e->first;
      // YAML reads a key written without "?" only up to 1024 characters.
      if (e->first.size() > 1024) return refusal(path, "the key is longer than the 1024 characters YAML reads in a key");
      ZOLVA_ASSIGN_OR_RETURN(std::string key, text(e->first, path));
      out_ += pad + key + ":";
      ZOLVA_RETURN_IF_ERROR(value(e->second, depth, sortKeys, path));
    }
    return OkStatus();
  }

  Status block(const YNode& n, int depth, bool sortKeys, const std::string& at) {
    if (n.kind == YNode::Map) return entries(n, depth, sortKeys, at);
    std::string pad(static_cast<size_t>(depth) * 4, ' ');
    for (size_t i = 0; i < n.seq.size(); ++i) {
      const YNode& item = n.seq[i];
      const std::string path = fmt::format("{}[{}]", at, i);
      if (isBlock(item) && !keepsAlias(item) && !anchorToWrite(item)) {
        // The first entry shares the dash's line; the rest line up under it.
        treeWriter nested(anchors_, keep_, inCopy_ || !item.alias.empty());
        ZOLVA_RETURN_IF_ERROR(nested.block(item, depth + 1, sortKeys, path));
        out_ += pad + "-  " + nested.out_.substr(pad.size() + 3);
      } else {
        out_ += pad + "-";
        ZOLVA_RETURN_IF_ERROR(value(item, depth, sortKeys, path));
      }
    }
    return OkStatus();
  }

  std::string& out() { return out_; }

 private:
  static bool isBlock(const YNode& n) {
    return (n.kind == YNode::Map && !n.map.empty()) || (n.kind == YNode::Seq && !n.seq.empty());
  }

  // What follows "key:" or "-": the alias, or the anchor and the value (a
  // scalar on the line, a collection in a block one level deeper).
  Status value(const YNode& n, int depth, bool sortKeys, const std::string& path) {
    if (keepsAlias(n)) {
      out_ += " *" + n.alias + "\n";
      return OkStatus();
    }
    // An alias written out is a copy: its anchors stay with the nodes the
    // file anchored.
    const bool wasInCopy = inCopy_;
    inCopy_ = inCopy_ || !n.alias.empty();
    Status written = writeValue(n, depth, sortKeys, path);
    inCopy_ = wasInCopy;
    return written;
  }

  Status writeValue(const YNode& n, int depth, bool sortKeys, const std::string& path) {
    std::string properties;
    if (anchorToWrite(n)) {
      anchors_->emplace(n.anchor, &n);
      properties = " &" + n.anchor;
    }
    if (isBlock(n)) {
      out_ += properties + "\n";
      return block(n, depth + 1, sortKeys, path);
    }
    ZOLVA_ASSIGN_OR_RETURN(std::string v, scalar(n, path));
    out_ += properties + " " + v + "\n";
    return OkStatus();
  }

  // An alias is written again after its anchor, where the node written
  // there holds the same values.
  bool keepsAlias(const YNode& n) const {
    if (!keep_ || n.alias.empty()) return false;
    auto it = anchors_->find(n.alias);
    return it != anchors_->end() && it->second->origin == n.origin && SameValue(*it->second, n);
  }

  // The node the file anchored carries its anchor, the first of that name.
  bool anchorToWrite(const YNode& n) const {
    return keep_ && !inCopy_ && n.alias.empty() && !n.anchor.empty() && !anchors_->count(n.anchor) &&
           writableAnchor(n.anchor);
  }

  // A merge key is written again as the file wrote it (what it names kept
  // as aliases), where it gives the entries it brought in.
  bool keepsMerge(const YNode& n) const {
    if (!keep_ || n.kind != YNode::Map || n.merge.empty()) return false;
    return keepsAliases(n.merge.front()) && mergeGivesMerged(n.merge.front(), n);
  }

  // What a merge key names is written as the file wrote it: an alias, a
  // list of aliases and mappings, a mapping.
  bool keepsAliases(const YNode& named) const {
    if (!named.alias.empty()) return keepsAlias(named);
    return std::all_of(named.seq.begin(), named.seq.end(),
                       [&](const YNode& item) { return item.alias.empty() || keepsAlias(item); });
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
  Anchors* anchors_;
  bool keep_;
  bool inCopy_;  // writing out what an alias named
};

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

bool SameValue(const YNode& a, const YNode& b) {
  if (a.kind != b.kind || a.scalar != b.scalar || a.boolean != b.boolean || a.map.size() != b.map.size() ||
      a.seq.size() != b.seq.size())
    return false;
  // A key written twice matches its second writing on the other side too.
  std::map<std::string_view, std::vector<const YNode*>> other;
  for (const YEntry& e : b.map) other[e.first].push_back(&e.second);
  std::map<std::string_view, size_t> seen;
  for (const YEntry& e : a.map) {
    auto it = other.find(e.first);
    size_t n = seen[e.first]++;
    if (it == other.end() || n >= it->second.size() || !SameValue(e.second, *it->second[n])) return false;
  }
  for (size_t i = 0; i < a.seq.size(); ++i)
    if (!SameValue(a.seq[i], b.seq[i])) return false;
  return true;
}

namespace {

Result<std::string> emit(const YNode& root, bool sortKeys, bool keep) {
  Anchors anchors;
  treeWriter w(&anchors, keep);
  ZOLVA_RETURN_IF_ERROR(w.block(root, 0, sortKeys, ""));
  Result<YNode> back = ParseYaml(w.out(), "the configuration written");
  if (!back.ok() || !SameValue(root, *back))
    return NewError("the configuration would not read back as written; nothing was written");
  return std::move(w.out());
}

}  // namespace

Result<std::string> EmitYaml(const YNode& root, bool sortKeys) {
  if (root.kind == YNode::Map && root.map.empty()) return std::string("{}\n");
  // Where the kept anchors would not read back as the tree, its values are
  // written out.
  Result<std::string> kept = emit(root, sortKeys, true);
  if (kept.ok()) return kept;
  return emit(root, sortKeys, false);
}

}  // namespace zolva::config::internal
