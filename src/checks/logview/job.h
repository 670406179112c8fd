// The log a view reads, and the client it reads it through.
#pragma once

#include <cstdint>
#include <string>

namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::logview {

// What the views need of the plane: GetJobLog and GetJobLogAnnotations.
using Client = platform::sandbox::WorkflowRunsClient;

// Which log to read.
struct Job {
  std::string WorkflowRun;  // sent as the request's name
  std::string Workflow;     // only copied into excerpts and summaries
  std::string Check;        // sent as the request's job
  int32_t Attempt = 0;      // 0 or less: the current attempt, none sent
};

}  // namespace zolva::logview
