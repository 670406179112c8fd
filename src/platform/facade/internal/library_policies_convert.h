// The library-policy records from the first-generation messages.
#pragma once

#include "platform/facade/library_policies.h"

namespace zolvane::platform::libraries {
class LibraryPolicy;
class LibraryPolicyBinding;
class LibraryPolicyBlockEvent;
}  // namespace zolvane::platform::libraries

namespace zolva::platform::facade {

LibraryPolicy libraryPolicyFromV1(const libv1::LibraryPolicy& m);
LibraryPolicyBinding libraryPolicyBindingFromV1(const libv1::LibraryPolicyBinding& m);
LibraryPolicyBlockEvent libraryPolicyBlockEventFromV1(const libv1::LibraryPolicyBlockEvent& m);

}  // namespace zolva::platform::facade
