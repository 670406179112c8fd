// The loop's pure parts: refusals mapped back onto the draft, repairs,
// merged heads, agreement, the parity report and the body's evidence.
#include <gtest/gtest.h>

#include "checks/migrator/loop/internal.h"
#include "checks/migrator/loop/loop.h"

namespace zolva::migrator::loop {
namespace {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

workflowpb::Job stepJob(const std::vector<std::string>& cmd) {
  workflowpb::Job j;
  auto* s = j.add_steps();
  for (const auto& w : cmd) s->add_cmd(w);
  return j;
}

TEST(StripField, EachFeatureEditsItsFieldOrNothing) {
  workflowpb::Job base = stepJob(ShellStep("make"));
  (*base.mutable_outputs())["v"].set_path("v");
  (*base.mutable_outputs())["v.x"].set_path("w");
  base.set_trigger(workflowpb::TRIGGER_POSTSUBMIT);
  base.set_resources("large");
  for (const char* e : {"a.test", "::1", "10.0.0.01"}) base.add_egress(e);
  auto* git = base.add_inputs()->mutable_git();
  git->set_subdir("sub");
  git->add_paths("p");
  struct Case {
    std::string feature, field, note;
    bool done;
    std::function<bool(const workflowpb::Job&)> check;
  } cases[] = {
      {"outputs", "outputs", "job outputs dropped", true, [](const workflowpb::Job& j) { return j.outputs().empty(); }},
      {"outputs", "outputs.v.x.path", "output \"v.x\" dropped", true,
       [](const workflowpb::Job& j) { return j.outputs().size() == 1 && j.outputs().contains("v"); }},
      {"outputs", "outputs.gone", "invalid output already removed", true, [](const workflowpb::Job& j) { return j.outputs().size() == 2; }},
      {"trigger", "trigger", "trigger dropped; the job runs as a presubmit", true, [](const workflowpb::Job& j) { return j.trigger() == workflowpb::TRIGGER_UNSPECIFIED; }},
      {"git_paths", "inputs[0].git.paths",
       "scoped fetch widened to the whole repository; the executor does not lower subdir/paths", true,
       [](const workflowpb::Job& j) { return j.inputs(0).git().subdir().empty() && j.inputs(0).git().paths().empty(); }},
      {"git_subdir", "inputs[1].git.subdir", "", false, [](const workflowpb::Job&) { return true; }},
      {"resources", "resources", "resource class dropped; the executor does not lower it", true,
       [](const workflowpb::Job& j) { return j.resources().empty(); }},
      {"ipv6_egress", "egress[1]", "IPv6 egress entry dropped; the netstack is IPv4 only", true,
       [](const workflowpb::Job& j) { return j.egress_size() == 2 && j.egress(1) == "10.0.0.01"; }},
      {"egress_host", "egress[7]", "", false, [](const workflowpb::Job& j) { return j.egress_size() == 3; }},
      {"egress_ipv4_form", "egress[-1]", "", false, [](const workflowpb::Job& j) { return j.egress_size() == 3; }},
      {"egress_requires_external", "egress", "egress allowlist dropped; the job's network is not external", true,
       [](const workflowpb::Job& j) { return j.egress().empty(); }},
      {"steps", "steps[0]", "", false, [](const workflowpb::Job&) { return true; }},
  };
  for (const auto& c : cases) {
    workflowpb::Job j = base;
    Stripped s = stripField(j, c.feature, c.field);
    EXPECT_EQ(s.Done, c.done) << c.feature << " " << c.field;
    EXPECT_EQ(s.Note, c.note) << c.feature << " " << c.field;
    EXPECT_TRUE(c.check(j)) << c.feature << " " << c.field;
  }
}

TEST(ApplyRefusals, DroppedJobsTakeTheirEdgesAndLaterRefusals) {
  Draft d;
  auto& jobs = *d.Workflow.mutable_jobs();
  jobs["build"] = stepJob(ShellStep("make"));
  jobs["build.docs"] = stepJob(ShellStep("make docs"));
  jobs["test"] = stepJob(ShellStep("make test"));
  jobs["test"].add_needs("build.docs");
  jobs["test"].add_needs("build");
  d.Ledger.Carry({"ci.yml:9", "run", "docs", "carried verbatim under sh -e", "build.docs"});
  d.Ledger.Carry({"ci.yml:12", "run", "test", "carried verbatim under sh -e", "test"});
  EXPECT_EQ(jobFromPath(d.Workflow, "jobs.build.docs.steps").Job, "build.docs");
  EXPECT_EQ(jobFromPath(d.Workflow, "jobs.build.docs.steps").Rest, "steps");
  EXPECT_FALSE(jobFromPath(d.Workflow, "jobs.buildx").Found);
  bool applied = applyRefusals(d, {{"jobs.build.docs.steps", "steps", "no"},
                                   {"jobs.build.docs.outputs", "outputs", "again"},
                                   {"plans", "plans", "not here"}});
  EXPECT_TRUE(applied);
  EXPECT_FALSE(d.Workflow.jobs().contains("build.docs"));
  EXPECT_EQ(std::vector<std::string>(jobs["test"].needs().begin(), jobs["test"].needs().end()),
            std::vector<std::string>{"build"});
  ASSERT_EQ(d.Ledger.Flagged.size(), 4u);
  EXPECT_EQ(d.Ledger.Flagged[0].Reason, "the engine cannot run the job as drafted; job not carried");
  // What the dropped job had carried is carried nowhere.
  EXPECT_EQ(d.Ledger.Flagged[1].Site, "build.docs");
  EXPECT_EQ(d.Ledger.Flagged[1].Reason,
            "not carried: the engine cannot run the job as drafted; as drafted: carried verbatim under sh -e");
  ASSERT_EQ(d.Ledger.Carried.size(), 1u);
  EXPECT_EQ(d.Ledger.Carried[0].Site, "test");
  EXPECT_EQ(d.Ledger.Flagged[2].Reason, "not here; the document cannot be proven");
  EXPECT_EQ(d.Ledger.Flagged[3].Construct, "needs");
  EXPECT_EQ(d.Ledger.Flagged[3].Site, "test");
  EXPECT_FALSE(applyRefusals(d, {{"jobs", "no_jobs", "workflow has no jobs"}}));
}

TEST(Lint, OwnRefusalsComeFirstAndAnEmptiedDocumentIsRefused) {
  Draft d;
  (*d.Workflow.mutable_jobs())["a"].mutable_when()->set_requested(true);
  (*d.Workflow.mutable_jobs())["b"].mutable_foreach();
  auto own = lint(d);
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own->size(), 2u);
  EXPECT_EQ((*own)[0].Path, "jobs.a.when");
  EXPECT_EQ((*own)[1].Feature, "foreach");
  EXPECT_TRUE(d.Ledger.Flagged.empty());

