// The GitHub Actions source: discovery through the link guard, planning,
// matrices, job conversion and toolchains, over checkouts on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/tree_fs.h"
#include "checks/migrator/gha/converter.h"
#include "checks/workflowlint/lint.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::gha {
namespace {

namespace fs = std::filesystem;

// Returns an empty string when the file cannot be opened.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test writes a checkout into its own temporary directory and runs discovery over it. Writing
// the same path again replaces the file, so a test can go through several workflows in turn.
class Checkout : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zolva-migrator"); }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << text;
  }
  void workflow(const std::string& name, const std::string& text) { write(".github/workflows/" + name, text); }
  // The target is stored as given and need not exist. A relative one is resolved from the folder
  // that holds the link, not from the checkout's root.
  void link(const std::string& rel, const std::string& target) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    fs::create_symlink(target, dir_ + "/" + rel);
  }

  // Opens the checkout as a tree and runs the whole source over it. A failed discovery is recorded
  // and yields an empty draft, so the caller's later checks still run.
  migrator::Draft discover(const std::string& repo = "https://github.com/acme/widget") {
    auto tree = files::OpenTreeFS(dir_);
    EXPECT_TRUE(tree.ok());
    Source s;
    s.Repo = repo;
    auto d = s.Discover(Context(), **tree);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.ok() ? std::move(d).value() : migrator::Draft{};
  }

  // Returns the first entry for the construct, at any site when none is given, or null. The
  // pointer leads into the list, so it lasts only as long as the draft that owns it is neither
  // destroyed nor reassigned.
  static const migrator::Entry* find(const std::vector<migrator::Entry>& list, const std::string& construct,
                                     const std::string& site = "") {
    for (const auto& e : list)
      if (e.Construct == construct && (site.empty() || e.Site == site)) return &e;
    return nullptr;
  }

  std::string dir_;
};

// Wraps a list of steps in a pull-request workflow with one job, "build". The body is pasted in as
// it is, so its items must be indented by six spaces.
std::string steps(const std::string& body) {
  return "on: pull_request\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n" + body;
}

TEST_F(Checkout, TheGoldenWorkflowGivesItsDocumentAndLedger) {
  workflow("ci.yml", slurp(std::string(MIGRATOR_TESTDATA) + "/golden/ci.yml"));
  write("go.mod", slurp(std::string(MIGRATOR_TESTDATA) + "/golden/go.mod"));
  migrator::Draft d = discover();
  auto yaml = d.YAML();
  ASSERT_TRUE(yaml.ok()) << yaml.error().Message();
  EXPECT_EQ(*yaml, slurp(std::string(MIGRATOR_TESTDATA) + "/golden/migrated.yaml"));
  // Six matrix jobs and docs; the job whose condition is constantly false is not emitted.
  EXPECT_EQ(d.Workflow.jobs_size(), 7);
  EXPECT_EQ(d.Workflow.name(), "CI");
  // The secret's name must not reach the document; the ledger records only the variable that would
  // have held it.
  EXPECT_EQ(yaml->find("DEPLOY_TOKEN"), std::string::npos);
  const auto* secret = find(d.Ledger.Flagged, "env", "docs");
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->Detail, "TOKEN");
  const auto* never = find(d.Ledger.Carried, "if");
  ASSERT_NE(never, nullptr);
  EXPECT_EQ(never->Reason, "constant false; job never runs and is not emitted");
  const auto* fan = find(d.Ledger.Carried, "strategy.matrix");
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(fan->Reason,
            "static matrix fanned out to 6 job(s): test-ubuntu-latest-18, test-ubuntu-latest-20, "
            "test-ubuntu-latest-22, test-macos-latest-18, test-macos-latest-20, test-macos-latest-22");
  const auto* go = find(d.Ledger.Carried, "actions/setup-go");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->Reason, "version from go.mod carried as environment package go-1.23");
  const auto& docs = d.Workflow.jobs().at("docs");
  ASSERT_EQ(docs.inputs_size(), 1);
  EXPECT_EQ(docs.inputs(0).path(), "src");
  EXPECT_EQ(docs.inputs(0).git().repo(), "https://github.com/acme/widget");
  // docs needs the matrix job, and that one edge becomes an edge to each of the six jobs it fanned
  // out to.
  EXPECT_EQ(docs.needs_size(), 6);
  ASSERT_TRUE(d.Origins);
  // Origins links an emitted job back to its check name on GitHub: workflow name, job name and,
  // for a matrix, the values in parentheses.
  EXPECT_EQ(d.Origins->at("test-ubuntu-latest-18").Key(), "CI / test (ubuntu-latest, 18)");
}

TEST_F(Checkout, TriggersDecideWhichWorkflowsAreMigrated) {
  workflow("a.yaml", "on: [push, pull_request]\njobs:\n  one: {runs-on: x, steps: [{run: make}]}\n");
  workflow("b.yml", "on: {pull_request: {branches: [main]}}\njobs:\n  two: {steps: [{run: make}]}\n");
  workflow("c.yml", "on: pull_request_target\njobs:\n  t: {steps: [{run: make}]}\n");
  workflow("d.yml", "on: push\njobs:\n  p: {steps: [{run: make}]}\n");
  workflow("e.yml", "on: [push, schedule]\njobs:\n  q: {steps: [{run: make}]}\n");
  workflow("f.yml", "on: [pull_request\n");
  workflow("g.yml", "");
  migrator::Draft d = discover();
  // Neither migrated file has a name, and the draft is called "ci".
  EXPECT_EQ(d.Workflow.name(), "ci");
  ASSERT_EQ(d.Workflow.jobs_size(), 2);
  const auto* target = find(d.Ledger.Flagged, "on");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->Source, ".github/workflows/c.yml");
  EXPECT_EQ(target->Detail, "pull_request_target");
  int ignoredOn = 0;
  for (const auto& e : d.Ledger.Ignored)
    if (e.Construct == "on") {
      ++ignoredOn;
      EXPECT_EQ(e.Detail, "push");
    }
  EXPECT_EQ(ignoredOn, 1);
  const auto* broken = find(d.Ledger.Flagged, "workflow");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->Source, ".github/workflows/f.yml");
  // Only the start is compared; what follows is the parser's own message.
  EXPECT_EQ(broken->Reason.rfind("could not be parsed: .github/workflows/f.yml: ", 0), 0u) << broken->Reason;
}

