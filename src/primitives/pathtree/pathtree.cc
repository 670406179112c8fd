/*
 * Builds a tree of nodes from split key paths and renders or lists it depth first. Add and Update
 * split the key, walk the children maps from the root and store the cleaned value and label at the
 * last node. String and Flatten both start below the root and order siblings through sortNodes,
 * which is what keeps printed lines and listed nodes in step. The mode runs through both: its
 * factors choose the fields on a line and the fields siblings are compared by.
 */
#include "primitives/pathtree/pathtree.h"

#include <algorithm>
#include <ostream>

#include "base/gotext.h"
#include "base/sanitize.h"

namespace zolva::pathtree {

namespace {

const char kUninitialized[] = "tree is uninitialized; call New() to create empty Tree";
const char kEmptyKey[] = "key path cannot be empty or only /";

std::unique_ptr<Node> newNode(std::string key, std::string value) {
  auto n = std::make_unique<Node>();
  n->Key = std::move(key);
  n->Value = std::move(value);
  return n;
}

// Length of the UTF-8 sequence starting at s[i], or 1 for a byte that does
// not begin a valid one.
size_t runeLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4 is
  // 0xE, so three. A continuation byte fits no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

std::string replaceAll(std::string_view s, char from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == from) out.append(to);
    else out.push_back(c);
  }
  return out;
}

std::string_view lastSegment(std::string_view key) {
  size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// The mode that Fprint uses: one that shows nothing falls back to the key.
int printMode(int mode) {
  bool odd = mode % 2 != 0;
  // Mode 7 has none of the factors 2, 3 and 5 and becomes 2, while 15 stays as it is.
  return odd && mode % 3 != 0 && mode % 5 != 0 ? kModeKey : mode;
}

std::vector<const Node*> sortNodes(const Node& parent, int mode) {
  std::vector<const Node*> out;
  out.reserve(parent.children.size());
  for (const auto& [segment, child] : parent.children) out.push_back(child.get());
  // Ties the rule leaves open go by key, so every walk agrees.
  std::sort(out.begin(), out.end(), [mode](const Node* a, const Node* b) {
    if (LessThan(*a, *b, mode)) return true;
    if (LessThan(*b, *a, mode)) return false;
    return a->Key < b->Key;
  });
  return out;
}

// Turns the prefix of a node's own line into the base for its children. Below "├ " more siblings
// follow, so the bar goes on as "│ "; below "└ " nothing follows, so blanks take its place. A
// caller's prefix with neither ending is kept, which leaves top-level entries without a branch.
std::string childPrefix(const std::string& p) {
  static const std::string kTee = "├ ", kElbow = "└ ";
  if (gotext::HasSuffix(p, kTee)) return p.substr(0, p.size() - kTee.size()) + "│ ";
  if (gotext::HasSuffix(p, kElbow)) return p.substr(0, p.size() - kElbow.size()) + "  ";
  return p;
}

void printNode(style::Trusted& out, const Node& node, const std::string& prefix, int mode) {
  out += style::Trusted::Cleaned(prefix) + FormatNodeInfo(node, mode) + "\n";
  std::string base = childPrefix(prefix);
  std::vector<const Node*> kids = sortNodes(node, mode);
  for (size_t i = 0; i < kids.size(); ++i) {
    printNode(out, *kids[i], base + (i + 1 == kids.size() ? "└ " : "├ "), mode);
  }
}

// Node can't be copied whole, since its children are held by unique_ptr, so the plain fields are
// copied one by one.
Node shallow(const Node& n) {
  Node copy;
  copy.Key = n.Key;
  copy.Value = n.Value;
  copy.Label = n.Label;
  return copy;
}

void flattenNode(const Node& node, int mode, std::vector<Node>& out) {
  out.push_back(shallow(node));
  for (const Node* child : sortNodes(node, mode)) flattenNode(*child, mode, out);
}

bool byKey(const Node& a, const Node& b) { return a.Key < b.Key; }
bool byValue(const Node& a, const Node& b) {
  // Two empty values would tie, so the key decides; an empty value sorts before any other.
  if (a.Value.empty() && b.Value.empty()) return byKey(a, b);
  return a.Value < b.Value;
}
bool byLabel(const Node& a, const Node& b) {
  if (a.Label.empty() && b.Label.empty()) return byKey(a, b);
  return a.Label.str() < b.Label.str();
}

}  // namespace

std::unique_ptr<Tree> New() { return NewWithSeparator("/"); }

std::unique_ptr<Tree> NewWithSeparator(std::string separator) {
  std::unique_ptr<Tree> t(new Tree);
  // The root only holds the top-level children; its own key and value are not printed or listed.
  t->root_ = newNode("/", "/");
  t->separator_ = std::move(separator);
  return t;
}

