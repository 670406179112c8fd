// The refusals of a parse as `checks validate` prints them, one a line.
#pragma once

#include <string>
#include <vector>

#include "checks/authored/authored.h"

namespace zolva::authored {

inline std::vector<std::string> lines(const Result& r) {
  std::vector<std::string> out;
  for (const auto& d : r.Diagnostics) out.push_back(d.String());
  return out;
}

}  // namespace zolva::authored
