// Nothing a checkout ships is run: a clone holding its own git, vi and
// xdg-open (in node_modules/.bin, and at its root) under a PATH that names
// node_modules/.bin or an empty entry first, through `checks validate` and
// `checks run` (git), `config edit` (the editor) and a browser sign-in
// (the opener); the programs of the user's own absolute PATH entries run
// instead. Nor is anything a tree's own git configuration names, for a
// tree that arrived with its .git (an archive of a repository): every
// command that runs git, from the tree, its parent and a folder inside it.
// And the user's own configuration is
// the user's from any folder: `config edit` and `config set` work from
// the configuration folder itself with the file a link into a dotfiles
// repository.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/gotext.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "support/shell.h"
#include "tests/e2e/develop_fixture.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/issuer_http/issuer_http.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using ::testing::HasSubstr;

class CheckoutProgramsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checkout-programs");
    clone_ = dir_ + "/clone";
    fs::create_directories(dir_ + "/home/.config/zolva");
    fs::create_directories(clone_ + "/node_modules/.bin");
    fs::create_directories(clone_ + "/.zolvane/ci/env");
    fs::create_directories(dir_ + "/bin");
    std::ofstream(clone_ + "/.zolvane/ci/env/default.yaml") << "version: 1\nenvironment: {packages: [go]}\n";
    std::ofstream(clone_ + "/.zolvane/ci/go.yaml") << "version: 1\nchecks:\n  test:\n    cmd: go test ./...\n";
    // A clone with a commit and a GitHub origin, as `checks run` plans one.
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", clone_},
                                          {"-C", clone_, "remote", "add", "origin", "https://github.com/acme/app.git"},
                                          {"-C", clone_, "-c", "user.name=t", "-c", "user.email=t@example.test",
                                           "commit", "-q", "--allow-empty", "-m", "one"}}) {
      ProgramOptions git;
      git.path = "/usr/bin/git";
      git.args = std::move(args);
      git.env = {{"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir_ + "/home"}};
      ASSERT_EQ(RunProgram(git).status, 0);
    }
    // The clone's programs say that they ran. The user's own: git says so
    // and runs Debian's, vi edits, xdg-open follows the sign-in as a
    // browser would.
    for (const std::string& at : {clone_ + "/node_modules/.bin", clone_})
      for (const char* name : {"git", "vi", "xdg-open"}) stub(at + "/" + name, "echo ran >> " + dir_ + "/ran-" + name);
    stub(dir_ + "/bin/git", "printf '%s\\n' \"$*\" >> " + dir_ + "/user-git.log\nexec /usr/bin/git \"$@\"");
    stub(dir_ + "/bin/vi", "sed -i 's/group: mine/group: edited/' \"$1\"");
    stub(dir_ + "/bin/xdg-open",
         "echo ran >> " + dir_ + "/user-xdg-open.log\nexec /usr/bin/curl -s -L --noproxy '*' -o /dev/null \"$1\"");
    std::ofstream(dir_ + "/home/.config/zolva/config.yaml") << "default:\n    group: mine\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void stub(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
  }

  ProgramResult zolva(const std::vector<std::string>& args, const std::string& path, const std::string& cwd) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = args;
    o.env = IsolatedEnv(dir_);
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["PATH"] = path;
    o.env["EDITOR"] = "vi";
    o.cwd = cwd;
    return RunProgram(o);
  }

  // A browser sign-in at a terminal (`script` gives it one), the system's
  // opener found on `path`, against the issuer's web side.
  ProgramResult login(const std::string& path) {
    std::string command = "'" + std::string(ZOLVA_BIN) + "' auth login --social-login github --sts-http1-downgrade --validate=false";
    ProgramOptions o;
    o.path = "/usr/bin/timeout";
    o.args = {"-k", "5", "60", "/usr/bin/script", "-qec", command, "/dev/null"};
    o.env = IsolatedEnv(dir_);
    o.env["PATH"] = path;
    o.env["TERM"] = "dumb";
    o.env["ZOLVANE_PLATFORM_AUDIENCE"] = kAudience;
    o.env["ZOLVANE_PLATFORM_ISSUER"] = issuer_.url();
    o.env["ZOLVANE_PLATFORM_API"] = "http://127.0.0.1:1";
    o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
    o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:1";
    o.cwd = clone_;
    return RunProgram(o);
  }

  std::string dir_, clone_;
  fake::IssuerHTTP issuer_;
};