TEST_F(Checkout, GuardedReadsFlagLinksLargeFilesAndAliasBombsOnceEach) {
  // A read that followed this link would never reach an end of file.
  link(".github/workflows/zero.yml", "/dev/zero");
  // 2 << 20 is 2097152 bytes of comment, twice the limit of 1048576.
  workflow("big.yml", "on: pull_request\n# " + std::string(2 << 20, 'x') + "\n");
  // The list a is 11 nodes, and each later level is ten aliases plus the list, 10n + 1: 111, 1111,
  // 11111 and 111111 for e. That alone is past the budget of 100000, though the text is only a few
  // lines.
  std::string bomb = "on: pull_request\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // 10^5 nodes through aliases: past the reader's budget, within the read's.
  for (char c = 'b'; c <= 'e'; ++c)
  {
    std::string prev(1, static_cast<char>(c - 1)), refs;
    for (int i = 0; i < 10; ++i) refs += (i ? ", *" : "*") + prev;
    bomb += fmt::format("{}: &{} [{}]\n", c, c, refs);
  }
  bomb += "jobs:\n  j:\n    steps: *e\n";
  workflow("bomb.yml", bomb);
  // A directory whose name ends like a workflow file.
  fs::create_directories(dir_ + "/.github/workflows/dir.yml");
  workflow("ok.yml", steps("      - run: make\n"));
  // The time bound catches a read of the endless device or a full walk of the aliases, which might
  // otherwise end in the right result too late.
  auto start = std::chrono::steady_clock::now();
  migrator::Draft d = discover();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::map<std::string, std::string> flagged;
  for (const auto& e : d.Ledger.Flagged)
    if (e.Construct == "workflow") flagged[e.Source] = e.Reason;
  EXPECT_EQ(flagged.size(), 4u);
  EXPECT_EQ(flagged[".github/workflows/zero.yml"], "not read: read .github/workflows/zero.yml: invalid argument");
  EXPECT_EQ(flagged[".github/workflows/big.yml"], "not read: .github/workflows/big.yml is larger than 1048576 bytes");
  EXPECT_EQ(flagged[".github/workflows/dir.yml"], "not read: .github/workflows/dir.yml is not a regular file");
  EXPECT_NE(flagged[".github/workflows/bomb.yml"].find("aliases expand past 100000 nodes"), std::string::npos)
      << flagged[".github/workflows/bomb.yml"];
  // The four refused files do not stop discovery: the job of ok.yml is still migrated.
  EXPECT_EQ(d.Workflow.jobs_size(), 1);
}

TEST_F(Checkout, ALinkedWorkflowsFolderIsNotFollowed) {
  fs::create_directories(dir_ + "/elsewhere");
  std::ofstream(dir_ + "/elsewhere/ci.yml") << steps("      - run: make\n");
  // The link sits in .github, so "../elsewhere" leads to a folder inside the same checkout. It is
  // still not followed: the guard concerns the link itself, not only where it points.
  link(".github/workflows", "../elsewhere");
  migrator::Draft d = discover();
  EXPECT_EQ(d.Workflow.jobs_size(), 0);
  // One entry stands for the whole folder; the workflow behind the link is not reported because it
  // is never reached.
  ASSERT_EQ(d.Ledger.Flagged.size(), 1u);
  EXPECT_EQ(d.Ledger.Flagged[0].Construct, "workflows");
  EXPECT_EQ(d.Ledger.Flagged[0].Detail, ".github/workflows");
}

TEST_F(Checkout, NullJobsAndStepsAreFlaggedAndSkipped) {
  workflow("ci.yml",
           "on: pull_request\njobs:\n  a: null\n  b:\n    steps:\n      - null\n      - run: make\n      - ~\n");
  migrator::Draft d = discover();
  ASSERT_EQ(d.Workflow.jobs_size(), 1);
  EXPECT_EQ(d.Workflow.jobs().at("b").steps_size(), 1);
  const auto* job = find(d.Ledger.Flagged, "job");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->Source, ".github/workflows/ci.yml:3");
  EXPECT_EQ(job->Detail, "a");
  std::vector<std::string> nullSteps;
  for (const auto& e : d.Ledger.Flagged)
    if (e.Construct == "step") nullSteps.push_back(e.Detail);
  // The numbers are places in the source list with null entries counted, so the carried step
  // between them would be steps[1].
  EXPECT_EQ(nullSteps, (std::vector<std::string>{"steps[0]", "steps[2]"}));
}

