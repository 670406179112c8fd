// Where the page walks of a state that no longer changes may resume.
#pragma once

#include <map>
#include <string>
#include <utility>

#include <google/protobuf/message.h>

namespace zolva::fake::iam {

// The fakes page by counting matching items from the first one. A
// benchmark's state never changes once it serves, so there (`frozen`) a
// walk may start at the item the previous page of the same listing stopped
// before, as a real index would, instead of counting again: a listing of N
// items in pages then costs N, not N²/page. Guarded by the state's lock.
struct PageResume {
  bool frozen = false;
  // By listing (the request's type and its fields less the page token) and offset: the key of the
  // item at that offset.
  std::map<std::pair<std::string, long>, std::string> at;

  template <class Req>
  static std::string ListingOf(const Req& req) {
    Req copy = req;
    copy.clear_page_token();
    return copy.GetDescriptor()->full_name() + '\n' + copy.SerializeAsString();
  }

  // The walk's start for `offset` in `all`, with `index` set to the offset
  // it stands for; the first item and 0 when none is known.
  template <class Map>
  typename Map::const_iterator Start(const Map& all, const std::string& listing, long offset, long* index) const {
    *index = 0;
    if (!frozen) return all.begin();
    auto known = at.find({listing, offset});
    if (known == at.end()) return all.begin();
    auto it = all.find(known->second);
    if (it == all.end()) return all.begin();
    *index = offset;
    return it;
  }

  void Remember(const std::string& listing, long offset, const std::string& key) {
    if (frozen) at[{listing, offset}] = key;
  }
};

}  // namespace zolva::fake::iam
