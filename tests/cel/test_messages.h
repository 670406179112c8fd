// A registry over a test message with every kind of field the checker
// maps: scalars, an enum, repeated and map fields, a nested message, and
// the well-known types.
#pragma once

#include "cel/provider.h"

namespace zolva::cel {

// Holds test.pkg.Msg (and test.pkg.Msg.Child, test.pkg.Msg.Kind).
const DescriptorRegistry& TestRegistry();

}  // namespace zolva::cel
