// One log page from the plane on any bytes: the page splitter either refuses
// the page or places pieces that tile the log from the offset asked to the
// next offset given; the lines cut from them keep their limit, and every
// cleaned line is one line with no carriage return left, at most 400 bytes
// around its marker. The quote reader's line split (with go test events)
// takes the same pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "checks/logview/quote.h"
#include "checks/logview/read.h"
#include "fuzz_check.h"

namespace {

// Reads a little-endian value of `n` bytes from the front of the input.
int64_t take(const uint8_t*& data, size_t& size, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && size > 0; ++i, ++data, --size) v |= uint64_t(*data) << (8 * i);
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva::logview;
  using zolva::fuzz::Require;
  // Offset, next offset and up to three gaps, then the content.
  const int64_t offset = take(data, size, 2);
  const int64_t next = offset + take(data, size, 2);
  const int gapCount = static_cast<int>(take(data, size, 1) % 4);
  google::protobuf::RepeatedPtrField<wr::LogGap> gaps;
  for (int i = 0; i < gapCount; ++i) {
    wr::LogGap* g = gaps.Add();
    g->set_log_offset(take(data, size, 2));
    g->set_size(take(data, size, 2));
  }
  const std::string content(reinterpret_cast<const char*>(data), size);
  auto pieces = splitPage(offset, content, next, gaps);
  if (!pieces.ok()) return 0;
  int64_t at = offset;
  size_t bytes = 0;
  for (const piece& p : *pieces) {
    bytes += p.data.size();
    if (p.marker) {
      Require(p.end >= p.offset);
      Require(p.end >= at);
      at = p.end;
      continue;
    }
    Require(p.offset == at && p.end - p.offset == static_cast<int64_t>(p.data.size()));
    at = p.end;
  }
  Require(bytes == content.size());
  Require(content.empty() || at == next);
  for (const line& l : linesOf(*pieces)) {
    Require(l.text.size() <= kLineLimit);
    const std::string clean = cleanLine(l.text);
    const size_t lf = clean.find('\n');
    Require(lf == std::string::npos || lf + 1 == clean.size());
    Require(clean.find('\r') == std::string::npos);
    Require(clean.size() <= 400 + 64);
  }
  std::vector<piece> plain;
  for (const piece& p : *pieces)
    if (!p.marker) plain.push_back(p);
  for (bool events : {false, true})
    for (const quoteLine& q : quoteLines(plain, events)) Require(!q.ranges.empty());
  return 0;
}
