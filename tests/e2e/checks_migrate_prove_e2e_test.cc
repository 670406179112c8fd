// `zolva checks migrate` proving its draft: the built program on a Debian-git
// checkout against the stateful plane fake on a plain 127.0.0.1 listener
// (an http plane gets no token), with the fake's record of every document
// and run request.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_org.h"
#include "support/test_paths.h"
#include "tests/e2e/matrix_workflow.h"
#include "tests/e2e/peak_memory.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/proofplane/proof_plane.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace pp = ::zolva::fake::proofplane;

constexpr char kParent[] = "instances/0123456789abcdef0123456789abcdef01234567";
constexpr int kFailed = 2;  // OUTCOME_FAILED

constexpr char kWorkflow[] =
    "name: CI\n"
    "on: pull_request\n"
    "jobs:\n"
    "  test:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - uses: actions/checkout@v4\n"
    "        with:\n"
    "          path: src\n"
    "      - run: make -C src test\n";

class ChecksMigrateProveE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checks-prove");
    repo_ = dir_ + "/repo";
    fs::create_directories(repo_ + "/.github/workflows");
    fs::create_directories(dir_ + "/home");
    std::ofstream(repo_ + "/.github/workflows/ci.yml") << kWorkflow;
    plane_.ExpectParent(kParent);
    server_ = fake::StartFakePlatform({plane_.workflows(), plane_.workflowRuns()});
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  ProgramResult run(const std::string& program, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.ownPeak = true;
    o.path = program;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_ + "/home");
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["GIT_AUTHOR_NAME"] = o.env["GIT_COMMITTER_NAME"] = "t";
    o.env["GIT_AUTHOR_EMAIL"] = o.env["GIT_COMMITTER_EMAIL"] = "t@example.test";
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = repo_;
    return RunProgram(o);
  }
  std::string git(std::vector<std::string> args) {
    auto r = run("/usr/bin/git", std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  void checkout() {
    git({"init", "-q"});
    git({"remote", "add", "origin", "https://github.com/acme/widget.git"});
    git({"add", "-A"});
    git({"commit", "-qm", "init"});
  }
  ProgramResult migrate(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> full = {"checks", "migrate", "--sandbox-url", server_->url(), "--parent", kGroup,
                                     "--poll-interval", "10ms"};
    full.insert(full.end(), args.begin(), args.end());
    return run(ZOLVA_BIN, std::move(full), std::move(env));
  }
  // Over plain http the command sends no bearer at all.
  void expectNoBearer() {
    for (const auto& c : plane_.Calls()) EXPECT_EQ(c.authorization, "") << c.method;
  }

  std::string dir_, repo_;
  pp::ProofPlane plane_;
  std::unique_ptr<fake::ScriptedServer> server_;
};

TEST_F(ChecksMigrateProveE2E, AnObserveRunDraftsTheEgressAndTheEnforcingRunProvesIt) {
  checkout();
  std::string head = git({"rev-parse", "HEAD"});
  plane_.Script({.jobs = {{.name = "test", .suggested_egress = {"proxy.golang.org", "*"}}}});
  auto r = migrate({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Proving .zolvane/ci/migrated.yaml drafted from the GitHub Actions workflows in "
                       "https://github.com/acme/widget at " + head.substr(0, 12) + " under " + kParent + " …\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Repair is off: zolva carries no model, so a red job the mechanics cannot fix blocks the run; "
                       "repair needs the hosted migrator (`go run ./cmd/migrator` in ostrel/sandbox).\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("proof run r1 submitted (1 job(s))\nproof run r2 submitted (1 job(s))\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Proven green in 2 run(s): every job passed. Review the body above and open the PR with the "
                       "hosted migrator (`go run ./cmd/migrator` in ostrel/sandbox) pr.\n"),
            std::string::npos);
  EXPECT_EQ(r.out.rfind("## Summary\n\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("**Egress:** proof run `r1` was the observe run: 1 job(s) carried no allowlist, so they ran with "
                       "`egress: [\"*\"]`"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("- `test`: `proxy.golang.org`\n"), std::string::npos);
  EXPECT_NE(r.out.find("| test | PASSED |  | r2 |"), std::string::npos) << r.out;

  auto stored = plane_.Stored();
  ASSERT_EQ(stored.size(), 2u);
  const auto& observed = stored[0].jobs().at("test");
  EXPECT_EQ(std::vector<std::string>(observed.egress().begin(), observed.egress().end()),
            std::vector<std::string>{"*"});
  const auto& enforced = stored[1].jobs().at("test");
  EXPECT_EQ(std::vector<std::string>(enforced.egress().begin(), enforced.egress().end()),
            std::vector<std::string>{"proxy.golang.org"});
  ASSERT_EQ(enforced.inputs_size(), 1);
  EXPECT_EQ(enforced.inputs(0).git().repo(), "https://github.com/acme/widget");
  EXPECT_EQ(enforced.inputs(0).git().ref(), head);
  for (const auto& req : plane_.Created()) {
    EXPECT_EQ(req.parent(), kParent);
    EXPECT_EQ(req.source_context().repository(), "https://github.com/acme/widget");
    EXPECT_EQ(req.source_context().revision(), head);
  }
  expectNoBearer();
}

TEST_F(ChecksMigrateProveE2E, ARefusedFieldIsStrippedAndResubmittedAndANegativeBudgetCallsNothing) {
  checkout();
  plane_.Script({.refuse = {{"jobs.test.outputs", "outputs", "outputs are not lowered by the executor"}}});
  auto r = migrate({"-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["dry"], false);
  EXPECT_EQ(j["proves"], 3);
  EXPECT_EQ(plane_.Created().size(), 3u);
  EXPECT_FALSE(j.contains("blocked"));
  bool flagged = false;
  for (const auto& e : j["ledger"]["flagged"])
    if (e["construct"] == "outputs")
      flagged = e["reason"] == "job outputs dropped; outputs are not lowered by the executor" && e["job"] == "test";
  EXPECT_TRUE(flagged) << j["ledger"]["flagged"].dump();
  EXPECT_EQ(j["proof"][0], nlohmann::json({{"job", "test"}, {"run", "r2"}, {"outcome", "passed"},
                                           {"log_digest", j["proof"][0]["log_digest"]}}));
  EXPECT_NE(r.err.find("control plane refused the document with 1 refusal(s)\n"), std::string::npos) << r.err;

  size_t calls = plane_.Calls().size();
  auto none = migrate({"--max-proves", "-1", "-o", "json"});
  EXPECT_EQ(none.status, 1);
  auto b = nlohmann::json::parse(none.out);
  EXPECT_EQ(b["blocked"]["phase"], "budget");
  EXPECT_EQ(b["blocked"]["reason"], "proof budget of -1 run(s) exhausted before every job was green");
  EXPECT_FALSE(b.contains("proves"));
  EXPECT_NE(b["body"].get<std::string>().find("in 0 run(s)."), std::string::npos);
  EXPECT_EQ(plane_.Calls().size(), calls);
  EXPECT_NE(none.err.find("Blocked in the budget phase after 0 run(s): proof budget of -1 run(s) exhausted before "
                          "every job was green\n"),
            std::string::npos)
      << none.err;
  EXPECT_EQ(none.err.find("no repair agent"), std::string::npos);
  EXPECT_EQ(none.err.find("Evidence:"), std::string::npos);
  expectNoBearer();
}

// A refusal whose text holds control characters: the flagged entry's comment
// carries it escaped, so the proven draft still renders and reads back, and
// neither the narration nor the body shows the raw bytes.
TEST_F(ChecksMigrateProveE2E, ARefusalWithControlCharactersStillRendersTheDraft) {
  checkout();
  plane_.Script({.refuse = {{"jobs.test.outputs", "outputs", "outputs \x1b[31mare not lowered\x07"}}});
  auto j = migrate({"-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto doc = nlohmann::json::parse(j.out);
  const std::string document = doc["document"];
  EXPECT_NE(document.find("# migrator: outputs (jobs.test.outputs: outputs \\x1b[31mare not lowered\\x07)"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("  test:\n"), std::string::npos) << document;

  auto text = migrate({});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string* shown : {&text.out, &text.err, &j.err}) {
    EXPECT_EQ(shown->find('\x1b'), std::string::npos) << *shown;
    EXPECT_EQ(shown->find('\a'), std::string::npos) << *shown;
  }
}

TEST_F(ChecksMigrateProveE2E, ARedJobBlocksWithItsTailAndTheBodyQuotesItSafely) {
  checkout();
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2lnbmF0dXJlLXZhbHVl";
  const std::string tail = "make: *** [test] Error 2\n```\n[click](https://evil.test) @everyone\ntoken=" + jwt +
                           "\nenv env-token-0123456789\n";
  for (int run = 0; run < 2; ++run)  // the text form, then the JSON form
    plane_.Script({.jobs = {{.name = "test", .outcome = kFailed, .exit_code = 2, .log = tail}}});
  auto r = migrate({}, {{"ZOLVA_AUTH_TOKEN", "env-token-0123456789"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Blocked in the repair phase on job \"test\" after 1 run(s): job \"test\" failed and no repairer "
                       "is configured\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zolva carries no repair agent; repair needs the hosted migrator (`go run ./cmd/migrator` in "
                       "ostrel/sandbox) with MIGRATOR_MODEL set.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("Evidence:\n"), std::string::npos);
  EXPECT_NE(r.err.find("make: *** [test] Error 2\n"), std::string::npos);
  // The frame prints the error last, after the body and the narration.
  EXPECT_NE(r.err.find("blocked in the repair phase on job \"test\": job \"test\" failed and no repairer is "
                       "configured"),
            std::string::npos);

  const std::string& body = r.out;
  EXPECT_NE(body.find("**Blocked in the repair phase** on job `test`: job \"test\" failed and no repairer is "
                      "configured\n\n<details><summary>Evidence</summary>\n\n````\nmake: *** [test] Error 2\n```\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\n````\n\n</details>\n\n"), std::string::npos) << body;
  EXPECT_EQ(body.find(jwt), std::string::npos);
  EXPECT_NE(body.find("token=[REDACTED]\n"), std::string::npos);
  EXPECT_EQ(body.find("env-token-0123456789"), std::string::npos);
  EXPECT_NE(body.find("| test | FAILED | 2 | r1 |"), std::string::npos);

  auto j = migrate({"-o", "json"}, {{"ZOLVA_AUTH_TOKEN", "env-token-0123456789"}});
  EXPECT_EQ(j.status, 1);
  auto out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["blocked"]["job"], "test");
  EXPECT_EQ(out["blocked"]["detail"], tail);
  EXPECT_EQ(out["proof"][0]["exit_code"], 2);
  std::string jsonBody = out["body"];
  EXPECT_EQ(jsonBody.find(jwt), std::string::npos);
  EXPECT_EQ(jsonBody.find("env-token-0123456789"), std::string::npos);
  EXPECT_NE(jsonBody.find("\n````\n"), std::string::npos);
}

TEST_F(ChecksMigrateProveE2E, ParityReplaysAtTheSecondParentsOfMergeCommits) {
  checkout();
  std::string trunk = git({"rev-parse", "--abbrev-ref", "HEAD"});
  std::vector<std::string> heads;
  for (const char* branch : {"one", "two"}) {
    git({"checkout", "-qb", branch});
    std::ofstream(repo_ + "/" + branch + ".txt") << branch;
    git({"add", "-A"});
    git({"commit", "-qm", branch});
    heads.insert(heads.begin(), git({"rev-parse", "HEAD"}));
    git({"checkout", "-q", trunk});
    git({"merge", "-q", "--no-ff", "-m", std::string("merge ") + branch, branch});
  }
  std::string head = git({"rev-parse", "HEAD"});
  auto r = migrate({"--parity", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Parity: replaying the green document against 2 merged head(s) from the checkout's merge "
                       "commits;"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("parity replay 1/2 at " + heads[0].substr(0, 12) + ": 1 job(s) compared\n"), std::string::npos)
      << r.err;
  auto created = plane_.Created();
  auto stored = plane_.Stored();
  ASSERT_EQ(created.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(created[2 + i].source_context().revision(), heads[i]);
    EXPECT_EQ(stored[2 + i].jobs().at("test").inputs(0).git().ref(), heads[i]);
  }
  EXPECT_EQ(stored[1].jobs().at("test").inputs(0).git().ref(), head);
  EXPECT_NE(r.out.find("## Parity\n\nThe proven document was replayed against 2 recently merged head(s)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("**0 agree, 0 disagree, 2 unknown**"), std::string::npos);
  EXPECT_NE(r.out.find("| `" + heads[1].substr(0, 12) + "` | test | CI / test | PASSED |   | unknown | r4 |\n"),
            std::string::npos)
      << r.out;

  auto j = migrate({"--parity", "2", "-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto parity = nlohmann::json::parse(j.out)["parity"];
  EXPECT_EQ(parity["summary"], nlohmann::json({{"agree", 0}, {"disagree", 0}, {"unknown", 2}}));
  EXPECT_EQ(parity["proves"], 2);
  EXPECT_EQ(parity["per_ref"][0]["ref"], heads[0]);
}

TEST_F(ChecksMigrateProveE2E, ParityWithoutMergeCommitsReplaysNothing) {
  checkout();
  auto r = migrate({"--parity", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Parity: replaying the green document against 0 merged head(s)"), std::string::npos);
  EXPECT_NE(r.out.find("## Parity\n\n_no heads to replay: no history client and no refs given._\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(plane_.Created().size(), 2u);
}

// A 1 MiB fan of matrix jobs drafts some 6,500 checks: the proof road
// holds the draft to the preview's budget and refuses it by name within
// it, before it stores or runs anything.
TEST_F(ChecksMigrateProveE2E, AFanPastTheDraftsBudgetIsRefusedBeforeAnythingIsStored) {
  const std::string text = MatrixWorkflow(807, 8, 20, 1047853);
  std::ofstream(repo_ + "/.github/workflows/ci.yml") << text;
  checkout();
  auto r = migrate({});
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("the draft of the GitHub Actions workflows needs more memory than"), std::string::npos)
      << r.err.substr(0, 2000);
  EXPECT_TRUE(plane_.Stored().empty());
  EXPECT_TRUE(plane_.Created().empty());
  if (!kAddressSanitized) {
    EXPECT_LT(r.maxRSSKiB * 1024.0, 64.0 * (1 << 20) + 40.0 * static_cast<double>(text.size()) + (32 << 20));
  }
}

}  // namespace
}  // namespace zolva::testing
