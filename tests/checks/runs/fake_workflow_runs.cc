/*
 * Answers the WorkflowRuns calls from replies that tests queue beforehand, and records the calls
 * for them to inspect. Most handlers only choose a token and a scope and hand over to answer,
 * which records the call, checks the bearer and picks the reply. A log set up through ServeLog is
 * cut into pages on request instead, with admit doing the recording and the bearer check. Server
 * threads and the test share the queues, records, served logs and bearer, so these are guarded by
 * mu_. Both answer and admit lock it, so a handler must have released it before calling them.
 */
#include "fake_workflow_runs.h"

#include <google/protobuf/util/json_util.h>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::runs::testing {

namespace pb = ::google::protobuf;

// A tail request has no offset to be known by, so all of them share the token "tail" whatever
// their size; otherwise offset 4096 gives "4096".
std::string LogToken(const wr::GetJobLogRequest& request) {
  return request.tail_bytes() > 0 ? "tail" : std::to_string(request.offset());
}

// Adds to the queue under this key and never replaces what is there. The token may be bare or have
// a scope in front, as in "build@0".
void FakeWorkflowRuns::Answer(const std::string& method, const std::string& token, std::string json) {
  std::lock_guard<std::mutex> lock(mu_);
  Reply reply;
  reply.json = std::move(json);
  replies_[method][token].push_back(std::move(reply));
}

// Queues a failure in the same line as the answers, so a test can script a failure followed by a
// success. details is the serialized status that goes out with the error.
void FakeWorkflowRuns::Fail(const std::string& method, const std::string& token, grpc::StatusCode code,
                            std::string message, std::string details) {
  std::lock_guard<std::mutex> lock(mu_);
  Reply reply;
  reply.code = code;
  reply.message = std::move(message);
  reply.details = std::move(details);
  replies_[method][token].push_back(std::move(reply));
}

// Returns a copy, so a test can go through it while calls are still coming in.
std::vector<Received> FakeWorkflowRuns::Requests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(method);
  return it == received_.end() ? std::vector<Received>() : it->second;
}

// Compared with the whole authorization value, so it must include any scheme prefix. When empty,
// only calls without that header are let through.
void FakeWorkflowRuns::SetBearer(std::string bearer) {
  std::lock_guard<std::mutex> lock(mu_);
  bearer_ = std::move(bearer);
}

// Looks for "scope@token" first and then for the bare token, so a reply scripted without a scope
// serves every scope. byName marks calls whose token is a resource name, for which a miss is
// NOT_FOUND; for the others it is a bad page token.
grpc::Status FakeWorkflowRuns::answer(const char* method, grpc::ServerContext* context, const pb::Message& request,
                                      const std::string& token, pb::Message* response, const std::string& scope,
                                      bool byName) {
  Received got;
  got.at = std::chrono::steady_clock::now();
  (void)pb::util::MessageToJsonString(request, &got.request_json);
  auto auth = context->client_metadata().find("authorization");
  // gRPC metadata values are not null-terminated, so the length has to be passed.
  if (auth != context->client_metadata().end()) got.authorization = std::string(auth->second.data(), auth->second.size());
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before any check, so refused and unscripted calls are counted too.
    received_[method].push_back(got);
    if (got.authorization != bearer_) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                          bearer_.empty() ? "a bearer over plain text" : "missing or wrong bearer");
    }
    auto& byToken = replies_[method];
    auto it = scope.empty() ? byToken.end() : byToken.find(scope + "@" + token);
    if (it == byToken.end() || it->second.empty()) it = byToken.find(token);
    if (it == byToken.end() || it->second.empty()) {
      if (byName) return grpc::Status(grpc::StatusCode::NOT_FOUND, token + " not found");
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown page token \"" + token + "\"");
    }
    // Copied out because the queue may change once the lock is released; the JSON is parsed
    // outside it.
    reply = it->second.front();
    // The last reply stays and is repeated. After QUEUED, RUNNING and DONE, a fourth read gets
    // DONE again.
    if (it->second.size() > 1) it->second.pop_front();
  }
  if (reply.code != grpc::StatusCode::OK) return grpc::Status(reply.code, reply.message, reply.details);
  // A typing error in a test's JSON comes back as INTERNAL with the expected type named, not as a
  // half-filled message.
  if (!pb::util::JsonStringToMessage(reply.json, response).ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, std::string("fake: scripted reply is not a ") + response->GetTypeName());
  }
  return grpc::Status::OK;
}

