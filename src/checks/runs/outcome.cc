/*
 * Converts outcomes and phases between numbers, protobuf names and user-facing words, and decides
 * when an outcome counts. The name functions share one descriptor lookup, and the filter parser
 * goes the other way, from the user's text to an enumeration value.
 */
#include "checks/runs/outcome.h"

#include <algorithm>

#include <google/protobuf/descriptor.h>

#include "base/gotext.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {

std::string EnumValueName(const google::protobuf::EnumDescriptor* type, int number) {
  const google::protobuf::EnumValueDescriptor* value = type->FindValueByNumber(number);
  return value ? value->name() : std::to_string(number);
}

std::string OutcomeName(int outcome) { return EnumValueName(verdict::Outcome_descriptor(), outcome); }

std::string PhaseName(int phase) { return EnumValueName(wr::Phase_descriptor(), phase); }

std::string OutcomeWord(int outcome) {
  std::string name = OutcomeName(outcome);
  if (name.rfind("OUTCOME_", 0) == 0) name.erase(0, 8);
  return gotext::ToLower(name);
}

Result<std::optional<verdict::Outcome>> ParseOutcomeFilter(std::string_view filter) {
  if (filter.empty()) return std::optional<verdict::Outcome>();
  std::string word = gotext::ToLower(filter);
  // The prefix is matched before dashes are replaced, so it needs its underscore.
  // "OUTCOME_Dependency-Failed" becomes "dependency-failed", then "dependency_failed", and is
  // parsed as "OUTCOME_DEPENDENCY_FAILED".
  if (word.rfind("outcome_", 0) == 0) word.erase(0, 8);
  std::replace(word.begin(), word.end(), '-', '_');
  verdict::Outcome outcome;
  if (verdict::Outcome_Parse("OUTCOME_" + gotext::ToUpper(word), &outcome)) {
    // Parsing accepts every name in the enumeration; this list narrows it, so "unspecified" parses
    // but still ends in the error.
    switch (outcome) {
      case verdict::OUTCOME_PASSED:
      case verdict::OUTCOME_FAILED:
      case verdict::OUTCOME_ERRORED:
      case verdict::OUTCOME_DEPENDENCY_FAILED:
      case verdict::OUTCOME_CANCELLED:
        return std::optional<verdict::Outcome>(outcome);
      default:
        break;
    }
  }
  return Errorf("unknown outcome {}: use passed, failed, errored, dependency-failed or cancelled",
                gotext::Quote(filter));
}

std::optional<verdict::Outcome> FinalOutcome(int phase, int outcome) {
  if (phase != wr::DONE || outcome == verdict::OUTCOME_UNSPECIFIED) return std::nullopt;
  return static_cast<verdict::Outcome>(outcome);
}

bool RunFailed(const wr::Run& run) {
  // A DONE Run with an unspecified outcome counts as failed here, although FinalOutcome reports
  // none for it.
  return run.phase() == wr::DONE && run.outcome() != verdict::OUTCOME_PASSED &&
         run.outcome() != verdict::OUTCOME_NOT_INSTANTIATED;
}

}  // namespace zolva::runs
