// Run resolution against the WorkflowRuns fake: what each REF resolves to,
// the error kinds callers test, and the requests that reached the plane.
#include <gtest/gtest.h>

#include "checks/resolve/resolver.h"
#include "runs_fixture.h"
#include "support/test_org.h"

namespace zolva::resolve {
namespace {

using runs::testing::RunsFixture;

// Names the instance every Run and WorkflowRun name here starts with. It is also the scope the
// fake files a ListRuns reply under when the request carries no revision.
constexpr char kParent[] = "instances/g1";
using ::zolva::testing::kSHA;
// Has to be what the resolver builds from acme, app and 12 in pullRequest(). The fake looks
// replies up by the pull request in the request, so any other spelling would miss the scripted
// page and fail as an unknown page token.
constexpr char kPR[] = "https://github.com/acme/app/pull/12";

// Splices extra into the object as raw JSON members, so it must come without a leading comma.
// run("r0") gives an object holding only the name instances/g1/runs/r0.
std::string run(const std::string& id, const std::string& extra = "") {
  return std::string("{\"name\":\"") + kParent + "/runs/" + id + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

class Resolver : public RunsFixture {
 protected:
  // Gives a new resolver on each call, so nothing a resolver might remember passes from one step
  // of a test to the next.
  runResolver resolver() { return runResolver(*client_, kParent, checkout::Git{}); }
  static checksRef pullRequest() {
    checksRef r;
    r.kind = refPullRequest;
    r.owner = "acme";
    r.repo = "app";
    r.number = 12;
    return r;
  }
  static checksRef commit() {
    checksRef r;
    r.kind = refCommit;
    r.revision = kSHA;
    return r;
  }
};

// Both listed entries have the same name, so the phase is what tells them apart: only the second
// has a context and DONE, and it is the one that must be taken.
TEST_F(Resolver, APullRequestsNewestWorkflowRunOutsideARunStandsForItself) {
  const std::string wr = std::string(kParent) + "/workflowRuns/w9";
  // Replies are keyed by scope, "@" and page token; nothing after the "@" means the first page.
  fake_.Answer("ListWorkflowRuns", std::string(kPR) + "@",
               "{\"workflow_runs\":[{\"name\":\"" + wr +
                   "\"},{\"name\":\"" + wr + "\",\"phase\":\"DONE\",\"outcome\":\"OUTCOME_PASSED\",\"context\":{}}]}");
  auto target = resolver().resolveTarget(ctx_, pullRequest());
  ASSERT_TRUE(target.ok()) << target.error().Message();
  EXPECT_EQ(target->run.name(), wr);
  EXPECT_EQ(target->run.phase(), wr::DONE);
  ASSERT_TRUE(target->workflowRun);
  // A target that is itself a WorkflowRun is its own single child.
  auto children = resolver().children(ctx_, *target);
  ASSERT_TRUE(children.ok());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_TRUE(fake_.Requests("GetRun").empty());
  // Counted after children() and before resolveRun, so one request also shows that children()
  // listed nothing again.
  auto sent = this->sent("ListWorkflowRuns");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"pageSize\":10"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(kPR), std::string::npos) << sent[0];

  // Where only a Run will do, that WorkflowRun is no verdict.
  auto only = resolver().resolveRun(ctx_, pullRequest());
  ASSERT_FALSE(only.ok());
  // Callers branch on the error's type, so it is checked apart from the wording.
  const auto* none = only.error().As<noPlatformVerdictError>();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(only.error().Message(),
            "no platform verdict in instances/g1 on https://github.com/acme/app/pull/12: the platform created no Run "
            "for it");
}

// Each Run fails or passes for its own reason: r0 has neither head revision nor context, r1 has
// the commit only in its source context while its head is ffff, and r2 has both the head and a
// context.
TEST_F(Resolver, ACommitCountsOnlyPlatformRunsOfItsOwnHead) {
  fake_.Answer("ListRuns", std::string(kSHA) + "@",
               "{\"runs\":[" + run("r0") + "," +
                   run("r1", std::string("\"github_head_revision\":\"ffff\",\"source_context\":{\"revision\":\"") + kSHA +
                                 "\"},\"context\":{}") +
                   "],\"next_page_token\":\"p2\"}");
  // The only match sits on the second page, so a listing that stopped at p2 would come back empty.
  fake_.Answer("ListRuns", std::string(kSHA) + "@p2",
               "{\"runs\":[" + run("r2", std::string("\"github_head_revision\":\"") + kSHA + "\",\"context\":{}") +
                   "]}");
  auto runs = resolver().resolveRuns(ctx_, commit(), 0);
  ASSERT_TRUE(runs.ok()) << runs.error().Message();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].name(), "instances/g1/runs/r2");

