// The facade's identifier filter as the API's common UIDPFilter message.
#pragma once

#include "platform/facade/groups.h"

namespace zolvane::platform::common {
class UIDPFilter;
}  // namespace zolvane::platform::common

namespace zolva::platform::facade {

void FillUIDPFilter(const UIDPFilter& filter, ::zolvane::platform::common::UIDPFilter& out);

}  // namespace zolva::platform::facade
