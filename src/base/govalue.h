// A JSON value as Go's %v prints the value it decodes to: text bare,
// numbers as float64 (shortest digits, exponent form from 1e+06 and below
// 1e-04), true/false, "<nil>", "[a b]", "map[k:v]" with keys in order.
#pragma once

#include <string>

#include "base/json.h"

namespace zolva {

std::string GoValue(const nlohmann::json& value);

// A float64 as Go's %v and strconv's 'g' with shortest digits write it:
// 100, 66.66666666666667, 1e-05, 1e+06, "NaN", "+Inf", "-Inf".
std::string GoFloat(double v);
// A float64 as strconv.FormatFloat(v, 'f', -1, 64) writes it: the shortest
// digits that read back, never an exponent (1e23 is 1 and 23 zeros,
// 1e-7 is 0.0000001), "NaN", "+Inf", "-Inf".
std::string GoFixedFloat(double v);
// A float64 as Go's JSON encoder writes it: shortest digits, an exponent
// only below 1e-6 or from 1e21 (100, 0, 1e-7).
std::string FormatJSONFloat(double v);

}  // namespace zolva
