// The short words every develop tool uses for ids, durations and moments.
#pragma once

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/timefmt.h"
#include "checkout/checkout.h"

namespace zolva::develop {

using checkout::Short;

// A duration in its largest whole unit: "59s", "59m", "23h", "2d"; a
// negative one counts as zero.
std::string human(Duration d);

// t in now's zone: "Mar 5" in now's year, else "Mar 5, 2028".
std::string shortDate(const Time& t, const Time& now);

// t in now's zone: "14:07" on now's day, else the short date and the clock.
std::string clockTime(const Time& t, const Time& now);

}  // namespace zolva::develop
