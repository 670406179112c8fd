// What the fuzz targets share: a check that aborts with a message (so
// libFuzzer records the input), and the properties every lockfile codec must
// keep for any input it accepts.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "libraries/lockfile/package.h"

namespace zolva::fuzz {

// Aborts when `ok` is false, saying `what` failed when it is given.
void Require(bool ok, const char* what = nullptr);

using HandlerFactory = std::function<std::unique_ptr<jslockfile::Handler>()>;

enum class Roundtrip {
  kExact,       // a write without edits gives the input byte for byte
  kNormalised,  // a write without edits may normalise, but a second pass changes nothing
};

// For input the codec accepts: the write without edits (see Roundtrip) reads
// back with the same packages; after every package's integrity and tarball
// URL are updated, a successful write reads back with as many packages,
// writing twice gives the same bytes, and a CRLF file stays CRLF. A refused
// write is an answer, not a fault.
void CheckCodec(std::string_view input, const HandlerFactory& make, Roundtrip roundtrip);

}  // namespace zolva::fuzz
