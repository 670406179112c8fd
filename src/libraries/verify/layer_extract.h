// An image layer unpacked into a folder of its own, streamed from the
// layer's uncompressed tar whatever its size (no temporary copy, no child
// program): the safe entry writing of tar_entries, stopped between blocks
// when the analysis is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "libraries/verify/tar_entries.h"
#include "oci/io.h"

namespace zolva::analyzer {

struct LayerStreamOptions {
  tarentries::Limits limits;
  // A verbose line about a skipped entry (its name already made safe to print).
  std::function<void(const std::string&)> note;
  // Called with the bytes read so far after every read.
  std::function<void(int64_t)> progress;
};

// Writes the tar stream `in` below `dir`. Entries that are not regular
// files or folders, or whose paths leave the folder, are skipped with a
// note; an entry or byte cap, a damaged header or the context's end fails.
Status ExtractLayerStream(const Context& ctx, oci::Reader& in, const std::string& dir, const LayerStreamOptions& opts);

// libarchive reads blocks of this size, as the copies of the streaming
// extraction always did.
inline constexpr size_t kLayerBlockBytes = 4u << 20;

}  // namespace zolva::analyzer