// A job that is not emitted carried nothing: what its conversion had
// carried (its timeout, variables, gates, its renamed id) is flagged as
// not carried at its site, and a matrix names only the jobs of it that
// were emitted, flagged when none was.
TEST_F(Checkout, NothingIsCarriedIntoAJobThatIsNotEmitted) {
  // The only step uses a docker action, which is not carried, so the job ends up without steps
  // although its timeout, env and conditions could all be converted.
  workflow("ci.yml",
           "on: pull_request\njobs:\n  Lone_Job:\n    runs-on: ubuntu-latest\n    timeout-minutes: 5\n"
           "    if: always()\n    env: {A: b}\n    steps:\n      - if: github.event_name == 'pull_request'\n"
           "        uses: docker://alpine\n");
  migrator::Draft d = discover();
  EXPECT_EQ(d.Workflow.jobs_size(), 0);
  // Entries are filed under the new name, Lone-Job, so a search for the old spelling would find
  // nothing and prove nothing.
  for (const auto& e : d.Ledger.Carried) EXPECT_NE(e.Site, "Lone-Job") << e.Construct << ": " << e.Reason;
  std::map<std::string, std::string> flagged;
  for (const auto& e : d.Ledger.Flagged)
    if (e.Site == "Lone-Job") flagged[e.Construct] = e.Reason;
  EXPECT_EQ(flagged["job"], "no step could be carried; job not emitted");
  // The original wording is kept after "as drafted", so a reader still sees how the construct
  // would have been converted.
  EXPECT_EQ(flagged["timeout-minutes"], "not carried: the job was not emitted; as drafted: carried as timeout: 5m0s");
  EXPECT_EQ(flagged["env"],
            "not carried: the job was not emitted; as drafted: workflow and job env carried as job variables");
  EXPECT_EQ(flagged["if"], "not carried: the job was not emitted; as drafted: always true on a pull-request run; gate dropped");
  EXPECT_EQ(flagged["step if"],
            "not carried: the job was not emitted; as drafted: always true on a pull-request run; gate dropped");
  EXPECT_EQ(flagged["job id"],
            "not carried: the job was not emitted; as drafted: renamed to Lone-Job to fit the job-name grammar and "
            "stay unique");
  // A draft without jobs must still render, since the ledger is then all it has to say.
  EXPECT_TRUE(d.YAML().ok());

  // A matrix whose one instance keeps no step, and one whose every instance
  // keeps none.
  workflow("ci.yml",
           "on: pull_request\njobs:\n  some:\n    strategy: {matrix: {v: [a, b]}}\n    steps:\n"
           "      - if: matrix.v == 'a'\n        run: make\n"
           "  none:\n    strategy: {matrix: {v: [1, 2]}}\n    steps: [{uses: docker://alpine}]\n");
  // For v = b the step's condition becomes 'b' == 'a', constantly false, so that instance loses
  // its only step and is not emitted. The assignment replaces the first draft, and pointers into
  // its ledger must not be used after it.
  d = discover();
  ASSERT_EQ(d.Workflow.jobs_size(), 1);
  const auto* some = find(d.Ledger.Carried, "strategy.matrix");
  ASSERT_NE(some, nullptr);
  // The count and the names cover only the emitted jobs: 1 of the 2 instances.
  EXPECT_EQ(some->Reason, "static matrix fanned out to 1 job(s): some-a");
  const auto* none = find(d.Ledger.Flagged, "strategy.matrix");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Reason,
            "not carried: no job of the matrix was emitted; as drafted: static matrix fanned out to 2 job(s): "
            "none-1, none-2");
  // The general rule behind the cases above: a carried entry belongs either to no job or to a job
  // that is in the draft.
  for (const auto& e : d.Ledger.Carried)
    EXPECT_TRUE(e.Site.empty() || d.Workflow.jobs().contains(e.Site)) << e.Construct << " carried into " << e.Site;
}

// 1.5 minutes is 90 seconds, shown as 1m30s. 1e-20 is above zero as a number but far below one
// nanosecond, so it is no positive duration. 200000000000 minutes is 1.2e22 nanoseconds, more than
// 64 bits can count, and is reported like text that is not a number.
TEST_F(Checkout, JobLevelConstructsAndTimeouts) {
  struct Case {
    std::string minutes, outcome, reason;
  } cases[] = {
      {"30", "carried", "carried as timeout: 30m0s"},
      {"1.5", "carried", "carried as timeout: 1m30s"},
      {"90", "carried", "carried as timeout: 1h30m0s"},
      {"0", "ignored", "not a positive duration; the job runs unbounded"},
      {"-4", "ignored", "not a positive duration; the job runs unbounded"},
      {"1e-20", "ignored", "not a positive duration; the job runs unbounded"},
      {"soon", "ignored", "not a literal number; the job runs unbounded"},
      {"inf", "ignored", "not a literal number; the job runs unbounded"},
      {"NaN", "ignored", "not a literal number; the job runs unbounded"},
      {"1e300", "ignored", "not a literal number; the job runs unbounded"},
      {"200000000000", "ignored", "not a literal number; the job runs unbounded"},
  };
  for (const auto& c : cases) {
    workflow("ci.yml", "on: pull_request\njobs:\n  build:\n    timeout-minutes: " + c.minutes +
                           "\n    continue-on-error: false\n    services: {pg: {image: postgres}}\n"
                           "    steps: [{run: make}]\n");
    migrator::Draft d = discover();
    const auto& list = c.outcome == "carried" ? d.Ledger.Carried : d.Ledger.Ignored;
    const auto* e = find(list, "timeout-minutes");
    ASSERT_NE(e, nullptr) << c.minutes;
    EXPECT_EQ(e->Reason, c.reason) << c.minutes;
    // A timeout that was not carried must be absent from the job, not present as zero.
    EXPECT_EQ(d.Workflow.jobs().at("build").has_timeout(), c.outcome == "carried") << c.minutes;
    // continue-on-error is flagged even when it is false.
    EXPECT_NE(find(d.Ledger.Flagged, "continue-on-error"), nullptr);
    EXPECT_NE(find(d.Ledger.Flagged, "services"), nullptr);
    EXPECT_TRUE(d.YAML().ok()) << c.minutes;
  }
}

