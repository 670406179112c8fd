/*
 * Answers questions about methods and fields from the options attached to their protobuf
 * descriptors. RequiredCapabilities chains the method side: FindMethod resolves each name,
 * ReadIAMRule reads its option, and the capabilities of enabled rules are merged.
 */
#include "primitives/annotations/annotations.h"

#include <google/protobuf/descriptor.h>

#include "zolvane/annotations/auth.pb.h"
#include "zolvane/annotations/redact.pb.h"
#include "protoreg/deferred.h"

namespace zolva::annotations {

namespace pb = ::google::protobuf;

IAMRule ReadIAMRule(const pb::MethodDescriptor& method) {
  IAMRule rule;
  const pb::MethodOptions& opts = method.options();
  // Returning here leaves the mode at kAbsent, which lets a caller tell a method without a rule
  // from one whose rule is disabled.
  if (!opts.HasExtension(::zolvane::annotations::iam)) return rule;
  const auto& iam = opts.GetExtension(::zolvane::annotations::iam);
  switch (iam.mode_case()) {
    case ::zolvane::annotations::IAM::kEnabled:
      rule.mode = IAMRule::Mode::kEnabled;
      for (int c : iam.enabled().capabilities()) {
        rule.capabilities.push_back(static_cast<capabilities::Capability>(c));
      }
      rule.unscoped = iam.enabled().unscoped();
      break;
    case ::zolvane::annotations::IAM::kDisabled:
      rule.mode = IAMRule::Mode::kDisabled;
      break;
    default:
      // A rule without a mode contributes nothing, like a disabled one.
      rule.mode = IAMRule::Mode::kDisabled;
      break;
  }
  return rule;
}

const pb::MethodDescriptor* FindMethod(std::string_view full_name) {
  std::string name(full_name);
  // Turns the gRPC path form into a descriptor name: "/pkg.Service/Method" loses its leading slash
  // and the next one becomes a dot, giving "pkg.Service.Method". Without that second slash there
  // is no method part, so the result is null.
  if (!name.empty() && name.front() == '/') {
    name.erase(0, 1);
    size_t slash = name.find('/');
    if (slash == std::string::npos) return nullptr;
    name[slash] = '.';
  }
  // Registration has to precede the lookup, since the pool finds only descriptors it knows of.
  zolva::protoreg::RegisterAll();
  return pb::DescriptorPool::generated_pool()->FindMethodByName(name);
}

std::vector<capabilities::Capability> RequiredCapabilities(const std::vector<std::string>& methods) {
  std::vector<std::vector<capabilities::Capability>> lists;
  for (const std::string& m : methods) {
    const pb::MethodDescriptor* method = FindMethod(m);
    if (!method) continue;
    IAMRule rule = ReadIAMRule(*method);
    if (rule.mode == IAMRule::Mode::kEnabled) lists.push_back(std::move(rule.capabilities));
  }
  return capabilities::SortCaps(lists);
}

bool IsIAMScope(const pb::FieldDescriptor& field) {
  // On a field without the option, GetExtension returns the extension's default.
  return field.options().GetExtension(::zolvane::annotations::iam_scope);
}

bool IsSecret(const pb::FieldDescriptor& field) {
  return field.options().GetExtension(::zolvane::annotations::secret);
}

}  // namespace zolva::annotations
