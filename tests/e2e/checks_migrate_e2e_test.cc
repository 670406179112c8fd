// `zolva checks migrate` run on git checkouts: the dry draft in both forms,
// the refusals of its argument, and the drafts of workflows modelled on
// public projects read back by `checks validate`.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/matrix_workflow.h"
#include "tests/e2e/peak_memory.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

const std::string kGoldenDir = std::string(ZOLVA_SOURCE_DIR) + "/tests/checks/migrator/testdata/golden";
const std::string kRealDir = std::string(ZOLVA_SOURCE_DIR) + "/tests/checks/migrator/testdata/real";
const std::string kFlaggedDir = std::string(ZOLVA_SOURCE_DIR) + "/tests/checks/migrator/testdata/flagged";

class ChecksMigrateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checks-migrate");
    repo_ = dir_ + "/repo";
    fs::create_directories(repo_ + "/.github/workflows");
    fs::create_directories(dir_ + "/home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void copy(const std::string& from, const std::string& rel) {
    fs::create_directories(fs::path(repo_ + "/" + rel).parent_path());
    fs::copy_file(from, repo_ + "/" + rel, fs::copy_options::overwrite_existing);
  }
  ProgramResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd,
                    bool ownPeak = false) {
    ProgramOptions o;
    o.ownPeak = ownPeak;
    o.path = program;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_ + "/home");
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["GIT_AUTHOR_NAME"] = o.env["GIT_COMMITTER_NAME"] = "t";
    o.env["GIT_AUTHOR_EMAIL"] = o.env["GIT_COMMITTER_EMAIL"] = "t@example.test";
    o.cwd = cwd;
    return RunProgram(o);
  }
  void git(std::vector<std::string> args) { ASSERT_EQ(run("/usr/bin/git", std::move(args), repo_).status, 0); }
  // A checkout with origin on GitHub and one commit.
  void checkout(const std::string& origin = "https://github.com/acme/widget.git") {
    git({"init", "-q"});
    if (!origin.empty()) git({"remote", "add", "origin", origin});
    git({"add", "-A"});
    git({"commit", "-qm", "init", "--allow-empty"});
  }
  ProgramResult migrate(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), {"checks", "migrate"});
    return run(ZOLVA_BIN, std::move(args), cwd.empty() ? repo_ : cwd);
  }

  std::string dir_, repo_;
};

