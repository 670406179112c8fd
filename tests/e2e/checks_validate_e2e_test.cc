// `zolva checks validate` run on checkouts and drafted documents.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

class ChecksValidateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checks-validate");
    repo_ = dir_ + "/repo";
    fs::create_directories(repo_ + "/.zolvane/ci/env");
    fs::create_directories(dir_ + "/home");
    write(".zolvane/ci/env/default.yaml", "version: 1\nenvironment: {packages: [go]}\n");
    write(".zolvane/ci/go.yaml", "version: 1\nchecks:\n  test:\n    cmd: go test ./...\n");
    ASSERT_EQ(git({"init", "-q"}).status, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) { std::ofstream(repo_ + "/" + rel) << text; }
  std::string home() const { return dir_ + "/home/home"; }
  // `text` with {dir}, {repo} and {home} standing for this checkout's folders.
  std::string placed(std::string text) const {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{dir}", dir_}, {"{repo}", repo_}, {"{home}", home()}})
      for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
  }

  ProgramResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd) {
    ProgramOptions o;
    o.path = program;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_ + "/home");
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env.insert(env_.begin(), env_.end());
    o.cwd = cwd;
    o.deadline = std::chrono::seconds(60);  // a run git holds fails its test
    return RunProgram(o);
  }
  ProgramResult git(std::vector<std::string> args) { return run("/usr/bin/git", std::move(args), repo_); }
  ProgramResult zolva(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), {"checks", "validate"});
    return run(ZOLVA_BIN, std::move(args), cwd.empty() ? repo_ : cwd);
  }

  // `text` with its {} standing for `folder`.
  static std::string placedFolder(std::string text, const std::string& folder) {
    text.replace(text.find("{}"), 2, folder);
    return text;
  }

  // A run to v1's layout: the gate file in place of .zolvane/ci/.
  void v1Layout() {
    fs::remove_all(repo_ + "/.zolvane/ci");
    write(".zolvane/ci.yaml", "version: 1\nenvironment: {}\nchecks:\n  root: {cmd: [go]}\n");
  }
  void commit() {
    ASSERT_EQ(git({"add", "-A"}).status, 0);
    ASSERT_EQ(git({"-c", "user.name=Dev", "-c", "user.email=dev@example.test", "commit", "-q", "-m", "c"}).status, 0);
  }

  std::string dir_, repo_;
  std::map<std::string, std::string> env_;  // laid over every run's
};

TEST_F(ChecksValidateE2E, ACheckoutThatLowersPassesInTextAndJSON) {
  auto text = zolva({});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "workflow go (.zolvane/ci/go.yaml)\nok: the document lowers\n");

  auto json = zolva({"-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["diagnostics"], nlohmann::json::array());
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["workflows"][0]["workflow"], "go");

  // The alias reaches the same command; a file inside .zolvane selects its repository.
  auto alias = run(ZOLVA_BIN, {"ci", "validate", ".zolvane/ci/go.yaml"}, repo_);
  EXPECT_EQ(alias.status, 0) << alias.err;
  EXPECT_EQ(alias.out, text.out);
}

// A configuration of many refusals prints its first hundred, each list of
// known keys written whole once, and counts the others by file; JSON keeps
// the hundred messages whole and the same counts. `checks explain` shares
// the form.
TEST_F(ChecksValidateE2E, ManyRefusalsListTheFirstHundredAndCountTheOthersByFile) {
  std::string a = "version: 1\nchecks:\n  a:\n    cmd: go\n";
  for (int i = 0; i < 80; ++i) a += "    a" + std::to_string(i) + ": 1\n";
  std::string b = "version: 1\nchecks:\n  b:\n    cmd: go\n";
  for (int i = 0; i < 30; ++i) b += "    b" + std::to_string(i) + ": 1\n";
  write(".zolvane/ci/a.yaml", a + "color: red\n");
  write(".zolvane/ci/b.yaml", b);
  write(".zolvane/ci/env/default.yaml", "version: 1\nenvironment: {packages: [go], color: red}\n");
  const std::string checkKeys =
      "(known: identity, github-token, user, cmd, script, shell, steps, needs, when, advisory, nested-virt, "
      "description, docs, foreach, parallelism, vars, workdir, inputs, outputs, resources, network, timeout, "
      "trigger, attach-shell)";
  auto text = zolva({});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("the checks configuration is refused: 112 problems"), std::string::npos) << text.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 102u) << text.out;
  EXPECT_EQ(lines[0], ".zolvane/ci/a.yaml:5:5: check a: unknown key `a0:` " + checkKeys);
  EXPECT_EQ(lines[1], ".zolvane/ci/a.yaml:6:5: check a: unknown key `a1:` (known: as above)");
  EXPECT_EQ(lines[80],
            ".zolvane/ci/a.yaml:85:1: unknown key `color:` at the top level of a workflow.v1 file (known: version, "
            "uses, environment, resources, plans, checks)");
  // Under another list the check's is written whole again, then once more
  // only as the one above.
  EXPECT_EQ(lines[81], ".zolvane/ci/b.yaml:5:5: check b: unknown key `b0:` " + checkKeys);
  EXPECT_EQ(lines[82], ".zolvane/ci/b.yaml:6:5: check b: unknown key `b1:` (known: as above)");
  EXPECT_EQ(lines[100], "and 11 more problems in .zolvane/ci/b.yaml");
  EXPECT_EQ(lines[101], "and 1 more problem in .zolvane/ci/env/default.yaml");
  EXPECT_EQ(Count(text.out, "(known: identity,"), 2u);

  auto json = zolva({"-o", "json"});
  EXPECT_EQ(json.status, 1);
  auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["diagnostics"].size(), 100u);
  EXPECT_EQ(j["diagnostics"][1]["message"], "check a: unknown key `a1:` " + checkKeys);
  EXPECT_EQ(j["unlisted_diagnostics"],
            nlohmann::json::parse(R"([{"file": ".zolvane/ci/b.yaml", "count": 11},
                                      {"file": ".zolvane/ci/env/default.yaml", "count": 1}])"));
  EXPECT_EQ(j["ok"], false);

  auto explain = run(ZOLVA_BIN, {"checks", "explain"}, repo_);
  EXPECT_EQ(explain.status, 1);
  EXPECT_EQ(explain.out, text.out);
}

