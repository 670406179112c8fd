// Counting what occurs most.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace zolva {

// The key counted more often than every other one, or "" when two share
// the highest count (or there is none).
std::string StrictLeader(const std::map<std::string, size_t>& counts);

}  // namespace zolva
