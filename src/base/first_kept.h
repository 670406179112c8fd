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
    if (listed_.size() - stageBegins_ < kListed) {
      listed_.push_back(std::move(item));
      return;
    }
    ++unlisted_[kindOf(item)];
  }
  // The items added from now on are of a later stage of the run (a
  // configuration's resolution after the reads of its files), whose first
  // kListed are kept whole too, listed after those kept before them: a
  // few of them are never lost among the counted many of an earlier one.
  void NextStage() { stageBegins_ = listed_.size(); }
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
  size_t stageBegins_ = 0;  // the first item listed of the stage
};

}  // namespace zolva