// The refusals of the resolution across the files (a check that picks no
// environment) are listed after the first hundred of the files' own and
// before the count of the others, in text and in JSON.
TEST_F(ChecksValidateE2E, ResolutionRefusalsAreListedBeforeTheCountedRest) {
  fs::remove(repo_ + "/.zolvane/ci/env/default.yaml");
  std::string a = "version: 1\nchecks:\n  a:\n    cmd: go\n";
  for (int i = 0; i < 120; ++i) a += "    a" + std::to_string(i) + ": 1\n";
  write(".zolvane/ci/a.yaml", a);
  auto text = zolva({});
  EXPECT_EQ(text.status, 1);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 103u) << text.out;
  EXPECT_EQ(lines[99], ".zolvane/ci/a.yaml:104:5: check a: unknown key `a99:` (known: as above)");
  EXPECT_NE(lines[100].find("check a picks no environment"), std::string::npos) << lines[100];
  EXPECT_NE(lines[101].find("check test picks no environment"), std::string::npos) << lines[101];
  EXPECT_EQ(lines[102], "and 20 more problems in .zolvane/ci/a.yaml");
  EXPECT_NE(text.err.find("the checks configuration is refused: 122 problems"), std::string::npos) << text.err;

  auto json = zolva({"-o", "json"});
  auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["diagnostics"].size(), 102u);
  EXPECT_NE(j["diagnostics"][101]["message"].get<std::string>().find("check test picks no environment"),
            std::string::npos);
  EXPECT_EQ(j["unlisted_diagnostics"], nlohmann::json::parse(R"([{"file": ".zolvane/ci/a.yaml", "count": 20}])"));
}