TEST_F(Checkout, StepsConvertOrAreDroppedWithTheirReasons) {
  // Steps are numbered from 0 in the order written, so pwsh is steps[1], the expression steps[3]
  // and the second A steps[5]. Those kept are 0, 2 and 4, which become the job's steps 0, 1 and 2.
  workflow("ci.yml", steps("      - run: make\n"
                           "        shell: bash -l {0}\n"
                           "      - run: Get-ChildItem\n"
                           "        shell: pwsh\n"
                           "      - run: ls\n"
                           "        working-directory: it's\n"
                           "      - run: echo ${{ github.sha }}\n"
                           "      - run: echo $A\n"
                           "        env: {A: one}\n"
                           "      - run: echo $A\n"
                           "        env: {A: two}\n"
                           "      - uses: actions/checkout@v4\n"
                           "        with: {repository: other/repo, token: s3cret}\n"
                           "      - uses: actions/checkout@v4\n"
                           "        with: {token: s3cret, ref: feature, fetch-depth: 0}\n"
                           "      - uses: Actions/Checkout@v4\n"
                           "      - uses: actions/cache/restore@v4\n"
                           "      - uses: docker://alpine\n"
                           "      - if: github.actor == 'bot'\n"
                           "        run: make bot\n"
                           "      - name: nothing\n"));
  migrator::Draft d = discover();
  const auto& job = d.Workflow.jobs().at("build");
  ASSERT_EQ(job.steps_size(), 3);
  EXPECT_EQ(job.steps(0).cmd(0), "bash");
  // The working directory becomes a cd in front of the script. The quote in it's is closed,
  // written inside double quotes and opened again, so the shell sees a single word.
  EXPECT_EQ(job.steps(1).cmd(3), "cd 'it'\"'\"'s'\nls");
  // Running a step under bash makes the job ask for the bash package.
  EXPECT_EQ(job.environment().packages(0), "bash");
  // A step's env is lifted to the job's variables, which hold one value per name. The first step
  // sets A to "one"; the later "two" cannot live beside it, so that step is dropped.
  EXPECT_EQ(job.variables().at("A"), "one");
  std::map<std::string, std::string> reasons;
  // Reasons under the same key are joined, which is why some checks below look only at the start
  // of the text.
  for (const auto& e : d.Ledger.Flagged) reasons[e.Construct + "|" + e.Detail] += e.Reason;
  EXPECT_EQ(reasons["shell|pwsh"], "step \"steps[1]\" runs under pwsh; steps run under sh or bash on the target; step dropped");
  EXPECT_EQ(reasons["run|echo ${{ github.sha }}"],
            "step \"steps[3]\" interpolates ${{ }}; the schema has no expressions; step dropped");
  EXPECT_EQ(reasons["step env|A"].find(
                "step \"steps[5]\" sets A=\"two\" while the job carries \"one\"; the two do not compose on the target; step "
                "dropped"),
            0u);
  EXPECT_NE(reasons.count("actions/checkout with.repository|other/repo"), 0u);
  // The entry for the token shows that a value was given, never the value itself.
  EXPECT_EQ(reasons["actions/checkout with.token|value elided"].find("custom checkout credentials"), 0u);
  EXPECT_NE(reasons.count("actions/checkout with.ref|feature"), 0u);
  // The capitalised spelling is filed under plain "uses", not under the entries for
  // actions/checkout.
  EXPECT_NE(reasons.count("uses|Actions/Checkout@v4"), 0u);
  EXPECT_NE(reasons.count("uses|docker://alpine"), 0u);
  EXPECT_NE(reasons.count("step if|github.actor == 'bot'"), 0u);
  EXPECT_EQ(reasons["step|nothing"], "step has neither run nor uses");
  EXPECT_NE(find(d.Ledger.Ignored, "actions/cache"), nullptr);
  EXPECT_NE(find(d.Ledger.Ignored, "actions/checkout with.fetch-depth"), nullptr);
  // No credential value reaches the ledger.
  for (const auto* list : {&d.Ledger.Carried, &d.Ledger.Flagged, &d.Ledger.Ignored})
    for (const auto& e : *list) EXPECT_EQ(e.Detail.find("s3cret"), std::string::npos) << e.Construct;
  const auto* hoisted = find(d.Ledger.Flagged, "step env");
  ASSERT_NE(hoisted, nullptr);
}

// Merge keys read as GitHub reads them, at every level env is read: the
// merged values are carried with the job's own winning, never a key "<<";
// a value that is no text is flagged as dropped, never carried as "".
TEST_F(Checkout, MergedEnvIsCarriedAsGitHubReadsItAndNoTextIsFlagged) {
  // Each level has its own merge: the workflow's env merges w, the job's env merges e and
  // overrides BAR, and the step merges a list in which the first STEP wins over "later". The
  // step's FOO equals the job's, so the two do not conflict and the step is kept.
  workflow("ci.yml",
           "on: pull_request\n"
           "env:\n  <<: &w {WF: one, SHARED: workflow}\n"
           "x-defaults: &job\n  runs-on: ubuntu-latest\n"
           "jobs:\n"
           "  build:\n"
           "    <<: *job\n"
           "    env:\n      <<: &e {FOO: one, BAR: two}\n      BAR: three\n      LIST: [a, b]\n"
           "    steps:\n"
           "      - run: make\n"
           "        env: {<<: [{STEP: s, FOO: one}, {STEP: later}]}\n");
  migrator::Draft d = discover();
  ASSERT_EQ(d.Workflow.jobs().count("build"), 1u) << d.Ledger.Markdown();
  const auto& vars = d.Workflow.jobs().at("build").variables();
  std::map<std::string, std::string> got(vars.begin(), vars.end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"BAR", "three"}, {"FOO", "one"}, {"SHARED", "workflow"}, {"STEP", "s"}, {"WF", "one"}}));
  const auto* carried = find(d.Ledger.Carried, "env");
  ASSERT_NE(carried, nullptr);
  // Workflow variables come before the job's, sorted within each group. STEP is missing because it
  // came from a step, not from these two levels.
  EXPECT_EQ(carried->Detail, "SHARED, WF, BAR, FOO");
  const auto* list = find(d.Ledger.Flagged, "env");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Detail, "LIST");
  EXPECT_EQ(list->Reason, "the value is a sequence, not a text; variable dropped");
  // runs-on is written only in x-defaults, so an entry for it can exist only if the job's own
  // merge key was applied.
  EXPECT_NE(find(d.Ledger.Ignored, "runs-on"), nullptr) << "the merged job key is read";
  for (const auto* entries : {&d.Ledger.Carried, &d.Ledger.Flagged, &d.Ledger.Ignored})
    for (const auto& e : *entries) EXPECT_EQ(e.Detail.find("<<"), std::string::npos) << e.Construct;
  auto yaml = d.YAML();
  ASSERT_TRUE(yaml.ok()) << yaml.error().Message();
  EXPECT_EQ(yaml->find("<<"), std::string::npos) << *yaml;

  // A merge key GitHub refuses, or a key written twice in the mapping it
  // merges (as one written twice in the env itself), leaves the file
  // unparsed, by name.
  const std::pair<std::string, std::string> refusals[] = {
      {"{<<: not a mapping}", "the merge key << must name a mapping or a list of mappings"},
      {"{<<: {A: one, A: two}}", "line 4: mapping key \"A\" already defined at line 4"},
  };
  for (const auto& [env, want] : refusals) {
    SCOPED_TRACE(env);
    workflow("ci.yml", "on: pull_request\njobs:\n  build:\n    env: " + env + "\n    steps: [{run: make}]\n");
    d = discover();
    const auto* refused = find(d.Ledger.Flagged, "workflow");
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->Reason.find(want), std::string::npos) << refused->Reason;
  }
}

