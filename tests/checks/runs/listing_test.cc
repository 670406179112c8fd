// The pagers: the caller's page size, scan limits, all pages of a Run's
// children, a token coming back, and the client's answer-size limit.
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "checks/runs/listing.h"
#include "runs_fixture.h"

namespace zolva::runs {
namespace {

using testing::RunsFixture;

// Scripts answers on the fixture's fake, reads them through the client, and checks both what comes
// back and the requests that went out. A page's nextPageToken is the key of the next scripted
// answer, so each paging test lays out a chain of tokens and the place where reading must stop.
// The last test leaves paging aside and checks the size limit on a single answer.
class ListingTest : public RunsFixture {};

TEST_F(ListingTest, RunsPageWithTheCallersSizeAndStopAtTheScanLimit) {
  // The limit of 3 falls inside the second page: r4 is dropped and t3 is not asked for. The second
  // request keeps the page size of 2, though only one run is still wanted, and repeats the
  // revision beside the token.
  fake_.Answer("ListRuns", "", R"({"runs":[{"name":"r1"},{"name":"r2"}],"nextPageToken":"t2"})");
  fake_.Answer("ListRuns", "t2", R"({"runs":[{"name":"r3"},{"name":"r4"}],"nextPageToken":"t3"})");
  wr::ListRunsRequest request;
  request.set_parent("instances/i");
  request.set_page_size(2);
  request.set_revision("abc");
  auto runs = iter::All(ListRuns(ctx_, *client_, request, 3));
  ASSERT_TRUE(runs.ok()) << runs.error().Message();
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[2].name(), "r3");
  EXPECT_EQ(sent("ListRuns"),
            (std::vector<std::string>{R"({"parent":"instances/i","pageSize":2,"revision":"abc"})",
                                      R"({"parent":"instances/i","pageSize":2,"pageToken":"t2","revision":"abc"})"}));
}

TEST_F(ListingTest, ARunsChildrenAreReadAcrossEveryPage) {
  fake_.Answer("ListWorkflowRuns", "", R"({"workflowRuns":[{"name":"w1"}],"nextPageToken":"t2"})");
  fake_.Answer("ListWorkflowRuns", "t2", R"({"workflowRuns":[{"name":"w2"}],"nextPageToken":"t3"})");
  // Reading ends here because the page has no token, not because it is empty; the page before
  // still named t3, so this third call has to be made.
  fake_.Answer("ListWorkflowRuns", "t3", R"({"workflowRuns":[]})");
  auto children = RunWorkflowRuns(ctx_, *client_, "instances/i/runs/r");
  ASSERT_TRUE(children.ok()) << children.error().Message();
  EXPECT_EQ(children->size(), 2u);
  // The test passes no page size, so the 100 is the pager's own.
  EXPECT_EQ(sent("ListWorkflowRuns")[2], R"({"parent":"instances/i/runs/r","pageSize":100,"pageToken":"t3"})");
}

TEST_F(ListingTest, AttemptsStopOnATokenThatComesBack) {
  fake_.Answer("ListJobAttempts", "", R"({"attempts":[{"number":1}],"nextPageToken":"a"})");
  fake_.Answer("ListJobAttempts", "a", R"({"attempts":[{"number":2}],"nextPageToken":"b"})");
  // Token a returns after b, so comparing it only with the token just used would miss the loop.
  // The attempts already read are not returned: the caller gets an error naming the token, and no
  // fourth call is made.
  fake_.Answer("ListJobAttempts", "b", R"({"attempts":[{"number":3}],"nextPageToken":"a"})");
  auto attempts = JobAttempts(ctx_, *client_, "instances/i/workflowRuns/w", "build");
  ASSERT_FALSE(attempts.ok());
  EXPECT_NE(attempts.error().Message().find("\"a\""), std::string::npos) << attempts.error().Message();
  EXPECT_EQ(fake_.Requests("ListJobAttempts").size(), 3u);
  EXPECT_EQ(sent("ListJobAttempts")[0], R"({"name":"instances/i/workflowRuns/w","job":"build","pageSize":100})");
}

TEST_F(ListingTest, OnePageWithoutATokenIsOneCall) {
  fake_.Answer("ListJobAttempts", "", R"({"attempts":[{"number":1},{"number":2}]})");
  auto attempts = JobAttempts(ctx_, *client_, "w", "build");
  ASSERT_TRUE(attempts.ok());
  EXPECT_EQ(attempts->size(), 2u);
  EXPECT_EQ(fake_.Requests("ListJobAttempts").size(), 1u);
}

TEST_F(ListingTest, AnExecTreeAboveItsLimitIsRefusedBySize) {
  // The string alone is as long as the constant, so the fields around it make the encoded message
  // longer still.
  const std::string big(platform::sandbox::kExecTreeResponseBytes, 'n');
  fake_.Answer("GetExecTree", "", R"({"document":{"tree":{"names":[")" + big + R"("]}}})");
  wr::GetExecTreeRequest request;
  request.set_name("w");
  auto tree = client_->GetExecTree(ctx_, request);
  ASSERT_FALSE(tree.ok());
  auto status = FindRpcStatus(tree.error());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, rpccode::kResourceExhausted);
  EXPECT_NE(status->message.find("vs. 8404992)"), std::string::npos) << status->message;
  // A caller may raise the limit for one call.
  EXPECT_TRUE(client_->GetExecTree(ctx_, request, {.max_response_bytes = 16 << 20}).ok());
}

}  // namespace
}  // namespace zolva::runs
