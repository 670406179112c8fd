// Outcome names as the checks commands and the migrator show and read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace google::protobuf {
class EnumDescriptor;
}  // namespace google::protobuf
namespace zolvane::sandbox::runtime::verdict::v1 {
enum Outcome : int;
}  // namespace zolvane::sandbox::runtime::verdict::v1
namespace zolvane::sandbox::runtime::workflowrun::v1 {
class Run;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1

namespace zolva::runs {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;
namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

// The value name of `number` in an open enumeration, or its decimal digits
// when the enumeration has no such value.
std::string EnumValueName(const google::protobuf::EnumDescriptor* type, int number);

// "OUTCOME_PASSED"; "7" for a number outside the table.
std::string OutcomeName(int outcome);
// The workflowrun.v1 Phase value name: "DONE", "PHASE_UNSPECIFIED".
std::string PhaseName(int phase);
// The name without "OUTCOME_", lower-cased: "passed", "dependency_failed".
std::string OutcomeWord(int outcome);

// An outcome filter as the user writes it: any case, dashes for
// underscores, with or without the "outcome_" prefix. Only passed, failed,
// errored, dependency-failed and cancelled are accepted; an empty filter is
// no filter.
Result<std::optional<verdict::Outcome>> ParseOutcomeFilter(std::string_view filter);

// The outcome of a record, which counts only once its phase is DONE: none
// before, and none for a DONE record without one.
std::optional<verdict::Outcome> FinalOutcome(int phase, int outcome);

// A DONE Run failed unless it passed or was never instantiated.
bool RunFailed(const wr::Run& run);

}  // namespace zolva::runs
