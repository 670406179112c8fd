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

// Whether the zip behind `fd` was cut off inside its end of central
// directory record: libarchive takes the last record whose signature it
// finds in the last 64 KiB, and in a zip cut short there that is the
// record of a member stored whole (a jar kept uncompressed), which it
// would read as the archive, nearly empty. Such a record has central
// directory entries after it, the archive's own; padding or other bytes
// after the archive's record (a writer's block of zeros) have none. Every
// reader of zips asks this before libarchive reads one.
bool CutInsideItsEndRecord(int fd);
inline constexpr char kCutOff[] = "not a valid zip file: its end of central directory is cut off";

}  // namespace zolva::zipmembers
