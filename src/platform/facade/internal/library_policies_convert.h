// The library-policy records from the first-generation messages.
#pragma once

#include "platform/facade/library_policies.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"

namespace zolva::platform::facade {

LibraryPolicy libraryPolicyFromV1(const libv1::LibraryPolicy& m);
LibraryPolicyBinding libraryPolicyBindingFromV1(const libv1::LibraryPolicyBinding& m);
LibraryPolicyBlockEvent libraryPolicyBlockEventFromV1(const libv1::LibraryPolicyBlockEvent& m);

}  // namespace zolva::platform::facade
