// The engine's multiplexed output (logs and exec attach without a
// terminal): frames of an 8-byte header (stream, three zero bytes, size
// big-endian) and their payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "oci/io.h"

namespace zolva::agent::docker {

// Splits the frames fed in any pieces into the two texts. A header that is
// no frame's stops it: Feed fails and the bytes from that header on are
// left in Rest() for the caller to keep as they came.
class Demuxer {
 public:
  Demuxer(std::string* out, std::string* err) : out_(out), err_(err) {}
  Status Feed(std::string_view bytes);
  const std::string& Rest() const { return rest_; }

 private:
  std::string* out_;
  std::string* err_;
  std::string header_;     // bytes of a header not yet complete
  uint64_t remaining_ = 0;  // payload bytes of the current frame
  int stream_ = 0;
  std::string systemErr_;
  std::string rest_;
  bool broken_ = false;
};

struct Demuxed {
  std::string out, err;
};
// Reads `r` to its end into the two texts; a stream that is not
// multiplexed lands, from the first bad header on, whole in `out`. Only a
// failed read is an error.
Status Demultiplex(oci::Reader& r, Demuxed& into);

}  // namespace zolva::agent::docker
