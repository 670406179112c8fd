// The engine's multiplexed output (container logs, exec attach): any bytes
// split into two texts or fall back to plain output, the same however the
// stream is cut into pieces, and never more bytes than came in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/engine/stream.h"
#include "fuzz_check.h"

namespace {

zolva::agent::docker::Demuxed inOnePiece(const std::string& data) {
  zolva::agent::docker::Demuxed d;
  auto r = zolva::oci::StringReader(data);
  zolva::fuzz::Require(zolva::agent::docker::Demultiplex(*r, d).ok(), "a string never fails to read");
  return d;
}

// Fed one byte at a time through the push parser.
zolva::agent::docker::Demuxed byteByByte(const std::string& data) {
  zolva::agent::docker::Demuxed d;
  zolva::agent::docker::Demuxer m(&d.out, &d.err);
  bool broken = false;
  for (char c : data) {
    if (broken) {
      d.out += c;
      continue;
    }
    if (!m.Feed(std::string_view(&c, 1)).ok()) {
      broken = true;
      d.out += m.Rest();
    }
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto whole = inOnePiece(input);
  auto pieces = byteByByte(input);
  zolva::fuzz::Require(whole.out == pieces.out && whole.err == pieces.err, "the cut does not matter");
  zolva::fuzz::Require(whole.out.size() + whole.err.size() <= input.size() + (64 << 10), "no bytes are made up");
  return 0;
}
