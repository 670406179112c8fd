// The first items of a long run kept whole and the others counted by their
// kind: a run of a million failures (update-hashes' lookups, a checks
// configuration's refusals) holds a hundred of them and a count a kind,
// not a million, and what prints them prints as much.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace zolva {

template <class Item, class Kind>
class FirstKept {
 public:
  static constexpr size_t kListed = 100;

  // Keeps `item` whole while fewer than kListed are; past them, counts it
  // under kindOf(item).
  template <class KindOf>
  void Add(Item item, KindOf&& kindOf) {
    ++count_;
    if (listed_.size() < kListed) {
      listed_.push_back(std::move(item));
      return;
    }
    ++unlisted_[kindOf(item)];
  }
  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  const std::vector<Item>& Listed() const { return listed_; }
  // Of those not listed, how many were of each kind.
  const std::map<Kind, size_t>& UnlistedByKind() const { return unlisted_; }
  size_t Unlisted() const { return count_ - listed_.size(); }

 private:
  std::vector<Item> listed_;
  std::map<Kind, size_t> unlisted_;
  size_t count_ = 0;
};

}  // namespace zolva
