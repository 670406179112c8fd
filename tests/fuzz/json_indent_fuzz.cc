// Tool parameters and results come from the agent service and from tools'
// own output: any bytes are laid out or refused cleanly, the answer agrees
// with the reference JSON reader, and what is laid out reads back as the
// same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/gorune.h"
#include "base/json.h"
#include "base/json_indent.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto laid = zolva::jsonindent::Indent(text, 2, 1);
  zolva::fuzz::Require(laid.has_value() == zolva::jsonindent::Valid(text), "Indent and Valid agree");
  // A byte-order mark marks a file, not a value, and a value laid out into
  // a record cannot carry one: refused, where the reference reader skips it.
  if (zolva::gorune::ByteOrderMarkLength(text) > 0) zolva::fuzz::Require(!laid, "a byte-order mark is refused");
  // The reference reader has no depth limit (deep inputs are ours to refuse)
  // and stops at a NUL byte as at the end, where we see trailing data.
  else if (size < 512 && text.find('\0') == std::string_view::npos)
    zolva::fuzz::Require(laid.has_value() == nlohmann::json::accept(text), "agrees with nlohmann");
  if (!laid) return 0;
  zolva::fuzz::Require(nlohmann::json::parse(*laid) == nlohmann::json::parse(text), "the same value");
  return 0;
}
