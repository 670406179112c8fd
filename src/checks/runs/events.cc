/*
 * Collects paged event histories into one result by sending each response's cursor with the next
 * request. Both readers keep the cursors sent so far, which exposes a history that loops, and
 * check the context before each page. Requests ask for no server-side wait, so a reader returns
 * what exists now instead of following a live run.
 */
#include "checks/runs/events.h"

#include <set>

#include "base/gotext.h"

namespace zolva::runs {

namespace {

Error pageCapError(const char* what) { return Errorf("reading {}: more than {} pages", what, kMaxEventPages); }

}  // namespace

Result<RunEvents> ReadRunEvents(const Context& ctx, WorkflowRunsClient& client, const std::string& name) {
  wr::ReadRunEventsRequest request;
  request.set_name(name);
  request.set_page_size(kEventsPageSize);
  request.set_wait_seconds(0);
  RunEvents out;
  std::set<std::string> sent;
  for (int page = 0; page < kMaxEventPages; ++page) {
    if (ctx.Done()) return ctx.Err();
    // Recorded before the response is examined, so a cursor handed straight back is caught as well
    // as an older one.
    sent.insert(request.cursor());
    auto response = client.ReadRunEvents(ctx, request);
    if (!response.ok()) return Wrap(response.error(), "reading run events");
    for (auto& stream : *response->mutable_streams()) out.streams.push_back(std::move(stream));
    // Each page overwrites phase and outcome, so the result carries those of the last page read.
    out.phase = response->phase();
    out.outcome = response->outcome();
    // Tested before the cursor, because a final page may carry an empty or repeated one without
    // that being an error.
    if (response->caught_up()) return out;
    const std::string& next = response->next_cursor();
    if (next.empty() || sent.count(next)) {
      return Errorf("reading run events: the history cursor did not advance (cursor {})", gotext::Quote(next));
    }
    request.set_cursor(next);
  }
  return pageCapError("run events");
}

Result<JobEvents> ReadJobEvents(const Context& ctx, WorkflowRunsClient& client, const std::string& workflowRun,
                                const std::string& job, std::optional<int32_t> attempt) {
  wr::ReadJobEventsRequest request;
  request.set_name(workflowRun);
  request.set_job(job);
  request.set_page_size(kEventsPageSize);
  request.set_wait_seconds(0);
  if (attempt) request.set_attempt(*attempt);
  JobEvents out;
  std::set<std::string> sent;
  for (int page = 0; page < kMaxEventPages; ++page) {
    if (ctx.Done()) return ctx.Err();
    sent.insert(request.cursor());
    auto response = client.ReadJobEvents(ctx, request);
    if (!response.ok()) return Wrap(response.error(), "reading job events");
    const int64_t before = static_cast<int64_t>(out.events.size());
    for (wr::JobEventGap& gap : *response->mutable_gaps()) {
      // A gap's index counts from the start of its page, so the events of earlier pages are added:
      // after 1000 events, index 3 becomes 1003. An index equal to the page's event count is valid
      // and places the gap after the last event.
      const int64_t index = before + gap.event_index();
      if (gap.event_index() < 0 || index > before + response->events_size()) {
        return Errorf("reading job events: a gap stands at event {} of a page of {}", gap.event_index(),
                      response->events_size());
      }
      gap.set_event_index(static_cast<int32_t>(index));
      out.gaps.push_back(std::move(gap));
    }
    for (auto& event : *response->mutable_events()) out.events.push_back(std::move(event));
    out.attempt = response->attempt();
    out.stream_state = response->stream_state();
    out.ended = response->ended();

    const std::string& next = response->next_cursor();
    // An empty page of a stream still open means the reader has reached the writer; going on would
    // only poll.
    const bool caughtUpWithWriter =
        response->stream_state() == wr::AttemptStream::STREAM_STATE_OPEN && response->events_size() == 0;
    // The immediate repeat must be tested before the set lookup below, since the current cursor is
    // already in the set and would be reported as a loop.
    if (out.ended || next.empty() || next == request.cursor() || caughtUpWithWriter) return out;
    if (sent.count(next)) {
      return Errorf("reading job events: the cursor came back to {} after later pages", gotext::Quote(next));
    }
    request.set_cursor(next);
  }
  return pageCapError("job events");
}

}  // namespace zolva::runs
