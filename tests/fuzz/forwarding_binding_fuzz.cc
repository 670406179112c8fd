// GitHub binding spellings on any text: a parsed binding spells back to a
// text that parses to the same binding, and survives the record form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "develop/forwarding/binding.h"
#include "fuzz_check.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace {

bool sameBinding(const zolva::forwarding::Binding& a, const zolva::forwarding::Binding& b) {
  return a.owner == b.owner && a.repo == b.repo && a.fetch == b.fetch && a.push == b.push;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fw = zolva::forwarding;
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::Result<fw::Binding> b = fw::ParseBinding(text);
  if (!b.ok()) return 0;
  Require(b->String() == text);
  zolva::Result<fw::Binding> again = fw::ParseBinding(b->String());
  Require(again.ok() && sameBinding(*b, *again));
  const auto record = b->Proto();
  zolva::Result<fw::Binding> back = fw::BindingFromProto(&record);
  // Only a host-wide deny has no record form, and parsing never makes one.
  Require(back.ok() && sameBinding(*b, *back));
  return 0;
}
