// The single layer of a virtual-machine artifact (a gzip-compressed tar
// archive): saved as served, or extracted entry by entry with all-zero
// blocks left as holes. Both stream: nothing holds the layer in memory.
//
// Extraction below the working directory takes regular entries only, opens
// each target through the working directory's descriptor one name at a
// time without following any link, and caps the entry count and the bytes
// written, so a hostile archive cannot reach outside or fill the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/result.h"
#include "oci/io.h"

namespace zolva::images::vm {

// Far above any real image (one to a few files of tens of gigabytes).
inline constexpr int64_t kMaxEntries = 10000;
inline constexpr int64_t kMaxBytes = int64_t(1) << 40;  // 1 TiB

struct ExtractOptions {
  // "": each entry to its name below the working directory; "-": the
  // entries' data back to back on `out`; else every entry into this file.
  std::string output;
  std::ostream* out = nullptr;
  // Human lines ("Extracted x\n", skipped entries) for the error stream.
  std::function<void(std::string_view)> note;
  // Makes archive-supplied text safe for a terminal.
  std::function<std::string(std::string_view)> clean = [](std::string_view s) { return std::string(s); };
  int64_t maxEntries = kMaxEntries;
  int64_t maxBytes = kMaxBytes;
};

// Extracts the gzip tar `layer`. The layer is always read to its end (the
// registry client checks its digest there), and a broken download is
// reported as such rather than as the decoding error it causes.
Status ExtractLayer(oci::Reader& layer, const ExtractOptions& opts);

// Saves the layer unchanged: "-" to `out`, else atomically to `path`
// (nothing replaces the file unless the whole, checked layer arrived).
Status SaveLayer(oci::Reader& layer, const std::string& path, std::ostream& out,
                 const std::function<void(std::string_view)>& note);

// Copies `r` into `fd` from offset 0, writing no all-zero 4096-byte block
// and setting the file's length at the end; at most `limit` bytes.
Status CopySparse(int fd, oci::Reader& r, int64_t limit);

}  // namespace zolva::images::vm