grpc::Status FakeWorkflowRuns::CreateWorkflowRun(grpc::ServerContext* c, const wr::CreateWorkflowRunRequest* r,
                                                 google::longrunning::Operation* out) {
  return answer("CreateWorkflowRun", c, *r, "", out);
}
grpc::Status FakeWorkflowRuns::GetWorkflowRun(grpc::ServerContext* c, const wr::GetWorkflowRunRequest* r,
                                              wr::WorkflowRun* out) {
  // The name is the token, so every resource has its own queue of replies.
  return answer("GetWorkflowRun", c, *r, r->name(), out, "", true);
}
grpc::Status FakeWorkflowRuns::ListWorkflowRuns(grpc::ServerContext* c, const wr::ListWorkflowRunsRequest* r,
                                                wr::ListWorkflowRunsResponse* out) {
  // A listing for a pull request is scoped by its URL and one for a Run's children by the parent,
  // so both can be scripted side by side.
  return answer("ListWorkflowRuns", c, *r, r->page_token(), out,
                r->pull_request().empty() ? r->parent() : r->pull_request());
}
grpc::Status FakeWorkflowRuns::ListRuns(grpc::ServerContext* c, const wr::ListRunsRequest* r,
                                        wr::ListRunsResponse* out) {
  return answer("ListRuns", c, *r, r->page_token(), out, r->revision().empty() ? r->parent() : r->revision());
}
grpc::Status FakeWorkflowRuns::GetRun(grpc::ServerContext* c, const wr::GetRunRequest* r, wr::Run* out) {
  return answer("GetRun", c, *r, r->name(), out, "", true);
}
grpc::Status FakeWorkflowRuns::CancelRun(grpc::ServerContext* c, const wr::CancelRunRequest* r, wr::Run* out) {
  return answer("CancelRun", c, *r, r->name(), out, "", true);
}
grpc::Status FakeWorkflowRuns::GetWorkflowRunStats(grpc::ServerContext* c, const wr::GetWorkflowRunStatsRequest* r,
                                                   wr::WorkflowRunStats* out) {
  return answer("GetWorkflowRunStats", c, *r, "", out);
}
void FakeWorkflowRuns::ServeLog(const std::string& job, std::vector<LogPart> parts, int64_t pageBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier log for the job. The log is shared and constant, so a page being built
  // from the old one is not disturbed.
  served_[job] = std::make_shared<const ServedLog>(ServedLog{std::move(parts), pageBytes});
}

// Does the recording and bearer check of answer for calls whose reply is computed. An OK means the
// caller goes on to fill the response.
grpc::Status FakeWorkflowRuns::admit(const char* method, grpc::ServerContext* context, const pb::Message& request) {
  Received got;
  got.at = std::chrono::steady_clock::now();
  (void)pb::util::MessageToJsonString(request, &got.request_json);
  auto auth = context->client_metadata().find("authorization");
  if (auth != context->client_metadata().end()) got.authorization = std::string(auth->second.data(), auth->second.size());
  std::lock_guard<std::mutex> lock(mu_);
  received_[method].push_back(got);
  if (got.authorization != bearer_)
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                        bearer_.empty() ? "a bearer over plain text" : "missing or wrong bearer");
  return grpc::Status::OK;
}

