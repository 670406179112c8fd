// A JSON value as Go's %v prints the value it decodes to: text bare,
// numbers as float64 (shortest digits, exponent form from 1e+06 and below
// 1e-04), true/false, "<nil>", "[a b]", "map[k:v]" with keys in order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zolva {

std::string GoValue(const nlohmann::json& value);

// A float64 as %v prints it: shortest digits, exponent form from 1e+06 and
// below 1e-04, "NaN", "+Inf", "-Inf".
std::string GoFloat(double v);

}  // namespace zolva
