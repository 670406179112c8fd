// Creating and following a stand-alone WorkflowRun: the created run's
// name, the plane's refusals of the document, and the poll until DONE.
#include <thread>

#include <gtest/gtest.h>

#include "checks/runs/create.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "runs_fixture.h"

namespace zolva::runs {
namespace {

using testing::RunsFixture;

// JSON parsing of an Any picks the message by this URL, so the fake can only send metadata of a
// type linked into the test.
constexpr char kMetadataType[] = "type.googleapis.com/zolvane.sandbox.runtime.workflowrun.v1.OperationMetadata";

// Serializes a Status with one BadRequest detail, the form in which gRPC carries error details.
// Every violation holds its own index, so for i = 1 the texts are jobs.j1, feature1 and message 1,
// and a swapped order or field shows up.
std::string badRequest(int violations) {
  google::rpc::BadRequest bad;
  for (int i = 0; i < violations; ++i) {
    auto* v = bad.add_field_violations();
    v->set_field("jobs.j" + std::to_string(i));
    v->set_reason("feature" + std::to_string(i));
    v->set_description("message " + std::to_string(i));
  }
  google::rpc::Status status;
  // 3 is INVALID_ARGUMENT. It stays so even where the call itself fails with FAILED_PRECONDITION,
  // which shows that the code of the call decides, not the one inside the details.
  status.set_code(3);
  status.add_details()->PackFrom(bad);
  return status.SerializeAsString();
}

class CreateTest : public RunsFixture {
 protected:
  // Sets the same digest for workflow and input, and every value reappears in the exact JSON the
  // first test expects.
  wr::CreateWorkflowRunRequest request() const {
    wr::CreateWorkflowRunRequest r;
    r.set_parent("instances/i");
    r.mutable_workflow_digest()->set_hash("sha256:ab");
    *r.mutable_input_digest() = r.workflow_digest();
    r.mutable_source_context()->set_repository("https://github.com/o/r");
    r.mutable_source_context()->set_revision("0123");
    return r;
  }
};

TEST_F(CreateTest, TheOperationMetadataNamesTheRunThatIsThenFollowedUntilDone) {
  fake_.Answer("CreateWorkflowRun", "",
               std::string(R"({"name":"operations/1","metadata":{"@type":")") + kMetadataType +
                   R"(","target":"instances/i/workflowRuns/w"}})");
  // Replies under one key are served in the order they were added, one per poll; the last would be
  // repeated if polling went on.
  fake_.Answer("GetWorkflowRun", "instances/i/workflowRuns/w", R"({"name":"instances/i/workflowRuns/w","phase":"QUEUED"})");
  fake_.Answer("GetWorkflowRun", "instances/i/workflowRuns/w", R"({"name":"instances/i/workflowRuns/w","phase":"RUNNING"})");
  fake_.Answer("GetWorkflowRun", "instances/i/workflowRuns/w", R"({"name":"instances/i/workflowRuns/w","phase":"DONE"})");
  auto created = CreateWorkflowRun(ctx_, *client_, request());
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->target, "instances/i/workflowRuns/w");
  EXPECT_TRUE(created->refusals.empty());
  // The whole request is compared, so a field added to it or lost on the way fails here.
  EXPECT_EQ(sent("CreateWorkflowRun"),
            (std::vector<std::string>{
                R"({"parent":"instances/i","workflowDigest":{"hash":"sha256:ab"},"inputDigest":{"hash":"sha256:ab"},)"
                R"("sourceContext":{"repository":"https://github.com/o/r","revision":"0123"}})"}));

  auto done = WaitForWorkflowRun(ctx_, *client_, created->target, std::chrono::milliseconds(1));
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(done->phase(), wr::DONE);
  // One read each for QUEUED, RUNNING and DONE, and none after DONE.
  EXPECT_EQ(sent("GetWorkflowRun").size(), 3u);
  EXPECT_EQ(sent("GetWorkflowRun")[0], R"({"name":"instances/i/workflowRuns/w"})");
}

TEST_F(CreateTest, ARunAlreadyDoneIsReadOnceAndACancelledContextEndsTheWait) {
  fake_.Answer("GetWorkflowRun", "done", R"({"phase":"DONE"})");
  // The first read already says DONE, so the wait returns without a second poll.
  ASSERT_TRUE(WaitForWorkflowRun(ctx_, *client_, "done").ok());
  EXPECT_EQ(fake_.Requests("GetWorkflowRun").size(), 1u);

  fake_.Answer("GetWorkflowRun", "running", R"({"phase":"RUNNING"})");
  // The thread below takes cancel by an init-capture because C++17 does not let a lambda capture a
  // structured binding directly.
  auto [ctx, cancel] = WithCancel(ctx_);
  // Cancelled between polls: the wait ends without the next one.
  std::thread canceller([&, cancel = cancel] {
    while (fake_.Requests("GetWorkflowRun").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second request is recorded before its reply goes out. The pause lets the reply arrive
    // and the wait settle between polls; cancelling sooner could hit the call in flight instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  // With an hour between polls, the test can only finish promptly if cancelling wakes the wait.
  auto waited = WaitForWorkflowRun(ctx, *client_, "running", std::chrono::hours(1));
  // Joined before the assertions, since a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  canceller.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().Message(), "context canceled");
  // One read of "done" and one of "running".
  EXPECT_EQ(fake_.Requests("GetWorkflowRun").size(), 2u);
}

TEST_F(CreateTest, RefusalsComeFromTheBadRequestDetailInOrder) {
  fake_.Fail("CreateWorkflowRun", "", grpc::StatusCode::INVALID_ARGUMENT, "document refused", badRequest(3));
  auto created = CreateWorkflowRun(ctx_, *client_, request());
  // A refused document is a successful answer carrying refusals, not an error; the target then
  // stays empty.
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_EQ(created->refusals.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(created->refusals[i].path, "jobs.j" + std::to_string(i));
    EXPECT_EQ(created->refusals[i].feature, "feature" + std::to_string(i));
    EXPECT_EQ(created->refusals[i].message, "message " + std::to_string(i));
  }
  EXPECT_TRUE(created->target.empty());
}

TEST_F(CreateTest, FailuresAndMetadataWithoutARunAreErrorsAndPollNothing) {
  struct Case {
    const char* name;
    // Scripts the case's own fake, which is made inside the loop.
    std::function<void(testing::FakeWorkflowRuns&)> script;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"invalid argument without a bad-request detail",
       [](auto& f) { f.Fail("CreateWorkflowRun", "", grpc::StatusCode::INVALID_ARGUMENT, "bad digest"); },
       "creating the run: rpc error: code = InvalidArgument desc = bad digest"},
      {"another code with a bad-request detail",
       [](auto& f) { f.Fail("CreateWorkflowRun", "", grpc::StatusCode::FAILED_PRECONDITION, "no", badRequest(1)); },
       "creating the run: rpc error: code = FailedPrecondition desc = no"},
      {"metadata naming no run",
       [](auto& f) {
         // The type is right but target is unset, so there is no name to follow.
         f.Answer("CreateWorkflowRun", "", std::string(R"({"metadata":{"@type":")") + kMetadataType + R"("}})");
       },
       "operation metadata names no run"},
      {"metadata of another type",
       [](auto& f) {
         // This is a well-formed message of another known type. It parses in the fake and is
         // refused only by the caller's type check, although it does carry a name.
         f.Answer("CreateWorkflowRun", "",
                  R"({"metadata":{"@type":"type.googleapis.com/zolvane.sandbox.runtime.workflowrun.v1.Run","name":"r"}})");
       },
       "creating the run: operation metadata is not a zolvane.sandbox.runtime.workflowrun.v1.OperationMetadata but "
       "type.googleapis.com/zolvane.sandbox.runtime.workflowrun.v1.Run"},
  };
  for (const Case& c : cases) {
    // A shared fake would replay the first case's reply for every later one, since the last reply
    // under a key is never dropped.
    auto f = fresh();
    ASSERT_TRUE(f);
    c.script(f->fake);
    auto created = CreateWorkflowRun(ctx_, *f->client, request());
    ASSERT_FALSE(created.ok()) << c.name;
    EXPECT_EQ(created.error().Message(), c.error) << c.name;
    EXPECT_TRUE(f->fake.Requests("GetWorkflowRun").empty()) << c.name;
  }
}

}  // namespace
}  // namespace zolva::runs
