#include "libraries/pylockfile/name_index.h"

#include <algorithm>

#include "libraries/pylockfile/model.h"

namespace zolva::pylockfile {

void NameIndex::Clear() {
  built_ = false;
  names_ = {};
  starts_ = {};
  byName_ = {};
}

std::string_view NameIndex::nameAt(uint32_t position) const {
  return std::string_view(names_).substr(starts_[position], starts_[position + 1] - starts_[position]);
}

// A lockfile is read whole within its cap of 64 MiB, so its names and
// positions fit 32 bits.
void NameIndex::build(size_t count, const std::function<std::string_view(size_t)>& nameOf) {
  starts_.reserve(count + 1);
  byName_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    starts_.push_back(static_cast<uint32_t>(names_.size()));
    names_ += NormalizePyPIName(nameOf(i));
    byName_.push_back(static_cast<uint32_t>(i));
  }
  starts_.push_back(static_cast<uint32_t>(names_.size()));
  names_.shrink_to_fit();
  // Entries of one name stay in the lockfile's order: its updates are
  // recorded, and reported, in that order.
  std::sort(byName_.begin(), byName_.end(), [&](uint32_t a, uint32_t b) {
    const int order = nameAt(a).compare(nameAt(b));
    return order != 0 ? order < 0 : a < b;
  });
  built_ = true;
}

std::span<const uint32_t> NameIndex::Find(std::string_view normalized, size_t count,
                                          const std::function<std::string_view(size_t)>& nameOf) {
  if (!built_) build(count, nameOf);
  auto first = std::lower_bound(byName_.begin(), byName_.end(), normalized,
                                [&](uint32_t p, std::string_view want) { return nameAt(p) < want; });
  auto last = std::upper_bound(first, byName_.end(), normalized,
                               [&](std::string_view want, uint32_t p) { return want < nameAt(p); });
  return {first, last};
}

}  // namespace zolva::pylockfile
