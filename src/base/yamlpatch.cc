/*
 * Applies each patch operation by parsing the text as it stands, finding the target's byte offsets
 * in the node tree and splicing new text over just those bytes. A path is split into tokens and
 * walked down the tree to a target and its container; then the target is replaced or an entry is
 * added to the container. A splice makes the offsets stale, so an operation edits one place and
 * the next one parses again. New values are rendered by two functions that call each other for
 * each nesting level, and BlockText uses the same pair.
 */
#include "base/yamlpatch.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/yaml.h"
#include "base/yaml_tree.h"

namespace zolva::yaml {

namespace {

constexpr int kIndentStep = 2;

// ---- Rendering values as YAML text.

bool resolvesToNonString(std::string_view s) {
  // Matched in exactly these spellings. yes, no, on and off are strings in YAML 1.2's core schema
  // but booleans to YAML 1.1 readers, so they are quoted as well.
  static const char* const words[] = {"true", "True", "TRUE", "false", "False", "FALSE", "null", "Null", "NULL", "~",
                                      "yes",  "Yes",  "YES",  "no",    "No",    "NO",    "on",   "On",   "ON",   "off",
                                      "Off",  "OFF",  ".inf", ".Inf",  "-.inf", ".nan", ".NaN"};
  for (const char* w : words)
    if (s == w) return true;
  // Anything that reads as a number.
  std::string t(s);
  if (t.empty()) return false;
  char c = t[0];
  // stod also takes words such as "nan" and "infinity", which are strings in YAML; the test of the
  // first character keeps them from it.
  if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return false;
  try {
    size_t used = 0;
    (void)std::stod(t, &used);
    // The number must fill the text: "1.5" uses all 3 characters, while "1.2.3" stops after 3 of 5
    // and stays a string.
    if (used == t.size()) return true;
  } catch (...) {
  }
  // stod reads only the 0 of "0o17", so the octal prefix needs its own test.
  return t.rfind("0x", 0) == 0 || t.rfind("0o", 0) == 0;
}

bool safePlain(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
    // Harmless in a block, but addEntry also writes scalars between flow brackets, where "a,b"
    // would split into two items.
    if (std::string_view(",[]{}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos || s.back() == ':') return false;
  return !resolvesToNonString(s);
}

// A JSON string literal also reads as a YAML double-quoted scalar. With the replace handler
// invalid UTF-8 comes out as U+FFFD, where dump would throw by default.
std::string doubleQuoted(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A scalar; strings follow `style` when it can carry them.
std::string scalarText(const nlohmann::json& v, Style style = Style::kPlain) {
  // Numbers, booleans and null are spelled alike in JSON and YAML. An empty object or array given
  // for the whole document comes here too, as "{}" or "[]".
  if (!v.is_string()) return v.dump();
  const std::string& s = v.get_ref<const std::string&>();
  // Single quotes have no escapes, so a text with a tab cannot keep that style; safePlain refuses
  // it too, and it ends up double-quoted.
  bool printable = std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (style == Style::kSingleQuoted && printable) return singleQuoted(s);
  if (style == Style::kDoubleQuoted || !safePlain(s)) return doubleQuoted(s);
  return s;
}

bool isComposite(const nlohmann::json& v) { return v.is_object() || v.is_array(); }

// The value in block style, one entry per line at `indent` spaces.
std::vector<std::string> blockLines(const nlohmann::json& v, int indent, int step = kIndentStep);

// What follows "key:" or "-": " scalar", " {}", or the nested block.
void appendEntry(std::vector<std::string>& lines, std::string head, const nlohmann::json& v, int indent, bool dash,
                 int step = kIndentStep) {
  // Block style has no form for an empty collection, so it goes on the head's own line. This also
  // keeps blockLines from returning no lines, which front() below relies on.
  if (!isComposite(v) || v.empty()) {
    lines.push_back(head + " " + (isComposite(v) ? v.dump() : scalarText(v)));
    return;
  }
  std::vector<std::string> nested = blockLines(v, indent + step, step);
  // With step 2 and indent 0, {"a":1,"b":2} nests as "  a: 1" and "  b: 2"; the first loses its
  // two spaces and joins the dash as "- a: 1".
  if (dash) {
    // "- key: v" with the rest under it, the dash padded to the step.
    lines.push_back(head + std::string(static_cast<size_t>(step - 1), ' ') +
                    nested.front().substr(static_cast<size_t>(indent + step)));
    lines.insert(lines.end(), nested.begin() + 1, nested.end());
    return;
  }
  lines.push_back(head);
  lines.insert(lines.end(), nested.begin(), nested.end());
}

// Every line carries its full padding from column 0, so a caller that continues an existing line
// must cut it from the first one.
std::vector<std::string> blockLines(const nlohmann::json& v, int indent, int step) {
  std::string pad(static_cast<size_t>(indent), ' ');
  std::vector<std::string> lines;
  if (v.is_object()) {
    for (const auto& [k, item] : v.items()) appendEntry(lines, pad + scalarText(k) + ":", item, indent, false, step);
  } else if (v.is_array()) {
    for (const auto& item : v) appendEntry(lines, pad + "-", item, indent, true, step);
  } else {
    lines.push_back(pad + scalarText(v));
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) { return gotext::Join(lines, "\n"); }

// ---- Finding places in the text.

size_t lineStart(std::string_view text, size_t offset) {
  // The search starts one byte back, so that a line break at the offset itself counts as the end
  // of this line; at offset 0 that step would wrap around.
  size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Spaces before `offset` on its line (what the line holds before it, in
// bytes, when that is not only spaces: "- key" puts the key at 2).
int columnOf(std::string_view text, size_t offset) { return static_cast<int>(offset - lineStart(text, offset)); }

// Where a line after a node that ends at `end` begins; a text without a
// final line break gets one first.
size_t afterLine(std::string& text, size_t end) {
  if (end > 0 && text[end - 1] == '\n') return end;
  size_t nl = text.find('\n', end);
  if (nl != std::string::npos) return nl + 1;
  text += '\n';
  return text.size();
}

// Points into the parsed document and must not outlive it. A null node beside a parent marks a
// place where an entry may be added.
struct Located {
  const Node* node = nullptr;    // the target, when it exists
  const Node* parent = nullptr;  // its container (null for the root)
};

// A "key:" with nothing after it, which may gain members.
bool isNull(const Node& n) { return n.IsScalar() && n.Tag == "!!null" && n.Start.Offset == n.End.Offset; }

Result<size_t> indexToken(const std::string& token, size_t size, bool allowEnd, const std::string& path) {
  if (allowEnd && token == "-") return size;
  // At most nine digits keep stoul clear of overflow. "0" passes and "01" does not, as JSON
  // Pointer allows no leading zeros.
  if (token.empty() || token.size() > 9 || !std::all_of(token.begin(), token.end(), ::isdigit) ||
      (token.size() > 1 && token[0] == '0')) {
    return Errorf("path {} does not exist: {} is not an index", path, gotext::Quote(token));
  }
  size_t i = std::stoul(token);
  // In a sequence of 3, index 3 is the place after the end: allowed for the last token, out of
  // range on the way down.
  if (i > size || (!allowEnd && i == size)) return Errorf("path {} does not exist: index {} is out of range", path, i);
  return i;
}

}  // namespace

Result<std::vector<std::string>> ParsePointer(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer[0] != '/') return Errorf("invalid JSON pointer {}: it must begin with \"/\"", gotext::Quote(pointer));
  // Splitting comes before unescaping, so "/a~1b" stays the single token "a/b".
  for (const std::string& raw : gotext::Split(pointer.substr(1), "/")) {
    std::string token;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token += raw[i];
        continue;
      }
      // Both bytes are consumed in one pass, so "~01" gives "~1" and is not unescaped again into a
      // slash.
      if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
        continue;
      }
      return Errorf("invalid JSON pointer {}: \"~\" must be followed by 0 or 1", gotext::Quote(pointer));
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

namespace {

// Walks to the parent of the last token; `located.node` is the target when
// it exists.
Result<Located> locate(std::string_view text, const Node& doc, const std::vector<std::string>& tokens,
                       const std::string& path) {
  Located at;
  if (doc.Content.empty()) return Errorf("path {} does not exist: the document is empty", path);
  const Node* current = &doc.Content.front();
  for (size_t t = 0; t < tokens.size(); ++t) {
    bool last = t + 1 == tokens.size();
    // The target itself may be an alias, whose own text is then replaced. Going through one would
    // mean editing the anchored node, which other places share.
    if (current->Kind == NodeKind::kAlias) return Errorf("path {} goes through an alias", path);
    const Node* next = nullptr;
    if (current->IsMapping()) {
      for (size_t i = 0; i + 1 < current->Content.size(); i += 2) {
        // Keys compare by their text whatever their type, so "1" finds the key 1. The scan runs on
        // after a match: of duplicate keys the last one wins.
        if (current->Content[i].IsScalar() && current->Content[i].Value == tokens[t]) next = &current->Content[i + 1];
      }
      // A key only a merge key brings in is the anchored mapping's: the
      // edit gives this mapping a key of its own, which wins; a path into
      // it would change every mapping that merges it.
      if (next == nullptr) {
        ZOLVA_ASSIGN_OR_RETURN(std::optional<Entry> merged, Lookup(*current, tokens[t]));
        if (merged && !last) return Errorf("path {} goes through a merge key", path);
      }
    } else if (isNull(*current) && last) {
      // Gains its first member below.
    } else if (current->IsSequence()) {
      Result<size_t> i = indexToken(tokens[t], current->Content.size(), last, path);
      if (!i.ok()) return i.error();
      if (*i < current->Content.size()) next = &current->Content[*i];
    } else {
      return Errorf("path {} does not exist: {} is a {}", path, gotext::Quote(tokens[t]), KindName(current->Kind));
    }
    // A missing target is no error here: it comes back null beside its parent, and applyOne
    // decides by the operation.
    if (last) {
      at.parent = current;
      at.node = next;
      return at;
    }
    if (!next) return Errorf("path {} does not exist", path);
    current = next;
  }
  at.node = current;  // the root
  (void)text;
  return at;
}

// The column of a container's entries: its first key's or first item's
// dash, else two more than the line it starts on.
int entryIndent(std::string_view text, const Node& container) {
  if (!container.Content.empty() && container.Style != Style::kFlow) {
    size_t first = container.Content.front().Start.Offset;
    if (container.IsMapping()) return columnOf(text, first);
    // An item's offset is that of its content, so the dash is sought to its left: in "  - a" the
    // item is at 4 and the dash at 2. A dash on an earlier line does not count.
    size_t dash = first == 0 ? std::string_view::npos : text.rfind('-', first - 1);
    if (dash != std::string_view::npos && dash >= lineStart(text, first)) return columnOf(text, dash);
    return std::max(columnOf(text, first) - 2, 0);
  }
  // With no entry to line up with, the line's own indentation decides: under "  k: {}" the first
  // member goes at 2 + 2 = 4.
  size_t start = lineStart(text, container.Start.Offset);
  size_t first = text.find_first_not_of(' ', start);
  return static_cast<int>((first == std::string_view::npos ? start : first) - start) + kIndentStep;
}

// `to` is exclusive, and equal offsets insert. Node offsets past the edit no longer match the
// text.
void splice(std::string& text, size_t from, size_t to, std::string_view with) {
  text.replace(from, to - from, with);
}

// Replaces `node` with `value`, keeping the line breaks its bytes ended with.
void replaceNode(std::string& text, const Node& node, const nlohmann::json& value) {
  size_t from = node.Start.Offset, to = node.End.Offset;
  // Line breaks that end the node's range stay in place, or the next entry would be joined to the
  // new value's last line.
  size_t breaks = 0;
  while (to - breaks > from && text[to - breaks - 1] == '\n') ++breaks;
  std::string with;
  bool blockContainer = (node.IsMapping() || node.IsSequence()) && node.Style != Style::kFlow && !node.Content.empty();
  // Block text goes only where a block collection stood, whose first line already begins at the
  // right column. Elsewhere, as after "key: ", the value goes in as flow text on the same line.
  if (isComposite(value) && !value.empty() && blockContainer) {
    int indent = columnOf(text, from);
    std::vector<std::string> lines = blockLines(value, indent);
    lines.front() = lines.front().substr(static_cast<size_t>(indent));
    with = joinLines(lines);
  } else if (isComposite(value)) {
    with = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    with = scalarText(value, node.IsScalar() ? node.Style : Style::kPlain);
    if (isNull(node) && from > 0 && text[from - 1] == ':') with = " " + with;  // "key:" gains its value
  }
  splice(text, from, to - breaks, with);
}

// Adds `key` (or an item at `index`) with `value` to the container.
Status addEntry(std::string& text, const Node& container, bool root, const std::string& key, size_t index,
                const nlohmann::json& value) {
  // A null "key:" is no sequence either, so it gains its first member as a mapping.
  bool mapping = !container.IsSequence();
  if (container.Style == Style::kFlow && !container.Content.empty()) {
    std::string entry = (mapping ? scalarText(key) + ": " : std::string()) +
                        (isComposite(value) ? value.dump() : scalarText(value));
    size_t count = mapping ? container.Content.size() / 2 : container.Content.size();
    if (!mapping && index < count) {
      // Adding c at index 1 of [a, b] puts "c, " before b, giving [a, c, b].
      splice(text, container.Content[index].Start.Offset, container.Content[index].Start.Offset, entry + ", ");
    } else {
      size_t close = container.End.Offset - 1;  // the closing bracket
      splice(text, close, close, ", " + entry);
    }
    return OkStatus();
  }
  int indent = root && container.Content.empty() ? 0 : entryIndent(text, container);
  std::vector<std::string> lines;
  std::string pad(static_cast<size_t>(indent), ' ');
  if (mapping) {
    appendEntry(lines, pad + scalarText(key) + ":", value, indent, false);
  } else {
    appendEntry(lines, pad + "-", value, indent, true);
  }
  if (container.Content.empty()) {
    // An empty "{}" or "[]" becomes a block under its key (or the document).
    size_t from = container.Start.Offset, to = container.End.Offset;
    if (root) {
      splice(text, from, to, joinLines(lines));
    } else {
      // The spaces before the brackets go too, so "k: {}" becomes "k:" with no blank at its end
      // and the block below.
      size_t space = from;
      while (space > 0 && text[space - 1] == ' ') --space;
      splice(text, space, to, "\n" + joinLines(lines));
    }
    return OkStatus();
  }
  std::string block = joinLines(lines) + "\n";
  if (!mapping && index < container.Content.size()) {
    size_t at = lineStart(text, container.Content[index].Start.Offset);
    splice(text, at, at, block);
    return OkStatus();
  }
  // A final line break that afterLine has to append goes at the very end, so it moves no offset.
  size_t at = afterLine(text, container.Content.back().End.Offset);
  splice(text, at, at, block);
  return OkStatus();
}

// Whether a mapping holds `key` through its merge key.
bool mergedIn(const Node& container, const std::string& key) {
  if (!container.IsMapping()) return false;
  // locate has already found no key of the mapping's own, so a hit here comes through the merge
  // key.
  Result<std::optional<Entry>> found = Lookup(container, key);
  return found.ok() && found->has_value();
}

Status applyOne(std::string& text, const PatchOperation& op) {
  if (op.Op != "add" && op.Op != "replace") return Errorf("unsupported patch operation {}", gotext::Quote(op.Op));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> tokens, ParsePointer(op.Path));
  ZOLVA_ASSIGN_OR_RETURN(Node doc, ParseDocument(text));
  if (tokens.empty()) {
    if (op.Op == "replace" && doc.Content.empty()) return Errorf("path {} does not exist: the document is empty", op.Path);
    std::string body = isComposite(op.Value) && !op.Value.empty() ? joinLines(blockLines(op.Value, 0)) : scalarText(op.Value);
    if (!doc.Content.empty()) {
      replaceNode(text, doc.Content.front(), op.Value);
    } else {
      text = body + "\n";
    }
    return OkStatus();
  }
  ZOLVA_ASSIGN_OR_RETURN(Located at, locate(text, doc, tokens, op.Path));
  bool root = at.parent == &doc.Content.front();
  if (at.node) {
    // Adding at an index that exists inserts before that item, while adding a mapping key that
    // exists replaces its value.
    if (at.parent->IsSequence() && op.Op == "add") {
      size_t index = static_cast<size_t>(at.node - at.parent->Content.data());
      return addEntry(text, *at.parent, root, "", index, op.Value);
    }
    replaceNode(text, *at.node, op.Value);
    return OkStatus();
  }
  if (op.Op == "replace" && !mergedIn(*at.parent, tokens.back())) return Errorf("path {} does not exist", op.Path);
  return addEntry(text, *at.parent, root, tokens.back(), at.parent->Content.size(), op.Value);
}

}  // namespace

std::string BlockText(const nlohmann::json& value, int indent) {
  if (!isComposite(value) || value.empty()) return (isComposite(value) ? value.dump() : scalarText(value)) + "\n";
  return joinLines(blockLines(value, 0, indent < 1 ? kIndentStep : indent)) + "\n";
}

Result<std::string> ApplyPatch(std::string_view text, const std::vector<PatchOperation>& operations) {
  // Edits go to a copy that is dropped at the first failure. Later paths are read against the
  // edited text: after an insertion at /l/0 the old first item is /l/1.
  std::string out(text);
  for (const PatchOperation& op : operations) {
    Status applied = applyOne(out, op);
    if (!applied.ok()) return applied.error();
  }
  return out;
}

}  // namespace zolva::yaml