  // Without any platform Run the error says why, with the WorkflowRun hint
  // when the target was asked for by commit.
  auto f = fresh();
  ASSERT_TRUE(f);
  // Needs a fake of its own: the fixture's one keeps replaying its first page under this same key,
  // and a reply added there would wait behind it.
  f->fake.Answer("ListRuns", std::string(kSHA) + "@", "{\"runs\":[" + run("r0") + "]}");
  runResolver r(*f->client, kParent, checkout::Git{});
  auto target = r.resolveTarget(ctx_, commit());
  ASSERT_FALSE(target.ok());
  ASSERT_NE(target.error().As<noPlatformVerdictError>(), nullptr);
  EXPECT_EQ(target.error().Message(),
            std::string("no platform verdict in instances/g1 on ") + kSHA +
                ": the platform created no Run for it; a WorkflowRun outside a Run cannot be found by commit, so name "
                "its pull request or its id");
}

TEST_F(Resolver, RunIDsAndPrefixes) {
  // One table serves both outcomes: want is compared with the name on success and with the message
  // on failure, so a case ending the wrong way fails too.
  struct Case {
    std::string text;
    std::string want;  // the Run's name, or the error
    // A short id costs one listing to search for prefixes; a full resource name is read directly
    // and costs none.
    size_t listings;
  } cases[] = {
      {"0fa", "instances/g1/runs/0fa1b", 1},
      {"0f", "the Run id prefix \"0f\" is ambiguous: 0fa1b, 0fb2", 1},
      {"abc9",
       "no Run \"abc9\" in instances/g1, and no id among its 3 newest Runs starts with it; a commit is named by its "
       "full 40-character SHA; nor is it a WorkflowRun id (a WorkflowRun outside a Run is named by its full id, not a "
       "prefix)",
       1},
      {"nope", "no Run \"nope\" in instances/g1, and no id among its 3 newest Runs starts with it; nor is it a "
               "WorkflowRun id (a WorkflowRun outside a Run is named by its full id, not a prefix)",
       1},
      {"instances/g1/runs/gone", "reading instances/g1/runs/gone: rpc error: code = NotFound desc = instances/g1/runs/gone not found", 0},
  };
  // 0fa fits only 0fa1b, while 0f fits 0fa1b and 0fb2 and is refused with both named. abc9
  // consists of hex digits and gets the hint about full SHAs; nope does not.
  for (const Case& c : cases) {
    auto f = fresh();
    ASSERT_TRUE(f);
    // Only the listing is scripted, so the fake answers any lookup by name with NOT_FOUND.
    f->fake.Answer("ListRuns", std::string(kParent) + "@",
                   "{\"runs\":[" + run("0fa1b") + "," + run("0fb2") + "," + run("1ab") + "]}");
    runResolver r(*f->client, kParent, checkout::Git{});
    auto target = r.resolveTarget(ctx_, runRef(c.text));
    if (target.ok())
      EXPECT_EQ(target->run.name(), c.want) << c.text;
    else
      EXPECT_EQ(target.error().Message(), c.want) << c.text;
    EXPECT_EQ(f->fake.Requests("ListRuns").size(), c.listings) << c.text;
  }
}

TEST_F(Resolver, ARunsWorkflowRunsComeFromEveryPageInOrder) {
  const std::string name = std::string(kParent) + "/runs/r1";
  // Without a pull request the fake scopes this listing by the request's parent, so the Run's own
  // name must be sent there.
  fake_.Answer("ListWorkflowRuns", name + "@", "{\"workflow_runs\":[{\"name\":\"a\"}],\"next_page_token\":\"t1\"}");
  fake_.Answer("ListWorkflowRuns", name + "@t1", "{\"workflow_runs\":[{\"name\":\"b\"}],\"next_page_token\":\"t2\"}");
  fake_.Answer("ListWorkflowRuns", name + "@t2", "{\"workflow_runs\":[{\"name\":\"c\"}]}");
  // With workflowRun unset the target stands for a Run, and its children have to be listed.
  Target target;
  target.run.set_name(name);
  auto children = resolver().children(ctx_, target);
  ASSERT_TRUE(children.ok()) << children.error().Message();
  ASSERT_EQ(children->size(), 3u);
  EXPECT_EQ((*children)[2].name(), "c");
}

TEST_F(Resolver, APlaneRepeatingAPageTokenStopsTheListing) {
  fake_.Answer("ListRuns", std::string(kSHA) + "@", "{\"runs\":[" + run("r0") + "],\"next_page_token\":\"t1\"}");
  // The page fetched with t1 names t1 again; following it would loop forever, as the fake keeps
  // replaying its last reply.
  fake_.Answer("ListRuns", std::string(kSHA) + "@t1", "{\"runs\":[" + run("r1") + "],\"next_page_token\":\"t1\"}");
  auto runs = resolver().resolveRuns(ctx_, commit(), 0);
  // r0 and r1 were already read, yet the call fails rather than pass off a partial list as whole.
  ASSERT_FALSE(runs.ok());
  EXPECT_EQ(runs.error().Message(),
            "listing Runs for 0123456789ab: listing \"runs\": server repeated page token \"t1\"; results are "
            "incomplete");
  EXPECT_EQ(fake_.Requests("ListRuns").size(), 2u);
}

}  // namespace
}  // namespace zolva::resolve
