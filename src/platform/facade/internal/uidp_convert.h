// The facade's identifier filter as the API's common UIDPFilter message.
#pragma once

#include "platform/facade/groups.h"
#include "zolvane/platform/common/v1/uidp.platform.pb.h"

namespace zolva::platform::facade {

inline void FillUIDPFilter(const UIDPFilter& filter, ::zolvane::platform::common::UIDPFilter& out) {
  out.set_ancestors_of(filter.AncestorsOf);
  out.set_descendants_of(filter.DescendantsOf);
  out.set_children_of(filter.ChildrenOf);
  out.set_in_root(filter.InRoot);
  for (const std::string& id : filter.IDs) out.add_ids(id);
}

}  // namespace zolva::platform::facade