// Checks whose git inputs each draw four findings of the lint, over three
// files: the first hundred refusals and the first hundred warnings are
// listed whole, the others counted by file, in text and in JSON, and the
// verdict still counts them all.
TEST_F(ChecksValidateE2E, ManyLintFindingsListTheFirstHundredAndCountTheOthersByFile) {
  auto checks = [](int first, int count) {
    std::string out = "version: 1\nchecks:\n";
    for (int c = first; c < first + count; ++c) {
      out += "  c" + std::to_string(c) + ":\n    cmd: go\n    inputs:\n";
      for (int i = 0; i < 5; ++i)
        out += "    - {git: {repo: 'https://git.example.test/o/r', ref: main, subdir: s, paths: [p]}, path: in/" +
               std::to_string(i) + "}\n";
    }
    return out;
  };
  fs::remove(repo_ + "/.zolvane/ci/go.yaml");
  write(".zolvane/ci/w0.yaml", checks(0, 4));    // 20 inputs: 60 refusals, 20 warnings
  write(".zolvane/ci/w1.yaml", checks(4, 4));    // 60 and 20 more
  write(".zolvane/ci/w2.yaml", checks(8, 20));   // 300 and 100 more
  auto text = zolva({});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("workflow w0: 60 refusals; workflow w1: 60 refusals; workflow w2: 300 refusals"),
            std::string::npos)
      << text.err;
  EXPECT_EQ(Count(text.out, "\n  jobs.c"), 100u) << text.out;  // the refusals' paths, listed under their rules
  EXPECT_EQ(Count(text.out, "warning: jobs.c"), 100u);
  EXPECT_NE(text.out.find("60 refusals across 3 rules"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("and 20 more refusals in .zolvane/ci/w1.yaml\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("300 refusals across 3 rules\nand 300 more refusals in .zolvane/ci/w2.yaml\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("and 40 more warnings in .zolvane/ci/w2.yaml\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("ok: the document lowers"), std::string::npos);

  auto json = zolva({"-o", "json"});
  EXPECT_EQ(json.status, 1);
  auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["workflows"].size(), 3u);
  const auto& w = j["workflows"];
  EXPECT_EQ(w[0]["refusals"].size(), 60u);
  EXPECT_FALSE(w[0].contains("unlisted_refusals"));
  EXPECT_EQ(w[1]["refusals"].size(), 40u);
  EXPECT_EQ(w[1]["unlisted_refusals"], 20);
  EXPECT_EQ(w[2]["refusals"].size(), 0u);
  EXPECT_EQ(w[2]["unlisted_refusals"], 300);
  EXPECT_EQ(w[2]["warnings"].size(), 60u);
  EXPECT_EQ(w[2]["unlisted_warnings"], 40);
  EXPECT_EQ(w[0]["refusals"][0]["path"], "jobs.c0.inputs[0].git.subdir");
  EXPECT_EQ(w[0]["ok"], false);
}

// A cycle of needs is named by its checks.
TEST_F(ChecksValidateE2E, ACycleOfNeedsIsNamedByItsChecks) {
  write(".zolvane/ci/go.yaml",
        "version: 1\nchecks:\n  test: {cmd: go, needs: lint}\n  lint: {cmd: go, needs: vet}\n"
        "  vet: {cmd: go, needs: test}\n");
  auto r = zolva({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("workflow needs graph has a cycle: \"lint\" needs \"vet\" needs \"test\" needs \"lint\" "
                       "[cyclic_needs]"),
            std::string::npos)
      << r.out << r.err;
}

TEST_F(ChecksValidateE2E, MixedLayoutsAreRefused) {
  write(".zolvane/ci.yaml", "version: 1\nenvironment: {}\n");
  auto r = zolva({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            ".zolvane/ci.yaml: ci.yaml beside .zolvane/ci/: the two layouts do not mix at one root — move its "
            "environment to .zolvane/ci/env/default.yaml and its checks to a file under .zolvane/ci/, then delete "
            "it\n");
  EXPECT_NE(r.err.find("the checks configuration is refused: 1 problem"), std::string::npos) << r.err;

  auto json = zolva({"-o", "json"});
  EXPECT_EQ(json.status, 1);
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["workflows"], nlohmann::json::array());
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["diagnostics"][0]["file"], ".zolvane/ci.yaml");
  EXPECT_FALSE(j["diagnostics"][0].contains("line"));
}

TEST_F(ChecksValidateE2E, ADraftOutsideZolvaneIsCheckedAloneUnderItsPath) {
  std::ofstream(dir_ + "/draft.yaml") << "version: 1\nenvironment: {}\nchecks:\n  test:\n    cmd: \"go test | tee out\"\n";
  auto r = zolva({"draft.yaml"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "draft.yaml:5:10: check test: cmd \"go test | tee out\": unquoted shell metacharacter '|': a string "
            "`cmd:` is safe-split with no shell behind it (no pipes, redirects, globs, or expansion) — quote the "
            "character, or write `cmd: [sh, -c, \"...\"]` to opt into a shell explicitly\n");

  std::ofstream(dir_ + "/good.yaml") << "version: 1\nenvironment: {}\nchecks:\n  t: {cmd: [go]}\n";
  auto good = zolva({"good.yaml"}, dir_);
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "workflow ci (good.yaml)\nok: the document lowers\n");
}

TEST_F(ChecksValidateE2E, RepositoryTextIsSanitisedBeforeTheTerminal) {
  write(".zolvane/ci/go.yaml", "version: 1\nchecks:\n  test:\n    cmd: [go]\n    needs: \"ev\\e[31mil\"\n");
  auto r = zolva({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("check test needs evil, which no file defines"), std::string::npos) << r.out;

  // A control string that never ends, however long, takes nothing of the
  // message after it: only its ESC goes.
  for (size_t length : {4090, 8000}) {
    SCOPED_TRACE(length);
    const std::string key = std::string(length, 'x') + " tail";
    write(".zolvane/ci/go.yaml", "version: 1\nchecks:\n  test:\n    cmd: [go]\n    \"\\e]" + key + "\": 1\n");
    auto cut = zolva({});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out.find('\x1b'), std::string::npos);
    EXPECT_NE(cut.out.find("unknown key `]" + key + ":`"), std::string::npos) << cut.out.substr(0, 300);
  }
}

// A file the user names is read, or refused by name: one git ignores is
// named with its rule, never passed as checked, beside other checks files
// or alone; once git tracks it, it is read.
TEST_F(ChecksValidateE2E, ANamedFileGitIgnoresIsRefusedWithItsRule) {
  write(".gitignore", "lint.yaml\n");
  write(".zolvane/ci/lint.yaml", "version: 1\nchecks:\n  lint: {cmd: [ruff], colour: red}\n");
  const std::string refusal =
      ".zolvane/ci/lint.yaml is ignored by .gitignore:1: lint.yaml, so it is not read: add it with `git add -f "
      "'.zolvane/ci/lint.yaml'` or remove that pattern\n";
  auto beside = zolva({".zolvane/ci/lint.yaml"});
  EXPECT_EQ(beside.status, 1);
  EXPECT_EQ(beside.out, refusal);
  auto fromItsFolder = zolva({"lint.yaml"}, repo_ + "/.zolvane/ci");
  EXPECT_EQ(fromItsFolder.status, 1);
  EXPECT_EQ(fromItsFolder.out, refusal);
  // The checkout as a whole is what git keeps.
  auto whole = zolva({});
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;

  fs::remove(repo_ + "/.zolvane/ci/go.yaml");
  auto alone = zolva({".zolvane/ci/lint.yaml"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out, refusal);

  ASSERT_EQ(git({"add", "-f", ".zolvane/ci/lint.yaml"}).status, 0);
  auto tracked = zolva({".zolvane/ci/lint.yaml"});
  EXPECT_EQ(tracked.status, 1);
  EXPECT_NE(tracked.out.find(".zolvane/ci/lint.yaml:3:"), std::string::npos) << tracked.out;
  EXPECT_NE(tracked.out.find("unknown key `colour:`"), std::string::npos) << tracked.out;
}

// What git passes over, the walk passes over: an untracked folder that no
// one but its owner may list (a database container's volume, a folder root
// made) is no part of the configuration, for the checkout's owner and for
// root acting for the owner in the owner's HOME; a folder of the
// configuration's own that cannot be listed is refused by name, and so is
// one above a subtree .zolvane/ git tracks (a service folder a container or
// a sudo build took), naming the files it hides.
TEST_F(ChecksValidateE2E, AFolderTheUserMayNotListIsPassedOverUnlessItIsTheConfigurations) {
  if (::geteuid() != 0) GTEST_SKIP() << "gives folders to other accounts: needs root";
  constexpr char kSetpriv[] = "/usr/bin/setpriv";
  if (!fs::exists(kSetpriv)) GTEST_SKIP() << kSetpriv << " is missing";
  uid_t owner = 4207;
  while (::getpwuid(owner) != nullptr || ::getgrgid(owner) != nullptr) ++owner;
  const uid_t database = 999;  // the account a database container runs as
  auto ownAll = [&](const fs::path& top) {
    for (const fs::path& p : std::vector<fs::path>{top}) ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
    for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
  };
  auto trackedService = [&](const std::string& folder) {
    return [this, folder] {
      v1Layout();
      fs::create_directories(repo_ + "/" + folder + "/.zolvane");
      write(folder + "/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [make], colour: red}\n");
      commit();
    };
  };
  auto hides = [](const std::string& closed, const std::string& file) {
    return "opening directory " + closed + ": Permission denied; git tracks files of the checks configuration in "
           "it, which would be left out: " + file;
  };
  struct Checkout {
    const char* name;
    std::function<void()> arrange;
    std::string closed;  // the folder no one but its owner may list
    uid_t closedOwner;
    std::string check;    // explain's line for a check, when it is read
    std::string refused;  // else the refusal
    mode_t mode = 0700;
  } checkouts[] = {
      {"a database container's volume, untracked", [&] {
         v1Layout();
         fs::create_directories(repo_ + "/db/data/base");
         write("db/data/base/PG_VERSION", "16\n");
       },
       "db/data", database, "check root (.zolvane/ci.yaml)", ""},
      {"a build folder root made", [&] {
         v1Layout();
         fs::create_directories(repo_ + "/build/out");
       },
       "build", 0, "check root (.zolvane/ci.yaml)", ""},
      {"a volume in the directory layout", [&] { fs::create_directories(repo_ + "/db/data"); }, "db/data", database,
       "check test (.zolvane/ci/go.yaml)", ""},
      {"an unreadable .zolvane/ci/", [] {}, ".zolvane/ci", database, "",
       "opening directory .zolvane/ci: Permission denied"},
      {"an unreadable subtree .zolvane/", [&] {
         v1Layout();
         fs::create_directories(repo_ + "/sub/.zolvane");
         write("sub/.zolvane/go.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [go]}\n");
       },
       "sub/.zolvane", 0, "", "opening directory sub/.zolvane: Permission denied"},
      {"a tracked service folder of a container's", trackedService("svc"), "svc", database, "",
       hides("svc", "svc/.zolvane/build.yaml")},
      {"the same, searchable by all", trackedService("svc"), "svc", database, "",
       hides("svc", "svc/.zolvane/build.yaml"), 0711},
      {"the same, root's", trackedService("svc"), "svc", 0, "", hides("svc", "svc/.zolvane/build.yaml")},
      {"a tracked service folder three deep", trackedService("apps/web/svc"), "apps/web/svc", database, "",
       hides("apps/web/svc", "apps/web/svc/.zolvane/build.yaml")},
      {"a folder three above it", trackedService("apps/web/svc"), "apps", database, "",
       hides("apps", "apps/web/svc/.zolvane/build.yaml")},
      {"a tracked folder of no configuration", [&] {
         v1Layout();
         fs::create_directories(repo_ + "/db/data");
         write("db/data/.gitkeep", "");
         commit();
       },
       "db/data", database, "check root (.zolvane/ci.yaml)", ""},
      {"an untracked folder whose name is a pattern of a tracked one", [&] {
         trackedService("svc-web")();
         write("svc-web/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [make]}\n");
         fs::create_directories(repo_ + "/svc*");
       },
       "svc*", database, "check s (svc-web/.zolvane/build.yaml)", ""},
  };
  struct Launcher {
    const char* name;
    bool asOwner;  // else root, the owner's HOME its own
  } launchers[] = {{"the owner", true}, {"root with the owner's HOME", false}};
  for (const Checkout& c : checkouts) {
    for (const Launcher& l : launchers) {
      SCOPED_TRACE(std::string(c.name) + ", run by " + l.name);
      TearDown();
      SetUp();
      c.arrange();
      fs::create_directories(home());  // the owner's, for root to act for
      ownAll(dir_);
      ASSERT_EQ(::chown((repo_ + "/" + c.closed).c_str(), c.closedOwner, c.closedOwner), 0);
      ASSERT_EQ(::chmod((repo_ + "/" + c.closed).c_str(), c.mode), 0);
      for (const char* command : {"validate", "explain"}) {
        SCOPED_TRACE(command);
        ProgramOptions o;
        o.path = ZOLVA_BIN;
        o.args = {"checks", command};
        if (l.asOwner) {
          o.path = kSetpriv;
          o.args = {"--reuid=" + std::to_string(owner), "--regid=" + std::to_string(owner), "--clear-groups", "--",
                    ZOLVA_BIN, "checks", command};
        }
        o.env = IsolatedEnv(dir_ + "/home");
        o.env["GIT_CONFIG_NOSYSTEM"] = "1";
        // As sudo leaves it: git takes the owner's checkout for root.
        if (!l.asOwner) o.env["SUDO_UID"] = std::to_string(owner);
        o.cwd = repo_;
        o.deadline = std::chrono::seconds(60);
        auto r = RunProgram(o);
        if (c.refused.empty()) {
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          EXPECT_EQ(r.err, "");
          const std::string want = std::string(command) == "validate" ? "ok: the document lowers\n" : c.check;
          EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        } else {
          EXPECT_EQ(r.status, 1) << r.out;
          EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        }
      }
    }
  }

  // Readable, the tracked service folder's check is read with the root's.
  TearDown();
  SetUp();
  trackedService("svc")();
  write("svc/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [make]}\n");
  auto readable = run(ZOLVA_BIN, {"checks", "explain"}, repo_);
  EXPECT_EQ(readable.status, 0) << readable.out << readable.err;
  EXPECT_NE(readable.out.find("check root (.zolvane/ci.yaml)"), std::string::npos) << readable.out;
  EXPECT_NE(readable.out.find("check s (svc/.zolvane/build.yaml)"), std::string::npos) << readable.out;
}

// The agent's session folder (.zolvane/session/, made by `zolva agent` in
// the folder it runs in) is the agent's: a link per session to its
// temporary folder, or a folder root made under sudo, leaves validate and
// explain as they are without it.
TEST_F(ChecksValidateE2E, TheAgentsSessionFolderLeavesTheChecksAlone) {
  v1Layout();
  fs::create_directories(repo_ + "/sub/.zolvane");
  write("sub/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [make]}\n");
  commit();
  const std::vector<std::vector<std::string>> commands = {
      {"checks", "validate"}, {"checks", "validate", "-o", "json"}, {"checks", "explain"},
      {"checks", "explain", "-o", "json"}};
  std::vector<ProgramResult> without;
  for (const auto& args : commands) without.push_back(run(ZOLVA_BIN, args, repo_));
  ASSERT_EQ(without[0].status, 0) << without[0].out << without[0].err;

  fs::create_directories(dir_ + "/tmp/zolvane-tarpen/s-1234/tools");
  std::ofstream(dir_ + "/tmp/zolvane-tarpen/s-1234/result.json") << "{}\n";
  fs::create_directories(repo_ + "/.zolvane/session");
  fs::create_directory_symlink(dir_ + "/tmp/zolvane-tarpen/s-1234", repo_ + "/.zolvane/session/s-1234");
  auto same = [&](const char* what) {
    SCOPED_TRACE(what);
    for (size_t i = 0; i < commands.size(); ++i) {
      auto r = run(ZOLVA_BIN, commands[i], repo_);
      EXPECT_EQ(r.status, without[i].status) << r.out << r.err;
      EXPECT_EQ(r.err, without[i].err);
      // A workflow's jobs print as a map, in no set order.
      if (commands[i].back() == "json")
        EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(without[i].out));
      else
        EXPECT_EQ(r.out, without[i].out);
    }
  };
  same("a session's link");
  if (::geteuid() != 0) return;
  // As sudo leaves it for the owner: root's folder, 0700, in the owner's
  // checkout, read by root acting for the owner.
  uid_t owner = 4207;
  while (::getpwuid(owner) != nullptr || ::getgrgid(owner) != nullptr) ++owner;
  fs::create_directories(home());
  ASSERT_EQ(::lchown(dir_.c_str(), owner, owner), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
  ASSERT_EQ(::lchown((repo_ + "/.zolvane/session").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((repo_ + "/.zolvane/session").c_str(), 0700), 0);
  env_["SUDO_UID"] = std::to_string(owner);
  same("root's 0700 session folder");
}

// A file the user names is read, or named with why it is not: in the
// directory layout a file in another folder of .zolvane/ or in a subtree's
// .zolvane/ is not read; a v1 subtree file is read with the checkout it is
// part of.
TEST_F(ChecksValidateE2E, ANamedFileTheWalkDoesNotReadIsNamedWithWhy) {
  const std::string bad = "version: 1\nchecks:\n  go: {cmd: [go], colour: red}\n";
  for (const char* folder : {".zolvane/other", ".zolvane/workflows", "sub/.zolvane"}) {
    fs::create_directories(repo_ + "/" + folder);
    write(std::string(folder) + "/x.yaml", bad);
  }
  commit();
  const std::string otherFolder =
      " is not read: the directory layout reads .zolvane/ci/ and the files directly in .zolvane/, and no other "
      "folder of .zolvane/ ({}/); check files live directly in .zolvane/ci/, environments in .zolvane/ci/env/\n";
  struct Case {
    std::string path, cwd, refusal;
  } cases[] = {
      {".zolvane/other/x.yaml", "", ".zolvane/other/x.yaml" + placedFolder(otherFolder, ".zolvane/other")},
      {"x.yaml", ".zolvane/workflows", ".zolvane/workflows/x.yaml" + placedFolder(otherFolder, ".zolvane/workflows")},
      {"sub/.zolvane/x.yaml", "",
       "sub/.zolvane/x.yaml is not read: the directory layout reads only the root's .zolvane/ci/, not sub/.zolvane/; "
       "move its checks to a check file under .zolvane/ci/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = zolva({c.path}, c.cwd.empty() ? "" : repo_ + "/" + c.cwd);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.refusal) << r.out;
    auto json = zolva({c.path, "-o", "json"}, c.cwd.empty() ? "" : repo_ + "/" + c.cwd);
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"ok\":false"), std::string::npos) << json.out;
  }

  v1Layout();
  fs::remove_all(repo_ + "/.zolvane/other");
  fs::remove_all(repo_ + "/.zolvane/workflows");
  write("sub/.zolvane/x.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [make]}\n");
  auto subtree = zolva({"sub/.zolvane/x.yaml"});
  EXPECT_EQ(subtree.status, 0) << subtree.out << subtree.err;
  EXPECT_NE(subtree.out.find("workflow x (sub/.zolvane/x.yaml)\nok: the document lowers\n"), std::string::npos)
      << subtree.out;
  EXPECT_NE(subtree.out.find("workflow ci (.zolvane/ci.yaml)"), std::string::npos) << subtree.out;

  // A subtree that anchors a layout of its own is read as its own.
  fs::create_directories(repo_ + "/web/.zolvane/ci/env");
  write("web/.zolvane/ci/env/default.yaml", "version: 1\nenvironment: {}\n");
  write("web/.zolvane/ci/ui.yaml", "version: 1\nchecks:\n  ui: {cmd: [npm, test]}\n");
  commit();
  auto own = zolva({"web/.zolvane/ci/ui.yaml"});
  EXPECT_EQ(own.status, 0) << own.out << own.err;
  EXPECT_EQ(own.out, "workflow ui (.zolvane/ci/ui.yaml)\nok: the document lowers\n");
}

TEST_F(ChecksValidateE2E, DeclarationsBesideChecksAreRefusedWithPositions) {
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  } cases[] = {
      {"a cache with no toolchain",
       {{".zolvane/ci/env/default.yaml", "version: 1\nenvironment:\n  packages: [make]\n  caches: {python: {}}\n"}},
       ".zolvane/ci/env/default.yaml:4:3: environment.caches.python needs python in the environment's packages (as "
       "python or python-<version>)\n"
       ".zolvane/ci/go.yaml:3:3: check test mounts caches other than gobuild but its steps run as root: a check "
       "running as root may name only `gobuild: {}`, or set `user: build`\n"},
      {"a class named by a built-in stem",
       {{".zolvane/ci/resources/large.yaml", "version: 1\ncpus: 8\nmemory: 32Gi\ndisk: 40Gi\n"}},
       ".zolvane/ci/resources/large.yaml: resource class name \"large\" is a built-in class; give the repository's "
       "class another name (the file's stem names the class)\n"},
      {"a service entry that is a number",
       {{".zolvane/ci/env/default.yaml", "version: 1\nenvironment:\n  packages: [go]\n  services: [5432]\n"}},
       ".zolvane/ci/env/default.yaml:4:14: service: service reference must be a string\n"},
      {"an identity whose selector is not of checks",
       {{".zolvane/ci/identities.yaml",
         "version: 1\nidentities:\n  d:\n    checks: [go.jobs.test]\n    audiences: [a]\n"
         "    allow: [{run: presubmit, target_ref: refs/heads/main}]\n"}},
       ".zolvane/ci/identities.yaml:4:14: invalid check selector \"go.jobs.test\": want workflow.checks.name, where "
       "workflow and name are literal or a whole \"*\"\n"
       ".zolvane/ci/identities.yaml:4:5: identity requires nonempty checks, audiences, and allow\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh checkout per case
    SetUp();
    fs::create_directories(repo_ + "/.zolvane/ci/resources");
    for (const auto& [path, text] : c.files) write(path, text);
    auto r = zolva({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

// Text the YAML standard refuses, and YAML 1.1 readers read, is refused as
// not valid YAML at its line and column, in either layout, and not later for
// a missing `version:` or a body that is no mapping.
TEST_F(ChecksValidateE2E, TextTheYAMLStandardRefusesIsNotValidYAML) {
  struct {
    const char* name;
    std::string file, text, want;
  } cases[] = {
      {"a wrongly indented flow sequence", ".zolvane/ci/go.yaml", "version: 1\nchecks:\n  test:\n    cmd: [go,\n    test]\n",
       ".zolvane/ci/go.yaml: not valid YAML: yaml: line 5, column 5: wrongly indented flow sequence\n"},
      {"a comment glued to a flow sequence", ".zolvane/ci/go.yaml",
       "version: 1\nchecks: {test: {cmd: [go, test]}}#invalid\n",
       ".zolvane/ci/go.yaml: not valid YAML: yaml: line 2, column 34: invalid comment after end of flow mapping\n"},
      {"a directive after a document without its end", ".zolvane/ci/go.yaml",
       "version: 1\nchecks: {test: {cmd: [go]}}\n%YAML 1.2\n---\nx: 1\n",
       ".zolvane/ci/go.yaml: not valid YAML: yaml: line 3, column 7: missing explicit document end marker before "
       "directive(s)\n"},
      {"the v1 file with its version behind a glued comment", ".zolvane/ci.yaml",
       "[version]#x\nversion: 1\nenvironment: {}\n",
       ".zolvane/ci.yaml: not valid YAML: yaml: line 1, column 10: invalid comment after end of flow sequence\n"},
      // The block scalar's text stands at its key's indentation, so the
      // scalar is empty and the text a key without its ':'; read as the
      // text, it would take `vars` and `timeout` with it.
      {"a block scalar's text at its key's indentation", ".zolvane/ci/go.yaml",
       "version: 1\nenvironment: {}\nchecks:\n  c:\n    cmd: [echo, hi]\n    description: |\n    Runs the unit tests.\n"
       "    vars: {A: \"1\"}\n    timeout: 10m\n",
       ".zolvane/ci/go.yaml: not valid YAML: yaml: line 7, column 5: could not find expected ':'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh checkout per case
    SetUp();
    if (c.file == ".zolvane/ci.yaml") fs::remove_all(repo_ + "/.zolvane/ci");
    write(c.file, c.text);
    auto r = zolva({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.want);
    EXPECT_NE(r.err.find("the checks configuration is refused: 1 problem"), std::string::npos) << r.err;
  }
}

TEST_F(ChecksValidateE2E, ServiceDefinitionsAreReadWithoutLinks) {
  fs::create_directories(repo_ + "/.zolvane/ci/services/pg");
  write(".zolvane/ci/services/pg/pg.yaml", "version: 1\nname: pg\ncmd: [postgres]\n");
  write(".zolvane/ci/services/pg/init.sql", "-- a helper, never read as YAML: [");
  write(".zolvane/ci/env/default.yaml", "version: 1\nenvironment: {packages: [go], services: [pg]}\n");
  auto ok = zolva({});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;

  fs::create_directories(dir_ + "/outside");
  std::ofstream(dir_ + "/outside/pg.yaml") << "version: 1\nname: pg\ncmd: [postgres]\n";
  fs::remove(repo_ + "/.zolvane/ci/services/pg/pg.yaml");
  fs::create_symlink(dir_ + "/outside/pg.yaml", repo_ + "/.zolvane/ci/services/pg/pg.yaml");
  auto link = zolva({});
  EXPECT_NE(link.status, 0);
  EXPECT_NE(link.err.find("service path \".zolvane/ci/services/pg/pg.yaml\" contains a symlink"), std::string::npos)
      << link.out << link.err;
}

// The configuration is the repository's own files, as git lists them: a
// nested clone, a worktree kept in the tree and what git ignores hold
// files of the same names that are not its own. An untracked file of its
// own counts, and so does a tracked one that an ignore pattern matches.
TEST_F(ChecksValidateE2E, OnlyTheRepositorysOwnFilesAreItsConfiguration) {
  auto mkfile = [&](const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(repo_ + "/" + rel).parent_path());
    write(rel, text);
  };
  auto checks = [](const std::string& name) {
    return "version: 1\nenvironment: {}\nchecks:\n  " + name + ": {cmd: [make]}\n";
  };
  const std::string gate = "version: 1\nenvironment: {}\nchecks:\n  root: {cmd: [go]}\n";
  fs::remove_all(repo_ + "/.zolvane/ci");
  write(".zolvane/ci.yaml", gate);
  write(".gitignore", "node_modules/\n.worktrees/\nbuild/\n");
  mkfile("build/.zolvane/forced.yaml", checks("forced"));
  ASSERT_EQ(git({"add", "-A"}).status, 0);
  ASSERT_EQ(git({"add", "-f", "build/.zolvane/forced.yaml"}).status, 0);
  ASSERT_EQ(git({"-c", "user.name=Dev", "-c", "user.email=dev@example.test", "commit", "-q", "-m", "one"}).status, 0);
  ASSERT_EQ(git({"worktree", "add", "-q", ".worktrees/feat"}).status, 0);
  ASSERT_TRUE(fs::exists(repo_ + "/.worktrees/feat/.zolvane/ci.yaml"));
  ASSERT_EQ(run("/usr/bin/git", {"init", "-q", "nested"}, repo_).status, 0);
  mkfile("nested/.zolvane/ci.yaml", gate);
  mkfile("node_modules/pkg/.zolvane/ci.yaml", gate);
  mkfile("build/.zolvane/ignored.yaml", checks("ignored"));
  mkfile("sub/.zolvane/untracked.yaml", checks("untracked"));

  auto r = zolva({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["diagnostics"], nlohmann::json::array()) << r.out;
  std::vector<std::string> workflows;
  for (const auto& w : j["workflows"]) workflows.push_back(w["workflow"]);
  EXPECT_EQ(workflows, (std::vector<std::string>{"ci", "forced", "untracked"})) << r.out;

  // The listing runs nothing the checkout's own git configuration names:
  // its fsmonitor, which git's plain listing of the same tree starts.
  const std::string ran = dir_ + "/ran.log";
  std::ofstream(dir_ + "/fsmonitor") << "#!/bin/sh\necho fsmonitor >> " << ran << "\n";
  fs::permissions(dir_ + "/fsmonitor", fs::perms(0755));
  std::ofstream(repo_ + "/.git/config", std::ios::app) << "[core]\n\tfsmonitor = " << dir_ << "/fsmonitor\n";
  auto hostile = zolva({"-o", "json"});
  EXPECT_EQ(hostile.status, 0) << hostile.err;
  EXPECT_EQ(hostile.out, r.out);
  EXPECT_FALSE(fs::exists(ran)) << "the checkout's fsmonitor ran";
  (void)git({"ls-files", "--others", "--exclude-standard"});
  EXPECT_TRUE(fs::exists(ran)) << "git run plainly starts it, so the check above means something";

  // Outside a checkout every folder is walked, but another repository's still is not.
  fs::create_directories(dir_ + "/plain/.zolvane");
  std::ofstream(dir_ + "/plain/.zolvane/ci.yaml") << gate;
  fs::create_directories(dir_ + "/plain/clone/.git");
  fs::create_directories(dir_ + "/plain/clone/.zolvane");
  std::ofstream(dir_ + "/plain/clone/.zolvane/ci.yaml") << gate;
  auto plain = zolva({dir_ + "/plain", "-o", "json"}, dir_);
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
}

// A file of the configuration that git ignores is left out, as a push
// would not carry it, and a refusal that needs it names the rule that
// ignores it and the way on: never that it does not exist.
TEST_F(ChecksValidateE2E, AnIgnoredFileIsNamedWithItsRule) {
  auto copy = [&](const std::string& fixture) {
    fs::copy_file(std::string(GITIGNORE_TESTDATA) + "/" + fixture, repo_ + "/.gitignore",
                  fs::copy_options::overwrite_existing);
  };
  const std::string checks = "version: 1\nchecks:\n  test:\n    cmd: [pytest]\n";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  } cases[] = {
      {"GitHub's stock Python .gitignore hides env/",
       [&] {
         copy("python.gitignore");
         write(".zolvane/ci/go.yaml", checks);
       },
       ".zolvane/ci/go.yaml:3:3: check test picks no environment and .zolvane/ci/env/default.yaml is ignored by "
       ".gitignore:102: env/, so it is not read: add it with `git add -f '.zolvane/ci/env/default.yaml'` or remove "
       "that pattern, or give the check or its file an `environment:` (a name from .zolvane/ci/env/, or an inline "
       "mapping)\n"},
      {"requests' .gitignore, and a named environment",
       [&] {
         copy("requests.gitignore");
         write(".zolvane/ci/env/py.yaml", "version: 1\nenvironment: {packages: [python3]}\n");
         write(".zolvane/ci/go.yaml", "version: 1\nenvironment: py\nchecks:\n  test: {cmd: [pytest]}\n");
       },
       ".zolvane/ci/go.yaml:2:1: check test: environment py is not defined — .zolvane/ci/env/py.yaml is ignored "
       "by .gitignore:16: env/, so it is not read: add it with `git add -f '.zolvane/ci/env/py.yaml'` or remove "
       "that pattern\n"},
      {"an ignored gate file",
       [&] {
         fs::remove_all(repo_ + "/.zolvane/ci");
         write(".zolvane/ci.yaml", "version: 1\nenvironment: {}\n");
         write(".gitignore", "# generated\n*.yaml\n");
       },
       "no .zolvane/ci/ and no .zolvane/ci.yaml: .zolvane/ci.yaml is ignored by .gitignore:2: *.yaml, so it is not "
       "read: add it with `git add -f '.zolvane/ci.yaml'` or remove that pattern\n"},
      {".zolvane/ in the user's global excludes",
       [&] {
         fs::create_directories(home() + "/.config/git");
         std::ofstream(home() + "/.config/git/ignore") << ".DS_Store\n.zolvane/\n";
       },
       "no .zolvane/ci/ and no .zolvane/ci.yaml: .zolvane/ci is ignored by {home}/.config/git/ignore:2: .zolvane/, "
       "so it is not read: add it with `git add -f '.zolvane/ci'` or remove that pattern\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh checkout per case
    SetUp();
    c.arrange();
    auto r = zolva({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, placed(c.want));
    EXPECT_EQ(r.out.find("does not exist"), std::string::npos);
  }

  // What git keeps is read: a file it tracks whatever pattern matches it,
  // and one a later `!` pattern takes back.
  TearDown();
  SetUp();
  copy("python.gitignore");
  ASSERT_EQ(git({"add", "-f", ".zolvane/ci/env/default.yaml"}).status, 0);
  auto tracked = zolva({});
  EXPECT_EQ(tracked.status, 0) << tracked.out << tracked.err;
  write(".gitignore", "*.yaml\n!.zolvane/**/*.yaml\n");
  ASSERT_EQ(git({"rm", "-q", "--cached", ".zolvane/ci/env/default.yaml"}).status, 0);
  auto takenBack = zolva({});
  EXPECT_EQ(takenBack.status, 0) << takenBack.out << takenBack.err;
}

// A folder that lies in a part of an enclosing repository holding no file
// of its index (one it ignores, or a home kept in git that ignores `*`) is
// no part of it, and is read as a folder of its own.
TEST_F(ChecksValidateE2E, AFolderInAnIgnoredPartOfAnEnclosingRepositoryIsAFolderOfItsOwn) {
  const std::string gate = "version: 1\nenvironment: {}\nchecks:\n  t: {cmd: [make]}\n";
  write(".gitignore", "vendor/\n");
  ASSERT_EQ(git({"add", ".gitignore"}).status, 0);
  fs::create_directories(repo_ + "/vendor/lib/.zolvane");
  write("vendor/lib/.zolvane/ci.yaml", gate);
  auto named = zolva({"vendor/lib"});
  EXPECT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_EQ(named.out, "workflow ci (.zolvane/ci.yaml)\nok: the document lowers\n");
  auto file = zolva({"vendor/lib/.zolvane/ci.yaml"});
  EXPECT_EQ(file.status, 0) << file.out << file.err;

  fs::create_directories(home() + "/proj/.zolvane/ci/env");
  fs::create_directories(home() + "/proj/src");
  ASSERT_EQ(run("/usr/bin/git", {"init", "-q"}, home()).status, 0);
  std::ofstream(home() + "/.gitignore") << "*\n";
  std::ofstream(home() + "/.bashrc") << "export EDITOR=vi\n";
  ASSERT_EQ(run("/usr/bin/git", {"add", "-f", ".gitignore", ".bashrc"}, home()).status, 0);
  std::ofstream(home() + "/proj/.zolvane/ci/env/default.yaml") << "version: 1\nenvironment: {}\n";
  std::ofstream(home() + "/proj/.zolvane/ci/go.yaml") << "version: 1\nchecks:\n  test: {cmd: [go]}\n";
  auto unpacked = zolva({}, home() + "/proj/src");
  EXPECT_EQ(unpacked.status, 0) << unpacked.out << unpacked.err;
  EXPECT_EQ(unpacked.out, "workflow go (.zolvane/ci/go.yaml)\nok: the document lowers\n");
}

// An ignore file git would open that is no regular file (a FIFO, on which
// it would wait for ever) is refused by name, in every place git reads
// one; a FIFO where git reads nothing stops nothing.
TEST_F(ChecksValidateE2E, AFifoWhereGitReadsIgnoreRulesIsRefusedByName) {
  auto fifo = [&](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;  // in the error; empty: the run passes
    std::string from = "";  // the folder below the checkout's top it is run in
  } cases[] = {
      {"an untracked .gitignore", [&] { fifo(repo_ + "/.gitignore"); },
       ".gitignore is a FIFO, not a regular file: git reads it for the checkout's ignore rules and would wait on it "
       "for ever; make it a regular file or remove it"},
      {"the .gitignore of .zolvane/ci/env", [&] { fifo(repo_ + "/.zolvane/ci/env/.gitignore"); },
       ".zolvane/ci/env/.gitignore is a FIFO"},
      {"the repository's info/exclude", [&] {
         fs::remove(repo_ + "/.git/info/exclude");
         fifo(repo_ + "/.git/info/exclude");
       },
       "{repo}/.git/info/exclude is a FIFO"},
      {"an excludes file the checkout's configuration names", [&] {
         fifo(dir_ + "/excludes");
         std::ofstream(repo_ + "/.git/config", std::ios::app) << "[core]\n\texcludesFile = " << dir_ << "/excludes\n";
       },
       "{dir}/excludes is a FIFO"},
      // git follows a link there, so the link is judged by what it names.
      {"the repository's info/exclude, a link to a FIFO", [&] {
         fs::remove(repo_ + "/.git/info/exclude");
         fifo(dir_ + "/exclude-fifo");
         fs::create_symlink(dir_ + "/exclude-fifo", repo_ + "/.git/info/exclude");
       },
       "{repo}/.git/info/exclude is a FIFO"},
      {"an excludes file the checkout's configuration names, a link to a FIFO", [&] {
         fifo(dir_ + "/excludes-fifo");
         fs::create_symlink(dir_ + "/excludes-fifo", dir_ + "/excludes");
         std::ofstream(repo_ + "/.git/config", std::ios::app) << "[core]\n\texcludesFile = " << dir_ << "/excludes\n";
       },
       "{dir}/excludes is a FIFO"},
      {"the .gitignore of a folder the directory layout never reads", [&] {
         fs::create_directories(repo_ + "/src");
         fifo(repo_ + "/src/.gitignore");
       },
       ""},
      // git finds these only as it walks.
      {"the .gitignore of an untracked folder deep in the v1 layout", [&] {
         v1Layout();
         fs::create_directories(repo_ + "/src/a/b");
         fifo(repo_ + "/src/a/b/.gitignore");
       },
       "src/a/b/.gitignore is a FIFO"},
      {"the .gitignore of a folder git ignores, in the v1 layout", [&] {
         v1Layout();
         write(".gitignore", "node_modules/\n");
         fs::create_directories(repo_ + "/node_modules/pkg");
         fifo(repo_ + "/node_modules/pkg/.gitignore");
       },
       ""},
      // git reads the index before any ignore file.
      {"the index, in the directory layout", [&] { fifo(repo_ + "/.git/index"); },
       "{repo}/.git/index is a FIFO, not a regular file: git reads it as the repository's index and would wait on "
       "it for ever"},
      {"the index, in the v1 layout", [&] {
         v1Layout();
         fifo(repo_ + "/.git/index");
       },
       "{repo}/.git/index is a FIFO"},
      {"the index, from a folder below the top", [&] {
         v1Layout();
         fs::create_directories(repo_ + "/src");
         fifo(repo_ + "/.git/index");
       },
       "{repo}/.git/index is a FIFO", "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"checks", "validate"};
    o.env = IsolatedEnv(dir_ + "/home");
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.cwd = c.from.empty() ? repo_ : repo_ + "/" + c.from;
    o.deadline = std::chrono::seconds(15);
    auto r = RunProgram(o);
    ASSERT_FALSE(r.timedOut) << "git waited on the FIFO";
    if (c.want.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(placed(c.want)), std::string::npos) << r.err;
    }
  }
}

// Whatever the user's own git set-up, a checkout reads as git reads it, in
// either layout: the global excludes turned off with the empty text or the
// null device (from the configuration, from GIT_CONFIG_COUNT, or a link in
// the configuration folder), the pathspec variables scripts and editors
// set, committed folders whose names read as pathspec magic, begin with a
// dash or hold a line break, and tracked files an ignore pattern matches;
// an authored file git ignores is left out by its rule. Only an excludes
// file git would wait on is refused, by name.
TEST_F(ChecksValidateE2E, EveryGitSetUpReadsTheCheckoutAsGitDoes) {
  auto global = [&](const std::string& text) {
    fs::create_directories(home());
    std::ofstream(home() + "/.gitconfig") << text;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;  // in the error; empty: the run passes
  } cases[] = {
      {"an empty core.excludesFile", [&] { global("[core]\n\texcludesFile =\n"); }, ""},
      {"core.excludesFile = /dev/null", [&] { global("[core]\n\texcludesFile = /dev/null\n"); }, ""},
      {"/dev/null from GIT_CONFIG_COUNT",
       [&] {
         env_ = {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "core.excludesFile"}, {"GIT_CONFIG_VALUE_0", "/dev/null"}};
       },
       ""},
      {"the configuration folder's ignore file a link to /dev/null",
       [&] {
         fs::create_directories(home() + "/.config/git");
         fs::create_symlink("/dev/null", home() + "/.config/git/ignore");
       },
       ""},
      {"core.excludesFile a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((dir_ + "/excludes").c_str(), 0600), 0);
         global("[core]\n\texcludesFile = " + dir_ + "/excludes\n");
       },
       "{dir}/excludes is a FIFO, not a regular file"},
      {"GIT_LITERAL_PATHSPECS=1", [&] { env_ = {{"GIT_LITERAL_PATHSPECS", "1"}}; }, ""},
      {"GIT_GLOB_PATHSPECS=1", [&] { env_ = {{"GIT_GLOB_PATHSPECS", "1"}}; }, ""},
      {"GIT_NOGLOB_PATHSPECS=1", [&] { env_ = {{"GIT_NOGLOB_PATHSPECS", "1"}}; }, ""},
      {"GIT_ICASE_PATHSPECS=1", [&] { env_ = {{"GIT_ICASE_PATHSPECS", "1"}}; }, ""},
      {"committed folders named as pathspec magic, with a dash or a line break",
       [&] {
         for (const char* name : {":!x", ":(icase)y", ":^w", ":(top)z", "-d", "n\nl"}) {
           fs::create_directories(repo_ + "/" + name);
           write(std::string(name) + "/f", "x\n");
         }
         commit();
         fs::create_directories(repo_ + "/:!u");
         write(":!u/f", "untracked\n");
       },
       ""},
      {"tracked files an ignore pattern matches",
       [&] {
         write(".gitignore", "*.yaml\n");
         ASSERT_EQ(git({"add", "-f", ".zolvane"}).status, 0);
         ASSERT_EQ(git({"rm", "-q", "--cached", ".zolvane/notes.md"}).status, 0);
       },
       ""},
  };
  for (bool v1 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v1 ? "v1: " : "directory: ") + c.name);
      TearDown();
      SetUp();
      env_.clear();
      if (v1) v1Layout();
      // An authored file git ignores, whose rule the walk asks for.
      write(".zolvane/notes.md", "# notes\n");
      std::ofstream(repo_ + "/.git/info/exclude", std::ios::app) << "*.md\n";
      c.arrange();
      auto r = zolva({});
      ASSERT_FALSE(r.timedOut);
      if (c.want.empty()) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, v1 ? "workflow ci (.zolvane/ci.yaml)\nok: the document lowers\n"
                            : "workflow go (.zolvane/ci/go.yaml)\nok: the document lowers\n");
      } else {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(placed(c.want)), std::string::npos) << r.err;
      }
    }
  }
}

// In YAML 1.2 a line separator (U+2028) is a character, not a line break:
// a '%' after a quoted one starts no directive, however long the line.
TEST_F(ChecksValidateE2E, AQuotedLineSeparatorStartsNoDirective) {
  std::string list;
  for (int i = 0; i < 70; ++i) list += "      - \"step\xE2\x80\xA8%" + std::to_string(i) + "\"\n";
  write(".zolvane/ci/go.yaml", "version: 1\nchecks:\n  test:\n    cmd: [sh, -c, \"echo done\xE2\x80\xA8%" +
                                   std::string(1100, 'x') + "\"]\n  many:\n    cmd:\n      - echo\n" + list);
  auto r = zolva({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "workflow go (.zolvane/ci/go.yaml)\nok: the document lowers\n");
}

TEST_F(ChecksValidateE2E, NoPathInACheckoutWithoutConfiguration) {
  fs::remove_all(repo_ + "/.zolvane");
  auto r = zolva({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no PATH given, the checkout has no .zolvane/ci/ or .zolvane/ci.yaml; pass a repository "
                       "root or a workflow document"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace zolva::testing
