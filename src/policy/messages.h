// The policies API messages the policy engine's headers pass by reference,
// declared only: a file that reads or builds one includes the generated
// header itself, so the headers commands include stay light.
#pragma once

#include <string>

namespace google::protobuf {
class Timestamp;
class Value;
template <typename T>
class RepeatedPtrField;
template <typename Key, typename T>
class Map;
}  // namespace google::protobuf

namespace google::type {
class Date;
}  // namespace google::type

namespace zolvane::platform::policies::v1 {
class Binding;
class BindingList;
class Decision;
class DecisionFilter;
class DecisionList;
class Override;
class OverrideList;
class ParameterSchema;
class Policy;
class PolicyList;
class ValidatePolicyRequest;
enum PolicyMode : int;
enum PolicyType : int;
enum ParameterType : int;
enum ParameterFormat : int;
enum Result : int;
}  // namespace zolvane::platform::policies::v1

namespace zolva::platform::policiesv1 {
class Clients;
}  // namespace zolva::platform::policiesv1

namespace zolva::policy {
namespace pv1 = ::zolvane::platform::policies::v1;
}  // namespace zolva::policy
