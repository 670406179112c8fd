// The two event readers. Both page by cursor, and both stop a plane whose
// cursor comes back to one already sent: ReadRunEvents fails on any cursor
// sent before (not only the last), ReadJobEvents ends cleanly on an
// immediate repeat but fails when an older cursor returns; both cap pages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/sandbox/clients.h"

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using platform::sandbox::WorkflowRunsClient;

inline constexpr int32_t kEventsPageSize = 1000;
inline constexpr int kMaxEventPages = 1500;

struct RunEvents {
  // In page order; one attempt may fill several entries.
  std::vector<wr::RunEventStream> streams;
  wr::Phase phase = wr::PHASE_UNSPECIFIED;
  int outcome = 0;
};

// Every stream of a Run or WorkflowRun (`name`), read until caught up.
Result<RunEvents> ReadRunEvents(const Context& ctx, WorkflowRunsClient& client, const std::string& name);

struct JobEvents {
  std::vector<wr::RunEvent> events;
  // Each gap's event_index is its place in the whole of `events`.
  std::vector<wr::JobEventGap> gaps;
  int32_t attempt = 0;
  wr::AttemptStream::StreamState stream_state = wr::AttemptStream::STREAM_STATE_UNSPECIFIED;
  bool ended = false;
};

// The events of one job attempt; `attempt` is sent only when given.
Result<JobEvents> ReadJobEvents(const Context& ctx, WorkflowRunsClient& client, const std::string& workflowRun,
                                const std::string& job, std::optional<int32_t> attempt);

}  // namespace zolva::runs
