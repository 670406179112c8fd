// Event context bindings: a variable whose whole value is
// `${{ context.<field> }}`, or a binding record with a path and match
// entries, resolved against the fields of the run's `Context` message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace google::protobuf {
class FieldDescriptor;
}

namespace zolva::eventcontext {

// Sentinels, matched with Is() through any wrapping.
const Error& ErrWholeValue();
const Error& ErrUnknownField();
const Error& ErrMatchNotList();

// Whether the whole value has the binding form with a path under "context.".
bool Shaped(std::string_view value);

struct Parsed {
  std::string path;  // with its "context." prefix
  bool binding = false;
};
// Not a binding (no "${{"), a resolved binding, or the reason it is refused.
Result<Parsed> Parse(std::string_view value);

Status ValidateBinding(const zolvane::sandbox::runtime::workflow::v1::Binding& binding);
Status ValidateMatchEntry(std::string_view entry);

// The fields met along a binding path, first to last.
Result<std::vector<const google::protobuf::FieldDescriptor*>> fields(std::string_view path);

// A field's kind in words: "an int64", "a list of string", "an enum".
std::string describe(const google::protobuf::FieldDescriptor& field);

}  // namespace zolva::eventcontext
