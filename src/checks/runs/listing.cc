/*
 * Turns three page-token listing calls into sequences of records, and drains two of them into
 * vectors. Each List function hands its client call and the accessor of its record field to one
 * shared template, which builds the pager and then caps it at the scan limit. The two collecting
 * functions build a request with a large page size and run the matching sequence with no cap.
 */
#include "checks/runs/listing.h"


namespace zolva::runs {

namespace {

// At most `limit` items of `seq` (all when 0).
template <class T>
iter::Seq<T> limited(iter::Seq<T> seq, int limit) {
  // Zero and negative limits both mean no cap, and the sequence is passed on unwrapped.
  if (limit <= 0) return seq;
  return [seq = std::move(seq), limit](const iter::Yield<T>& yield) {
    // The count lives inside the call, so a second walk of the same sequence starts again from
    // zero.
    int seen = 0;
    seq([&](T item, const Error& err) {
      // An error does not count as a record; the consumer's answer alone decides whether the walk
      // goes on.
      if (err) return yield(std::move(item), err);
      if (!yield(std::move(item), err)) return false;
      // Stops on the last allowed record instead of waiting for one more, which could cost another
      // page. With limit 2, the first record gives 1 < 2 and goes on, the second gives 2 < 2 and
      // ends the walk.
      return ++seen < limit;
    });
  };
}

// The pages of one listing method with the request's own page size:
// `call` sends a request, `items` picks the page's records out of the answer.
template <class Item, class Req, class Call, class Items>
iter::Seq<Item> pages(Context ctx, std::string what, const Req& request, int scanLimit, Call call, Items items) {
  iter::Seq<Item> seq = iter::Paginate<Req, Item>(
      std::move(ctx), &request, std::move(what),
      [call, items](const Context& c, const Req& page) -> Result<iter::Page<Item>> {
        auto response = call(c, page);
        if (!response.ok()) return response.error();
        iter::Page<Item> out;
        // The accessor yields a pointer to the mutable field, so records are moved out of the
        // response instead of copied. The page token is a separate field and is still intact
        // afterwards.
        auto& field = *items(*response);
        out.items.assign(std::make_move_iterator(field.begin()), std::make_move_iterator(field.end()));
        out.next_token = response->next_page_token();
        return out;
      });
  return limited(std::move(seq), scanLimit);
}

}  // namespace

iter::Seq<wr::Run> ListRuns(Context ctx, WorkflowRunsClient& client, wr::ListRunsRequest request, int scanLimit) {
  return pages<wr::Run>(
      std::move(ctx), "runs", request, scanLimit,
      [&client](const Context& c, const wr::ListRunsRequest& r) { return client.ListRuns(c, r); },
      [](wr::ListRunsResponse& r) { return r.mutable_runs(); });
}

iter::Seq<wr::WorkflowRun> ListWorkflowRuns(Context ctx, WorkflowRunsClient& client,
                                            wr::ListWorkflowRunsRequest request, int scanLimit) {
  return pages<wr::WorkflowRun>(
      std::move(ctx), "workflow runs", request, scanLimit,
      [&client](const Context& c, const wr::ListWorkflowRunsRequest& r) { return client.ListWorkflowRuns(c, r); },
      [](wr::ListWorkflowRunsResponse& r) { return r.mutable_workflow_runs(); });
}

iter::Seq<wr::JobAttempt> ListJobAttempts(Context ctx, WorkflowRunsClient& client,
                                          wr::ListJobAttemptsRequest request, int scanLimit) {
  return pages<wr::JobAttempt>(
      std::move(ctx), "job attempts", request, scanLimit,
      [&client](const Context& c, const wr::ListJobAttemptsRequest& r) { return client.ListJobAttempts(c, r); },
      [](wr::ListJobAttemptsResponse& r) { return r.mutable_attempts(); });
}

Result<std::vector<wr::WorkflowRun>> RunWorkflowRuns(const Context& ctx, WorkflowRunsClient& client,
                                                     const std::string& run) {
  wr::ListWorkflowRunsRequest request;
  request.set_parent(run);
  request.set_page_size(kRunsPageSize);
  // The sequence is drained before the return, so the client reference only has to hold for this
  // call.
  return iter::All(ListWorkflowRuns(ctx, client, std::move(request), 0));
}

Result<std::vector<wr::JobAttempt>> JobAttempts(const Context& ctx, WorkflowRunsClient& client,
                                                const std::string& workflowRun, const std::string& job) {
  wr::ListJobAttemptsRequest request;
  request.set_name(workflowRun);
  request.set_job(job);
  request.set_page_size(kAttemptsPageSize);
  return iter::All(ListJobAttempts(ctx, client, std::move(request), 0));
}

}  // namespace zolva::runs
