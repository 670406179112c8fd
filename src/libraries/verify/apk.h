// APK packages: a chain of gzip members, each a tar segment (signature,
// control with .PKGINFO, data), unpacked one member at a time below a
// folder of ours with the safe entry writing of tar_entries. The bytes of
// all segments share one cap; past it, or past the entry cap, unpacking
// stops and what was written is analysed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::analyzer {

inline constexpr int64_t kPkginfoMaxBytes = 10 << 20;
inline constexpr size_t kApkReadBuffer = 4096;

struct ApkUnpackOptions {
  int64_t byteCap = 16LL << 30;  // uncompressed bytes of all segments together
  int64_t maxEntries = 0;        // files written; 0: none
  // The input's shared allowance, charged as each chunk is written (an APK
  // inside an archive shares its input's budget).
  std::function<bool(int64_t)> charge;
  // The analysis log's verbose lines.
  std::function<void(const std::string&)> log;
};

struct ApkContents {
  std::vector<std::string> nestedArchives;  // written files with archive names, in order
  bool pkginfoFound = false;
  bool indicators = false;  // .PKGINFO names the maker or a rebuild
  int segments = 0;         // segments read
};

// Unpacks the APK at `path` below `root`. Errors end the analysis; the caps
// and garbage after the last member only stop the reading (with a log line).
Status UnpackApk(const std::string& path, const std::string& root, const ApkUnpackOptions& opts, ApkContents& out);

bool containsZolvaneIndicatorsInPkginfo(std::string_view text);

}  // namespace zolva::analyzer