namespace {

// One page of a served log from `offset`: log bytes and markers, the gaps
// it touches, and where it ends. A page that begins inside a gap opens with
// that gap's marker.
void servePage(const std::vector<FakeWorkflowRuns::LogPart>& parts, int64_t offset, int64_t limit,
               wr::GetJobLogResponse* out) {
  std::string content;
  // at is where the current part starts in the log and reached is how far the page has come. Both
  // count log bytes, not the marker text added to content.
  int64_t at = 0, reached = offset;
  bool lineOpen = false;
  for (const auto& part : parts) {
    // Repeating a short text makes a huge log without holding it in memory; a gap counts its full
    // size though it has no bytes.
    const int64_t size = part.gap > 0 ? part.gap : static_cast<int64_t>(part.bytes.size()) * part.repeat;
    const int64_t end = at + size;
    // Skips parts before the page or after it is full, but still advances at, which must end as
    // the total size. Empty parts are skipped here too, so unit below is never zero.
    if (end <= reached || reached - offset >= limit) {
      at = end;
      continue;
    }
    if (part.gap > 0) {
      // A marker must start its own line, so an unfinished log line is closed first; that newline
      // is not counted as a log byte.
      if (lineOpen) content += "\n";
      content += "# [not retained: " + std::to_string(part.gap) + " bytes]\n";
      wr::LogGap* g = out->add_gaps();
      // This is the gap's true start, which can lie before the page's offset.
      g->set_log_offset(at);
      g->set_size(part.gap);
      g->set_reason(part.reason);
      lineOpen = false;
      // A gap is passed whole, even beyond the limit. With 10 bytes, a gap of 5 and 10 more bytes,
      // offset 12 and limit 4, the gap takes reached to 15 and one byte follows, so the next
      // offset is 16.
      reached = end;
    } else {
      const int64_t n = std::min(end - reached, limit - (reached - offset));
      const int64_t unit = static_cast<int64_t>(part.bytes.size());
      // Copies n bytes from the repeated text, starting inside a repetition if need be. For a
      // 3-byte unit, from 4 and n 5, it takes 2 bytes at position 1 and then 3 at position 0.
      for (int64_t from = reached - at, left = n; left > 0;) {
        const int64_t in = from % unit, take = std::min(unit - in, left);
        content.append(part.bytes, static_cast<size_t>(in), static_cast<size_t>(take));
        from += take;
        left -= take;
      }
      reached += n;
      if (n > 0) lineOpen = content.back() != '\n';
    }
    at = end;
  }
  out->set_content(content);
  out->set_offset(offset);
  out->set_next_offset(content.empty() ? offset : reached);
  // at now holds the log's full size, so an offset at or past the end gives an empty page that is
  // ended.
  out->set_ended(reached >= at);
  out->set_log_digest("sha256:served");
}

}  // namespace