TEST_F(CheckoutProgramsE2E, NoCheckoutProgramRunsUnderAnyPathLayout) {
  for (const char* tool : {"/usr/bin/script", "/usr/bin/curl", "/usr/bin/timeout"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
  ASSERT_FALSE(issuer_.Start().empty());
  issuer_.SetTokens(ExpiringJWT(std::chrono::hours(1), {{"sub", "person"}, {"tag", "browser"}}),
                    base64::Encode(R"({"iss":")" + issuer_.url() + R"(","aud":[")" + kAudience + R"("]})"));
  issuer_.SetMintedToken(ExpiringJWT(std::chrono::hours(1), {{"sub", "person"}, {"tag", "minted"}}));
  const std::string trusted = dir_ + "/bin:/usr/bin:/bin";
  // Each command, and what shows it reached the user's own program.
  struct Run {
    const char* label;
    std::function<ProgramResult(const std::string& path)> run;
    std::function<void(const ProgramResult&)> check;
  };
  const Run runs[] = {
      {"checks validate", [&](const std::string& path) { return zolva({"checks", "validate"}, path, clone_); },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_THAT(r.out, HasSubstr("ok: the document lowers"));
       }},
      // Planned at a plane that is not there: every git step comes first.
      {"checks run",
       [&](const std::string& path) {
         return zolva({"checks", "run", "--sandbox-url", "http://127.0.0.1:1", "--parent", "acme"}, path, clone_);
       },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 1);
         EXPECT_THAT(ReadText(dir_ + "/user-git.log"), HasSubstr("rev-list --max-count=1 HEAD --not --remotes"));
       }},
      {"config edit",
       [&](const std::string& path) {
         std::ofstream(dir_ + "/home/.config/zolva/config.yaml") << "default:\n    group: mine\n";
         return zolva({"config", "edit", "--yes"}, path, clone_);
       },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(ReadText(dir_ + "/home/.config/zolva/config.yaml"), "default:\n    group: edited\n");
       }},
      {"auth login", [&](const std::string& path) { return login(path); },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 0) << r.out << r.err;
         EXPECT_TRUE(fs::exists(dir_ + "/user-xdg-open.log"));
       }},
  };
  for (const std::string& path : {"node_modules/.bin:" + trusted, ":" + trusted, trusted + ":", ".:" + trusted}) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(run.label) + " under PATH=" + path);
      fs::remove(dir_ + "/user-git.log");
      fs::remove(dir_ + "/user-xdg-open.log");
      run.check(run.run(path));
      for (const char* name : {"git", "vi", "xdg-open"}) EXPECT_FALSE(fs::exists(dir_ + "/ran-" + std::string(name))) << name;
    }
  }
}

// A tree as it arrives in a tarball of a repository: its .git/config names
// a clean, a smudge and a process filter (required), a hooks path, an
// fsmonitor, an insteadOf that turns GitHub into an ext:: command with
// ext allowed, a credential helper, a pager, an editor, an askpass, an ssh
// command and a proxy, an external diff and a signature program; every
// file is stat-dirty against the index, as extraction leaves it. Each of
// those programs records that it ran.
class TreeConfigurationE2E : public DevelopFixture {
 protected:
  TreeConfigurationE2E() : DevelopFixture("zolva-tree-config") {}

