// An ordered in-memory tree of separator-split key paths. Callers add entries
// (value and label) at a key path, the tree creates missing ancestors, and
// then prints itself with box-drawing branches or lists its nodes in exactly
// the printing order, so printed line i pairs with node i. Keys, values and
// labels are outside text (a server's ids and names): each value and label
// is cleaned to one line as it goes in, each key segment as it is printed
// (an ancestor that has no entry of its own shows its segment), so the
// printed tree is fit for a terminal whatever it was given.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sanitize.h"

namespace zolva::pathtree {

// The mode is a product of field factors: 2 key, 3 value, 5 label. It decides
// what a line shows and how siblings are ordered.
inline constexpr int kModeKey = 2;
inline constexpr int kModeValue = 3;
inline constexpr int kModeLabel = 5;
inline constexpr int kModeDefault = 15;

struct Node {
  std::string Key;  // full path, segments joined with "/", no leading "/"; as given
  std::string Value;  // cleaned, one line
  style::Trusted Label;  // cleaned, one line, or the program's own styled text
  std::map<std::string, std::unique_ptr<Node>> children;  // by last segment
};

class Tree {
 public:
  int Mode = kModeDefault;

  void SetPrefix(std::string prefix) { prefix_ = style::SanitizeStripNewlines(prefix); }
  Status Add(std::string_view key, std::string_view value, std::string_view label);
  // A label the program styled itself (its values cleaned, its colours kept).
  Status Add(std::string_view key, std::string_view value, const style::Trusted& label);
  Status Update(std::string_view key, std::string_view value, std::string_view label);
  bool Contains(std::string_view key) const;
  void Fprint(std::ostream& out) const;
  style::Trusted String() const;
  // Copies of every node but the root, without children, in printing order.
  std::vector<Node> Flatten() const;

 private:
  friend std::unique_ptr<Tree> New();
  friend std::unique_ptr<Tree> NewWithSeparator(std::string separator);
  Tree() = default;

  std::unique_ptr<Node> root_;
  std::string separator_ = "/";
  long count_ = 0;
  std::string prefix_;
};

std::unique_ptr<Tree> New();
// A tree whose keys split at `separator` (every character a segment when empty).
std::unique_ptr<Tree> NewWithSeparator(std::string separator);

// Exposed for tests: the segments of `key`, and the sibling order rule.
std::vector<std::string> SplitKey(std::string_view key, std::string_view separator);
bool LessThan(const Node& a, const Node& b, int mode);
style::Trusted FormatNodeInfo(const Node& node, int mode);

}  // namespace zolva::pathtree
