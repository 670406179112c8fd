// The text drawing of a step's exec-tree document (exectree.h decodes it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "frame/json_value.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class ExecTreeDocument;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1

namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::logview {

// The exec-tree drawing of one step's document; on an error `out` is left
// as it was.
Status renderExecDocument(std::string& out, const ::zolvane::sandbox::runtime::workflowrun::v1::ExecTreeDocument& document,
                          bool failedOnly);
void renderStepHeader(std::string& out, int32_t step, std::string_view name, std::string_view status);

// The exec tree of step `step` of a WorkflowRun's job, as GetExecTree
// answers it (a failed call's error unchanged): its drawing, or the error
// of a document that does not decode; with `asJSON` its document as JSON
// instead (none when it does not encode).
struct StepExecTree {
  std::string drawing;
  Status undecodable;
  std::optional<JSONValue> document;
};
zolva::Result<StepExecTree> ReadStepExecTree(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                             const std::string& workflowRun, const std::string& job, int32_t step,
                                             bool failedOnly, bool asJSON);

}  // namespace zolva::logview
