// What the fuzz targets share: a check that aborts with a message (so
// libFuzzer records the input), and the properties every lockfile codec must
// keep for any input it accepts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "libraries/lockfile/package.h"

namespace zolva::fuzz {

// Aborts when `ok` is false, saying `what` failed when it is given.
void Require(bool ok, const char* what = nullptr);

// Runs `read` of `text` under a read budget of 1 MiB and 32 bytes a byte
// (base/parse_budget.h) and requires that it held no more than the budget
// at once, counted by the budget and, where there is one, by the
// sanitizer's allocator (which sees every block, whoever takes it), that
// it took time within a linear bound, and that when the budget refused a
// block the read ended with the budget's refusal of `what` ("yaml: the
// document"). `read` returns the error the read ended with.
void RequireWithinBudget(std::string_view text, std::string_view what, const std::function<Error()>& read);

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
