// The state of one lint run and the rule groups that record through it.
// Private to the lint.
#pragma once

#include <functional>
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
  // sink: where each refusal goes as it is found; null keeps them all.
  explicit Linter(const ClassMap* classes, const std::function<void(Refusal)>* sink = nullptr)
      : classes_(classes ? classes : &emptyClasses()), sink_(sink) {}

  void refuse(std::string path, std::string_view feature, std::string message) {
    Refusal r{std::move(path), std::string(feature), std::move(message)};
    if (sink_ != nullptr) return (*sink_)(std::move(r));
    result_.Refusals.push_back(std::move(r));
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
  const std::function<void(Refusal)>* sink_;
  Result result_;

 public:
  bool jobsUntriggered = false;  // ValidateOptions::JobsUntriggered
};

// Job field rules at path p (lint.cc); plans run them on a job built from a
// plan. `triggers`: whether the job's triggers are judged.
void lintJobFields(Linter& l, const std::string& p, const workflowpb::Job& job, bool triggers = true);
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
