// The workflow lint: checks a compiled workflow document against the
// contract of the sandbox plane's microVM executor before it is stored or
// run. Pure: it never changes the document and gives the same findings in
// the same order for the same document.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace zolvane::sandbox::runtime::workflow::v1 {
class Workflow;
}  // namespace zolvane::sandbox::runtime::workflow::v1

namespace zolva::workflowlint {

namespace workflowpb = ::zolvane::sandbox::runtime::workflow::v1;

// One finding. Feature (the rule id) and Path (grammar: JSON field names
// joined by ".", map keys inserted as written, list elements as name[i])
// are matched by callers and must stay stable.
struct Refusal {
  std::string Path;
  std::string Feature;
  std::string Message;

  // The error text: Path, ": ", Message.
  std::string Text() const;
  // The refusal as an error value (kind RefusalError).
  Error AsError() const;
};

// A refusal carried as an error value.
class RefusalError : public ErrorNode {
 public:
  explicit RefusalError(Refusal r) : refusal_(std::move(r)) {}
  std::string Message() const override { return refusal_.Text(); }
  const Refusal& refusal() const { return refusal_; }

 private:
  Refusal refusal_;
};

struct Result {
  std::vector<Refusal> Refusals;  // in the order the rules found them
  std::vector<Refusal> Warnings;  // non-blocking; no current rule adds one
};

// Checks the document. An absent document gives the error "workflow is nil";
// a present one is acceptable exactly when Refusals comes back empty.
zolva::Result<Result> Validate(const workflowpb::Workflow* workflow);

struct ValidateOptions {
  // The jobs' triggers were judged already (by the trigger graph): the
  // lowering rules see every job untriggered, as on a copy cleared of them.
  bool JobsUntriggered = false;
};
// Validate, handing each refusal to `refusal` as the rules find it, in the
// same order, and holding none: a document of a million findings costs
// what its caller keeps of them.
Status ValidateEach(const workflowpb::Workflow* workflow, const std::function<void(Refusal)>& refusal,
                    ValidateOptions options = {});

// True for the empty name and for ^[a-z_][a-z0-9_-]{0,31}$.
bool ValidUser(std::string_view user);

// Whether a job or foreach entry name fits the job-name grammar:
// ^[a-zA-Z0-9]([a-zA-Z0-9 ._/-]{0,126}[a-zA-Z0-9])?$
bool ValidJobName(std::string_view name);

}  // namespace zolva::workflowlint