// A step's id and name are labels: matrix values are substituted into them,
// and an expression left over is flagged and kept out of the draft, which
// still renders.
TEST_F(Checkout, ExpressionsInStepLabelsAreFlaggedAndLeftOut) {
  // In the label with "$" before the expression, cutting the expression out would push "$" against
  // "{{ y }}" and form a new expression. A space is left in the gap, giving "$ {{ y }}". An
  // expression that is never closed is cut to the end of the name.
  workflow("ci.yml",
           "on: pull_request\n"
           "jobs:\n"
           "  tox:\n"
           "    strategy: {matrix: {python-version: ['3.12']}}\n"
           "    steps:\n"
           "      - name: Run tox targets for ${{ matrix.python-version }}\n"
           "        run: tox\n"
           "      - name: Install Rust ${{ env.rust_stable }}\n"
           "        run: rustup show\n"
           "      - name: ${{ github.event_name }}\n"
           "        run: 'true'\n"
           "      - name: unclosed ${{ github.sha\n"
           "        run: 'true'\n"
           "      - name: $${{ x }}{{ y }}\n"
           "        run: 'true'\n"
           "      - id: ${{ x }}\n"
           "        name: by id\n"
           "        run: 'true'\n");
  migrator::Draft d = discover();
  // The dot in 3.12 is not kept in a job name, so the instance is tox-3-12.
  const auto& job = d.Workflow.jobs().at("tox-3-12");
  struct Want {
    std::string id, name;
  } wants[] = {{"", "Run tox targets for 3.12"}, {"", "Install Rust"}, {"", ""}, {"", "unclosed"},
               {"", "$ {{ y }}"}, {"", "by id"}};
  ASSERT_EQ(job.steps_size(), 6);
  for (int i = 0; i < 6; ++i) {
    // The last step loses its id but keeps its name: the two labels are treated separately.
    EXPECT_EQ(job.steps(i).id(), wants[i].id) << i;
    EXPECT_EQ(job.steps(i).name(), wants[i].name) << i;
  }
  // Built in ledger order, so the comparison also fixes that entries follow the steps. The first
  // name is absent: its matrix value was substituted and nothing was left over.
  std::vector<std::string> flagged;
  for (const auto& e : d.Ledger.Flagged)
    if (e.Construct == "step name" || e.Construct == "step id") {
      EXPECT_EQ(e.Site, "tox-3-12");
      flagged.push_back(e.Construct + "|" + e.Detail + "|" + e.Reason);
    }
  const std::string tail = " in its name; the schema has no expressions; ";
  EXPECT_EQ(flagged,
            (std::vector<std::string>{
                "step name|Install Rust ${{ env.rust_stable }}|step \"Install Rust ${{ env.rust_stable }}\" "
                "interpolates ${{ }}" + tail + "carried as \"Install Rust\"",
                "step name|${{ github.event_name }}|step \"${{ github.event_name }}\" interpolates ${{ }}" + tail +
                    "the step is carried without one",
                "step name|unclosed ${{ github.sha|step \"unclosed ${{ github.sha\" interpolates ${{ }}" + tail +
                    "carried as \"unclosed\"",
                "step name|$${{ x }}{{ y }}|step \"$${{ x }}{{ y }}\" interpolates ${{ }}" + tail +
                    "carried as \"$ {{ y }}\"",
                "step id|${{ x }}|step \"${{ x }}\" interpolates ${{ }} in its id; the schema has no expressions; the "
                "step is carried without one",
            }));
  auto yaml = d.YAML();
  ASSERT_TRUE(yaml.ok()) << yaml.error().Message();
  // Lines that begin with "# migrator:" are skipped because they quote the original label,
  // expression included. Nowhere else may "${{" occur.
  for (const std::string& line : gotext::Split(*yaml, "\n"))
    if (gotext::TrimSpace(line).rfind("# migrator:", 0) != 0) {
      EXPECT_EQ(line.find("${{"), std::string::npos) << line;
    }
  EXPECT_NE(yaml->find("  # migrator: step name (Install Rust ${{ env.rust_stable }}): step"), std::string::npos)
      << "the flag stands at the check";
}