grpc::Status FakeWorkflowRuns::GetJobLog(grpc::ServerContext* c, const wr::GetJobLogRequest* r,
                                         wr::GetJobLogResponse* out) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    // An attempt has a key of its own, such as "build#2"; a log served for plain "build" covers
    // the attempts that have none.
    const std::string key = r->has_attempt() ? r->job() + "#" + std::to_string(r->attempt()) : r->job();
    auto it = served_.find(key);
    if (it == served_.end()) it = served_.find(r->job());
    if (it != served_.end()) {
      // Holding a reference keeps the log alive after the lock is released, even if ServeLog
      // replaces it.
      const std::shared_ptr<const ServedLog> log = it->second;
      lock.unlock();
      if (grpc::Status refused = admit("GetJobLog", c, *r); !refused.ok()) return refused;
      // The request may ask for less than the log's page size but never gets more.
      servePage(log->parts, r->offset(), r->limit() > 0 ? std::min(r->limit(), log->pageBytes) : log->pageBytes, out);
      return grpc::Status::OK;
    }
  }
  // A page scripted for the job (and attempt) wins over the bare offset.
  const std::string job = r->has_attempt() ? r->job() + "#" + std::to_string(r->attempt()) : r->job();
  bool anyAttempt = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& byToken = replies_["GetJobLog"];
    auto it = byToken.find(job + "@" + LogToken(*r));
    // Decides only which scope answer will use. For build, attempt 2 and offset 0 the order is
    // "build#2@0", "build@0" and, inside answer, the bare "0".
    if ((it == byToken.end() || it->second.empty()) && r->has_attempt()) {
      auto any = byToken.find(r->job() + "@" + LogToken(*r));
      anyAttempt = any != byToken.end() && !any->second.empty();
    }
  }
  // answer takes the lock itself.
  return answer("GetJobLog", c, *r, LogToken(*r), out, anyAttempt ? r->job() : job);
}
grpc::Status FakeWorkflowRuns::ReadJobEvents(grpc::ServerContext* c, const wr::ReadJobEventsRequest* r,
                                             wr::ReadJobEventsResponse* out) {
  return answer("ReadJobEvents", c, *r, r->cursor(), out);
}
grpc::Status FakeWorkflowRuns::ReadRunEvents(grpc::ServerContext* c, const wr::ReadRunEventsRequest* r,
                                             wr::ReadRunEventsResponse* out) {
  return answer("ReadRunEvents", c, *r, r->cursor(), out);
}
grpc::Status FakeWorkflowRuns::ListJobAttempts(grpc::ServerContext* c, const wr::ListJobAttemptsRequest* r,
                                               wr::ListJobAttemptsResponse* out) {
  return answer("ListJobAttempts", c, *r, r->page_token(), out, r->job());
}
grpc::Status FakeWorkflowRuns::GetExecTree(grpc::ServerContext* c, const wr::GetExecTreeRequest* r,
                                           wr::GetExecTreeResponse* out) {
  // Scoped by job and step, so step 3 of build is scripted as "build/3@".
  return answer("GetExecTree", c, *r, "", out, r->job() + "/" + std::to_string(r->step()));
}

grpc::Status FakeWorkflowRuns::GetJobLogAnnotations(grpc::ServerContext* c, const wr::GetJobLogAnnotationsRequest* r,
                                                    wr::GetJobLogAnnotationsResponse* out) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Until a test scripts some reply, the method acts like one the server lacks. A single reply
    // for any job switches it on, and other jobs then get NOT_FOUND.
    if (replies_["GetJobLogAnnotations"].empty()) {
      // Still counted as a call, but kept without its JSON or authorization, and the bearer is not
      // checked.
      received_["GetJobLogAnnotations"].push_back({"", "", std::chrono::steady_clock::now()});
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "annotations are not implemented");
    }
  }
  return answer("GetJobLogAnnotations", c, *r, r->job() + "#" + std::to_string(r->attempt()), out, "", true);
}

grpc::Status FakeWorkflowRuns::PlanRun(grpc::ServerContext* c, const wr::PlanRunRequest* r, wr::Run* out) {
  return answer("PlanRun", c, *r, "", out);
}
grpc::Status FakeWorkflowRuns::RerunRun(grpc::ServerContext* c, const wr::RerunRunRequest* r, wr::Run* out) {
  return answer("RerunRun", c, *r, r->name(), out, "", true);
}

// Packs the field and description pairs in the given order, ready to be passed to Fail as details;
// no reason is set on them.
std::string BadRequestDetails(const std::vector<std::pair<std::string, std::string>>& violations) {
  google::rpc::BadRequest bad;
  for (const auto& [field, description] : violations) {
    auto* v = bad.add_field_violations();
    v->set_field(field);
    v->set_description(description);
  }
  google::rpc::Status status;
  status.set_code(grpc::StatusCode::INVALID_ARGUMENT);
  status.add_details()->PackFrom(bad);
  return status.SerializeAsString();
}

}  // namespace zolva::runs::testing
