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

// What both ways of keeping share: the items listed, the count of the rest
// by kind, and the count of all.
template <class Item, class Kind>
class KeptTally {
 public:
  static constexpr size_t kListed = 100;

  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  const std::vector<Item>& Listed() const { return listed_; }
  // Of those not listed, how many were of each kind.
  const std::map<Kind, size_t>& UnlistedByKind() const { return unlisted_; }
  size_t Unlisted() const { return count_ - listed_.size(); }

 protected:
  std::vector<Item> listed_;
  std::map<Kind, size_t> unlisted_;
  size_t count_ = 0;
};

template <class Item, class Kind>
class FirstKept : public KeptTally<Item, Kind> {
  using Tally = KeptTally<Item, Kind>;
  using Tally::count_, Tally::listed_, Tally::unlisted_;

 public:
  using Tally::kListed;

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

 private:
  size_t stageBegins_ = 0;  // the first item listed of the stage
};

// The same with every kind listed: past kListed, an item of a kind that
// has fewer listed than the kind listed most, by two or more, takes the
// place of that kind's last listed item, which is counted in its stead. So
// the first of each kind is listed, and the list is shared out among them,
// before any more of one kind: a thousand refusals of one scope leave room
// for the one reset of another. The listed keep the order they came in.
template <class Item, class Kind>
class FirstOfEachKept : public KeptTally<Item, Kind> {
  using Tally = KeptTally<Item, Kind>;
  using Tally::count_, Tally::listed_, Tally::unlisted_;

 public:
  using Tally::kListed;

  template <class KindOf>
  void Add(Item item, KindOf&& kindOf) {
    ++count_;
    Kind kind = kindOf(item);
    if (listed_.size() >= kListed && !makeRoomFor(kind)) {
      ++unlisted_[kind];
      return;
    }
    ++listedOf_[kind];
    kinds_.push_back(std::move(kind));
    listed_.push_back(std::move(item));
  }

 private:
  // Counts the last listed item of the kind listed most, when `kind` has
  // fewer by two or more; false, with nothing moved, otherwise.
  bool makeRoomFor(const Kind& kind) {
    auto most = listedOf_.begin();
    for (auto it = listedOf_.begin(); it != listedOf_.end(); ++it)
      if (it->second > most->second) most = it;
    auto own = listedOf_.find(kind);
    const size_t mine = own == listedOf_.end() ? 0 : own->second;
    if (most == listedOf_.end() || most->second < mine + 2) return false;
    size_t last = kinds_.size();
    while (last > 0 && !(kinds_[last - 1] == most->first)) --last;
    --last;
    ++unlisted_[most->first];
    --most->second;
    kinds_.erase(kinds_.begin() + static_cast<std::ptrdiff_t>(last));
    listed_.erase(listed_.begin() + static_cast<std::ptrdiff_t>(last));
    return true;
  }

  std::vector<Kind> kinds_;          // of each listed item
  std::map<Kind, size_t> listedOf_;  // listed items by kind
};

}  // namespace zolva
