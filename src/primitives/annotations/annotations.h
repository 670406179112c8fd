// Reading the platform's own annotations from the registered descriptors:
// the IAM rule of a method (the help lists the capabilities a command needs
// from it), the IAM scope mark and our secret mark of fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "primitives/capabilities/capabilities.h"

namespace google::protobuf {
class FieldDescriptor;
class MethodDescriptor;
}  // namespace google::protobuf

namespace zolva::annotations {

struct IAMRule {
  enum class Mode { kAbsent, kDisabled, kEnabled };
  Mode mode = Mode::kAbsent;
  std::vector<capabilities::Capability> capabilities;
  bool unscoped = false;
};

IAMRule ReadIAMRule(const google::protobuf::MethodDescriptor& method);

// The method by its full name, "/pkg.Service/Method" or "pkg.Service.Method",
// in the generated pool; null when the program does not carry it.
const google::protobuf::MethodDescriptor* FindMethod(std::string_view full_name);

// The capabilities of every enabled rule among the methods, once each and
// ascending; methods without a rule, disabled ones and unknown ones add none.
std::vector<capabilities::Capability> RequiredCapabilities(const std::vector<std::string>& methods);

bool IsIAMScope(const google::protobuf::FieldDescriptor& field);

// The field carries a secret: logs and renderers must not show its value.
bool IsSecret(const google::protobuf::FieldDescriptor& field);

}  // namespace zolva::annotations
