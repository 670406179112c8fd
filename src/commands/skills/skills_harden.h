// What `skills harden` and `skills status` share: the command record, the
// job ID line, waiting on the job's operation with progress lines, reading
// its outcome, printing it per -o and downloading the published result to
// ./hardened/NAME or ./unhardened/NAME. Nothing here cancels a job: an
// interrupt or a timeout ends the wait and leaves the server's job running.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "platform/skillsharden/client.h"

namespace zolva::commands::skills {

namespace hardenapi = platform::skillsharden;
using Operation = hardenapi::HardenOperation;

// How long waiting sleeps between two looks at the job: 5 s. Process-wide
// so that in-process tests can shorten it.
std::chrono::milliseconds& hardenPollInterval();

struct skillsHardenImpl {
  std::unique_ptr<Interactive> in;
  std::unique_ptr<platform::skillsharden::SkillsHardenClient> harden;
  std::string registry;        // the uploads registry host
  std::string skillsRegistry;  // the skills registry host
  std::string groupArg;        // --group as typed
  std::string apiAudience;     // the API token's audience (registry fetches change Impl's)

  // Refuses an empty --group, builds the Impl (every API call refreshing
  // its bearer), the organization picker and the harden client.
  Status init(cli::Command& cmd);
  // The organization --group names, as its UIDP.
  Result<std::string> resolveGroup(const Context& ctx);
  void printJobID(const std::string& id) const;
  Result<Operation> wait(const Context& ctx, const std::string& group, Operation op);
  // Prints the result, downloads it when asked, and returns a failed or
  // rejected job as an error (after the download).
  Status finish(const Context& ctx, const std::string& group, const Operation& op, bool download);
  Status printResult(const Operation& op) const;
  Status download(const Context& ctx, const std::string& group, const hardenapi::HardenResponse& result);
};

Status validateHardenTimeout(bool wait, Duration timeout);

// The command's context under the --timeout deadline (none for zero),
// released when this goes.
class HardenDeadline {
 public:
  HardenDeadline(const Context& parent, Duration timeout);
  ~HardenDeadline() { release_(); }
  HardenDeadline(const HardenDeadline&) = delete;
  HardenDeadline& operator=(const HardenDeadline&) = delete;
  const Context& context() const { return ctx_; }

 private:
  Context ctx_;
  CancelFunc release_ = [] {};
};

// The job's response, or the response an error status carries for a
// rewrite the scan rejected; otherwise the job's failure.
Result<hardenapi::HardenResponse> hardenResult(const Operation& op);
Error hardenFailure(const Operation& op);
// The decoded metadata, or an empty record when absent or undecodable.
hardenapi::HardenMetadata hardenMetadata(const Operation& op);
// "running (post_eval)"; an undefined number shows as its digits.
std::string hardenProgress(const hardenapi::HardenMetadata& md);
std::string hardenStageName(int stage);
// " (scanner: S, rule: R)", or "" when neither is known.
std::string hardenFinding(const hardenapi::HardenFailure& failure);

// A 64-character lowercase hexadecimal text (a job ID or a sha256 digest's hex).
bool isHex64(std::string_view text);
// The expected operation name differs from the one answered.
Status checkOperationName(const Operation& op, const std::string& expected);

}  // namespace zolva::commands::skills
