// The caches a checks environment may name: the built-in tool caches with
// the variables the platform sets for them, and the grammar of a keyed
// pool's key and size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::cachescope {

inline constexpr int64_t kGi = int64_t{1} << 30;
inline constexpr int64_t kMinSize = kGi;
inline constexpr int64_t kMaxSize = 128 * kGi;
inline constexpr int64_t kDefaultSize = 16 * kGi;
inline constexpr size_t kMaxKeyLen = 32;

struct BuiltinCache {
  std::string Toolchain;                    // the package that provides the tool
  std::map<std::string, std::string> Vars;  // variable -> mount path ("~/" is /home/build)
};

// gobuild, gomod, node and python; fixed at start and only read.
const std::map<std::string, BuiltinCache>& BuiltinCaches();

Status ValidKey(std::string_view key);
Status ValidSize(int64_t bytes);
// "<n>Gi" with n from 1 to 128.
Result<int64_t> ParseSize(std::string_view text);
// "16Gi" for whole Gi, else the byte count and "B".
std::string FormatSize(int64_t bytes);

}  // namespace zolva::cachescope