TEST_F(ChecksMigrateE2E, DryPrintsOneObjectOrTheDocumentAndLedger) {
  copy(kGoldenDir + "/ci.yml", ".github/workflows/ci.yml");
  copy(kGoldenDir + "/go.mod", "go.mod");
  checkout();
  auto r = migrate({"--dry", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(j["dry"], true);
  EXPECT_EQ(j["repository"], "https://github.com/acme/widget");
  EXPECT_EQ(j["source"], "github-actions");
  EXPECT_EQ(j["path"], ".zolvane/ci/migrated.yaml");
  EXPECT_EQ(j["jobs"], 7);
  EXPECT_EQ(j["revision"].get<std::string>().size(), 40u);
  for (const char* list : {"carried", "flagged", "ignored"}) EXPECT_TRUE(j["ledger"][list].is_array()) << list;
  for (const char* absent : {"proof", "proves", "blocked", "body", "parity"}) EXPECT_FALSE(j.contains(absent)) << absent;
  std::ifstream golden(kGoldenDir + "/migrated.yaml");
  EXPECT_EQ(j["document"], std::string(std::istreambuf_iterator<char>(golden), {}));
  EXPECT_EQ(r.out.find("DEPLOY_TOKEN"), std::string::npos);
  std::string rev = j["revision"];
  EXPECT_EQ(r.err, "Drafting .zolvane/ci/migrated.yaml from the GitHub Actions workflows in "
                   "https://github.com/acme/widget at " + rev.substr(0, 12) + " …\n");

  auto text = migrate({"--dry", "--ref", "0123456789abcdef0123456789abcdef01234567"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("# .zolvane/ci/migrated.yaml\n# migrator: network", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("      GOFLAGS: -mod=readonly\n\n### Carried (30)\n"), std::string::npos);
  EXPECT_NE(text.err.find(" at 0123456789ab …\n"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("Drafted 7 job(s): 30 carried, 8 flagged, 4 ignored. Dry run: nothing was proven and no PR "
                          "was opened.\n"),
            std::string::npos)
      << text.err;

  auto logged = migrate({"--dry", "-o", "json", "--token", "s3cret-bearer", "-v=4"});
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_NE(logged.err.find("[REDACTED]"), std::string::npos) << logged.err;
  EXPECT_EQ(logged.err.find("s3cret-bearer"), std::string::npos) << logged.err;
}

// Matrix-heavy workflows of monorepos draft checks far past what their
// text measures (616 checks of 19 steps from 128 KB): the draft is allowed
// its checks as they are drafted, and printed whole within the rule and
// that allowance.
TEST_F(ChecksMigrateE2E, MatrixHeavyWorkflowsAreDraftedWithinTheirAllowance) {
  struct Shape {
    int jobs, values, steps;
    size_t bytes;
    int checks;
  };
  for (const Shape& c : {Shape{77, 8, 20, 128 << 10, 616}, Shape{284, 4, 14, 256 << 10, 1136},
                         Shape{1000, 4, 4, 388 << 10, 4000}}) {
    SCOPED_TRACE(c.jobs);
    fs::remove_all(repo_);
    fs::create_directories(repo_ + "/.github/workflows");
    const std::string text = MatrixWorkflow(c.jobs, c.values, c.steps, c.bytes);
    std::ofstream(repo_ + "/.github/workflows/matrix.yml") << text;
    checkout();
    auto r = run(ZOLVA_BIN, {"checks", "migrate", ".", "--dry"}, repo_, true);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(fmt::format("Drafted {} job(s): ", c.checks)), std::string::npos) << r.err;
    const std::string last = fmt::format("\n  job{:05}-{}:\n", c.jobs - 1, c.values);
    EXPECT_NE(r.out.find(last), std::string::npos) << last;
    if (!kAddressSanitized) {
      EXPECT_LT(r.maxRSSKiB * 1024.0, 64.0 * (1 << 20) + 40.0 * static_cast<double>(text.size()) + (32 << 20));
    }
  }
}

TEST_F(ChecksMigrateE2E, ACheckoutWithoutPullRequestWorkflowsWarnsThatNothingMigrates) {
  std::ofstream(repo_ + "/.github/workflows/release.yml") << "on: push\njobs:\n  r: {steps: [{run: make}]}\n";
  checkout();
  auto r = migrate({"--dry"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("version: 1\nchecks: {}\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Nothing to migrate: no pull_request-triggered job was carried; the ledger says why.\n"),
            std::string::npos)
      << r.err;
}

// A pyproject.toml whose dotted key or table header has 131,000 parts, named
// by setup-python's python-version-file, ended the migration by a signal:
// now the step is flagged with the file's refusal, and the draft is made.
TEST_F(ChecksMigrateE2E, AVersionFileOfManyKeyPartsIsFlaggedByName) {
  std::string key;
  for (int i = 0; i < 131'000; ++i) key += i ? ".a" : "a";
  std::ofstream(repo_ + "/.github/workflows/ci.yml")
      << "on: pull_request\njobs:\n  test:\n    runs-on: ubuntu-latest\n    steps:\n"
         "      - uses: actions/setup-python@v5\n        with:\n          python-version-file: pyproject.toml\n"
         "      - run: pytest\n";
  for (const std::string& line : {key + " = 1\n", "[" + key + "]\n"}) {
    SCOPED_TRACE(line.substr(0, 4));
    std::ofstream(repo_ + "/pyproject.toml") << "[project]\nrequires-python = \">=3.11\"\n" << line;
    checkout();
    auto r = migrate({"--dry", "-o", "json"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("no concrete version: pyproject.toml: parsing pyproject.toml: line 3, column 1: nesting "
                         "exceeds 128 levels; step dropped"),
              std::string::npos)
        << r.out.substr(0, 4000);
    fs::remove_all(repo_ + "/.git");
  }
}

TEST_F(ChecksMigrateE2E, ArgumentsThatNameNoUsableCheckoutAreRefused) {
  fs::create_directories(dir_ + "/plain");
  std::ofstream(dir_ + "/file.txt") << "x";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string cwd;
    std::string err;
  } cases[] = {
      {"no checkout", [] {}, {"--dry", dir_ + "/plain"}, "",
       dir_ + "/plain is not a git checkout; the migrator reads a checkout's GitHub Actions workflows and proves the "
              "draft at its HEAD"},
      {"no commits", [&] { git({"init", "-q"}); git({"remote", "add", "origin", "git@github.com:acme/widget.git"}); },
       {"--dry"}, "", ". has no commits; the migrator proves the draft at HEAD"},
      {"origin elsewhere", [&] { checkout("https://gitlab.com/acme/widget.git"); }, {"--dry", "."}, "",
       ". has origin https://gitlab.com/acme/widget, which is not on github.com; the migrator proves on the hosted "
       "plane from a github.com repository"},
      {"no origin", [&] { checkout(""); git({"remote", "add", "upstream", "https://github.com/acme/widget"}); },
       {"--dry"}, "",
       ". has no origin remote; the migrator proves the draft against the checkout's github.com repository"},
      {"a URL", [] {}, {"--dry", "https://github.com/acme/widget.git"}, "",
       "https://github.com/acme/widget is a repository URL; the draft is read from a local checkout, so clone it and "
       "pass the path"},
      {"a missing path", [] {}, {"--dry", dir_ + "/missing"}, "", "\"" + dir_ + "/missing\" is not a directory"},
      {"a file", [] {}, {"--dry", dir_ + "/file.txt"}, "", "\"" + dir_ + "/file.txt\" is not a directory"},
      {"two arguments", [] {}, {"--dry", ".", "."}, "", "accepts at most 1 arg(s), received 2"},
      {"a negative poll interval", [] {}, {"--dry", "--poll-interval=-1s"}, "",
       "--poll-interval -1s is negative; give a positive period, or 0 for the default"},
      {"the proof road to a plane that is no http(s) URL", [&] { checkout(); },
       {"--sandbox-url", "ftp://127.0.0.1/", "--parent", "0123456789abcdef0123456789abcdef01234567"}, "",
       "\"ftp://127.0.0.1/\" from the command line is not a valid URL for --sandbox-url: it is not an http:// or "
       "https:// URL"},
  };
  for (const auto& c : cases) {
    fs::remove_all(repo_);
    fs::create_directories(repo_);
    c.setup();
    auto r = migrate(c.args, c.cwd);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST_F(ChecksMigrateE2E, EveryDraftOfTheModelledWorkflowsPassesValidate) {
  std::ofstream(repo_ + "/go.mod") << "module example.com/x\n\ngo 1.22\n";
  std::ofstream(repo_ + "/pyproject.toml") << "[project]\nrequires-python = \">=3.9\"\n";
  std::ofstream(repo_ + "/package.json") << "{\"engines\": {\"node\": \"20\"}}\n";
  checkout();
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(kRealDir)) {
    ++seen;
    std::string name = entry.path().filename().string();
    fs::remove_all(repo_ + "/.github/workflows");
    fs::remove_all(repo_ + "/.zolvane");
    copy(entry.path().string(), ".github/workflows/" + name);
    auto r = migrate({"--dry", "-o", "json"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_GT(j["jobs"].get<int>(), 0) << name;
    fs::create_directories(repo_ + "/.zolvane/ci");
    std::ofstream(repo_ + "/.zolvane/ci/migrated.yaml") << j["document"].get<std::string>();
    auto v = run(ZOLVA_BIN, {"checks", "validate"}, repo_);
    EXPECT_EQ(v.status, 0) << name << ": " << v.out << v.err;
  }
  EXPECT_EQ(seen, 14);
}

// An expression left in a step's name and a needs cycle are flagged in the
// printed ledger and kept out of the printed draft, which `checks validate`
// then accepts as it is.
TEST_F(ChecksMigrateE2E, LeftOverExpressionsAndNeedsCyclesAreFlaggedAndTheDraftValidates) {
  std::ofstream(repo_ + "/pyproject.toml") << "[project]\nrequires-python = \">=3.9\"\n";
  checkout();
  struct Case {
    std::string file;
    std::vector<std::string> rows;  // ledger rows the text form must print
    std::vector<std::string> lines;  // lines the document must hold
  } cases[] = {
      {kRealDir + "/tokio-test.yml",
       {"| .github/workflows/tokio-test.yml:27 | step name | test tokio full on ${{ env.rust_stable }} | "
        "test-tokio-full-ubuntu-latest | step \"test tokio full on ${{ env.rust_stable }}\" interpolates ${{ }} in "
        "its name; the schema has no expressions; carried as \"test tokio full on\" |\n"},
       {"      name: Test ubuntu-latest", "      name: test tokio full on",
        "  # migrator: step name (test tokio full on ${{ env.rust_stable }}): step \"test tokio full on ${{ "
        "env.rust_stable }}\" interpolates ${{ }} in its name; the schema has no expressions; carried as \"test "
        "tokio full on\""}},
      {kRealDir + "/drf.yml", {}, {"      name: Run tox targets for 3.12"}},
      {kFlaggedDir + "/needs-cycle.yml",
       {"| .github/workflows/needs-cycle.yml:6 | needs | lint | build | the edge lies on a needs cycle, which the "
        "target refuses; edge dropped |\n",
        "| .github/workflows/needs-cycle.yml:11 | needs | build | lint | the edge lies on a needs cycle, which the "
        "target refuses; edge dropped |\n",
        "| .github/workflows/needs-cycle.yml:20 | needs | publish | publish | the job needs itself; edge dropped |\n",
        "| .github/workflows/needs-cycle.yml:20 | needs | publish, build | publish | needs: build |\n"},
       {"    needs:\n    - setup", "  # migrator: needs (publish): the job needs itself; edge dropped"}},
  };
  for (const Case& c : cases) {
    std::string name = fs::path(c.file).filename().string();
    SCOPED_TRACE(name);
    fs::remove_all(repo_ + "/.github/workflows");
    fs::remove_all(repo_ + "/.zolvane");
    copy(c.file, ".github/workflows/" + name);
    auto r = migrate({"--dry"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "# .zolvane/ci/migrated.yaml\n";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    size_t ledger = r.out.find("\n### Carried (");
    ASSERT_NE(ledger, std::string::npos) << r.out;
    std::string document = r.out.substr(head.size(), ledger - head.size());
    for (const auto& row : c.rows) EXPECT_NE(r.out.find(row, ledger), std::string::npos) << row << "\n" << r.out;
    for (const auto& line : c.lines) EXPECT_NE(document.find(line), std::string::npos) << line << "\n" << document;
    for (const std::string& line : gotext::Split(document, "\n"))
      if (gotext::TrimSpace(line).rfind("# migrator:", 0) != 0) {
        EXPECT_EQ(line.find("${{"), std::string::npos) << line;
      }
    fs::create_directories(repo_ + "/.zolvane/ci");
    std::ofstream(repo_ + "/.zolvane/ci/migrated.yaml") << document;
    auto v = run(ZOLVA_BIN, {"checks", "validate"}, repo_);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("ok: the document lowers"), std::string::npos) << v.out;
  }
}

// A job's env that merges an anchored mapping drafts the merged values,
// its own winning, with no key "<<"; so do the workflow's and a step's.
TEST_F(ChecksMigrateE2E, MergedEnvReachesTheDraftAsGitHubReadsIt) {
  std::ofstream(repo_ + "/.github/workflows/ci.yml")
      << "on: pull_request\n"
         "env: {<<: {WF: w}}\n"
         "jobs:\n"
         "  build:\n"
         "    runs-on: ubuntu-latest\n"
         "    env:\n"
         "      <<: &e {FOO: one, BAR: two}\n"
         "      BAR: three\n"
         "    steps:\n"
         "      - run: make\n"
         "        env: {<<: {STEP: s}}\n";
  checkout();
  auto r = migrate({".", "--dry"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t ledger = r.out.find("\n### Carried (");
  ASSERT_NE(ledger, std::string::npos) << r.out;
  std::string document = r.out.substr(0, ledger);
  for (const char* line : {"\n      BAR: three\n", "\n      FOO: one\n", "\n      STEP: s\n", "\n      WF: w\n"})
    EXPECT_NE(document.find(line), std::string::npos) << line << document;
  EXPECT_EQ(r.out.find("<<"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| env | WF, BAR, FOO | build | workflow and job env carried as job variables |", ledger),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("| step env | STEP | build | hoisted from step \"steps[0]\", the job's only step", ledger),
            std::string::npos)
      << r.out;
}

// Control characters in flagged constructs (an escape in a step's script,
// in a `uses:`, a bell in a `shell:`) reach the draft's comments escaped: the
// draft reads back, carries every job of both workflows, and says what the
// workflow held.
TEST_F(ChecksMigrateE2E, ControlCharactersInFlaggedConstructsAreEscapedInTheirComments) {
  std::ofstream(repo_ + "/.github/workflows/color.yml")
      << "on: pull_request\n"
         "jobs:\n"
         "  color:\n"
         "    runs-on: ubuntu-latest\n"
         "    steps:\n"
         "      - run: \"echo ${{ github.sha }} \\e[31m\"\n"
         "      - uses: \"acme/paint\\e@v1\"\n"
         "      - run: make\n"
         "        shell: \"bash\\a\"\n";
  std::ofstream(repo_ + "/.github/workflows/plain.yml")
      << "on: pull_request\njobs:\n  fine:\n    runs-on: ubuntu-latest\n    steps:\n      - run: make test\n";
  checkout();
  auto r = migrate({"--dry", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  const std::string document = j["document"];
  EXPECT_NE(document.find("  fine:\n"), std::string::npos) << document;
  bool escaped = false;
  for (const std::string& line : gotext::Split(document, "\n")) {
    if (gotext::TrimSpace(line).rfind("# migrator:", 0) != 0) continue;
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
    escaped = escaped || line.find("\\x1b") != std::string::npos;
  }
  EXPECT_TRUE(escaped) << document;
  EXPECT_NE(document.find("\\x07"), std::string::npos) << document;
  EXPECT_GE(j["ledger"]["flagged"].size(), 3u) << r.out;

  fs::create_directories(repo_ + "/.zolvane/ci");
  std::ofstream(repo_ + "/.zolvane/ci/migrated.yaml") << document;
  auto v = run(ZOLVA_BIN, {"checks", "validate"}, repo_);
  EXPECT_EQ(v.status, 0) << v.out << v.err;

  // The text form shows the same draft, nothing of the escapes left raw.
  auto text = migrate({"--dry"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.out.find('\a'), std::string::npos);
}

// A line or paragraph separator or a NEL in a step, in whatever style the
// workflow writes it, reaches the draft as an escape: the draft is made,
// and the checks reader gives each job's step the very text the workflow's
// step runs.
TEST_F(ChecksMigrateE2E, LineSeparatorsInAStepReachTheDraftAsTheStepRunsThem) {
  const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9", nel = "\xC2\x85";
  struct Case {
    std::string job, run, text;  // the workflow's run as written, and the text it holds
  } cases[] = {
      {"plain", "echo \"x" + ls + "y\"", "echo \"x" + ls + "y\""},
      {"single", "'printf \"" + ps + "\" " + nel + "'", "printf \"" + ps + "\" " + nel},
      {"double", "\"echo \\L\\P\\N end\"", "echo " + ls + ps + nel + " end"},
      {"literal", "|\n          echo a" + ls + "b\n          echo c" + nel + "d" + ps + "\n",
       "echo a" + ls + "b\necho c" + nel + "d" + ps + "\n"},
  };
  std::string workflow = "on: pull_request\njobs:\n";
  for (const Case& c : cases)
    workflow += "  " + c.job + ":\n    runs-on: ubuntu-latest\n    steps:\n      - run: " + c.run + "\n";
  std::ofstream(repo_ + "/.github/workflows/ci.yml") << workflow;
  checkout();
  auto r = migrate({"--dry", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["jobs"], 4) << r.out;
  const std::string document = j["document"];
  EXPECT_EQ(document.find(ls), std::string::npos) << document;
  EXPECT_EQ(document.find(ps), std::string::npos) << document;

  fs::create_directories(repo_ + "/.zolvane/ci");
  std::ofstream(repo_ + "/.zolvane/ci/migrated.yaml") << document;
  auto explained = run(ZOLVA_BIN, {"checks", "explain", "-o", "json"}, repo_);
  ASSERT_EQ(explained.status, 0) << explained.err;
  auto jobs = nlohmann::json::parse(explained.out)["jobs"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    ASSERT_TRUE(jobs.contains(c.job)) << explained.out;
    EXPECT_EQ(jobs[c.job]["steps"][0]["cmd"], (nlohmann::json{"sh", "-e", "-c", c.text})) << document;
  }
}

// A job's default working directory, and a checkout's path, reach the draft
// in the form the checks reader takes: cleaned, none for the workspace root,
// and flagged rather than carried when they leave the workspace. Every
// draft reads back through `checks validate`.
TEST_F(ChecksMigrateE2E, WorkingDirectoriesReachTheDraftAsTheReaderTakesThem) {
  checkout();
  struct Case {
    std::string given;
    std::string workdir;  // the draft's; empty: none
    std::string list;     // the ledger list that names it
    std::string reason;
  } cases[] = {
      {"./docs", "docs", "carried", "carried as workingDirectory \"docs\""},
      {"docs/", "docs", "carried", "carried as workingDirectory \"docs\""},
      {"docs", "docs", "carried", "carried as workingDirectory"},
      {"a/../b", "b", "carried", "carried as workingDirectory \"b\""},
      {"./", "", "carried", "names the workspace root, where steps run already; no workingDirectory"},
      {".", "", "carried", "names the workspace root, where steps run already; no workingDirectory"},
      {"../x", "", "flagged",
       "leaves the workspace; steps run in a workspace-relative directory; not carried, so the job's steps run at "
       "the workspace root"},
      {"/srv/site", "", "flagged",
       "leaves the workspace; steps run in a workspace-relative directory; not carried, so the job's steps run at "
       "the workspace root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    fs::remove_all(repo_ + "/.zolvane");
    std::ofstream(repo_ + "/.github/workflows/ci.yml")
        << "on: pull_request\njobs:\n  docs:\n    runs-on: ubuntu-latest\n    defaults:\n      run:\n"
           "        working-directory: '" << c.given << "'\n    steps:\n      - run: make html\n"
           "  site:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: actions/checkout@v4\n"
           "        with:\n          path: '" << c.given << "'\n      - run: make\n";
    auto r = migrate({"--dry", "-o", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    const std::string document = j["document"];
    if (c.workdir.empty()) {
      EXPECT_EQ(document.find("workdir:"), std::string::npos) << document;
    } else {
      EXPECT_NE(document.find("    workdir: " + c.workdir + "\n"), std::string::npos) << document;
    }
    bool said = false;
    for (const auto& e : j["ledger"][c.list])
      said = said || (e["construct"] == "defaults.run.working-directory" && e["detail"] == c.given &&
                      e["reason"] == c.reason);
    EXPECT_TRUE(said) << j["ledger"].dump();
    // The checkout's path: a mount under its cleaned form, the workspace
    // itself at the root, the step dropped when it leaves.
    if (c.list == "flagged") {
      said = false;
      for (const auto& e : j["ledger"]["flagged"])
        said = said || (e["construct"] == "actions/checkout with.path" && e["detail"] == c.given &&
                        e["reason"] == "leaves the workspace; step dropped");
      EXPECT_TRUE(said) << j["ledger"].dump();
    } else if (!c.workdir.empty()) {
      EXPECT_NE(document.find("path: " + c.workdir + "\n"), std::string::npos) << document;
    }
    fs::create_directories(repo_ + "/.zolvane/ci");
    std::ofstream(repo_ + "/.zolvane/ci/migrated.yaml") << document;
    auto v = run(ZOLVA_BIN, {"checks", "validate"}, repo_);
    EXPECT_EQ(v.status, 0) << document << v.out << v.err;
  }
}

}  // namespace
}  // namespace zolva::testing
