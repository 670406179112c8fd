// The entries of a lockfile by normalised name, for the updates: each
// update finds the entries of its name by a search, not by a walk of every
// entry, so a run over a lockfile of n packages costs n log n, not n * n.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::pylockfile {

class NameIndex {
 public:
  // Forgets the entries: a new read makes the index anew at its first update.
  void Clear();
  // The positions, in increasing order, of the entries whose name (as
  // written) normalises to `normalized`. The index is made at the first call
  // after Clear from nameOf(i) for each of the `count` entries, so a read
  // that updates nothing holds none; the entries keep their positions until
  // the next Clear (an update may grow an entry, never the list).
  std::span<const uint32_t> Find(std::string_view normalized, size_t count,
                                 const std::function<std::string_view(size_t)>& nameOf);

 private:
  void build(size_t count, const std::function<std::string_view(size_t)>& nameOf);
  std::string_view nameAt(uint32_t position) const;

  bool built_ = false;
  // The normalised names one after another, entry i's from starts_[i] to
  // starts_[i + 1]: a few bytes an entry beside its name, not a string each.
  std::string names_;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> byName_;  // the positions by name, then by position
};

}  // namespace zolva::pylockfile
