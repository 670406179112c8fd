// The skill layer's tar reader: any bytes read to an end or fail cleanly;
// an entry's data lies within the stream and never exceeds its size; and
// a stream our writer made reads back entry for entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "skills/artifact/ustar.h"

namespace ustar = zolva::skills::ustar;
using zolva::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  ustar::Reader r(stream);
  ustar::Entry e;
  std::vector<ustar::Header> seen;
  for (int i = 0; i < 100000; ++i) {
    auto more = r.Next(&e);
    if (!more.ok() || !*more) break;
    Require(e.header.size >= 0, "sizes are not negative");
    Require(e.data.size() <= static_cast<size_t>(e.header.size), "data never exceeds the size");
    Require(e.data.empty() || (e.data.data() >= stream.data() && e.data.data() + e.data.size() <= stream.data() + size),
            "data lies within the stream");
    if (!e.truncated) seen.push_back(e.header);
  }
  // Writing the entries read (without data) and reading them back agrees.
  std::string out;
  ustar::Writer w(out);
  std::vector<ustar::Header> written;
  for (ustar::Header h : seen) {
    if (h.name.empty() || h.size > (1 << 20)) continue;
    h.mode &= 07777;
    if (!w.WriteHeader(h).ok()) continue;
    w.Write(std::string(static_cast<size_t>(h.size), 'x'));
    w.EndEntry();
    written.push_back(h);
  }
  w.Close();
  ustar::Reader back(out);
  for (const ustar::Header& h : written) {
    auto more = back.Next(&e);
    Require(more.ok() && *more, "a written entry reads back");
    Require(e.header.name == h.name && e.header.linkname == h.linkname && e.header.size == h.size &&
                e.header.type == h.type && e.header.mode == h.mode,
            "a written header reads back unchanged");
  }
  return 0;
}
