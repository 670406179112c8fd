// Reads chosen members of a zip archive (a JAR, WAR, EAR or wheel) into
// memory in one pass, each up to its own limit, in the archive's order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::zipmembers {

struct Member {
  std::string name;
  std::string data;
  bool over = false;   // the member holds more than its limit
  Error error;         // reading this member failed
};

// `want` answers the byte limit of a member it wants, or 0 to pass it over
// (its data is never read). At most `limit` + 1 bytes of a member are read.
// Fails only when the file is no readable zip archive.
Result<std::vector<Member>> Read(const std::string& path, const std::function<int64_t(std::string_view)>& want);

}  // namespace zolva::zipmembers
