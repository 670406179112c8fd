// The generated benchmark corpus: five kinds of terminal output, 16 MiB
// each by default, built deterministically on first use.
#pragma once

#include <cstddef>
#include <string>

namespace zolva::vtbench {

enum class Kind { Plain, HeavySGR, CJKEmoji, Redraw, Combining };
constexpr int kKinds = 5;

constexpr size_t kChunk = 16 * 1024;
constexpr int kCols = 80, kRows = 24;

// The corpus of one kind, of about `bytes` bytes (cached per kind).
const std::string& Corpus(Kind kind, size_t bytes = 16u << 20);
const char* KindName(Kind kind);
// One base character followed by 100,000 combining marks.
const std::string& LongCluster();

}  // namespace zolva::vtbench