  Draft bad;
  (*bad.Workflow.mutable_jobs())["-bad name-"] = stepJob(ShellStep("make"));
  auto left = lint(bad);
  ASSERT_TRUE(left.ok()) << left.error().Message();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(joinRefusals(*left), "no_jobs: jobs: workflow has no jobs");
}

TEST(ApplyRepair, ProblemsRefuseTheRepairAndAnAcceptedOneEditsOnlyItsJob) {
  workflowpb::Workflow doc;
  auto& j = (*doc.mutable_jobs())["test"];
  j = stepJob(ShellStep("make"));
  j.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
  j.mutable_environment()->add_packages("make");
  (*doc.mutable_jobs())["other"] = stepJob(ShellStep("true"));
  Context ctx = Context::Background();
  struct Case {
    Repair r;
    std::vector<std::string> problems;
  } cases[] = {
      {{"other", {}, {}, {"*", " a"}, ""},
       {"the repair names job \"other\"; only job \"test\" may be edited", "a repair must keep at least one step",
        "egress[0] \"*\": the every-name wildcard is a migrator-only observe step and is never written into the file; "
        "name the hosts the log shows",
        "egress[1] \" a\": blank or padded entry"}},
      {{"test", {{"a", "", " ", "zsh"}, {"a", "", "x", ""}, {"b c", "", "y", ""}}, {}, {"10.0.0.0/24", "h.test"}, ""},
       {"steps[0] has an empty run", "steps[0] shell \"zsh\": steps run under sh or bash on the target",
        "steps[0] and steps[1] share id \"a\"",
        "steps[2] id \"b c\": a step id is 1-64 letters, digits, '-' or '_'"}},
  };
  for (const auto& c : cases) {
    auto got = ApplyRepair(ctx, doc, "test", &c.r);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->Problems, c.problems);
    EXPECT_FALSE(got->Document);
  }
  auto none = ApplyRepair(ctx, doc, "test", nullptr);
  EXPECT_EQ(none->Problems, std::vector<std::string>{"no repair submitted"});