std::vector<std::string> SplitKey(std::string_view key, std::string_view separator) {
  std::vector<std::string> out;
  // An empty separator needs its own branch: find would match at start each time and the loop
  // below would never advance.
  if (separator.empty()) {
    for (size_t i = 0; i < key.size();) {
      size_t n = runeLength(key, i);
      out.emplace_back(key.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  while (start <= key.size()) {
    size_t at = key.find(separator, start);
    size_t end = at == std::string_view::npos ? key.size() : at;
    // Empty segments are dropped, so "/a//b/" split at "/" gives "a" and "b", and "/" alone gives
    // nothing.
    if (end > start) out.emplace_back(key.substr(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + separator.size();
  }
  return out;
}

bool LessThan(const Node& a, const Node& b, int mode) {
  switch (mode) {
    case 2: return byKey(a, b);
    case 3: return byValue(a, b);
    case 5: return byLabel(a, b);
    case 6: return a.Key == b.Key ? byValue(a, b) : byKey(a, b);
    case 10: return a.Key == b.Key ? byLabel(a, b) : byKey(a, b);
    // In the default mode, nodes without value and label, such as bare ancestors, have equal
    // values, then tie on empty labels, and so end up ordered by key.
    case 15: return a.Value == b.Value ? byLabel(a, b) : byValue(a, b);
    default:
      if (a.Key != b.Key) return byKey(a, b);
      return a.Value == b.Value ? byLabel(a, b) : byValue(a, b);
  }
}

namespace {

// A value or label on one line, cleaned: its line breaks read as
// `newline` first, so that a name on two lines stays one name.
std::string oneLine(std::string_view text, std::string_view newline) {
  return style::SanitizeStripNewlines(replaceAll(text, '\n', newline));
}

}  // namespace

style::Trusted FormatNodeInfo(const Node& node, int mode) {
  // The key is kept as given (it names the entry); the segment shown is cleaned.
  std::string name = oneLine(lastSegment(node.Key), " ");
  std::string text;
  // For key "a/b", value "x" and label "L", mode 15 shows "[x] L" and mode 30 shows "b [x] L". The
  // trailing blanks separate the parts and are trimmed at the end.
  if (mode % 2 == 0) text += name + " ";
  if (mode % 3 == 0 && !node.Value.empty()) text += "[" + node.Value + "] ";
  style::Trusted shown = style::Trusted::Cleaned(text);
  if (mode % 5 == 0 && !node.Label.empty()) shown += node.Label;
  shown = shown.TrimmedSpace();
  return shown.empty() ? style::Trusted::Cleaned(gotext::TrimSpace(name)) : shown;
}

Status Tree::Add(std::string_view key, std::string_view value, std::string_view label) {
  if (!root_) return NewError(kUninitialized);
  std::vector<std::string> segments = SplitKey(key, separator_);
  if (segments.empty()) return NewError(kEmptyKey);
  Node* node = root_.get();
  std::string path;
  for (const std::string& segment : segments) {
    // The stored path is joined with "/" whatever the separator is: "a.b" split at "." gives "a",
    // then "a/b". The slash put before the first segment is erased again.
    path += "/" + segment;
    path.erase(0, path.find_first_not_of('/'));
    auto& child = node->children[segment];
    if (!child) {
      child = newNode(path, "");
      ++count_;
    }
    node = child.get();
  }
  // A node counts as taken only once its value is not empty, so an ancestor made on the way to
  // another key, or an entry added with an empty value, can still be filled in here.
  if (!node->Value.empty()) {
    return NewError("value " + gotext::Quote(value) + " already exists at key " + gotext::Quote(key));
  }
  node->Value = oneLine(value, " ");
  node->Label = style::Trusted::Cleaned(oneLine(label, ""));
  // This comes on top of the count for new nodes: adding "a/b" to an empty tree makes two nodes
  // and a count of 3. Flatten uses the number only to reserve space.
  ++count_;
  return OkStatus();
}

Status Tree::Add(std::string_view key, std::string_view value, const style::Trusted& label) {
  // This call must come first: it rejects a null root and an empty key and creates the whole path,
  // so the walk below finds each child in place instead of inserting a null one.
  ZOLVA_RETURN_IF_ERROR(Add(key, value, std::string_view()));
  Node* node = root_.get();
  for (const std::string& segment : SplitKey(key, separator_)) node = node->children[segment].get();
  node->Label = style::Join(label.Lines(), style::Trusted());
  return OkStatus();
}

// Unlike Add, this creates no nodes and overwrites whatever value and label are there. Ancestors
// without an entry can be updated too, and a missing key fails before anything is written.
Status Tree::Update(std::string_view key, std::string_view value, std::string_view label) {
  if (!root_) return NewError(kUninitialized);
  std::vector<std::string> segments = SplitKey(key, separator_);
  if (segments.empty()) return NewError(kEmptyKey);
  Node* node = root_.get();
  for (const std::string& segment : segments) {
    auto it = node->children.find(segment);
    if (it == node->children.end()) {
      return NewError("key " + gotext::Quote(key) + " does not exist in the tree");
    }
    node = it->second.get();
  }
  node->Value = oneLine(value, " ");
  node->Label = style::Trusted::Cleaned(oneLine(label, ""));
  return OkStatus();
}

bool Tree::Contains(std::string_view key) const {
  if (!root_) return false;
  const Node* node = root_.get();
  // Ancestors count as contained. A key without segments, such as "/", skips the loop and gives
  // true for the root.
  for (const std::string& segment : SplitKey(key, separator_)) {
    auto it = node->children.find(segment);
    if (it == node->children.end()) return false;
    node = it->second.get();
  }
  return true;
}

void Tree::Fprint(std::ostream& out) const { out << String().str(); }

style::Trusted Tree::String() const {
  style::Trusted out;
  if (!root_) return out;
  int mode = printMode(Mode);
  for (const Node* child : sortNodes(*root_, mode)) printNode(out, *child, prefix_, mode);
  return out;
}

std::vector<Node> Tree::Flatten() const {
  std::vector<Node> out;
  if (!root_) return out;
  out.reserve(static_cast<size_t>(count_));
  // Mode is passed without printMode here. A mode such as 7 then takes LessThan's default case,
  // which compares keys first, as mode 2 does for String.
  for (const Node* child : sortNodes(*root_, Mode)) flattenNode(*child, Mode, out);
  return out;
}

}  // namespace zolva::pathtree
