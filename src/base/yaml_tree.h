// A mapping of the positioned YAML tree read as data: its entries with
// aliases followed and merge keys applied, as YAML 1.1's merge key type
// (PyYAML, Go's yaml, compose and Helm) applies them. Every reader that
// takes a mapping's entries as values reads them here; a reader that
// edits the text, or whose peer reads the tree as written, refuses a merge
// key by name instead (IsMergeKey).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/yaml.h"

namespace zolva::yaml {

// A "<<" that the core schema reads as the merge key (plain), or a key
// tagged !!merge.
bool IsMergeKey(const Node& key);

// The node an alias names, through aliases of aliases; the node itself
// when it is no alias; null for an alias that names no anchor.
const Node* Followed(const Node* node);

// A merge key on the way to a merged entry: the key, the value it names as
// written (an alias, a list, a mapping), the list's item (null when it
// names a mapping), and the merge key before it on the way (null for the
// outermost). The entries one merge brings in share it, so a deep chain
// of merges costs one step per merge, not one per entry and level.
struct MergeStep {
  const Node* Key = nullptr;
  const Node* Value = nullptr;
  const Node* Item = nullptr;
  std::shared_ptr<const MergeStep> Outer;
};

// One entry of a mapping read as data.
struct Entry {
  const Node* Key = nullptr;    // an alias key followed
  const Node* Value = nullptr;  // as written: an alias is not followed
  // For an entry a merge key brought in: the last merge key on its way.
  // Null for the mapping's own entries.
  std::shared_ptr<const MergeStep> Via;

  // The nodes on the way, outermost first: each merge key, the value it
  // names and the list's item. Empty for the mapping's own entries.
  std::vector<const Node*> Way() const;
};

// The entries of `mapping` (an alias of one is followed; a document
// stands for its root): its own, in order (a key written twice stays
// twice), then those its merge key brings in that it does not hold itself.
// The merge key names a mapping, or a list of mappings of which an earlier
// one wins; a merged mapping's own merge key is applied first, and a key
// written twice in one merged mapping stays twice, so the reader's rule
// for repeated keys holds there as in its own. Refused, in
// "yaml: line L, column C: ..." naming the place: a second merge key in
// one mapping, a merge key that names anything else, the merge tag on a
// key other than "<<", an alias that names no anchor. Not a mapping: no
// entries.
Result<std::vector<Entry>> Entries(const Node& mapping);

// The entry of `key` in `mapping` as Entries reads it (its first own
// entry of that text, else the first merged one); none when absent or
// when the node is no mapping. Refused as Entries refuses, for the
// mapping's own merge key and those the lookup comes to.
Result<std::optional<Entry>> Lookup(const Node& mapping, std::string_view key);

}  // namespace zolva::yaml