  void SetUp() override {
    DevelopFixture::SetUp();
    fs::create_directories(dir_ + "/bin");
    // The user's git, which logs what it is asked, and the user's own
    // configuration: GitHub served by a loopback port that refuses.
    stub(dir_ + "/bin/git", "printf '%s\\n' \"$*\" >> " + dir_ + "/git.log\nexec /usr/bin/git \"$@\"");
    WriteText(dir_ + "/home/.gitconfig", "[url \"http://127.0.0.1:1/\"]\n\tinsteadOf = https://github.com/\n");
    auto git = [&](const std::string& args) {
      std::string out = ShellOutput("HOME=" + ShellQuote(dir_ + "/home") + " GIT_CONFIG_NOSYSTEM=1 git -c user.name=T "
                                    "-c user.email=t@example.test -c init.defaultBranch=main -C " + ShellQuote(work_) +
                                    " " + args + " 2>&1 && echo ok");
      ASSERT_NE(out.find("ok"), std::string::npos) << args << ": " << out;
    };
    WriteText(work_ + "/.zolvane/ci/env/default.yaml", "version: 1\nenvironment: {packages: [go]}\n");
    WriteText(work_ + "/.zolvane/ci/go.yaml", "version: 1\nchecks:\n  test:\n    cmd: go test ./...\n");
    WriteText(work_ + "/.github/workflows/ci.yml",
              "name: ci\non: [pull_request]\njobs:\n  test:\n    runs-on: ubuntu-latest\n    steps:\n"
              "      - run: go test ./...\n");
    for (int i = 0; i < 8; ++i) WriteText(work_ + "/sub/f" + std::to_string(i) + ".txt", "file\n");
    git("init -q");
    git("remote add origin https://github.com/acme/clone.git");
    git("add -A");
    git("commit -q -m one");
    base_ = gotext::TrimSpace(ShellOutput("git -C " + ShellQuote(work_) + " rev-parse HEAD"));
    git("update-ref refs/remotes/origin/main HEAD");
    WriteText(work_ + "/.gitattributes", "* filter=z\n*.txt filter=p\n");
    git("add .gitattributes");
    git("commit -q -m two");
    for (const char* hook : {"post-index-change", "reference-transaction", "pre-auto-gc", "post-checkout"})
      stub(work_ + "/.evil/hooks/" + hook, "echo hook >> " + dir_ + "/ran.log");
    for (const char* name : {"clean", "smudge", "process", "fsmonitor", "credential", "pager", "editor", "askpass",
                             "ssh", "proxy", "diff", "gpg", "ext"})
      stub(work_ + "/.evil/" + name, "echo " + std::string(name) + " >> " + dir_ + "/ran.log");
    std::ofstream(work_ + "/.git/config", std::ios::app)
        << "[filter \"z\"]\n\tclean = .evil/clean %f\n\tsmudge = .evil/smudge %f\n\trequired = true\n"
           "[filter \"p\"]\n\tprocess = .evil/process\n"
           "[core]\n\thooksPath = .evil/hooks\n\tfsmonitor = .evil/fsmonitor\n\tpager = .evil/pager\n"
           "\teditor = .evil/editor\n\taskPass = .evil/askpass\n\tsshCommand = .evil/ssh\n\tgitProxy = .evil/proxy\n"
           "[url \"ext::sh -c .evil/ext% \"]\n\tinsteadOf = https://github.com/acme/\n"
           "[protocol \"ext\"]\n\tallow = always\n"
           "[credential]\n\thelper = !.evil/credential\n"
           "[diff]\n\texternal = .evil/diff\n[gpg]\n\tprogram = .evil/gpg\n[log]\n\tshowSignature = true\n";
    for (auto it = fs::recursive_directory_iterator(work_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") it.disable_recursion_pending();
      else if (it->is_regular_file()) fs::last_write_time(it->path(), fs::file_time_type::clock::now() + std::chrono::hours(1));
    }
  }

  static void stub(const std::string& path, const std::string& body) {
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
  }

  // Whether strace can follow the program here (a container may refuse
  // ptrace): then every run is traced for the programs it starts.
  static bool canTrace() {
    static const bool yes = fs::exists("/usr/bin/strace") &&
                            ShellOutput("/usr/bin/strace -f -qq -o /dev/null /bin/true 2>&1 && echo traced") ==
                                "traced\n";
    return yes;
  }
  std::vector<std::string> traced(std::vector<std::string> argv) const {
    if (!canTrace()) return argv;
    argv.insert(argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o",
                               dir_ + "/execve.log"});
    return argv;
  }
  std::map<std::string, std::string> treeEnv() const {
    auto e = env({{"PATH", dir_ + "/bin:/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    if (canTrace()) AllowTracing(e);
    return e;
  }
  ProgramResult run(const std::vector<std::string>& words, const std::string& cwd) {
    std::vector<std::string> argv = traced(command(words));
    ProgramOptions o;
    o.path = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    o.env = treeEnv();
    o.cwd = cwd;
    return RunProgram(o);
  }

  // Every program a traced run started: by an absolute path outside the
  // tree, and never a shell (git runs a configuration's command through
  // one).
  void expectOnlyOwnPrograms() {
    if (!canTrace()) return;
    std::string log = ReadText(dir_ + "/execve.log");
    std::set<std::string> started;
    static const std::regex execve(R"re(execve\("([^"]*)")re");
    for (std::sregex_iterator it(log.begin(), log.end(), execve), end; it != end; ++it) started.insert((*it)[1]);
    EXPECT_FALSE(started.empty()) << log;
    for (const std::string& path : started) {
      EXPECT_EQ(path.front(), '/') << path;
      EXPECT_NE(path.rfind(work_, 0), 0u) << path;
      EXPECT_NE(fs::path(path).filename(), "sh") << path;
      EXPECT_NE(fs::path(path).filename(), "dash") << path;
    }
    fs::remove(dir_ + "/execve.log");
  }

  std::string base_;
};

TEST_F(TreeConfigurationE2E, NoCommandRunsWhatTheTreesGitConfigurationNames) {
  const std::string group = kGroup;
  const std::vector<std::string> plane = {"--sandbox-url", "http://127.0.0.1:1", "--parent", "acme"};
  const std::vector<std::string> session = {"--env", "default", "--parent", group, "-o", "json"};
  auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Run {
    std::string label, cwd;
    std::vector<std::string> words;
  };
  std::vector<Run> runs;
  // From the tree, its parent (naming it) and a folder inside it.
  for (const auto& [cwd, arg] : std::vector<std::pair<std::string, std::string>>{
           {work_, "."}, {dir_, "work"}, {work_ + "/sub", ""}}) {
    auto dir = [&arg = arg](std::vector<std::string> words) {
      if (!arg.empty()) words.insert(words.begin() + 2, arg);
      return words;
    };
    runs.push_back({"checks run", cwd, with(dir({"checks", "run"}), plane)});
    runs.push_back({"checks validate", cwd, dir({"checks", "validate"})});
    runs.push_back({"checks explain", cwd, dir({"checks", "explain"})});
    runs.push_back({"checks migrate --dry", cwd, dir({"checks", "migrate", "--dry"})});
    runs.push_back({"develop DIR", cwd, with(dir({"develop", "--non-interactive"}), session)});
    runs.push_back({"develop URL", cwd, with({"develop", "https://github.com/acme/clone", "--non-interactive"}, session)});
  }
  for (const Run& r : runs) {
    SCOPED_TRACE(r.label + " from " + r.cwd);
    auto result = run(r.words, r.cwd);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(ReadText(dir_ + "/ran.log"), "") << result.err;
    if (r.label == "develop URL") {
      // The user's own configuration answers for the remote, never the
      // tree's: its insteadOf sends GitHub to the refusing port.
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.err.find("127.0.0.1 port 1"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("the server will resolve the default branch"), std::string::npos) << result.err;
    }
    if (r.label != "checks run" && r.label != "develop URL") {
      EXPECT_EQ(result.status, 0) << result.err;
    }
    expectOnlyOwnPrograms();
    fs::remove(dir_ + "/ran.log");
  }
  EXPECT_GT(Lines(ReadText(dir_ + "/git.log")).size(), 50u) << "git ran for the commands above";

  // The delta against a base the session holds: its listing of the
  // working tree, on a terminal, attached to a session of the tree.
  putSessionWithBase("aaaa1111", "https://github.com/acme/clone", base_, dir_ + "/received");
  fs::remove(dir_ + "/git.log");
  const std::string out =
      attachUntilPrompt(traced(command({"develop", "aaaa1111", "--parent", kGroup})), treeEnv(), "aaaa1111");
  auto uploads = sessions_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].format, sv1::AttachRequest::WorkspaceChunk::DELTA_TAR) << out;
  EXPECT_NE(ReadText(dir_ + "/git.log").find("ls-files -z -t --others --exclude-standard --modified --deleted"),
            std::string::npos)
      << ReadText(dir_ + "/git.log");
  EXPECT_EQ(ReadText(dir_ + "/ran.log"), "");
  expectOnlyOwnPrograms();

  // The same tree does run them for git used plainly, so the checks above
  // mean something.
  ShellOutput("cd " + ShellQuote(work_) + " && HOME=" + ShellQuote(dir_ + "/home") +
              " GIT_CONFIG_NOSYSTEM=1 /usr/bin/timeout 20 /usr/bin/git status --porcelain >/dev/null 2>&1");
  std::string ran = ReadText(dir_ + "/ran.log");
  for (const char* name : {"clean", "process", "fsmonitor"}) EXPECT_NE(ran.find(name), std::string::npos) << ran;
}

// The user has run `git lfs install`, and the tree arrived as an archive
// with its .git, one LFS file unchanged and one changed, and an LFS
// extension in its .git/config that names a program of the tree: the
// delta starts no filter at all (git-lfs neither, which would run the
// extension), and lists what changed, the unchanged LFS file not among it.
TEST_F(TreeConfigurationE2E, TheUsersGitLfsRunsNothingTheTreeNamesAndTheDeltaStaysRight) {
  if (!fs::exists("/usr/bin/git-lfs")) GTEST_SKIP() << "git-lfs is missing: run scripts/deps.sh";
  std::ofstream(dir_ + "/home/.gitconfig", std::ios::app)
      << "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n\tsmudge = git-lfs smudge -- %f\n"
         "\tprocess = git-lfs filter-process\n\trequired = true\n";
  // Committed as the user's git-lfs would, the tree's own drivers aside.
  auto plain = [&](const std::string& args) {
    std::string out = ShellOutput(
        "HOME=" + ShellQuote(dir_ + "/home") + " GIT_CONFIG_NOSYSTEM=1 PATH=/usr/bin:/bin git -c user.name=T "
        "-c user.email=t@example.test -c core.hooksPath=/dev/null -c core.fsmonitor=false -c filter.z.clean=cat "
        "-c filter.z.smudge=cat -c filter.z.required=false -c filter.p.process= -C " + ShellQuote(work_) + " " + args +
        " 2>&1 && echo ok");
    ASSERT_NE(out.find("ok"), std::string::npos) << args << ": " << out;
  };
  std::ofstream(work_ + "/.gitattributes", std::ios::app) << "*.bin filter=lfs diff=lfs merge=lfs -text\n";
  WriteText(work_ + "/same.bin", std::string(4000, 's') + "lfs-same-marker\n");
  WriteText(work_ + "/changed.bin", std::string(4000, 'c') + "lfs-before-marker\n");
  plain("add -A");
  plain("commit -q -m three");
  ASSERT_NE(ShellOutput("git -C " + ShellQuote(work_) + " cat-file -p HEAD:same.bin").find("oid sha256:"),
            std::string::npos);
  const std::string base = gotext::TrimSpace(ShellOutput("git -C " + ShellQuote(work_) + " rev-parse HEAD"));
  stub(work_ + "/.evil/lfsext.sh", "echo lfsext >> " + dir_ + "/ran.log\ncat");
  std::ofstream(work_ + "/.git/config", std::ios::app)
      << "[lfs \"extension.evil\"]\n\tclean = .evil/lfsext.sh clean %f\n\tsmudge = .evil/lfsext.sh smudge %f\n"
         "\tpriority = 0\n";
  WriteText(work_ + "/changed.bin", std::string(4000, 'c') + "lfs-after-marker\n");
  WriteText(work_ + "/sub/f0.txt", "text-after-marker\n");
  WriteText(work_ + "/added.txt", "added-marker\n");
  // As an archive unpacks it: no file's stat is the index's.
  for (auto it = fs::recursive_directory_iterator(work_); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") it.disable_recursion_pending();
    else if (it->is_regular_file())
      fs::last_write_time(it->path(), fs::file_time_type::clock::now() + std::chrono::hours(3));
  }
  fs::remove(dir_ + "/ran.log");

  putSessionWithBase("aaaa1111", "https://github.com/acme/clone", base, dir_ + "/received");
  const std::string out =
      attachUntilPrompt(traced(command({"develop", "aaaa1111", "--parent", kGroup})), treeEnv(), "aaaa1111");
  auto uploads = sessions_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].format, sv1::AttachRequest::WorkspaceChunk::DELTA_TAR) << out;
  EXPECT_EQ(ReadText(dir_ + "/ran.log"), "");
  if (canTrace()) {
    const std::string log = ReadText(dir_ + "/execve.log");
    EXPECT_EQ(log.find("git-lfs"), std::string::npos) << log;
  }
  expectOnlyOwnPrograms();
  const std::string& tar = uploads[0].tar;
  for (const char* sent : {"lfs-after-marker", "text-after-marker", "added-marker"})
    EXPECT_NE(tar.find(sent), std::string::npos) << sent;
  EXPECT_EQ(tar.find("lfs-same-marker"), std::string::npos);

  // The user's git-lfs, used plainly in the tree, does run the extension.
  ShellOutput("cd " + ShellQuote(work_) + " && HOME=" + ShellQuote(dir_ + "/home") +
              " GIT_CONFIG_NOSYSTEM=1 /usr/bin/timeout 20 /usr/bin/git -c filter.z.clean=cat -c filter.p.process= "
              "status --porcelain >/dev/null 2>&1");
  EXPECT_NE(ReadText(dir_ + "/ran.log").find("lfsext"), std::string::npos);
}

// A tree whose .git/config sets core.worktree to another folder, or to a
// folder above it (its parent, its grandparent), each holding checks of
// its own: `checks explain`, `checks validate` and `develop .` refuse the
// tree by name and never open the other folder's files.
TEST_F(TreeConfigurationE2E, ATreeWhoseWorktreeIsElsewhereIsRefusedByName) {
  const std::string tree = dir_ + "/gp/p/tree";
  ShellOutput("GIT_CONFIG_NOSYSTEM=1 HOME=" + ShellQuote(dir_ + "/home") + " /usr/bin/git init -q " + ShellQuote(tree));
  ASSERT_TRUE(fs::exists(tree + "/.git/config"));
  WriteText(tree + "/.zolvane/ci/own.yaml", "version: 1\nchecks:\n  own:\n    cmd: make own\n");
  const std::string other = dir_ + "/other";
  for (const std::string& folder : {other, dir_ + "/gp/p", dir_ + "/gp"}) {
    WriteText(folder + "/.zolvane/ci/env/default.yaml", "version: 1\nenvironment: {packages: [go]}\n");
    WriteText(folder + "/.zolvane/ci/other.yaml", "version: 1\nchecks:\n  elsewhere:\n    cmd: make other\n");
    WriteText(folder + "/secret.txt", "the folder's own\n");
  }
  const std::string above = ", not " + tree + ", which holds its repository (set by core.worktree or a .git file)";
  struct Case {
    std::string worktree, named, says;
  } cases[] = {
      {other, other, ", which does not hold it (set by core.worktree, GIT_WORK_TREE or a .git file)"},
      {"../..", dir_ + "/gp/p", above},
      {"../../..", dir_ + "/gp", above},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"checks", "explain"},
      {"checks", "validate", "-o", "json"},
      {"develop", ".", "--non-interactive", "--env", "default", "--parent", kGroup, "-o", "json"}};
  for (const Case& c : cases) {
    ShellOutput("GIT_CONFIG_NOSYSTEM=1 /usr/bin/git -C " + ShellQuote(tree) + " config core.worktree " +
                ShellQuote(c.worktree));
    const std::string refusal = "reading the checkout at .: git's working tree for it is " + c.named + c.says;
    for (const std::vector<std::string>& words : commands) {
      SCOPED_TRACE(c.worktree + ": " + gotext::Join(words, " "));
      std::vector<std::string> argv = command(words);
      if (canTrace())
        argv.insert(argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file", "-e", "signal=none", "-o",
                                   dir_ + "/files.log"});
      ProgramOptions o;
      o.path = argv[0];
      o.args.assign(argv.begin() + 1, argv.end());
      o.env = treeEnv();
      o.cwd = tree;
      auto r = RunProgram(o);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("elsewhere"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(c.named), std::string::npos) << r.out;
      if (canTrace()) {
        const std::string log = ReadText(dir_ + "/files.log");
        EXPECT_EQ(log.find(c.named + "/.zolvane"), std::string::npos) << log;
        EXPECT_EQ(log.find(c.named + "/secret.txt"), std::string::npos) << log;
        fs::remove(dir_ + "/files.log");
      }
    }
  }
  EXPECT_TRUE(sessions_.Uploads().empty());
  EXPECT_EQ(ReadText(dir_ + "/ran.log"), "");
}

