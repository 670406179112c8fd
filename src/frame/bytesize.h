// Byte counts as people read them: "512 B", "1.5 KiB", "8.0 EiB".
#pragma once

#include <cstdint>
#include <string>

namespace zolva::bytesize {

// "%d B" below 1024 (zero and negative counts too); otherwise n over the
// largest power of 1024 whose integer quotient stays below 1024, "%.1f %ciB",
// or over the next power when the one decimal would read 1024.0 (1048575
// bytes are "1.0 MiB").
std::string formatBytes(int64_t n);

}  // namespace zolva::bytesize
