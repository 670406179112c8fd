// `develop check` runs: the checks run inside a live session, each step's
// output passed through as it arrives, and the outcome as a record.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frame/json_value.h"

#include "base/duration.h"
#include "base/error.h"

namespace zolva::develop {

inline constexpr char kCheckAdvisory[] =
    "advisory: the checks ran in the session against its working tree; the gate mints the verdict from the "
    "committed ref on push";

struct SkippedCheck {
  std::string Job, Reason;
};

struct CheckOutcome {
  std::string Session;
  std::vector<std::string> Jobs;
  bool JobsAnnounced = false;  // false: "jobs" is null
  bool Passed = false;
  std::string FailedJob;
  int32_t FailedStep = 0;
  Duration Elapsed{0};
  std::string ConfigDigest;
  std::vector<std::string> EnvironmentDrift;
  std::vector<SkippedCheck> Skipped;
  std::string Advisory = kCheckAdvisory;
};

nlohmann::ordered_json ToJSON(const CheckOutcome& outcome);
// The same as a light value, for printing.
JSONValue CheckJSON(const CheckOutcome& outcome);

// A step failed: the run finished and did not pass.
class CheckFailedError : public ErrorNode {
 public:
  explicit CheckFailedError(std::shared_ptr<const CheckOutcome> outcome) : outcome_(std::move(outcome)) {}
  std::string Message() const override;
  const CheckOutcome& Outcome() const { return *outcome_; }

 private:
  std::shared_ptr<const CheckOutcome> outcome_;
};

// The texts cleaned for one line each and joined by ", ".
std::string sanitizeList(const std::vector<std::string>& texts);

}  // namespace zolva::develop