// A needs edge on a cycle (a self-need too) is flagged and left out; the
// edges between the cycle and the rest stay, so the draft lints.
TEST_F(Checkout, NeedsCyclesAreFlaggedPerEdgeAndLeftOut) {
  // a and b need each other, and b also needs c, which is on no cycle. m needs itself, and with
  // two instances that becomes four edges: each instance to itself and to the other.
  workflow("ci.yml",
           "on: pull_request\n"
           "jobs:\n"
           "  a: {needs: b, steps: [{run: make a}]}\n"
           "  b: {needs: [a, c], steps: [{run: make b}]}\n"
           "  c: {steps: [{run: make c}]}\n"
           "  self: {needs: self, steps: [{run: make self}]}\n"
           "  d: {needs: [a, c], steps: [{run: make d}]}\n"
           "  m:\n"
           "    needs: m\n"
           "    strategy: {matrix: {os: [x, y]}}\n"
           "    steps: [{run: make m}]\n"
           "  tail: {needs: [m, gone], steps: [{run: make tail}]}\n");
  migrator::Draft d = discover();
  const auto& jobs = d.Workflow.jobs();
  // Copies the edges into a vector so that they can be compared with a plain list.
  auto needs = [&](const std::string& job) {
    const auto& n = jobs.at(job).needs();
    return std::vector<std::string>(n.begin(), n.end());
  };
  using names = std::vector<std::string>;
  EXPECT_EQ(needs("a"), names{});
  EXPECT_EQ(needs("b"), names{"c"});
  EXPECT_EQ(needs("self"), names{});
  // d keeps its edge to a: only edges between members of a cycle are dropped, not edges that lead
  // into one.
  EXPECT_EQ(needs("d"), (names{"a", "c"}));
  EXPECT_EQ(needs("m-x"), names{});
  EXPECT_EQ(needs("tail"), (names{"m-x", "m-y"}));
  const std::string cycle = "the edge lies on a needs cycle, which the target refuses; edge dropped";
  const std::string itself = "the job needs itself; edge dropped";
  std::vector<std::string> flagged;
  for (const auto& e : d.Ledger.Flagged)
    if (e.Construct == "needs") flagged.push_back(e.Site + "|" + e.Detail + "|" + e.Reason);
  // A self-edge and an edge on a longer cycle get different reasons, so m-x has one of each. The
  // name "gone" matches no job at all and is a third case.
  EXPECT_EQ(flagged, (names{"a|b|" + cycle, "b|a|" + cycle, "self|self|" + itself, "m-x|m-x|" + itself,
                            "m-x|m-y|" + cycle, "m-y|m-x|" + cycle, "m-y|m-y|" + itself,
                            "tail|gone|the needed job was not carried; edge dropped"}));
  const auto* carried = find(d.Ledger.Carried, "needs", "b");
  ASSERT_NE(carried, nullptr);
  // Detail holds what the workflow asked for and Reason what was kept, so the dropped a can be
  // seen from this entry alone.
  EXPECT_EQ(carried->Detail, "a, c");
  EXPECT_EQ(carried->Reason, "needs: c");
  // The target's own linter is the independent check that no cycle is left.
  auto lint = workflowlint::Validate(&d.Workflow);
  ASSERT_TRUE(lint.ok()) << lint.error().Message();
  for (const auto& r : lint->Refusals) EXPECT_NE(r.Feature, "cyclic_needs") << r.Text();
  EXPECT_TRUE(d.YAML().ok());
}

// A long chain of needs ending in a cycle of two: only the two edges of
// the cycle are dropped.
TEST_F(Checkout, ALongNeedsChainKeepsEveryEdgeButTheOneClosingItsCycle) {
  std::string text = "on: pull_request\njobs:\n";
  const int n = 3000;
  // Job i needs job i + 1, except the last, j2999, which needs j2998. The cycle therefore lies at
  // the far end, 2998 edges from j0, and the search has to cope with a chain that deep.
  for (int i = 0; i < n; ++i)
    text += fmt::format("  j{}: {{needs: j{}, steps: [{{run: make}}]}}\n", i, i + 1 < n ? i + 1 : n - 2);
  workflow("ci.yml", text);
  migrator::Draft d = discover();
  size_t flagged = 0;
  for (const auto& e : d.Ledger.Flagged) flagged += e.Construct == "needs";
  EXPECT_EQ(flagged, 2u) << "the two edges between the last two jobs";
  EXPECT_EQ(d.Workflow.jobs().at("j0").needs_size(), 1);
  // The last job's only edge closed the cycle, so it has none left, while j0 keeps its edge.
  EXPECT_EQ(d.Workflow.jobs().at(fmt::format("j{}", n - 1)).needs_size(), 0);
}

