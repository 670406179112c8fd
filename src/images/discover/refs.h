// The references of a discovery run, in the compact form the extractors
// deliver. A run may hold up to kMaxReferences of them; the scan refuses
// more.
#pragma once

#include <cstddef>

#include "images/imageref/refs.h"

namespace zolva::discover {

using dockerfile::Ref;
using imageref::RefList;

inline constexpr size_t kMaxReferences = 1'000'000;

}  // namespace zolva::discover
