// A tar stream written straight to a sink: ustar headers (PAX records where
// a name or a link target does not fit), each entry's data padded to the
// block, the two closing blocks on Close. Nothing is held but one header.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "develop/tree/root.h"
#include "skills/artifact/ustar.h"

namespace zolva::tree {

using Sink = std::function<Status(std::string_view)>;
using Header = skills::ustar::Header;

class TarWriter {
 public:
  explicit TarWriter(Sink sink) : sink_(std::move(sink)) {}
  // Pads the entry before, then writes the header.
  Status WriteHeader(const Header& h);
  // Data of the current entry; more than its header's size is refused.
  Status Write(std::string_view data);
  // Pads the last entry and writes the end-of-archive blocks.
  Status Close();

 private:
  Status pad();
  Sink sink_;
  int64_t left_ = 0;    // data bytes the current entry still expects
  int64_t padding_ = 0;  // zero bytes owed after it
};

// The header of an entry from its own information: type, permission bits,
// size of a regular file, modification time to the second, a link's target;
// owner and group 0 and unnamed. Directories get a trailing "/".
Result<Header> HeaderOf(const std::string& name, const struct stat& info, const std::string& linkTarget);

// Copies exactly `n` bytes of `f` into the entry; returns how many went in,
// and fails with "EOF" (counting what was copied) when the file ends early.
Status CopyExactly(TarWriter& w, const File& f, int64_t n, int64_t* copied);

}  // namespace zolva::tree