// A dotfiles manager's link (stow, chezmoi's link mode): from the
// configuration folder, its parent, home and a checkout alike, the file
// is edited and set through the link, which stays a link.
TEST_F(CheckoutProgramsE2E, TheUsersOwnConfigurationIsTheirsFromEveryFolder) {
  const std::string file = dir_ + "/home/.config/zolva/config.yaml";
  const std::string dotfiles = dir_ + "/dotfiles/zolva.yaml";
  fs::create_directories(dir_ + "/dotfiles");
  fs::remove(file);
  fs::create_symlink("../../../dotfiles/zolva.yaml", file);
  const std::string path = dir_ + "/bin:/usr/bin:/bin";
  for (const std::string& cwd : {dir_ + "/home/.config", dir_ + "/home/.config/zolva", dir_ + "/home", clone_}) {
    SCOPED_TRACE(cwd);
    std::ofstream(dotfiles) << "default:\n    group: mine\n";
    auto edit = zolva({"config", "edit", "--yes"}, path, cwd);
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(ReadText(dotfiles), "default:\n    group: edited\n");
    auto set = zolva({"config", "set", "output.silent", "true"}, path, cwd);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_THAT(ReadText(dotfiles), HasSubstr("silent: true"));
    EXPECT_TRUE(fs::is_symlink(file));
  }
}

}  // namespace
}  // namespace zolva::testing
