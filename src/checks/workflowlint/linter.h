// The state of one lint run and the rule groups that record through it.
// Private to the lint.
#pragma once

#include <string>
#include <string_view>

#include "checks/workflowlint/lint.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::workflowlint {

// An enumeration value's name, or its decimal number when it has none.
inline std::string enumText(const google::protobuf::EnumDescriptor* d, int value) {
  const auto* v = d->FindValueByNumber(value);
  return v ? v->name() : std::to_string(value);
}

using ClassMap = google::protobuf::Map<std::string, workflowpb::ResourceClass>;

class Linter {
 public:
  // classes: the document's resource classes; null for runs of a single
  // rule group outside a document (egress and token checks).
  explicit Linter(const ClassMap* classes)
      : classes_(classes ? classes : &emptyClasses()) {}

  void refuse(std::string path, std::string_view feature, std::string message) {
    result_.Refusals.push_back(Refusal{std::move(path), std::string(feature), std::move(message)});
  }

  const ClassMap& classes() const { return *classes_; }
  const Result& result() const { return result_; }
  Result take() { return std::move(result_); }

 private:
  static const ClassMap& emptyClasses() {
    static const ClassMap* const empty = new ClassMap;
    return *empty;
  }

  const ClassMap* classes_;
  Result result_;
};

// Job field rules at path p (lint.cc); plans run them on a job built from a
// plan.
void lintJobFields(Linter& l, const std::string& p, const workflowpb::Job& job);
// Refuses "${{" and "$(iter." in a text (feature "interpolation").
void lintInterpolation(Linter& l, const std::string& path, std::string_view text);

// Inputs (inputs.cc).
void lintInputs(Linter& l, const std::string& p, const workflowpb::Job& job);

// Network and GitHub token (network.cc).
void lintNetwork(Linter& l, const std::string& p, const workflowpb::Job& job);
void lintGitHubToken(Linter& l, const std::string& p, const workflowpb::Job& job);

// Resources (resources.cc).
void lintResourceClass(Linter& l, const std::string& path, std::string_view resources,
                       const workflowpb::AutoResources* autoResources);

// Plans, selection, timeouts and conditions (selection.cc).
void lintPlans(Linter& l, const workflowpb::Workflow& w);
void lintSelection(Linter& l, const std::string& j, const workflowpb::Job& job,
                   const google::protobuf::Map<std::string, workflowpb::Plan>& plans);
void lintTimeout(Linter& l, const std::string& path, const google::protobuf::Duration* timeout);

// Directory outputs and tree inputs (trees.cc).
void lintOutputs(Linter& l, const std::string& p, const workflowpb::Job& job);
void lintTreeInputs(Linter& l, const std::string& name, const workflowpb::Job& job,
                    const google::protobuf::Map<std::string, workflowpb::Job>& jobs);

}  // namespace zolva::workflowlint
