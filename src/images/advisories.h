// The advisories of an image's APK packages, looked up a bounded number at
// a time.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/facade/advisories.h"

namespace zolva::platform::facade {
class Clients;
}  // namespace zolva::platform::facade

namespace zolva::images {

// What one lookup gave: its advisories, or its error; not done when the
// context ended before it started.
struct AdvisoryLookup {
  std::vector<platform::facade::Advisory> Advisories;
  Error Err;
  bool Done = false;
};

// One lookup per APK package name, in the order of `names`, at most `limit`
// at once; every lookup is awaited.
std::vector<AdvisoryLookup> LookupAPKAdvisories(const Context& ctx, platform::facade::Clients& clients,
                                                const std::vector<std::string>& names, int limit);

}  // namespace zolva::images