// An exclusion removes the instances that match all its keys. {os: a, v: 1} takes one of 2 * 3 =
// 6, one on the unknown axis arch takes none, and the empty one matches everything. In the merge
// row both the axes and the exclusion use <<, and 2 * 2 - 1 leaves 3.
TEST(Matrix, ExpandsCountsAndRefuses) {
  struct Case {
    std::string yaml;
    std::string err;  // empty: expands
    size_t n = 0;
  } cases[] = {
      {"{os: [a, b], v: [1, 2, 3]}", "", 6},
      {"{os: [a, b], v: [1, 2, 3], exclude: [{os: a, v: 1}]}", "", 5},
      {"{os: [a, b], exclude: [{arch: arm}]}", "", 2},
      {"{os: [a, b], exclude: [{}]}", "every instance is excluded"},
      {"{x: [1, 2, 3], y: [1, 2, 3], z: [1, 2, 3]}", "27 instances exceed the fan-out limit of 8"},
      {"{x: [0,1,2,3,4,5,6,7,8,9], y: [0,1,2,3,4,5,6,7,8,9], z: [0,1,2,3,4,5,6,7,8,9]}",
       "1000 instances exceed the fan-out limit of 8"},
      {"{a: [1, 2], include: [{a: 3}]}", "matrix include lists are not expanded"},
      {"${{ fromJSON(needs.setup.outputs.matrix) }}", "matrix is an expression, not a static table"},
      {"[1, 2]", "matrix is not a mapping"},
      {"{exclude: []}", "matrix has no axes"},
      {"{a: ['${{ x }}']}", "axis \"a\" has an expression value"},
      {"{a: [[1]]}", "axis \"a\" has a non-scalar value"},
      {"{a: []}", "axis \"a\" is empty"},
      {"{a: 1}", "axis \"a\" is not a list"},
      {"{a: [1], exclude: [1]}", "exclude: entry is not a mapping"},
      {"{<<: {os: [a, b]}, v: [1, 2], exclude: [{<<: {os: a}, v: 1}]}", "", 3},
      {"{<<: [1], v: [1]}", "yaml: line 1, column 6: the merge key << must name a mapping or a list of mappings"},
  };
  for (const auto& c : cases) {
    auto doc = yaml::ParseDocument(c.yaml);
    ASSERT_TRUE(doc.ok()) << c.yaml;
    // The parsed document is a wrapper node; its first child is the matrix itself.
    auto r = expandMatrix(&doc->Content[0]);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.yaml << ": " << r.error().Message();
      EXPECT_EQ(r->size(), c.n) << c.yaml;
    } else {
      ASSERT_FALSE(r.ok()) << c.yaml;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

// Seven axes of ten values make 10^7 instances. The exclusion would remove a tenth of them, but
// the message still gives 10000000: the product is checked against the limit before any exclusion
// is applied.
TEST(Matrix, AHugeProductIsRefusedBeforeItIsWalked) {
  std::string axes = "{";
  for (int a = 0; a < 7; ++a) axes += fmt::format("a{}: [0,1,2,3,4,5,6,7,8,9],", a);
  axes += "exclude: [{a0: '0'}]}";
  auto doc = yaml::ParseDocument(axes);
  ASSERT_TRUE(doc.ok());
  auto start = std::chrono::steady_clock::now();
  auto r = expandMatrix(&doc->Content[0]);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "10000000 instances exceed the fan-out limit of 8");
  std::string overflow = "{";
  // 10^20 does not fit in 64 bits, whose largest value is 18446744073709551615. The message has to
  // say "more than" that, not print a wrapped product that might even look small enough.
  for (int a = 0; a < 20; ++a) overflow += fmt::format("a{}: [0,1,2,3,4,5,6,7,8,9],", a);
  overflow += "}";
  auto big = yaml::ParseDocument(overflow);
  EXPECT_EQ(expandMatrix(&big->Content[0]).error().Message(),
            "more than 18446744073709551615 instances exceed the fan-out limit of 8");
}

TEST(Matrix, ApplySubstitutesValuesAndNamesChecks) {
  auto doc = yaml::ParseDocument("{os: [ubuntu, \"it's\"], node: [20]}");
  auto inst = expandMatrix(&doc->Content[0]);
  ASSERT_TRUE(inst.ok());
  ASSERT_EQ(inst->size(), 2u);
  // The suffix joins the values in axis order and becomes the tail of the emitted job's name.
  EXPECT_EQ((*inst)[0].suffix, "ubuntu-20");
  EXPECT_EQ((*inst)[1].String(), "os=it's, node=20");
  Job j;
  j.ID = "test";
  j.Name = "Test ${{ matrix.os }}";
  j.If = "matrix.os == 'ubuntu'";
  Step s;
  s.Name = "Test ${{ matrix.os }} on ${{matrix.node}}";
  s.Run = "run on ${{ matrix.os }} with ${{ matrix.other }}";
  j.Steps.push_back(s);
  // apply returns a changed copy and leaves j as it was, so one parsed job can serve for every
  // instance.
  Job u = (*inst)[0].apply(j);
  // In a condition the value goes in as a quoted literal, so the comparison can be evaluated
  // afterwards; in names and scripts it goes in bare.
  EXPECT_EQ(u.If, "'ubuntu' == 'ubuntu'");
  EXPECT_EQ(u.Steps[0].Name, "Test ubuntu on 20");
  // matrix.other is not an axis, so its expression is left in place for the later check on
  // expressions.
  EXPECT_EQ(u.Steps[0].Run, "run on ubuntu with ${{ matrix.other }}");
  // A quote inside the value is doubled, as GitHub's expression literals require; otherwise it's
  // would end the literal early.
  EXPECT_EQ((*inst)[1].apply(j).If, "'it''s' == 'ubuntu'");
  EXPECT_EQ(j.Steps[0].Run, s.Run);
  // The name already uses a matrix value, so no list is added. Without one, as below, the values
  // follow in parentheses to tell the instances apart.
  EXPECT_EQ(checkRunName(j, &(*inst)[0]), "Test ubuntu");
  j.Name = "Test";
  EXPECT_EQ(checkRunName(j, &(*inst)[0]), "Test (ubuntu, 20)");
}

TEST(Planning, ConditionsAndNames) {
  // known says whether the condition could be decided at all; when it is false, value is false too
  // and says nothing about the condition. An empty condition counts as undecided, not as true.
  struct Cond {
    std::string text;
    bool value, known;
  } conds[] = {
      {"", false, false},
      {"always()", true, true},
      {"false", false, true},
      {"${{ github.event_name == 'push' }}", false, true},
      {"github.event_name == \"push\"", false, true},
      {"StartsWith(github.ref, 'refs/tags/')", false, true},
      {"github.actor == 'dependabot[bot]'", false, false},
      {"'a' == 'a'", true, true},
      {"'a' != 'a'", false, true},
  };
  for (const auto& c : conds) {
    auto [value, known] = evalCondition(c.text);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(known, c.known) << c.text;
  }
  // A run of characters that do not fit becomes one dash, and dashes at the ends are cut, so "CI /
  // Build" gives CI-Build. When nothing is left the name is "job", and 119 characters are the most
  // that are kept.
  std::pair<std::string, std::string> names[] = {
      {"build_x", "build-x"}, {"CI / Build", "CI-Build"}, {"!!!", "job"}, {"ünïcode", "n-code"},
      {std::string(200, 'a'), std::string(119, 'a')},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(sanitizeJobName(in), want) << in;
  std::set<std::string> taken;
  // The call records the name it returns in taken, which is why the same request gets "-2" on the
  // next line.
  EXPECT_EQ(uniqueJobName("a-b", taken), "a-b");
  EXPECT_EQ(uniqueJobName("a-b", taken), "a-b-2");
  std::string longName(119, 'x');
  taken.insert(longName);
  // The suffix must fit within the limit: 117 characters and "-2" make 119 again.
  EXPECT_EQ(uniqueJobName(longName, taken), std::string(117, 'x') + "-2");
  // Only the last extension goes; the earlier dot belongs to the name.
  EXPECT_EQ(stem(".github/workflows/build.test.yaml"), "build.test");
}

TEST(Toolchain, VersionsMapThroughThePackageTable) {
  const auto& t = toolchains();
  struct Case {
    // A version is cut to the granularity of the package: 1.22.3 gives go-1.22 and v20.11.0 gives
    // nodejs-20. Moving names such as stable or lts/iron have no package, nor do versions the
    // table lacks. Java's old form 1.8 means release 8.
    std::string action, version, pkg;  // empty pkg: not in the table
  } cases[] = {
      {"actions/setup-go", "1.22.3", "go-1.22"}, {"actions/setup-go", "1.20", ""},
      {"actions/setup-go", "1.x", ""},           {"actions/setup-go", "stable", ""},
      {"actions/setup-node", "v20.11.0", "nodejs-20"}, {"actions/setup-node", "20.x", "nodejs-20"},
      {"actions/setup-node", "~20", "nodejs-20"},      {"actions/setup-node", "lts/iron", ""},
      {"actions/setup-node", "19", ""},                {"actions/setup-java", "1.8", "openjdk-8"},
      {"actions/setup-java", "17", "openjdk-17"},      {"ruby/setup-ruby", "3.3.0", "ruby-3.3"},
      {"dtolnay/rust-toolchain", "1.85.0", "rust-1.85"}, {"dtolnay/rust-toolchain", "1.83", ""},
  };
  for (const auto& c : cases) {
    auto [pkg, known] = t.at(c.action).pkg(c.version);
    EXPECT_EQ(known, !c.pkg.empty()) << c.action << " " << c.version;
    EXPECT_EQ(pkg, c.pkg) << c.action << " " << c.version;
  }
  // The newest supported version within the constraint is chosen. ~=3.11 means at least 3.11 but
  // below 4, so it gives 3.14, while >=3.8,<3.10 leaves 3.9.
  std::pair<std::string, std::string> python[] = {
      {">=3.10", "3.14"},
      {">=3.8,<3.10", "3.9"},
      {"==3.11.*", "3.11"},
      {"~=3.11", "3.14"},
      {"<3.9", "requires-python \"<3.9\" admits no supported python (3.9, 3.10, 3.11, 3.12, 3.13, 3.14)"},
      {">=3.8.1", "requires-python \">=3.8.1\" pins a patch version, which streams (minor-granularity) cannot honor"},
      {"3.11", "requires-python \"3.11\": cannot parse clause \"3.11\""},
      {" , ", "requires-python \" , \" names no version"},
  };
  for (const auto& [in, want] : python) {
    auto r = pythonFromConstraint(in);
    EXPECT_EQ(r.ok() ? *r : r.error().Message(), want) << in;
  }
  struct File {
    std::string path, content, action, want;
  } files[] = {
      {"go.mod", "module x\ngo 1.21\ntoolchain go1.23.4\n", "actions/setup-go", "1.23.4"},
      {"go.mod", "module x\n", "actions/setup-go", "no go directive"},
      {".tool-versions", "# tools\nnodejs 20.1.0\njava temurin-17.0.2\n", "actions/setup-java", "17.0.2"},
      {".ruby-version", "ruby-3.2.2\n", "ruby/setup-ruby", "3.2.2"},
      {".ruby-version", "  \n", "ruby/setup-ruby", "empty file"},
      {"rust-toolchain.toml", "[toolchain]\nchannel = \"1.83\"\n", "dtolnay/rust-toolchain", "1.83"},
      {"Cargo.toml", "[package]\nname = 'x'\n", "dtolnay/rust-toolchain", "no [package] rust-version"},
      {"Cargo.toml", "[package\n", "dtolnay/rust-toolchain", "parsing Cargo.toml: "},
      {"package.json", "{\"engines\": {\"node\": \"22\"}}", "actions/setup-node", "22"},
      {"pyproject.toml", "[project]\nrequires-python = \">=3.10\"\n", "actions/setup-python", "3.14"},
  };
  // Reading a version is separate from having a package for it: 1.83 is read from
  // rust-toolchain.toml although the table above has no package for that version.
  for (const auto& f : files) {
    auto r = versionFromFile(f.path, f.content, t.at(f.action));
    std::string got = r.ok() ? *r : r.error().Message();
    // Only the start must match, since a parse error goes on with the parser's own detail.
    EXPECT_EQ(got.substr(0, f.want.size()), f.want) << f.path << ": " << got;
  }
}

TEST_F(Checkout, VersionFilesAreReadWithoutFollowingLinks) {
  // The file behind both links is valid and inside the checkout, so the refusals below can come
  // only from the links.
  write("real/go.mod", "go 1.22\n");
  link("go.mod", "real/go.mod");
  link("linked", "real");
  workflow("ci.yml", steps("      - uses: actions/setup-go@v5\n        with: {go-version-file: go.mod}\n"
                           "      - uses: actions/setup-go@v5\n        with: {go-version-file: linked/go.mod}\n"
                           "      - uses: actions/setup-go@v5\n        with: {go-version-file: ../go.mod}\n"
                           "      - uses: actions/setup-node@v4\n        with: {cache: npm}\n"
                           "      - run: make\n"));
  migrator::Draft d = discover();
  std::vector<std::string> reasons;
  for (const auto& e : d.Ledger.Flagged)
    if (e.Construct == "actions/setup-go" || e.Construct == "actions/setup-node") reasons.push_back(e.Reason);
  // The second refusal names "linked", not the file: the walk stops at the first link in the path.
  // The third path would leave the checkout. The node step fails for another reason, as a cache
  // setting gives no version.
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "no concrete version: reading go.mod: read go.mod: invalid argument; step dropped",
                         "no concrete version: reading linked/go.mod: read linked: invalid argument; step dropped",
                         "no concrete version: reading ../go.mod: read ../go.mod: invalid argument; step dropped",
                         "no concrete version: neither node-version nor node-version-file is set; step dropped",
                     }));
  // The cache input gets its own entry even though its step was dropped.
  EXPECT_NE(find(d.Ledger.Ignored, "actions/setup-node with.cache"), nullptr);
}

}  // namespace
}  // namespace zolva::gha
