// The words the checks commands show for the run API's other enumerations.
#pragma once

#include <string>

namespace zolva::runs {

// The observation mechanism without "MECHANISM_", lower-cased, "_" as "-"
// ("proc-connector"); "" for the unspecified value.
std::string MechanismLabel(int mechanism);
// "first", "environment retry", ... ; "-" when not recorded.
std::string AttemptReasonWord(int reason);
// AttemptReasonWord of a value the enumeration has, else "-".
std::string KnownAttemptReasonWord(int reason);
// "hosted", "session", "local" (the name without "TRUST_CLASS_", lower-cased).
std::string TrustClassWord(int trustClass);
// An event kind's name; the unspecified value without its "KIND_" prefix.
std::string EventKindName(int kind);

}  // namespace zolva::runs
