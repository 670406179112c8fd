/*
 * Turns enumeration numbers from run records into the words shown to users. Mechanisms, trust
 * classes and event kinds derive theirs from the protobuf value names through EnumValueName, so an
 * unlisted number shows as digits, while attempt reasons use a fixed table of phrases.
 */
#include "checks/runs/names.h"

#include <algorithm>

#include "base/gotext.h"
#include "checks/runs/outcome.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"
#include "sandbox/runtime/workflowrun/v1/runevent.pb.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {

namespace {

// The value name without `prefix`, lower-cased.
std::string lowerWithout(const google::protobuf::EnumDescriptor* type, int number, std::string_view prefix) {
  std::string name = EnumValueName(type, number);
  // The prefix is cut only when present, so the digits of an unlisted number pass through whole.
  if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
  return gotext::ToLower(name);
}

}  // namespace

std::string MechanismLabel(int mechanism) {
  if (mechanism == wr::MECHANISM_UNSPECIFIED) return "";
  std::string label = lowerWithout(wr::Mechanism_descriptor(), mechanism, "MECHANISM_");
  std::replace(label.begin(), label.end(), '_', '-');
  return label;
}

std::string KnownAttemptReasonWord(int reason) {
  // A number the enumeration lacks becomes "-" here, where AttemptReasonWord alone would show its
  // digits.
  if (reason < wr::AttemptReason_MIN || reason > wr::AttemptReason_MAX || !wr::AttemptReason_IsValid(reason)) return "-";
  return AttemptReasonWord(reason);
}

std::string AttemptReasonWord(int reason) {
  switch (reason) {
    case wr::ATTEMPT_REASON_UNSPECIFIED: return "-";
    case wr::ATTEMPT_REASON_FIRST: return "first";
    case wr::ATTEMPT_REASON_INFRA_RETRY: return "environment retry";
    case wr::ATTEMPT_REASON_POLICY_RETRY: return "policy retry";
    case wr::ATTEMPT_REASON_REQUESTED_RERUN: return "requested rerun";
    case wr::ATTEMPT_REASON_ADJUDICATION_RERUN: return "flake adjudication";
    case wr::ATTEMPT_REASON_RESOURCE_RETRY: return "size-up retry";
  }
  // Reached by any value without a case above, so a newly added reason shows as a number until it
  // gets a phrase.
  return std::to_string(reason);
}

std::string TrustClassWord(int trustClass) {
  return lowerWithout(wr::TrustClass_descriptor(), trustClass, "TRUST_CLASS_");
}

std::string EventKindName(int kind) {
  if (kind == wr::RunEvent::KIND_UNSPECIFIED) return "UNSPECIFIED";
  return EnumValueName(wr::RunEvent::Kind_descriptor(), kind);
}

}  // namespace zolva::runs