  Repair ok{"test", {{"s1", "Build", "make all", ""}}, {}, {"h.test", "h.test"}, "why"};
  auto fixed = ApplyRepair(ctx, doc, "test", &ok);
  ASSERT_TRUE(fixed.ok());
  ASSERT_TRUE(fixed->Document) << ::testing::PrintToString(fixed->Problems);
  const auto& t = fixed->Document->jobs().at("test");
  EXPECT_FALSE(t.has_environment());
  EXPECT_EQ(t.steps(0).id(), "s1");
  EXPECT_EQ(std::vector<std::string>(t.steps(0).cmd().begin(), t.steps(0).cmd().end()), ShellStep("make all"));
  EXPECT_EQ(t.egress_size(), 1);
  EXPECT_EQ(fixed->Document->jobs().at("other").SerializeAsString(), doc.jobs().at("other").SerializeAsString());
  EXPECT_EQ(jobShell(stepJob(BashStep("x"))), "bash");
  EXPECT_EQ(jobShell(t), "sh");
}

TEST(Repair, JSONKeysRoundTrip) {
  auto j = nlohmann::json::parse(
      R"({"job":"t","steps":[{"id":"a","run":"make","shell":"bash"}],"packages":["gcc"],"egress":["h"],"rationale":"r"})");
  auto r = RepairFromJSON(j);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Steps[0].Shell, "bash");
  EXPECT_EQ(RepairToJSON(*r), j);
  EXPECT_STREQ(kRepairTool.Name, "submit_result");
}

TEST(Parity, MergedHeadsAgreementAndMarkdown) {
  EXPECT_EQ(MergeLogArgs(2), (std::vector<std::string>{"log", "--first-parent", "--merges", "-n", "2", "--format=%P",
                                                        "HEAD"}));
  EXPECT_EQ(MergedHeadsFromLog("aaa bbb\nccc\n\nddd eee fff\n"), (std::vector<std::string>{"bbb", "eee"}));
  struct Case {
    int outcome;
    std::string conclusion, agreement;
  } cases[] = {
      {verdict::OUTCOME_PASSED, "success", "agree"},  {verdict::OUTCOME_PASSED, "failure", "disagree"},
      {verdict::OUTCOME_ERRORED, "timed_out", "agree"}, {verdict::OUTCOME_DEPENDENCY_FAILED, "skipped", "agree"},
      {verdict::OUTCOME_PASSED, "cancelled", "unknown"}, {verdict::OUTCOME_CANCELLED, "success", "unknown"},
      {verdict::OUTCOME_FAILED, "", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(agreement(c.outcome, c.conclusion), c.agreement) << c.conclusion;

  ParityReport none;
  none.Note = "no heads to replay: no history client and no refs given";
  EXPECT_EQ(none.Markdown(), "## Parity\n\n_no heads to replay: no history client and no refs given._\n\n");
  ParityReport r;
  r.PerRef = {{"0123456789abcdef", "r2", "", {{"test", "CI / a|b", "PASSED", "", "unknown"}}, ""},
              {"fedcba9876543210", "", "", {}, "the control plane refused the proven document: x"}};
  r.Summary.Unknown = 1;
  r.Truncated = {"aaaaaaaaaaaaaaaa"};
  std::string md = r.Markdown();
  EXPECT_NE(md.find("**0 agree, 0 disagree, 1 unknown**"), std::string::npos);
  EXPECT_NE(md.find("| `0123456789ab` | test | CI / a\\|b | PASSED |   | unknown | r2 |\n"), std::string::npos) << md;
  EXPECT_NE(md.find("| `fedcba987654` | _all_ | | | | the control plane refused the proven document: x |   |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("_Replay budget reached: 1 head(s) not replayed (`aaaaaaaaaaaa`)._\n\n"), std::string::npos);
  auto j = r.JSON();
  EXPECT_EQ(j["per_ref"][0]["jobs"][0]["gha_check"], "CI / a|b");
  EXPECT_FALSE(j["per_ref"][0]["jobs"][0].contains("recorded"));
  EXPECT_EQ(j["per_ref"][1]["error"], "the control plane refused the proven document: x");
  EXPECT_FALSE(j.contains("note"));

  workflowpb::Workflow doc;
  auto* in = (*doc.mutable_jobs())["t"].add_inputs();
  in->mutable_git()->set_repo("https://github.com/a/b");
  in->mutable_git()->set_ref("rev");
  auto* other = (*doc.mutable_jobs())["t"].add_inputs();
  other->mutable_git()->set_repo("https://github.com/a/c");
  other->mutable_git()->set_ref("rev");
  auto moved = repin(doc, "https://github.com/a/b", "rev", "head");
  EXPECT_EQ(moved.jobs().at("t").inputs(0).git().ref(), "head");
  EXPECT_EQ(moved.jobs().at("t").inputs(1).git().ref(), "rev");
}

TEST(BodyEvidence, IsCleanedBoundedFencedAndRedacted) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJtZSJ9.c2lnbmF0dXJl";
  struct Case {
    std::string name, text, absent, present;
  } cases[] = {
      {"a JWT", "token " + jwt + " ok", jwt, "token [REDACTED] ok"},
      {"a bearer", "Authorization: Bearer abcdefgh12345678", "abcdefgh12345678", "Bearer [REDACTED]"},
      {"a GitHub token", "ghp_0123456789abcdefghijABCDEFGHIJ0123", "ghp_0123", "[REDACTED]"},
      {"a fine-grained token", "github_pat_11ABCDEFG0123456789_abcdefghij", "github_pat_", "[REDACTED]"},
      {"a PEM key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nafter", "MIIE",
       "[REDACTED]\nafter"},
      {"a PEM key cut short", "x\n-----BEGIN PRIVATE KEY-----\nMIIEvQ", "MIIEvQ", "x\n[REDACTED]"},
      {"a cloud key", "AWS AKIAIOSFODNN7EXAMPLE used", "AKIAIOSFODNN7EXAMPLE", "AWS [REDACTED] used"},
      {"the sent token", "curl -H s3cret-bearer-value", "s3cret-bearer-value", "curl -H [REDACTED]"},
      {"controls", "red\x1b[31mtext\x07", "\x1b", "redtext"},
      {"a C1 code point alone", "a\xc2\x9b" "31mb", "\xc2\x9b", "a31mb"},
      {"tabs of a log's columns", "ok\tpkg\t0.01s", "\x1b", "ok\tpkg\t0.01s"},
  };
  for (const auto& c : cases) {
    Blocked b{"repair", "t", "r", c.text, {{"", c.text}}};
    std::string got = bodyEvidence(b, {"s3cret-bearer-value", ""});
    EXPECT_EQ(got.find(c.absent), std::string::npos) << c.name << ": " << got;
    EXPECT_NE(got.find(c.present), std::string::npos) << c.name << ": " << got;
  }
  EXPECT_EQ(fence("a ``` b ````` c"), "``````\na ``` b ````` c\n``````\n");
  EXPECT_EQ(fence("plain"), "```\nplain\n```\n");

  std::string big(10000, 'x');
  Blocked one{"repair", "t", "r", big + "END", {{"", big + "END"}}};
  std::string cut = bodyEvidence(one, {});
  EXPECT_EQ(cut.size(), kBodyTailBytes);
  EXPECT_EQ(cut.substr(cut.size() - 3), "END");
  std::vector<Evidence> many;
  for (int i = 0; i < 8; ++i) many.push_back({"job" + std::to_string(i), big});
  Blocked all{"budget", "", "r", "", many};
  std::string capped = bodyEvidence(all, {});
  EXPECT_LE(capped.size(), kBodyEvidenceBytes + 64);
  EXPECT_NE(capped.find("=== job: job0 ===\n"), std::string::npos);
  EXPECT_NE(capped.find("[evidence truncated]"), std::string::npos);
}

}  // namespace
}  // namespace zolva::migrator::loop
