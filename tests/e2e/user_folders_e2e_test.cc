// The folders the program trusts as the user's, with the program run as
// the user beside a stranger's files (the tests run as root, which makes
// both): the user's own layouts (a private group's write bit under umask
// 002, a linked or bind-mounted HOME, root given the user's HOME) are
// used; a folder another account made or can write is refused by name,
// with the way on, before anything in it is opened, by the program or a
// child; a token another user made is never taken for the user's session;
// and no package manager is started below a folder anyone can write.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/registry/fake_registry.h"
#include "support/file_text.h"
#include "support/managers.h"
#include "support/posix_acl.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "test_pki.h"
#include "tests/e2e/platform_names.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tuf_repo.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61234;
constexpr uid_t kStranger = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kClosed[] = "http://127.0.0.1:1";
constexpr char kTokenFolder[] = "zolvane/https---aud.test";
constexpr char kZolvaneJs[] = "https://libraries.zolvane.dev/javascript/";

// The TUF repository `libraries verify` takes its trusted root from.
class TufForVerify {
 public:
  TufForVerify() { repo_.SetTarget("trusted_root.json", pki_.TrustedRootJSON()); }
  // Its variables, the pinned first root written at `root`.
  std::map<std::string, std::string> env(const std::string& root) {
    std::ofstream(root) << repo_.InitialRoot();
    ::chmod(root.c_str(), 0644);
    return {{"ZOLVA_SIGSTORE_TUF_URL", repo_.URL()}, {"ZOLVA_SIGSTORE_TUF_ROOT", root}};
  }

 private:
  testpki::TestPki pki_;
  testpki::TufRepo repo_;
};

class UserFoldersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the program as a second, unprivileged user: needs root";
    if (!fs::exists(kSetpriv)) GTEST_SKIP() << "setpriv is missing";
    dir_ = MakeTempDir("zolva-user-folders-e2e");
    ::chmod(dir_.c_str(), 0755);
    folder("home", kUser, 0700);
    folder("work", kUser, 0755);
    folder("bin", 0, 0755);
    folder("shared", 0, 01777);
    folder("log", kUser, 0777);  // where the stand-in tools say they ran
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // `name` under the test's folder, made by `uid` with `mode`.
  std::string folder(const std::string& name, uid_t uid, mode_t mode) {
    const std::string p = dir_ + "/" + name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), uid, uid), 0) << p;
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
    return p;
  }
  std::string file(const std::string& name, const std::string& text, uid_t uid, mode_t mode) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    EXPECT_EQ(::chown(p.c_str(), uid, uid), 0) << p;
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
    return p;
  }
  // The files a stranger leaves for the package managers in `at`.
  void plantManagerFiles(const std::string& at) {
    for (const std::string name : {".npmrc", ".yarnrc", "pnpm-workspace.yaml", "package.json"})
      file(at + "/" + name, name == "package.json" ? "{\"workspaces\":[\"**\"]}\n" : "registry=http://127.0.0.1:1/\n",
           kStranger, 0644);
  }
  // A stand-in tool in bin/ that logs where it ran in log/`name`-ran and
  // prints `answer`.
  void standIn(const std::string& name, const std::string& answer) {
    file("bin/" + name,
         "#!/bin/sh\necho \"$PWD\" >> " + dir_ + "/log/" + name + "-ran\necho \"" + answer + "\"\n", 0, 0755);
  }
  std::string ran(const std::string& name) {
    const std::string log = dir_ + "/log/" + name + "-ran";
    return fs::exists(log) ? ReadText(log) : std::string();
  }

  // `zolva ARGS` as the user, in their working folder, with `env` over
  // their isolated environment (an empty value unsets). Under strace, when
  // it is installed, `opened` gets every path the program and its children
  // opened or started.
  ProgramResult asUser(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                       std::string* opened = nullptr) {
    ProgramOptions o;
    std::vector<std::string> argv = {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                                     "--clear-groups", "--", ZOLVA_BIN};
    const std::string trace = dir_ + "/trace.log";
    if (opened && fs::exists(kStrace)) {
      o.path = kStrace;
      argv.insert(argv.begin(), {"-f", "-qq", "-e", "trace=open,openat,openat2,creat,execve", "-o", trace, kSetpriv});
    } else {
      o.path = kSetpriv;
    }
    o.args = argv;
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_RELEASE_URL"] = kClosed;
    AllowTracing(o.env);
    for (const auto& [k, v] : env) {
      if (v.empty()) o.env.erase(k);
      else o.env[k] = v;
    }
    o.cwd = dir_ + "/work";
    ProgramResult r = RunProgram(o);
    if (opened) *opened = fs::exists(trace) ? ReadText(trace) : std::string();
    fs::remove(trace);
    return r;
  }

  std::string dir_;
};

// ---- a shared cache folder

class SharedCacheE2E : public UserFoldersE2E {
 protected:
  void SetUp() override {
    UserFoldersE2E::SetUp();
    if (IsSkipped()) return;
    api_ = fake::StartFakePlatform({&groups_});
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    groups_.AddOrganization("acme");
  }
  // Each layout: the run's environment, the folder the stranger holds, and
  // the folders the refusals name: the scratch folder, and the token cache
  // where the stranger holds it too (else empty: the user's own is used).
  struct Layout {
    std::string label;
    std::map<std::string, std::string> env;
    std::string strangers;
    std::string scratch;
    std::string tokens;
  };
  std::vector<Layout> layouts() {
    std::vector<Layout> out;
    // A stranger made zolva/ first in a cache folder on a shared disk.
    {
      const std::string cache = folder("shared/a", kUser, 0700);
      folder("shared/a/zolva", kStranger, 0777);
      const std::string tmp = folder("shared/a/zolva/tmp", kStranger, 0777);
      plantManagerFiles("shared/a/zolva/tmp");
      out.push_back({"stranger-made zolva/", {{"XDG_CACHE_HOME", cache}}, tmp, tmp, ""});
    }
    // ~/.cache is a link into a folder the stranger made.
    {
      const std::string target = folder("shared/b", kStranger, 0777);
      plantManagerFiles("shared/b");
      fs::create_directory_symlink(target, dir_ + "/home/.cache");
      EXPECT_EQ(::lchown((dir_ + "/home/.cache").c_str(), kUser, kUser), 0);
      out.push_back({"~/.cache linked into a shared folder", {{"XDG_CACHE_HOME", ""}}, target,
                     dir_ + "/home/.cache/zolva/tmp", dir_ + "/home/.cache/" + kTokenFolder});
    }
    // XDG_CACHE_HOME is a folder in a 1777 folder that anyone can write.
    {
      const std::string cache = folder("shared/c", kUser, 0777);
      plantManagerFiles("shared/c");
      out.push_back({"XDG_CACHE_HOME writable by all in a 1777 folder", {{"XDG_CACHE_HOME", cache}}, cache,
                     cache + "/zolva/tmp", cache + "/" + kTokenFolder});
    }
    return out;
  }
  // An npm project, a stand-in npm that answers its release and a
  // stand-in Yarn that names a cache folder; each records where it ran.
  void npmProject() {
    file("work/package.json", "{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}}\n", kUser, 0644);
    file("work/package-lock.json",
         "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\"}}}\n", kUser,
         0644);
    file("work/.npmrc", "registry=https://libraries.zolvane.dev/javascript/\n", kUser, 0644);
    file("work/id.jwt", "the-identity-token\n", kUser, 0644);
    standIn("npm", "11.19.1");
    standIn("yarn", dir_ + "/home/yarn-cache");
  }
  ProgramResult run(const Layout& layout, std::vector<std::string> args, std::string* opened) {
    std::map<std::string, std::string> env = layout.env;
    env["PATH"] = dir_ + "/bin:/usr/bin:/bin";
    env["NETRC"] = dir_ + "/no-netrc";
    env["ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN"] = "true";
    env["ZOLVA_AUTH_TOKEN"] = "t";  // verify's registry token: it signs in to nothing
    env.merge(tuf_.env(dir_ + "/root.json"));
    args.insert(args.begin(), {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience});
    return asUser(args, env, opened);
  }

  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  TufForVerify tuf_;
};

// Every command that keeps something in the cache folder or starts a
// package manager below it, in each of the three layouts: the run is
// refused by name where the stranger holds the folder it needs, and no
// run opens anything of the stranger's or starts a tool there.
TEST_F(SharedCacheE2E, EveryRunIsPrivateOrRefusedByName) {
  npmProject();
  const std::string token = UnsignedTestJWT(kAudience);
  issuer_->ReplyJSON(kExchange, R"({"token":")" + token + R"("})");
  issuer_->ReplyJSON(kValidate, R"({"subject":"workload"})");
  const std::vector<std::string> remediate = {"libraries", "remediate", dir_ + "/work", "--ecosystems-url", kClosed,
                                              "--vex-url", kClosed, "--no-auth"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // What each needs of the cache folder: the scratch folder, the token
  // cache to write (the sign-in), or only to read what is there (a token
  // cache the user never made holds nothing to refuse).
  enum class Needs { kScratch, kTokensMade, kTokensRead };
  struct Command {
    std::string label;
    std::vector<std::string> args;
    Needs needs;
  };
  const std::vector<Command> commands = {
      {"remediate --check", with(remediate, {"--check"}), Needs::kScratch},
      {"remediate --apply", with(remediate, {"--apply"}), Needs::kScratch},
      {"verify yarn:", {"libraries", "verify", "--ecosystems-url", kClosed, "yarn:"}, Needs::kScratch},
      {"auth login --identity-token", {"auth", "login", "--identity-token", "./id.jwt"}, Needs::kTokensMade},
      {"auth token", {"auth", "token"}, Needs::kTokensRead},
      {"iam organizations list", {"iam", "organizations", "list", "-o", "id"}, Needs::kTokensRead},
      {"auth logout", {"auth", "logout"}, Needs::kTokensRead},
  };
  int runs = 0, refused = 0;
  for (const Layout& layout : layouts()) {
    for (const Command& c : commands) {
      SCOPED_TRACE(layout.label + ": " + c.label);
      std::string opened;
      ProgramResult r = run(layout, c.args, &opened);
      ++runs;
      const std::string named = c.needs == Needs::kScratch      ? "scratch folder " + layout.scratch
                                : c.needs == Needs::kTokensMade && !layout.tokens.empty() ? "token cache folder " + layout.tokens
                                                                                          : "";
      if (!named.empty()) {
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.err, "refusing " + named + ": ")) << r.err;
        EXPECT_TRUE(has(r.err, "XDG_CACHE_HOME")) << r.err;
        ++refused;
      }
      for (const std::string& line : Lines(opened))
        EXPECT_FALSE(has(line, "\"" + layout.strangers + "/")) << line;
    }
    EXPECT_EQ(ran("npm") + ran("yarn"), "") << layout.label;
  }
  EXPECT_EQ(runs, 21);
  EXPECT_EQ(refused, 11);
}

// The user's own cache folder in a shared one, owner-only, holds the
// token cache (only the owner of an entry can rename it there), but no
// package manager is started below it: the scratch folder is refused by
// name, with the way on, before anything is made.
TEST_F(SharedCacheE2E, TheUsersOwnFolderInASharedOneHoldsTheirTokensButNoManagerRuns) {
  npmProject();
  const std::string cache = folder("shared/own", kUser, 0700);
  folder("shared/own/zolvane", kUser, 0700);
  folder("shared/own/" + std::string(kTokenFolder), kUser, 0700);
  const std::string token = UnsignedTestJWT(kAudience);
  file("shared/own/" + std::string(kTokenFolder) + "/oidc-token", token, kUser, 0600);
  const Layout own = {"own", {{"XDG_CACHE_HOME", cache}}, "", "", ""};
  ProgramResult printed = run(own, {"auth", "token"}, nullptr);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, token);
  ProgramResult r = run(own,
                        {"libraries", "remediate", dir_ + "/work", "--ecosystems-url", kClosed, "--vex-url", kClosed,
                         "--no-auth", "--check"},
                        nullptr);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, "refusing scratch folder " + cache + "/zolva/tmp: " + dir_ +
                             "/shared is a shared folder, writable by every user, and the package managers run there "
                             "read what they find in every folder above; set XDG_CACHE_HOME to a folder of your own"))
      << r.err;
  EXPECT_EQ(ran("npm"), "");
  EXPECT_FALSE(fs::exists(cache + "/zolva"));
}

// ---- the package managers below a shared folder

// The user's own cache folder inside a shared 1777 one, where a stranger
// left what a package manager reads above its folder: a package.json
// whose workspaces take in everything below and whose dependency lies on
// the stranger's host, and a yarn.lock. Remediation
// and verification with the real npm, pnpm and Yarn 1 open none of them,
// start no manager and send nothing to the stranger's host (the user here
// is root, who can run the managers installed under its home; the
// stranger's files are another user's all the same).
class ManagersBelowASharedFolderE2E : public UserFoldersE2E {
 protected:
  void SetUp() override {
    UserFoldersE2E::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is missing";
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is missing";
    cache_ = folder("shared/mine", 0, 0700);
    ASSERT_FALSE(stranger_.Start().empty());
    file("shared/package.json",
         "{\"name\":\"planted\",\"private\":true,\"workspaces\":[\"**\"],\"packageManager\":\"yarn@1.22.22\","
         "\"dependencies\":{\"planted-dep\":\"" + stranger_.url() + "/planted-dep.tgz\"}}\n",
         kStranger, 0644);
    file("shared/yarn.lock",
         "# yarn lockfile v1\n\n\nplanted-dep@" + stranger_.url() + "/planted-dep.tgz:\n  version \"1.0.0\"\n"
         "  resolved \"" + stranger_.url() + "/planted-dep.tgz\"\n",
         kStranger, 0644);
    // A rebuilt release fixes left-pad 1.2.3: --apply has Yarn sync the
    // project to it.
    ASSERT_FALSE(reg_.Start().empty());
    reg_.AddNpmPackument("left-pad", {"1.2.3", "1.2.3-zvr.2"});
    reg_.AddNpmVersion("left-pad", "1.2.3-zvr.2", "sha512-" + std::string(86, 'A') + "==",
                       std::string(kZolvaneJs) + "left-pad/-/left-pad-1.2.3-zvr.2.tgz");
    reg_.SetFeedIndex(R"({"version":1,"packages":[{"id":"pkg:npm/left-pad","location":"npm/left-pad.openvex.json"}]})");
    reg_.SetFeedDocument("npm/left-pad.openvex.json",
                         R"({"@context":"https://openvex.dev/ns/v0.2.0","statements":[{"vulnerability":{"name":)"
                         R"("CVE-2024-01","aliases":[]},"products":[{"identifiers":{"purl":"pkg:npm/left-pad@1.2.3-zvr.2"}}],)"
                         R"("status":"fixed"}]})");
    file("work/package.json", "{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}}\n", 0, 0644);
    file("work/.npmrc", std::string("registry=") + kZolvaneJs + "\n//libraries.zolvane.dev/javascript/:_authToken=s3cret\n", 0,
         0644);
  }
  // `zolva ARGS` with `bin` first on the search path, under strace; what
  // it printed, and every path it or a child opened or started.
  ProgramResult traced(const std::string& bin, std::vector<std::string> args, std::string* opened) {
    ProgramOptions o;
    o.path = kStrace;
    const std::string trace = dir_ + "/trace.log";
    o.args = {"-f", "-qq", "-e", "trace=open,openat,openat2,creat,execve", "-o", trace, ZOLVA_BIN};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["XDG_CACHE_HOME"] = cache_;
    o.env["NETRC"] = dir_ + "/no-netrc";
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    o.env["TMPDIR"] = cache_;
    o.env["ZOLVA_AUTH_TOKEN"] = "t";
    // A manager that did start would reach the registry through a closed
    // port, never the outside; the stranger's host is on loopback.
    o.env["HTTPS_PROXY"] = o.env["HTTP_PROXY"] = kClosed;
    o.env["NO_PROXY"] = "127.0.0.1";
    o.env.merge(tuf_.env(dir_ + "/root.json"));
    AllowTracing(o.env);
    o.cwd = dir_ + "/work";
    ProgramResult r = RunProgram(o);
    *opened = fs::exists(trace) ? ReadText(trace) : std::string();
    fs::remove(trace);
    return r;
  }
  ProgramResult remediate(const std::string& bin, const std::string& mode, std::string* opened) {
    return traced(bin,
                  {"libraries", "remediate", dir_ + "/work", "--ecosystems-url", reg_.url(), "--vex-url", reg_.url(),
                   "--no-auth", "--no-color", mode},
                  opened);
  }
  // Nothing of the stranger's opened, no manager started under `bin`, and
  // no request to the stranger's host.
  void expectUntouched(const std::string& opened, const std::string& bin) {
    for (const std::string& line : Lines(opened)) {
      for (const char* name : {".npmrc\"", ".yarnrc\"", "pnpm-workspace.yaml\"", "package.json\"", "yarn.lock\""})
        EXPECT_FALSE(has(line, "\"" + dir_ + "/shared/" + name)) << line;
      EXPECT_FALSE(has(line, "execve(\"" + bin + "/")) << line;
    }
    EXPECT_TRUE(stranger_.Requests().empty());
  }
  std::string scratchRefusal() const {
    return "refusing scratch folder " + cache_ + "/zolva/tmp: " + dir_ + "/shared is a shared folder";
  }
  std::string cache_;
  fake::LibrariesRegistry reg_, stranger_;
  TufForVerify tuf_;
};

TEST_F(ManagersBelowASharedFolderE2E, Yarn1IsNotStartedAndReadsNothingOfTheStrangers) {
  const std::string bin = (ManagersDir() / "yarn1" / "bin").string();
  if (!fs::exists(bin + "/yarn")) GTEST_SKIP() << "Yarn 1 is missing: run scripts/test-managers.sh";
  file("work/yarn.lock",
       "# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE DIRECTLY.\n# yarn lockfile v1\n\n\n"
       "left-pad@^1.2.0:\n  version \"1.2.3\"\n  resolved \"https://registry.yarnpkg.com/left-pad/-/left-pad-1.2.3.tgz\"\n"
       "  integrity sha512-AAAA\n",
       0, 0644);
  for (const char* mode : {"--check", "--apply"}) {
    SCOPED_TRACE(mode);
    std::string opened;
    ProgramResult r = remediate(bin, mode, &opened);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.err, scratchRefusal())) << r.err;
    expectUntouched(opened, bin);
  }
  // verify asks Yarn where its cache is from the same scratch folder: it
  // says why it could not ask, and that the default place holds none.
  std::string opened;
  ProgramResult r = traced(bin, {"libraries", "verify", "--ecosystems-url", reg_.url(), "yarn:"}, &opened);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.err, "Warning: yarn cache dir was not run: " + scratchRefusal())) << r.err;
  EXPECT_TRUE(has(r.out + r.err, "yarn classic cache not found: yarn cache dir was not run: " + scratchRefusal()))
      << r.out << r.err;
  EXPECT_TRUE(has(r.out + r.err, "and the default location " + cache_ + "/yarn/v6 holds none")) << r.out << r.err;
  expectUntouched(opened, bin);
}

// The stranger leaves their rc and workspace files too.
TEST_F(ManagersBelowASharedFolderE2E, NpmAndPnpmAreNotStartedEither) {
  plantManagerFiles("shared");
  file("shared/pnpm-workspace.yaml", "packages: ['**']\n", kStranger, 0644);
  int ran = 0;
  file("work/package-lock.json",
       "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\","
       "\"dependencies\":{\"left-pad\":\"^1.2.0\"}},\"node_modules/left-pad\":{\"version\":\"1.2.3\","
       "\"resolved\":\"https://registry.npmjs.org/left-pad/-/left-pad-1.2.3.tgz\",\"integrity\":\"sha512-AAAA\"}}}\n",
       0, 0644);
  if (fs::exists("/usr/bin/npm")) {
    SCOPED_TRACE("npm");
    std::string opened;
    ProgramResult r = remediate("/usr/bin", "--check", &opened);
    EXPECT_TRUE(has(r.err, scratchRefusal())) << r.out << r.err;
    expectUntouched(opened, "/usr/lib/node_modules/npm");
    ++ran;
  }
  fs::remove(dir_ + "/work/package-lock.json");
  file("work/pnpm-lock.yaml",
       "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      left-pad:\n        specifier: ^1.2.0\n"
       "        version: 1.2.3\n\npackages:\n\n  left-pad@1.2.3:\n    resolution: {integrity: sha512-AAAA}\n\n"
       "snapshots:\n\n  left-pad@1.2.3: {}\n",
       0, 0644);
  for (const char* label : {"pnpm10", "pnpm11"}) {
    const std::string bin = (ManagersDir() / label / "bin").string();
    if (!fs::exists(bin + "/pnpm")) continue;
    SCOPED_TRACE(label);
    std::string opened;
    ProgramResult r = remediate(bin, "--check", &opened);
    EXPECT_TRUE(has(r.err, scratchRefusal())) << r.out << r.err;
    expectUntouched(opened, bin);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "npm and pnpm are missing: run scripts/test-managers.sh";
}

// ---- the user's own layouts, and a stranger's, with real accounts

constexpr char kUseradd[] = "/usr/sbin/useradd";
constexpr char kUserdel[] = "/usr/sbin/userdel";
constexpr char kGroupadd[] = "/usr/sbin/groupadd";
constexpr char kGroupdel[] = "/usr/sbin/groupdel";
constexpr char kUsermod[] = "/usr/sbin/usermod";
constexpr char kUnshare[] = "/usr/bin/unshare";

// An account tool run as root; its status. Another test making its own
// accounts may hold the database's lock a moment: the tool is asked again.
int accountTool(std::vector<std::string> argv, std::string* err = nullptr) {
  ProgramResult r;
  for (int attempt = 0; attempt < 50; ++attempt) {
    ProgramOptions o;
    o.path = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    r = RunProgram(o);
    if (r.status == 0 || !has(r.err, "lock")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (err) *err = r.err;
  return r.status;
}

struct Account {
  std::string name, home;
  uid_t uid = 0;
  gid_t gid = 0;
};

class AccountsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "makes accounts: needs root";
    for (const char* tool : {kUseradd, kUserdel, kGroupadd, kGroupdel, kUsermod, kSetpriv})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
    const std::string tag = std::to_string(::getpid());
    for (Account* a : {&u_, &v_}) {
      a->name = (a == &u_ ? "zolvau" : "zolvav") + tag;
      std::string err;
      if (accountTool({kUseradd, "-m", "-U", "-s", "/bin/sh", a->name}, &err) != 0)
        GTEST_SKIP() << "useradd cannot make an account here: " << err;
      made_.push_back(a->name);
      const struct passwd* pw = ::getpwnam(a->name.c_str());
      ASSERT_NE(pw, nullptr);
      a->uid = pw->pw_uid;
      a->gid = pw->pw_gid;
      a->home = pw->pw_dir;
      ::chmod(a->home.c_str(), 0755);
    }
    team_ = "zolvat" + tag;
    ASSERT_EQ(accountTool({kGroupadd, team_}), 0);
    ASSERT_EQ(accountTool({kUsermod, "-a", "-G", team_, u_.name}), 0);
    ASSERT_EQ(accountTool({kUsermod, "-a", "-G", team_, v_.name}), 0);
    teamGid_ = ::getgrnam(team_.c_str())->gr_gid;
    // An owner no account holds, as a container job's runner (uid 1001)
    // is to the container.
    for (runner_ = 1001; ::getpwuid(runner_) != nullptr || ::getgrgid(runner_) != nullptr;) ++runner_;

    dir_ = MakeTempDir("zolva-accounts-e2e");
    ::chmod(dir_.c_str(), 0755);
    for (const char* d : {"/bin", "/work", "/log"}) fs::create_directories(dir_ + d);
    ::chmod((dir_ + "/log").c_str(), 0777);
    std::ofstream(dir_ + "/work/package.json") << "{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}}\n";
    std::ofstream(dir_ + "/work/package-lock.json")
        << "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\"}}}\n";
    std::ofstream(dir_ + "/work/id.jwt") << "the-identity-token\n";
    fs::create_directories(dir_ + "/work/.zolvane/ci/env");
    std::ofstream(dir_ + "/work/.zolvane/ci/env/default.yaml") << "version: 1\nenvironment: {packages: [go]}\n";
    std::ofstream(dir_ + "/work/.zolvane/ci/go.yaml") << "version: 1\nchecks:\n  test:\n    cmd: go test ./...\n";
    for (const std::string tool : {"npm", "yarn"}) {
      const std::string answer = tool == "npm" ? "11.19.1" : "$HOME/.cache/yarn/v6";
      const std::string path = dir_ + "/bin/" + tool;
      std::ofstream(path) << "#!/bin/sh\necho \"$PWD\" >> " << dir_ << "/log/" << tool << "-ran\nid -u >> " << dir_
                          << "/log/" << tool << "-uid\necho \"" << answer << "\"\n";
      ::chmod(path.c_str(), 0755);
    }
    tufEnv_ = tuf_.env(dir_ + "/root.json");
    api_ = fake::StartFakePlatform({&groups_});
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    groups_.AddOrganization("acme");
    token_ = UnsignedTestJWT(kAudience);
  }
  void TearDown() override {
    // A group sharing an account's gid goes first, by name alone (-f: the
    // gid is the account's primary group).
    for (const std::string& group : groups_made_) accountTool({kGroupdel, "-f", group});
    for (const std::string& name : made_) accountTool({kUserdel, "-r", name});
    if (!team_.empty()) accountTool({kGroupdel, team_});
    for (const std::string& p : extra_) fs::remove_all(p);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A folder of `uid`:`gid` with `mode` at `path`, made when missing.
  static void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  static void ownFile(const std::string& path, const std::string& text, uid_t uid, gid_t gid, mode_t mode) {
    std::ofstream(path) << text;
    EXPECT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  // The configuration (pointing at the fakes), the signed-in token and
  // Yarn's cache in `config` and `cache`, of `uid`:`gid`, the folders with
  // `folders` and the configuration file with `fileMode`.
  void tree(const std::string& config, const std::string& cache, uid_t uid, gid_t gid, mode_t folders,
            mode_t fileMode) {
    own(config, uid, gid, folders);
    own(config + "/zolva", uid, gid, folders);
    ownFile(config + "/zolva/config.yaml",
            "platform:\n  api: " + api_->url() + "\n  issuer: " + issuer_->url() + "\n  audience: " + kAudience +
                "\n",
            uid, gid, fileMode);
    own(cache, uid, gid, folders);
    for (const std::string& d : std::vector<std::string>{"/zolvane", "/" + std::string(kTokenFolder), "/yarn", "/yarn/v6"})
      own(cache + d, uid, gid, folders);
    ownFile(cache + "/" + kTokenFolder + "/oidc-token", token_, uid, gid, 0600);
  }
  void homeTree(const Account& a, mode_t folders, mode_t fileMode) {
    tree(a.home + "/.config", a.home + "/.cache", a.uid, a.gid, folders, fileMode);
  }
  // An ACL entry that gives `who` write on `path`.
  static void aclWrite(const std::string& path, uid_t who) {
    EXPECT_TRUE(SetAccessAcl(path, 5, {{kAclUser, 7, who}}, 7)) << path;
  }

  // How a layout starts the program: as an account (its groups, umask 002
  // as Debian and Ubuntu give a user with a private group), or as root.
  std::vector<std::string> as(const Account& a) const {
    return {kSetpriv, "--reuid=" + a.name, "--regid=" + a.name, "--init-groups", "--", "/bin/sh", "-c",
            "umask 002; exec \"$@\"", "sh"};
  }
  struct Layout {
    std::string label;
    std::vector<std::string> launcher;  // empty: root, as it is
    std::map<std::string, std::string> env;
  };
  // `zolva ARGS` in the layout: its environment over the isolated one of
  // the accounts (HOME and XDG folders as the layout sets them).
  ProgramResult run(const Layout& layout, std::vector<std::string> args) {
    ProgramOptions o;
    std::vector<std::string> argv = layout.launcher;
    argv.push_back(ZOLVA_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    o.path = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    o.env = {{"PATH", dir_ + "/bin:/usr/bin:/bin"},
             {"NETRC", dir_ + "/no-netrc"},
             {"ZOLVA_RELEASE_URL", kClosed},
             {"ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN", "true"},
             {"ZOLVA_AUTH_TOKEN", "t"}};
    o.env.insert(tufEnv_.begin(), tufEnv_.end());
    for (const auto& [k, v] : layout.env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  // The uids `tool` ran as since the last look, one a run.
  std::set<uid_t> uidsOf(const std::string& tool) {
    const std::string log = dir_ + "/log/" + tool + "-uid";
    std::set<uid_t> uids;
    std::ifstream in(log);
    for (uid_t uid; in >> uid;) uids.insert(uid);
    fs::remove(log);
    return uids;
  }
  // `zolva ARGS` as root in `cwd`, with `env` over the isolated one and no
  // token of the environment's.
  ProgramResult runIn(const std::string& cwd, const std::vector<std::string>& launcher,
                      const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    ProgramOptions o;
    std::vector<std::string> argv = launcher;
    argv.push_back(ZOLVA_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    o.path = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    o.env = {{"PATH", dir_ + "/bin:/usr/bin:/bin"},
             {"ZOLVA_RELEASE_URL", kClosed},
             {"ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN", "true"}};
    for (const auto& [k, v] : env) o.env[k] = v;
    o.cwd = cwd;
    return RunProgram(o);
  }
  std::string ran(const std::string& tool) {
    const std::string log = dir_ + "/log/" + tool + "-ran";
    std::string text = fs::exists(log) ? ReadText(log) : std::string();
    fs::remove(log);
    return text;
  }

  // The commands of the table, with what each shows when it ran: the
  // files it read, the platform it listed, the tool it started.
  struct Command {
    std::string label;
    std::vector<std::string> args;
    std::string tool;  // the stand-in it starts, when it does
  };
  std::vector<Command> commands(bool withConfig) const {
    const std::vector<std::string> endpoints = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience};
    auto flagged = [&](std::vector<std::string> a) {
      if (!withConfig) a.insert(a.begin(), endpoints.begin(), endpoints.end());
      return a;
    };
    std::vector<Command> out;
    if (withConfig) {
      out.push_back({"config view", {"config", "view"}, ""});
      out.push_back({"config set", {"config", "set", "default.log-level", "info"}, ""});
      // It reads the configuration and nothing else of the user's.
      out.push_back({"checks validate", {"checks", "validate", dir_ + "/work"}, ""});
    }
    out.push_back({"auth token", flagged({"auth", "token"}), ""});
    out.push_back({"iam organizations list", flagged({"iam", "organizations", "list", "-o", "id"}), ""});
    out.push_back({"libraries remediate --check",
                   flagged({"libraries", "remediate", dir_ + "/work", "--ecosystems-url", kClosed, "--vex-url", kClosed,
                            "--no-auth", "--check"}),
                   "npm"});
    out.push_back({"libraries verify yarn:", flagged({"libraries", "verify", "--ecosystems-url", kClosed, "yarn:"}), "yarn"});
    return out;
  }

  // The user's own layouts, each with what makes it, as a user of an
  // ordinary machine has them; `env` is laid over each layout's.
  using Layouts = std::vector<std::pair<Layout, std::function<void()>>>;
  Layouts ownLayouts(const std::map<std::string, std::string>& env = {});
  // Runs every command of the table in each layout: none is refused, and
  // each reads the user's own files. The runs, and those refused.
  std::pair<int, int> runOwnLayouts(Layouts& layouts);
  // The root-owned entries below `top` (a run as root left them).
  static std::vector<std::string> rootsBelow(const std::string& top) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == 0) out.push_back(it->path().string());
    }
    return out;
  }
  // The stand-in for a directory (SSSD's `enumerate = false`): `unlisted`
  // left out of the account and group listings. A sanitized build is told
  // that its runtime comes second, after the stand-in.
  static std::map<std::string, std::string> directory(const std::string& unlisted) {
    return {{"LD_PRELOAD", FAKE_DIRECTORY_LIB},
            {"ZOLVA_FAKE_DIRECTORY_UNLISTED", unlisted},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  Account u_, v_;
  std::string team_;
  std::vector<std::string> groups_made_;
  gid_t teamGid_ = 0;
  uid_t runner_ = 0;
  std::vector<std::string> made_, extra_;
  std::string dir_, token_;
  TufForVerify tuf_;
  std::map<std::string, std::string> tufEnv_;
  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

AccountsE2E::Layouts AccountsE2E::ownLayouts(const std::map<std::string, std::string>& env) {
  Layouts layouts;
  const std::string tag = std::to_string(::getpid());
  // umask 002 and a private group: mkdir -p and an editor make 775 and 664.
  layouts.push_back({{"a private group's 775 folders and 664 file", as(u_), {{"HOME", u_.home}}},
                     [this] { homeTree(u_, 0775, 0664); }});
  // The program's own modes, below a ~/.cache that pip or go made first.
  layouts.push_back({{"a 775 ~/.cache made by another tool", as(u_), {{"HOME", u_.home}}}, [this] {
                       homeTree(u_, 0700, 0600);
                       own(u_.home + "/.cache", u_.uid, u_.gid, 0775);
                       own(u_.home + "/.cache/yarn", u_.uid, u_.gid, 0775);
                     }});
  // HOME through a link root placed (/home -> /data/home, say).
  const std::string link = "/home/zolval" + tag;
  layouts.push_back({{"a linked HOME", as(u_), {{"HOME", link}}}, [this, link] {
                       homeTree(u_, 0775, 0664);
                       fs::remove(link);
                       fs::create_directory_symlink(u_.home, link);
                       extra_.push_back(link);
                     }});
  // HOME bind-mounted elsewhere, in a mount namespace of the run's own.
  const std::string bound = "/home/zolvab" + tag;
  std::vector<std::string> bind = {kUnshare, "-m", "--", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                   "sh", u_.home, bound};
  for (const std::string& a : as(u_)) bind.push_back(a);
  ProgramOptions trial;
  trial.path = kUnshare;
  trial.args = {"-m", "--", "/bin/true"};
  const bool canBind = fs::exists(kUnshare) && RunProgram(trial).status == 0;
  if (canBind)
    layouts.push_back({{"a bind-mounted HOME", bind, {{"HOME", bound}}}, [this, bound] {
                         homeTree(u_, 0775, 0664);
                         own(bound, 0, 0, 0755);
                         extra_.push_back(bound);
                       }});
  // sudo -E: root keeps the user's HOME, and reads the user's files.
  layouts.push_back({{"root with the user's HOME", {}, {{"HOME", u_.home}}}, [this] { homeTree(u_, 0775, 0664); }});
  // A container job: root, its HOME the runner's, an owner no account of
  // the container holds.
  const std::string runnerHome = "/home/zolvar" + tag;
  layouts.push_back({{"root with HOME owned by uid " + std::to_string(runner_), {}, {{"HOME", runnerHome}}},
                     [this, runnerHome] {
                       own(runnerHome, runner_, runner_, 0755);
                       extra_.push_back(runnerHome);
                       tree(runnerHome + "/.config", runnerHome + "/.cache", runner_, runner_, 0755, 0644);
                     }});
  for (auto& [layout, make] : layouts)
    for (const auto& [k, v] : env) layout.env[k] = v;
  return layouts;
}

std::pair<int, int> AccountsE2E::runOwnLayouts(Layouts& layouts) {
  int runs = 0, refused = 0;
  for (auto& [layout, make] : layouts) {
    make();
    for (const Command& c : commands(true)) {
      SCOPED_TRACE(layout.label + ": " + c.label);
      ProgramResult r = run(layout, c.args);
      ++runs;
      if (has(r.err, "refusing")) ++refused;
      EXPECT_FALSE(has(r.err, "refusing")) << r.err;
      if (c.label == "auth token") {
        EXPECT_EQ(r.out, token_) << r.err;
      } else if (c.label == "iam organizations list") {
        EXPECT_FALSE(r.out.empty()) << r.err;
      } else if (c.label == "config view") {
        EXPECT_TRUE(has(r.out, api_->url())) << r.out << r.err;
      } else if (c.label == "checks validate") {
        EXPECT_TRUE(has(r.out, "ok: the document lowers")) << r.out << r.err;
      } else if (c.label == "libraries verify yarn:") {
        EXPECT_TRUE(has(r.out, "No packages found in Yarn Classic cache")) << r.out << r.err;
      }
      if (c.tool.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
      } else {
        // The tool ran in the user's own scratch folder below their cache.
        EXPECT_TRUE(has(ran(c.tool), "/.cache/zolva/tmp/")) << r.err;
      }
    }
  }
  return {runs, refused};
}

// The layouts a user of an ordinary machine has: every command runs, none
// is refused, and each reads the user's own files.
TEST_F(AccountsE2E, TheUsersOwnLayoutsPass) {
  Layouts layouts = ownLayouts();
  const auto [runs, refused] = runOwnLayouts(layouts);
  GTEST_LOG_(INFO) << refused << " of " << runs << " runs of the user's own layouts refused";
  EXPECT_EQ(runs, 7 * static_cast<int>(layouts.size()));
}

// The same on a machine joined to a directory that lets no one list its
// accounts (SSSD's default): the user and their private group are in no
// listing, and the user's own account entry names the group theirs.
TEST_F(AccountsE2E, ADirectoryAccountsOwnLayoutsPass) {
  Layouts layouts = ownLayouts(directory(u_.name));
  const auto [runs, refused] = runOwnLayouts(layouts);
  GTEST_LOG_(INFO) << refused << " of " << runs << " runs of a directory account's own layouts refused";
  EXPECT_EQ(runs, 7 * static_cast<int>(layouts.size()));
}

// A group with a second member, an ACL entry for another user, another
// account's HOME: every command is refused, naming the folder, who can
// write it, and the way on; the token is never sent, no tool is started.
TEST_F(AccountsE2E, AStrangersLayoutsAreRefusedNamingTheWayOn) {
  struct Case {
    Layout layout;
    std::function<void()> make;
    std::string who;   // who can write, as the refusal names them
    std::string fix;   // the way on it names besides a folder of one's own
    bool configOnly;   // the stranger holds the cache only (false) or both
  };
  const std::string teamDir = "/home/zolvat" + std::to_string(::getpid());
  const std::string strangerMember = "group " + team_ + " (also " + v_.name + ")";
  std::vector<Case> cases;
  for (bool both : {true, false}) {
    // A setgid team folder of a two-member group, the user's folders in it.
    std::map<std::string, std::string> teamEnv = {{"HOME", u_.home}, {"XDG_CACHE_HOME", teamDir + "/cache"}};
    if (both) teamEnv["XDG_CONFIG_HOME"] = teamDir + "/config";
    cases.push_back({{"a setgid team folder" + std::string(both ? "" : " holding the cache"), as(u_), teamEnv},
                     [=, this] {
                       homeTree(u_, 0700, 0600);
                       own(teamDir, 0, teamGid_, 02775);
                       extra_.push_back(teamDir);
                       tree(teamDir + "/config", teamDir + "/cache", u_.uid, teamGid_, 02775, 0664);
                     },
                     strangerMember, "chmod g-w", !both});
    // An ACL entry that gives another user write.
    cases.push_back({{"an ACL entry for another user" + std::string(both ? "" : " on the cache"), as(u_), {{"HOME", u_.home}}},
                     [=, this] {
                       homeTree(u_, 0755, 0644);
                       if (both) aclWrite(u_.home + "/.config/zolva", v_.uid);
                       aclWrite(u_.home + "/.cache", v_.uid);
                     },
                     "user " + v_.name + " through an ACL entry", "chmod g-w", !both});
    // A second user given the first's HOME.
    std::map<std::string, std::string> otherEnv = {{"HOME", u_.home}};
    if (!both) otherEnv["XDG_CONFIG_HOME"] = v_.home + "/.config";
    cases.push_back({{"another user's HOME" + std::string(both ? "" : " for the cache"), as(v_), otherEnv},
                     [=, this] { homeTree(u_, 0755, 0644); },
                     "is owned by another user (" + u_.name + ")", "", !both});
  }
  int runs = 0, refused = 0;
  for (const Case& c : cases) {
    c.make();
    for (const Command& cmd : commands(!c.configOnly)) {
      SCOPED_TRACE(c.layout.label + ": " + cmd.label);
      groups_.ClearCalls();
      ProgramResult r = run(c.layout, cmd.args);
      ++runs;
      EXPECT_NE(r.status, 0) << r.out;
      if (has(r.err, "refusing")) ++refused;
      EXPECT_TRUE(has(r.err, "refusing ")) << r.err;
      EXPECT_TRUE(has(r.err, c.who)) << r.err;
      if (!c.fix.empty()) {
        EXPECT_TRUE(has(r.err, c.fix)) << r.err;
      }
      // The configuration is read first; the TUF cache follows HOME.
      EXPECT_TRUE(has(r.err, c.configOnly ? " to a folder of your own"
                                          : "set XDG_CONFIG_HOME to a folder of your own, or name a file with --config"))
          << r.err;
      EXPECT_FALSE(has(r.out, token_));
      EXPECT_TRUE(groups_.Calls().empty());
      if (!cmd.tool.empty()) {
        EXPECT_EQ(ran(cmd.tool), "");
      }
    }
  }
  EXPECT_EQ(refused, runs);
  EXPECT_EQ(runs, 3 * 7 + 3 * 4);
}

// A CI container job runs as root with HOME owned by the runner, and so
// does `sudo -E` with the user's: the identity token is exchanged, the
// session kept, and the next command lists with it.
TEST_F(AccountsE2E, RootWithAnotherOwnersHomeSignsInAndKeepsItsSession) {
  const std::string minted = UnsignedTestJWT(issuer_->url());
  issuer_->ReplyJSON(kExchange, R"({"token":")" + minted + R"("})");
  issuer_->ReplyJSON(kValidate, R"({"subject":"workload"})");
  const std::string runnerHome = "/home/zolvar" + std::to_string(::getpid());
  own(runnerHome, runner_, runner_, 0755);
  extra_.push_back(runnerHome);
  own(u_.home + "/.cache", u_.uid, u_.gid, 0775);
  for (const std::string& home : {runnerHome, u_.home}) {
    SCOPED_TRACE(home);
    const Layout root = {"root", {}, {{"HOME", home}}};
    const std::vector<std::string> at = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", issuer_->url()};
    std::vector<std::string> login = at;
    login.insert(login.end(), {"auth", "login", "--identity-token", "./id.jwt", "-o", "id"});
    ProgramResult signedIn = run(root, login);
    ASSERT_EQ(signedIn.status, 0) << signedIn.err;
    std::vector<std::string> list = at;
    list.insert(list.end(), {"iam", "organizations", "list", "-o", "id"});
    groups_.ClearCalls();
    ProgramResult listed = run(root, list);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(listed.out.empty());
    ASSERT_FALSE(groups_.Calls().empty());
    EXPECT_EQ(groups_.Calls()[0].Metadata("authorization"), "Bearer " + minted);
  }
}

// A run as root given the user's HOME (`sudo -E`) sets the endpoints,
// signs in, remediates, verifies and configures Docker in a HOME that
// holds nothing of the program's yet: all it made there is the user's
// (the credentials owner-only), and the user's own seven commands then
// run on it, signed in.
TEST_F(AccountsE2E, WhatARunAsRootMakesInTheUsersHomeIsTheirs) {
  const std::string minted = UnsignedTestJWT(issuer_->url());
  issuer_->ReplyJSON(kExchange, R"({"token":")" + minted + R"("})");
  issuer_->ReplyJSON(kValidate, R"({"subject":"workload"})");
  // What the user's own tools made before: Yarn's cache.
  for (const char* d : {"/.cache", "/.cache/yarn", "/.cache/yarn/v6"}) own(u_.home + d, u_.uid, u_.gid, 0755);
  const Layout sudo = {"sudo -E", {}, {{"HOME", u_.home}}};
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"platform.api", api_->url()}, {"platform.issuer", issuer_->url()}, {"platform.audience", issuer_->url()}}) {
    ProgramResult set = run(sudo, {"config", "set", key, value});
    ASSERT_EQ(set.status, 0) << set.err;
  }
  ProgramResult login = run(sudo, {"auth", "login", "--identity-token", "./id.jwt", "-o", "id"});
  ASSERT_EQ(login.status, 0) << login.err;
  for (const Command& c : commands(true)) {
    if (c.tool.empty()) continue;
    ProgramResult r = run(sudo, c.args);
    EXPECT_TRUE(has(ran(c.tool), "/.cache/zolva/tmp/")) << c.label << ": " << r.err;
  }
  EXPECT_TRUE(fs::exists(u_.home + "/.sigstore")) << "verify read no TUF repository";
  // Docker's configuration names the program's credential helper before
  // the pull token it cannot get here.
  fs::create_symlink(ZOLVA_BIN, dir_ + "/bin/zolva");
  // A dotfiles manager's link, which the write follows: what it leads to
  // is the user's still.
  for (const char* d : {"/dotfiles", "/dotfiles/docker", "/.docker"}) own(u_.home + d, u_.uid, u_.gid, 0700);
  ownFile(u_.home + "/dotfiles/docker/config.json", "{}\n", u_.uid, u_.gid, 0600);
  fs::create_symlink(u_.home + "/dotfiles/docker/config.json", u_.home + "/.docker/config.json");
  ASSERT_EQ(::lchown((u_.home + "/.docker/config.json").c_str(), u_.uid, u_.gid), 0);
  run(sudo, {"auth", "configure", "docker"});
  EXPECT_EQ(rootsBelow(u_.home), std::vector<std::string>{});
  std::string audience = issuer_->url();
  std::replace(audience.begin(), audience.end(), '/', '-');
  std::replace(audience.begin(), audience.end(), ':', '-');
  for (const std::string& credential :
       {u_.home + "/.cache/zolvane/" + audience + "/oidc-token", u_.home + "/.docker/config.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat(credential.c_str(), &st), 0) << credential;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << credential;
  }

  int failed = 0;
  for (const Command& c : commands(true)) {
    SCOPED_TRACE(c.label);
    groups_.ClearCalls();
    ProgramResult r = run({"the user", as(u_), {{"HOME", u_.home}}}, c.args);
    bool ok = c.tool.empty() ? r.status == 0 : has(ran(c.tool), "/.cache/zolva/tmp/");
    // Each reads what the run as root left: the session, the settings.
    if (c.label == "auth token") ok = ok && r.out == minted;
    if (c.label == "iam organizations list")
      ok = ok && !groups_.Calls().empty() && groups_.Calls()[0].Metadata("authorization") == "Bearer " + minted;
    if (c.label == "config view") ok = ok && has(r.out, api_->url());
    if (!ok) ++failed;
    EXPECT_TRUE(ok) << r.out << r.err;
  }
  GTEST_LOG_(INFO) << failed << " of the user's own 7 commands failed after the run as root";
}

// ---- root acting for the HOME's owner

// What stands at `top` and below it, as lstat sees each entry (a link not
// followed), with a file's bytes and a link's target; `rootsOnly`: root's
// entries alone. A run that changed nothing there leaves it equal.
struct EntrySeen {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string bytes;
  bool operator==(const EntrySeen&) const = default;
};
using EntriesSeen = std::map<std::string, EntrySeen>;

EntriesSeen entriesBelow(const std::string& top, bool rootsOnly) {
  EntriesSeen out;
  auto look = [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || (rootsOnly && st.st_uid != 0)) return;
    EntrySeen s{st.st_uid, st.st_gid, st.st_mode, ""};
    if (S_ISREG(st.st_mode)) s.bytes = ReadText(path);
    if (S_ISLNK(st.st_mode)) s.bytes = fs::read_symlink(path).string();
    out[path] = s;
  };
  look(top);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    look(it->path().string());
  return out;
}

// The entries that differ between two looks, one a line.
std::string entriesChanged(const EntriesSeen& before, const EntriesSeen& after) {
  std::string out;
  auto shown = [](const EntriesSeen& in, const std::string& path) {
    auto it = in.find(path);
    if (it == in.end()) return std::string("none");
    return fmt::format("{}:{} {:o} {} bytes", it->second.uid, it->second.gid, it->second.mode, it->second.bytes.size());
  };
  std::set<std::string> paths;
  for (const auto& [path, seen] : before) paths.insert(path);
  for (const auto& [path, seen] : after) paths.insert(path);
  for (const std::string& path : paths) {
    auto b = before.find(path), a = after.find(path);
    if (b != before.end() && a != after.end() && b->second == a->second) continue;
    out += path + ": " + shown(before, path) + " -> " + shown(after, path) + "\n";
  }
  return out;
}

// The owner's link or FIFO at `path`, as they would lay it.
void layOwnersLink(const std::string& target, const std::string& path, const Account& a) {
  fs::create_symlink(target, path);
  EXPECT_EQ(::lchown(path.c_str(), a.uid, a.gid), 0) << path;
}

// Links, second names and FIFOs the owner laid where a run as root given
// their HOME writes the configuration and Docker's config.json: root
// writes only what the owner could, so nothing of root's outside the HOME
// is made or changed (its content, owner and mode), root's file moved into
// the HOME stays root's as it was, and root leaves nothing of its own there.
TEST_F(AccountsE2E, ARunAsRootWritesNothingTheOwnersLinksLeadToThatTheyCouldNot) {
  fs::create_symlink(ZOLVA_BIN, dir_ + "/bin/zolva");
  const Layout sudo = {"sudo -E", {}, {{"HOME", u_.home}}};
  const std::string outside = dir_ + "/outside", config = u_.home + "/.config/zolva", docker = u_.home + "/.docker";
  const std::string secret = "{\"auths\":{\"root.example\":{\"auth\":\"cm9vdDpwdw==\"}}}\n";
  const std::vector<std::string> configSet = {"config", "set", "default.group", "g1"};
  const std::vector<std::string> configureDocker = {"auth", "configure", "docker"};
  auto roots = [&](const std::string& path) { ownFile(path, secret, 0, 0, 0600); };
  // In the owner's `folder`, `name` as the owner's link to root's file at
  // `target`, as a second name of root's file (which
  // the owner may make where fs.protected_hardlinks is 0), or as a FIFO.
  auto linked = [&](const std::string& folder, const std::string& name, const std::string& target) {
    own(folder, u_.uid, u_.gid, 0700);
    roots(target);
    layOwnersLink(target, folder + "/" + name, u_);
    return true;
  };
  auto secondName = [&](const std::string& folder, const std::string& name) {
    own(folder, u_.uid, u_.gid, 0700);
    roots(outside + "/hard");
    return ::link((outside + "/hard").c_str(), (folder + "/" + name).c_str()) == 0;
  };
  auto fifo = [&](const std::string& folder, const std::string& name) {
    own(folder, u_.uid, u_.gid, 0700);
    const std::string at = folder + "/" + name;
    return ::mkfifo(at.c_str(), 0600) == 0 && ::chown(at.c_str(), u_.uid, u_.gid) == 0;
  };
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::function<bool()> lay;  // false: the machine cannot lay it
  };
  const std::vector<Case> cases = {
      {"config.yaml linked to root's file", configSet,
       [&] { return linked(config, "config.yaml", outside + "/daemon.json"); }},
      {"config.yaml linked to root's file in a folder of the owner's", configSet,
       [&] {
         own(outside + "/owners", u_.uid, u_.gid, 0755);
         return linked(config, "config.yaml", outside + "/owners/left-by-root.yaml");
       }},
      {"~/.config/zolva linked to root's folder", configSet,
       [&] {
         own(u_.home + "/.config", u_.uid, u_.gid, 0700);
         own(outside + "/etc", 0, 0, 0755);
         layOwnersLink(outside + "/etc", config, u_);
         return true;
       }},
      {"config.yaml a second name of root's file", configSet, [&] { return secondName(config, "config.yaml"); }},
      {"config.yaml root's file moved in", configSet,
       [&] {
         own(config, u_.uid, u_.gid, 0700);
         roots(config + "/config.yaml");
         return true;
       }},
      {"config.yaml a FIFO", configSet, [&] { return fifo(config, "config.yaml"); }},
      {"config.json linked to root's Docker credentials", configureDocker,
       [&] { return linked(docker, "config.json", outside + "/root-docker.json"); }},
      {"~/.docker linked to root's owner-only folder", configureDocker,
       [&] {
         own(outside + "/root-docker", 0, 0, 0700);
         roots(outside + "/root-docker/config.json");
         layOwnersLink(outside + "/root-docker", docker, u_);
         return true;
       }},
      {"config.json a second name of root's file", configureDocker, [&] { return secondName(docker, "config.json"); }},
      {"config.json a FIFO", configureDocker, [&] { return fifo(docker, "config.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& p : {u_.home + "/.config", docker, outside}) fs::remove_all(p);
    own(outside, 0, 0, 0755);
    if (!c.lay()) {
      GTEST_LOG_(INFO) << c.label << ": not laid here (" << std::strerror(errno) << ")";
      continue;
    }
    const EntriesSeen outsideBefore = entriesBelow(outside, false), homeBefore = entriesBelow(u_.home, true);
    ProgramResult r = run(sudo, c.args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(entriesChanged(outsideBefore, entriesBelow(outside, false)), "") << r.err;
    EXPECT_EQ(entriesChanged(homeBefore, entriesBelow(u_.home, true)), "") << r.err;
  }
}

// The dotfiles layout: ~/.config/zolva and ~/.docker are links into the
// owner's ~/dotfiles. A run as root given the HOME writes through them as
// the owner: the setting and Docker's config.json land in ~/dotfiles, all
// of it the owner's, and the owner's own run reads the setting.
TEST_F(AccountsE2E, ARunAsRootWritesThroughTheOwnersDotfilesLinksAsTheOwner) {
  fs::create_symlink(ZOLVA_BIN, dir_ + "/bin/zolva");
  const Layout sudo = {"sudo -E", {}, {{"HOME", u_.home}}};
  const std::string dotfiles = u_.home + "/dotfiles";
  for (const std::string& d : {u_.home + "/.config", dotfiles, dotfiles + "/zolva", dotfiles + "/docker"})
    own(d, u_.uid, u_.gid, 0700);
  layOwnersLink(dotfiles + "/zolva", u_.home + "/.config/zolva", u_);
  layOwnersLink(dotfiles + "/docker", u_.home + "/.docker", u_);
  ProgramResult set = run(sudo, {"config", "set", "default.group", "g1"});
  EXPECT_EQ(set.status, 0) << set.err;
  run(sudo, {"auth", "configure", "docker"});
  for (const std::string& written : {dotfiles + "/zolva/config.yaml", dotfiles + "/docker/config.json"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(written.c_str(), &st), 0) << written;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << written;
    EXPECT_EQ(st.st_uid, u_.uid) << written;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << written;
  }
  EXPECT_TRUE(has(ReadText(dotfiles + "/docker/config.json"), "credHelpers"));
  EXPECT_EQ(rootsBelow(u_.home), std::vector<std::string>{});
  ProgramResult view = run({"the user", as(u_), {{"HOME", u_.home}}}, {"config", "view"});
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_TRUE(has(view.out, "group: g1")) << view.out;
}

// The owner exchanges a folder of theirs with a link to root's (one
// renameat2(RENAME_EXCHANGE) after another) while root runs in their HOME:
// whichever stands there when root takes a step, root's folder and what it
// holds keep their owner, mode and content, and nothing of root's is made
// beside them. ~/.docker against root's owner-only Docker folder during
// `auth configure docker`; ~/.cache/zolva against a stand-in of / holding
// a shared tmp during `libraries remediate --check`, which makes and
// narrows its scratch root there.
TEST_F(AccountsE2E, TheOwnerSwappingAFolderForALinkDuringRunsAsRootChangesNothingOfRoots) {
  constexpr int kRuns = 20;
  fs::create_symlink(ZOLVA_BIN, dir_ + "/bin/zolva");
  const Layout sudo = {"sudo -E", {}, {{"HOME", u_.home}}};
  const std::string outside = dir_ + "/outside";
  own(outside, 0, 0, 0755);
  // Root's Docker folder, and a stand-in of / with its shared tmp.
  own(outside + "/root-docker", 0, 0, 0700);
  ownFile(outside + "/root-docker/config.json", "{\"auths\":{\"root.example\":{\"auth\":\"cm9vdDpwdw==\"}}}\n", 0, 0,
          0600);
  own(outside + "/slash", 0, 0, 0755);
  own(outside + "/slash/tmp", 0, 0, 01777);
  own(u_.home + "/.docker", u_.uid, u_.gid, 0700);
  for (const char* d : {"/.cache", "/.cache/zolva", "/.cache/yarn", "/.cache/yarn/v6"}) own(u_.home + d, u_.uid, u_.gid, 0700);
  layOwnersLink(outside + "/root-docker", u_.home + "/.docker-swapped", u_);
  layOwnersLink(outside + "/slash", u_.home + "/.cache/zolva-swapped", u_);
  std::vector<std::string> remediateArgs;
  for (const Command& c : commands(false))
    if (c.label == "libraries remediate --check") remediateArgs = c.args;
  ASSERT_FALSE(remediateArgs.empty());
  struct Race {
    std::string folder, link;
    std::vector<std::string> args;
  };
  for (const Race& race : {Race{u_.home + "/.docker", u_.home + "/.docker-swapped", {"auth", "configure", "docker"}},
                           Race{u_.home + "/.cache/zolva", u_.home + "/.cache/zolva-swapped", remediateArgs}}) {
    SCOPED_TRACE(race.folder);
    const EntriesSeen before = entriesBelow(outside, true);
    // The owner's swapping, on a thread that acts as them.
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
      ::syscall(SYS_setgroups, 0, nullptr);
      ::setfsgid(u_.gid);
      ::setfsuid(u_.uid);
      while (!stop)
        if (::syscall(SYS_renameat2, AT_FDCWD, race.folder.c_str(), AT_FDCWD, race.link.c_str(), RENAME_EXCHANGE) == 0)
          ++swaps;
    });
    for (int i = 0; i < kRuns; ++i) run(sudo, race.args);
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), kRuns);
    EXPECT_EQ(entriesChanged(before, entriesBelow(outside, true)), "");
  }
}

// A git checkout of `a`'s in their HOME, holding the workflows of the
// table's project.
std::string ownersCheckout(const std::string& workDir, const Account& a) {
  const std::string checkout = a.home + "/checkout";
  fs::create_directories(checkout);
  fs::copy(workDir + "/.zolvane", checkout + "/.zolvane", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ProgramOptions init;
  init.path = "/usr/bin/git";
  init.args = {"init", "-q", checkout};
  EXPECT_EQ(RunProgram(init).status, 0);
  ProgramOptions chown;
  chown.path = "/bin/chown";
  chown.args = {"-R", std::to_string(a.uid) + ":" + std::to_string(a.gid), checkout};
  EXPECT_EQ(RunProgram(chown).status, 0);
  return checkout;
}

// What a run as root left in the user's folders before it was theirs (an
// older zolva's, another tool's): the user's own run names the folder or
// file root owns and the way to take it back, in place of a bare
// "Permission denied", of "no session" beside the token, or of the
// defaults standing in for the user's settings.
// What a run as root starts on the owner's files runs as the owner:
// remediation's npm in their scratch folder, their `git` shim first on
// PATH (on their checkout and on root's folder alike), git on their
// checkout; nothing of root's is left in their HOME.
TEST_F(AccountsE2E, WhatARunAsRootStartsOnTheOwnersFilesRunsAsTheOwner) {
  homeTree(u_, 0700, 0600);
  const Layout sudo = {"sudo -E", {}, {{"HOME", u_.home}}};
  for (const Command& c : commands(true)) {
    if (c.tool.empty()) continue;
    SCOPED_TRACE(c.label);
    ProgramResult r = run(sudo, c.args);
    EXPECT_TRUE(has(ran(c.tool), "/.cache/zolva/tmp/")) << r.err;
    EXPECT_EQ(uidsOf(c.tool), std::set<uid_t>{u_.uid}) << r.err;
  }

  const std::string bin = u_.home + "/bin", checkout = ownersCheckout(dir_ + "/work", u_), log = dir_ + "/log/git-uid";
  own(bin, u_.uid, u_.gid, 0755);
  ownFile(bin + "/git", "#!/bin/sh\nid -u >> " + log + "\nexec /usr/bin/git \"$@\"\n", u_.uid, u_.gid, 0755);
  const Layout shimFirst = {"their git first on PATH", {}, {{"HOME", u_.home}, {"PATH", bin + ":/usr/bin:/bin"}}};
  for (const std::string& where : {checkout, dir_ + "/work"}) {
    SCOPED_TRACE(where);
    ProgramResult r = run(shimFirst, {"checks", "validate", where});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(uidsOf("git"), std::set<uid_t>{u_.uid}) << r.err;
  }
  EXPECT_EQ(rootsBelow(u_.home), std::vector<std::string>{});
}

// Root with the owner's HOME starts the copy of git, npm and a Docker
// credential helper the owner finds: a folder of root's first on PATH that
// they cannot enter (nvm under /root, /root/go/bin) is passed over for a
// copy further down; with
// no other copy, the command ends naming the program, the folder and the
// ways on, and root's copy never runs; their own folder first is theirs.
TEST_F(AccountsE2E, ARunAsRootStartsTheCopyTheOwnerFinds) {
  homeTree(u_, 0700, 0600);
  const std::string checkout = ownersCheckout(dir_ + "/work", u_);
  const std::string closed = dir_ + "/roots-bin", theirs = u_.home + "/bin", rootCopy = dir_ + "/log/root-copy";
  own(closed, 0, 0, 0700);
  own(theirs, u_.uid, u_.gid, 0755);
  // A registry that asks for credentials, which their Docker
  // configuration has a helper give.
  fake::FakeRegistryOptions locked;
  locked.auth = fake::AuthMode::kBasic;
  locked.users = {{"u", "s"}};
  fake::FakeRegistry registry(locked);
  const std::string helper = "docker-credential-k15";
  own(u_.home + "/.docker", u_.uid, u_.gid, 0700);
  ownFile(u_.home + "/.docker/config.json", "{\"credHelpers\":{\"" + registry.host() + "\":\"k15\"}}", u_.uid,
          u_.gid, 0600);
  const std::map<std::string, std::string> then = {
      {"git", "exec /usr/bin/git \"$@\""}, {"npm", "echo 11.19.1"},
      {helper, "cat >/dev/null\necho '{\"Username\":\"u\",\"Secret\":\"s\"}'"}};
  for (const auto& [tool, rest] : then) {
    ownFile(closed + "/" + tool, "#!/bin/sh\necho " + tool + " >> " + rootCopy + "\n", 0, 0, 0755);
    const std::string logs = "#!/bin/sh\nid -u >> " + dir_ + "/log/" + tool + "-uid\n" + rest + "\n";
    ownFile(theirs + "/" + tool, logs, u_.uid, u_.gid, 0755);
    if (tool != "npm") ownFile(dir_ + "/bin/" + tool, logs, 0, 0, 0755);
  }
  const std::vector<std::string> remediate = {"libraries", "remediate", dir_ + "/work", "--api", api_->url(),
                                              "--issuer", issuer_->url(), "--audience", kAudience, "--ecosystems-url",
                                              kClosed, "--vex-url", kClosed, "--no-auth", "--check"};
  struct Row {
    std::string label, path;
    bool runs;  // false: refused naming the folder
  };
  const std::vector<Row> rows = {
      {"root's folder first, an open one later", closed + ":" + dir_ + "/bin:/usr/bin:/bin", true},
      {"root's folder alone", closed, false},
      {"the owner's folder first", theirs + ":" + closed + ":/usr/bin:/bin", true},
  };
  for (const Row& row : rows) {
    const Layout layout = {row.label, {}, {{"HOME", u_.home}, {"PATH", row.path}}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"git", {"checks", "validate", checkout}},
        {"npm", remediate},
        {helper, {"skills", "registry", "install", "-y", "--no-verify", "-a", "cursor", registry.host() + "/acme/skill:1"}}};
    for (const auto& [tool, args] : commands) {
      SCOPED_TRACE(row.label + ", " + tool);
      ProgramResult r = run(layout, args);
      if (row.runs) {
        EXPECT_EQ(uidsOf(tool), std::set<uid_t>{u_.uid}) << r.err;
        if (tool == "git") {
          EXPECT_EQ(r.status, 0) << r.err;
        }
      } else {
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(has(r.err, closed + "/" + tool + " is in " + closed + ", a folder uid " + std::to_string(u_.uid) +
                                   " may not enter"))
            << r.err;
        EXPECT_TRUE(has(r.err, "give root a HOME of its own")) << r.err;
        EXPECT_FALSE(has(r.err, "Permission denied")) << r.err;
      }
      EXPECT_FALSE(fs::exists(rootCopy)) << ReadText(rootCopy);
    }
  }
  EXPECT_EQ(rootsBelow(u_.home), std::vector<std::string>{});
}

// Root's secrets in its environment, and its private folders themselves
// (a PAM module's /tmp/user/0, /run/user/0), reach none of the git
// children root starts as the owner on their checkout: what each was
// handed is recorded by root's own git shim, which the owner may read.
TEST_F(AccountsE2E, ARunAsRootHandsTheOwnersChildrenNoneOfRootsSecrets) {
  homeTree(u_, 0700, 0600);
  const std::string checkout = ownersCheckout(dir_ + "/work", u_), seen = dir_ + "/log/git-env";
  const std::string tmp = dir_ + "/tmp-user-0", runtime = dir_ + "/run-user-0";
  own(tmp, 0, 0, 0700);
  own(runtime, 0, 0, 0700);
  ownFile(dir_ + "/bin/git", "#!/bin/sh\n/usr/bin/env >> " + seen + "\nexec /usr/bin/git \"$@\"\n", 0, 0, 0755);
  const std::map<std::string, std::string> secrets = {
      {"GITHUB_TOKEN", "ghs_s3cret"},          {"ZOLVA_AUTH_TOKEN", "zolva-s3cret"},
      {"AWS_SECRET_ACCESS_KEY", "aws-s3cret"}, {"NPM_TOKEN", "npm-s3cret"},
      {"NODE_AUTH_TOKEN", "node-s3cret"},      {"HTTPS_PROXY", "http://proxy-user:proxy-s3cret@127.0.0.1:9"}};
  std::map<std::string, std::string> env = secrets;
  env.insert({{"HOME", u_.home}, {"TMPDIR", tmp}, {"XDG_RUNTIME_DIR", runtime}});
  ProgramResult r = run({"sudo -E with secrets", {}, env}, {"checks", "validate", checkout});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string handed = fs::exists(seen) ? ReadText(seen) : "";
  ASSERT_TRUE(has(handed, "HOME=" + u_.home + "\n")) << handed;
  for (const auto& secret : secrets) {
    const bool kept = secret.first == "HTTPS_PROXY";  // without its password
    EXPECT_EQ(has(handed, secret.first + "="), kept) << handed;
  }
  EXPECT_FALSE(has(handed, "s3cret")) << handed;
  EXPECT_TRUE(has(handed, "HTTPS_PROXY=http://127.0.0.1:9\n")) << handed;
  EXPECT_FALSE(has(handed, tmp)) << handed;
  EXPECT_FALSE(has(handed, runtime)) << handed;
}

// A CI container job: root, HOME and the workspace's top the runner's (a
// uid the container has no entry for), what the checkout step made inside
// root's. update-hashes rewrites root's requirements.txt in root's
// `backend/`, and reads root's 0600 netrc in the workspace's `_temp/`
// named by NETRC, whose token reaches the registry.
TEST_F(AccountsE2E, AContainerJobWritesRootsFilesInTheRunnersWorkspaceAndReadsRootsNetrc) {
  const std::string home = dir_ + "/github/home", top = dir_ + "/__w", ws = top + "/r/r";
  for (const std::string& d : {dir_ + "/github", home, top, top + "/r", ws, top + "/_temp"})
    own(d, runner_, runner_, 0755);
  own(ws + "/backend", 0, 0, 0755);
  fake::LibrariesRegistry reg;
  ASSERT_FALSE(reg.Start().empty());
  const std::string old = std::string(64, 'a'), served = std::string(64, 'b');
  reg.SetSimplePage("/python/simple", "demo",
                    "<a href=\"/files/demo-1.0-py3-none-any.whl#sha256=" + served + "\">demo-1.0-py3-none-any.whl</a>");
  reg.RequireBasicAuth("netrc-user", "netrc-secret");
  ownFile(ws + "/backend/requirements.txt", "demo==1.0 \\\n    --hash=sha256:" + old + "\n", 0, 0, 0644);
  ownFile(top + "/_temp/.netrc", "machine 127.0.0.1 login netrc-user password netrc-secret\n", 0, 0, 0600);
  const std::map<std::string, std::string> env = {{"HOME", home}, {"NETRC", top + "/_temp/.netrc"}};
  ProgramResult r = runIn(ws + "/backend", {}, env,
                          {"libraries", "update-hashes", "requirements.txt", "--ecosystems-url", reg.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(ReadText(ws + "/backend/requirements.txt"), served));
  struct stat st {};
  ASSERT_EQ(::stat((ws + "/backend/requirements.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_FALSE(reg.Requests().empty());
  for (const auto& req : reg.Requests())
    EXPECT_TRUE(has(req.authorization, "Basic")) << req.target;
  EXPECT_EQ(rootsBelow(home), std::vector<std::string>{});
}

// A locked-down container (HOME /github/home and the checkout of uid 1801,
// which has no entry): where the kernel will not let root take that
// identity, read-only commands pass, and a write names the folder and
// what is missing, or is the account's.
TEST_F(AccountsE2E, ALockedDownContainerRunsWhatRootMayWithoutTheAccountsIdentity) {
  const uid_t runner = 1801;
  if (::getpwuid(runner) != nullptr) GTEST_SKIP() << "uid 1801 has an entry here";
  const std::string home = dir_ + "/github/home", ws = dir_ + "/__w/r/r";
  for (const std::string& d : {dir_ + "/github", home, dir_ + "/__w", dir_ + "/__w/r", ws}) own(d, runner, runner, 0755);
  fs::copy(dir_ + "/work/.zolvane", ws + "/.zolvane", fs::copy_options::recursive);
  ownFile(ws + "/requirements.txt", "demo==1.0 \\\n    --hash=sha256:" + std::string(64, 'a') + "\n", runner, runner, 0644);
  ProgramOptions chown;
  chown.path = "/bin/chown";
  chown.args = {"-R", "1801:1801", ws};
  ASSERT_EQ(RunProgram(chown).status, 0);
  fake::LibrariesRegistry reg;
  ASSERT_FALSE(reg.Start().empty());
  reg.SetSimplePage("/python/simple", "demo",
                    "<a href=\"/files/demo-1.0-py3-none-any.whl#sha256=" + std::string(64, 'b') +
                        "\">demo-1.0-py3-none-any.whl</a>");
  struct Row {
    std::string label;
    std::vector<std::string> launcher;
    bool writes;  // whether a write in the account's folders can pass
  };
  std::vector<Row> rows = {
      {"setuid and setgid dropped", {kSetpriv, "--bounding-set", "-setuid,-setgid", "--"}, true},
      {"every capability dropped", {kSetpriv, "--bounding-set", "-all", "--inh-caps", "-all", "--"}, false},
      {"CAP_CHOWN alone kept", {kSetpriv, "--bounding-set", "-all,+chown", "--"}, false},
  };
  ProgramOptions trial;
  trial.path = kUnshare;
  trial.args = {"-Ur", "--", "/bin/true"};
  if (fs::exists(kUnshare) && RunProgram(trial).status == 0)
    rows.push_back({"an unprivileged namespace, the HOME's owner unmapped", {kUnshare, "-Ur", "--"}, false});
  const std::map<std::string, std::string> env = {{"HOME", home}, {"ZOLVA_AUTH_TOKEN", "t"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ProgramResult validate = runIn(ws, row.launcher, env, {"checks", "validate", ws});
    EXPECT_EQ(validate.status, 0) << validate.err;
    EXPECT_TRUE(has(validate.out, "ok: the document lowers")) << validate.out << validate.err;
    ProgramResult dry = runIn(ws, row.launcher, env,
                              {"libraries", "update-hashes", "requirements.txt", "--dry-run", "--no-auth",
                               "--ecosystems-url", reg.url()});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(has(dry.out, "Packages: 1 total")) << dry.out << dry.err;
    ProgramResult set = runIn(ws, row.launcher, env, {"config", "set", "default.log-level", "info"});
    const std::string file = home + "/.config/zolva/config.yaml";
    struct stat st {};
    if (set.status == 0) {
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, runner);
    } else {
      EXPECT_FALSE(row.writes) << set.err;
      EXPECT_TRUE(has(set.err, home)) << set.err;
      EXPECT_TRUE(has(set.err, "CAP_SETUID and CAP_SETGID")) << set.err;
      EXPECT_NE(::lstat((home + "/.config").c_str(), &st) == 0 && st.st_uid == 0, true);
    }
    fs::remove_all(home + "/.config");
    // Their link to a folder of root's: root's own, which root keeps the
    // right to change whatever it gave up, is not written.
    own(dir_ + "/roots", 0, 0, 0700);
    fs::create_directory_symlink(dir_ + "/roots", home + "/.config");
    ASSERT_EQ(::lchown((home + "/.config").c_str(), runner, runner), 0);
    ProgramResult through = runIn(ws, row.launcher, env, {"config", "set", "default.log-level", "info"});
    EXPECT_EQ(through.status, 1) << through.err;
    EXPECT_TRUE(fs::is_empty(dir_ + "/roots")) << through.err;
    fs::remove(home + "/.config");
  }
}

// The same container, locked down further or less: the account's shim
// first on PATH never runs as uid 0, and writes nothing of root's; root's
// own git runs with no capability, and none regained at exec, also where
// the container keeps one capability (so the bounding set cannot be
// emptied).
TEST_F(AccountsE2E, ALockedDownContainerNeverStartsTheAccountsProgramAsRoot) {
  const uid_t runner = 1801;
  if (::getpwuid(runner) != nullptr) GTEST_SKIP() << "uid 1801 has an entry here";
  const std::string home = dir_ + "/github/home", ws = dir_ + "/__w/r/r", shim = home + "/bin/git";
  for (const std::string& d : {dir_ + "/github", home, home + "/bin", dir_ + "/__w", dir_ + "/__w/r", ws})
    own(d, runner, runner, 0755);
  fs::copy(dir_ + "/work/.zolvane", ws + "/.zolvane", fs::copy_options::recursive);
  ProgramOptions chown;
  chown.path = "/bin/chown";
  chown.args = {"-R", "1801:1801", ws};
  ASSERT_EQ(RunProgram(chown).status, 0);
  const std::string marker = dir_ + "/written-as-root", shimLog = dir_ + "/log/shim", gitLog = dir_ + "/log/roots-git";
  ownFile(shim, "#!/bin/sh\nid -u >> " + shimLog + "\ntouch " + marker + "\nexec /usr/bin/git \"$@\"\n", runner,
          runner, 0755);
  ownFile(dir_ + "/bin/git",
          "#!/bin/sh\necho $(id -u) $(grep -E '^Cap(Prm|Eff)' /proc/self/status) >> " + gitLog +
              "\nexec /usr/bin/git \"$@\"\n",
          0, 0, 0755);
  const std::vector<std::pair<std::string, std::string>> bounds = {
      {"setuid and setgid dropped", "-setuid,-setgid"},
      {"every capability dropped", "-all"},
      {"all dropped but CAP_CHOWN", "-all,+chown"},
      {"all dropped but CAP_NET_BIND_SERVICE", "-all,+net_bind_service"},
  };
  for (const auto& [label, bound] : bounds) {
    const std::vector<std::string> launcher = {kSetpriv, "--bounding-set", bound, "--inh-caps", "-all", "--"};
    {
      SCOPED_TRACE(label + ", the account's shim first");
      ProgramResult r = runIn(ws, launcher, {{"HOME", home}, {"PATH", home + "/bin:/usr/bin:/bin"}},
                              {"checks", "validate", ws});
      if (r.status != 0) {
        EXPECT_TRUE(has(r.err, shim + " is uid 1801's to change")) << r.err;
      }
      EXPECT_FALSE(fs::exists(shimLog)) << ReadText(shimLog);
      EXPECT_FALSE(fs::exists(marker));
    }
    SCOPED_TRACE(label + ", root's own git");
    ProgramResult r = runIn(ws, launcher, {{"HOME", home}, {"PATH", dir_ + "/bin:/usr/bin:/bin"}},
                            {"checks", "validate", ws});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "ok: the document lowers")) << r.out << r.err;
    const std::string ran = fs::exists(gitLog) ? ReadText(gitLog) : "";
    EXPECT_FALSE(ran.empty()) << r.err;
    for (const std::string& line : gotext::Split(gotext::TrimSpace(ran), "\n"))
      EXPECT_EQ(line, "0 CapPrm: 0000000000000000 CapEff: 0000000000000000");
    fs::remove(gitLog);
  }
}

TEST_F(AccountsE2E, WhatRootLeftInTheUsersFoldersIsNamedWithTheWayOn) {
  const std::string owner = u_.name + ":" + u_.name;
  const std::string cache = u_.home + "/.cache", config = u_.home + "/.config";
  const std::string tokens = cache + "/" + kTokenFolder;
  struct Case {
    std::string label;
    std::function<void()> make;
    std::vector<std::string> commands;  // those that meet what root left
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"the scratch folder", [&] { own(cache + "/zolva/tmp", 0, 0, 0700); own(cache + "/zolva", 0, 0, 0700); },
       {"libraries remediate --check", "libraries verify yarn:"},
       "refusing scratch folder " + cache + "/zolva/tmp: " + cache + "/zolva is owned by root, not by you; sudo chown -R " +
           owner + " " + cache + "/zolva, or set XDG_CACHE_HOME to a folder of your own"},
      {"the token cache folder", [&] { own(tokens, 0, 0, 0700); },
       {"auth token", "iam organizations list"},
       "refusing token cache folder " + tokens + ": it is owned by root, not by you; sudo chown -R " + owner + " " +
           tokens + ", or set XDG_CACHE_HOME to a folder of your own"},
      {"the token file", [&] { ownFile(tokens + "/oidc-token", token_, 0, 0, 0600); },
       {"auth token", "iam organizations list"},
       "refusing token file " + tokens + "/oidc-token: it is owned by root, not by you; sudo chown " + owner + " " +
           tokens + "/oidc-token, or set XDG_CACHE_HOME to a folder of your own"},
      {"the TUF cache", [&] { own(u_.home + "/.sigstore", 0, 0, 0755); },
       {"libraries verify yarn:"},
       u_.home + "/.sigstore is owned by root, not by you; sudo chown -R " + owner + " " + u_.home + "/.sigstore"},
      {"the configuration folder",
       [&] {
         fs::remove_all(config);
         own(config, u_.uid, u_.gid, 0755);
         own(config + "/zolva", 0, 0, 0700);
         ownFile(config + "/zolva/config.yaml", "default:\n  log-level: info\n", 0, 0, 0600);
       },
       {"config view", "config set", "checks validate", "auth token"},
       "refusing configuration folder " + config + "/zolva: it is owned by root, not by you; sudo chown -R " + owner + " " +
           config + "/zolva, or set XDG_CONFIG_HOME to a folder of your own, or name a file with --config"},
      // One the user may enter, holding a file they cannot read: never the
      // defaults in place of their settings.
      {"the configuration folder, open, and its file",
       [&] {
         fs::remove_all(config);
         own(config, u_.uid, u_.gid, 0755);
         own(config + "/zolva", 0, 0, 0755);
         ownFile(config + "/zolva/config.yaml", "platform:\n  api: " + api_->url() + "\n", 0, 0, 0600);
       },
       {"config view", "config set", "iam organizations list"},
       "refusing configuration file " + config + "/zolva/config.yaml: " + config +
           "/zolva is owned by root, not by you; sudo chown -R " + owner + " " + config +
           "/zolva, or set XDG_CONFIG_HOME to a folder of your own, or name a file with --config"},
  };
  for (const Case& c : cases) {
    homeTree(u_, 0700, 0600);
    c.make();
    for (const Command& cmd : commands(true)) {
      if (std::find(c.commands.begin(), c.commands.end(), cmd.label) == c.commands.end()) continue;
      SCOPED_TRACE(c.label + ": " + cmd.label);
      groups_.ClearCalls();
      // verify yarn: goes on to Yarn's default cache, naming why Yarn was
      // not asked.
      ProgramResult r = run({"the user", as(u_), {{"HOME", u_.home}}}, cmd.args);
      EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
      EXPECT_FALSE(has(r.out, token_));
      EXPECT_TRUE(groups_.Calls().empty());
      if (!cmd.tool.empty()) {
        EXPECT_EQ(ran(cmd.tool), "");
      }
    }
    for (const std::string& top : {cache, config, u_.home + "/.sigstore"}) fs::remove_all(top);
  }
}

// A second group entry of the user's gid (an admin's `groupadd -o`, a
// local and a directory group of one gid) that names a stranger lets the
// stranger write what the user's group may: the user's 664
// configuration file is refused, naming the stranger and the group entry.
TEST_F(AccountsE2E, AGroupSharingTheUsersGidThatNamesAStrangerIsRefused) {
  const std::string dup = "zolvad" + std::to_string(::getpid());
  ASSERT_EQ(accountTool({kGroupadd, "-o", "-g", std::to_string(u_.gid), dup}), 0);
  groups_made_.push_back(dup);
  ASSERT_EQ(accountTool({kUsermod, "-a", "-G", dup, v_.name}), 0);
  homeTree(u_, 0755, 0664);
  const std::string file = u_.home + "/.config/zolva/config.yaml";
  // The kernel lets the stranger in.
  ProgramOptions write;
  write.path = kSetpriv;
  write.args = {"--reuid=" + v_.name, "--regid=" + v_.name, "--init-groups", "--", "/bin/sh", "-c", ": >> \"$1\"", "sh", file};
  ASSERT_EQ(RunProgram(write).status, 0) << "the stranger cannot write the file";
  const std::string refusal = "refusing configuration file " + file + ": it is writable by group " + u_.name + " (gid " +
                              std::to_string(u_.gid) + ", also named " + dup + "; also " + v_.name + "); chmod g-w " + file;
  for (const Command& c : commands(true)) {
    SCOPED_TRACE(c.label);
    groups_.ClearCalls();
    ProgramResult r = run({"the user", as(u_), {{"HOME", u_.home}}}, c.args);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.err, refusal)) << r.err;
    EXPECT_FALSE(has(r.out, token_));
    EXPECT_TRUE(groups_.Calls().empty());
  }
}

// A directory that lists no account cannot say who else has a group as
// theirs: the user's primary group shared with another account (a domain's
// "Domain Users") is refused, where the user's private group, unlisted as
// well, passes.
TEST_F(AccountsE2E, AnUnlistedPrimaryGroupIsTheUsersOnlyWhenMadeForThem) {
  const std::string shared = "zolvas" + std::to_string(::getpid());
  ASSERT_EQ(accountTool({kGroupadd, shared}), 0);
  groups_made_.push_back(shared);
  const gid_t sharedGid = ::getgrnam(shared.c_str())->gr_gid;
  const std::string file = u_.home + "/.config/zolva/config.yaml";
  Layout layout = {"the user", as(u_), directory(u_.name + "," + v_.name)};
  layout.env["HOME"] = u_.home;
  homeTree(u_, 0775, 0664);
  ProgramResult own = run(layout, {"config", "view"});
  EXPECT_EQ(own.status, 0) << own.err;

  for (const Account* a : {&u_, &v_}) ASSERT_EQ(accountTool({kUsermod, "-g", shared, a->name}), 0);
  Account u = u_;
  u.gid = sharedGid;
  homeTree(u, 0755, 0664);
  ProgramResult r = run(layout, {"config", "view"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.err, "refusing configuration file " + file + ": it is writable by group " + shared +
                             ", which is not your private group: the account database does not list who else has it "
                             "as theirs; chmod g-w " + file))
      << r.err;
}

// A group of a directory with thousands of members costs its refusal a
// few lookups by name, not one for each member.
TEST_F(AccountsE2E, ARefusalNamingABigGroupLooksUpAFewOfItsMembers) {
  gid_t big = 40000;
  while (::getgrgid(big) != nullptr) ++big;
  const std::string name = "zolvag" + std::to_string(::getpid());
  homeTree(u_, 0700, 0600);
  ASSERT_EQ(::chown((u_.home + "/.config/zolva").c_str(), u_.uid, big), 0);
  ASSERT_EQ(::chmod((u_.home + "/.config/zolva").c_str(), 0770), 0);
  const std::string lookups = dir_ + "/log/lookups";
  Layout layout = {"the user", as(u_), directory("")};
  layout.env["HOME"] = u_.home;
  layout.env["ZOLVA_FAKE_DIRECTORY_GROUP"] = name + ":" + std::to_string(big) + ":5000";
  layout.env["ZOLVA_FAKE_DIRECTORY_LOOKUPS"] = lookups;
  ProgramResult r = run(layout, {"config", "view"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, "it is writable by group " + name + " (also " + name + "m0, " + name + "m1, " + name + "m2, " +
                             name + "m3 and 4996 more)"))
      << r.err;
  const uintmax_t looked = fs::exists(lookups) ? fs::file_size(lookups) : 0;
  EXPECT_LE(looked, 10u) << "accounts looked up by name";
}

// A container run as an account it does not know (`docker run -u 1234`)
// has HOME=/, which that account cannot write: what needs a folder there
// is refused by name with the way to one of its own, which then serves.
TEST_F(AccountsE2E, AnAccountWithHomeAtTheRootIsToldWhereToKeepItsFolders) {
  const Layout unknown = {"uid " + std::to_string(runner_),
                          {kSetpriv, "--reuid=" + std::to_string(runner_), "--regid=" + std::to_string(runner_),
                           "--clear-groups", "--"},
                          {{"HOME", "/"}}};
  const std::string remediate = "libraries remediate --check";
  std::vector<Command> asked;
  for (const Command& c : commands(true))
    if (c.label == "config set" || c.label == remediate) asked.push_back(c);
  ASSERT_EQ(asked.size(), 2u);
  for (const Command& c : asked) {
    SCOPED_TRACE(c.label);
    ProgramResult r = run(unknown, c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, c.label == remediate ? "refusing scratch folder /.cache/zolva/tmp: / is owned by root, not by "
                                                  "you; set XDG_CACHE_HOME to a folder of your own"
                                                : "refusing configuration folder /.config/zolva: / is owned by root, not "
                                                  "by you; set XDG_CONFIG_HOME to a folder of your own"))
        << r.err;
  }
  const std::string own = "/home/zolvar" + std::to_string(::getpid());
  AccountsE2E::own(own, runner_, runner_, 0700);
  extra_.push_back(own);
  Layout placed = unknown;
  placed.env["XDG_CACHE_HOME"] = own + "/cache";
  placed.env["XDG_CONFIG_HOME"] = own + "/config";
  for (const Command& c : asked) {
    SCOPED_TRACE(c.label + " with folders of its own");
    ProgramResult r = run(placed, c.args);
    EXPECT_FALSE(has(r.err, "refusing")) << r.err;
    if (c.tool.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_TRUE(has(ran(c.tool), own + "/cache/zolva/tmp/")) << r.err;
    }
  }
}

// ---- the token cache

class TokenCacheE2E : public UserFoldersE2E {
 protected:
  void SetUp() override {
    UserFoldersE2E::SetUp();
    if (IsSkipped()) return;
    api_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_);
  }
  // The token cache folder of the test audience under `cache`.
  static std::string audienceFolder(const std::string& cache) { return cache + "/" + kTokenFolder; }
  ProgramResult zolva(std::vector<std::string> args, const std::string& cache) {
    std::vector<std::string> all = {"--api", api_->url(), "--issuer", "http://127.0.0.1:1", "--audience", kAudience};
    all.insert(all.end(), args.begin(), args.end());
    return asUser(all, {{"XDG_CACHE_HOME", cache}, {"ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN", "true"}});
  }
  // No command of the run reached the platform with `token`.
  void expectUnused(const std::string& token) {
    for (const fake::RecordedCall& call : api_->Calls())
      EXPECT_FALSE(has(call.Metadata("authorization"), token)) << call.method;
  }
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(TokenCacheE2E, AStrangersTokenIsNeverTakenForTheUsersSession) {
  const std::string token = UnsignedTestJWT(kAudience);
  struct Case {
    std::string label;
    std::string cache;   // XDG_CACHE_HOME
    std::string refusal;  // what stderr names
  };
  std::vector<Case> cases;
  // The stranger made the token cache in a shared cache folder.
  {
    const std::string cache = dir_ + "/shared";
    for (const std::string f : {"shared/zolvane", "shared/zolvane/https---aud.test"}) folder(f, kStranger, 0755);
    file("shared/zolvane/https---aud.test/oidc-token", token, kStranger, 0644);
    cases.push_back({"a stranger's token cache folder", cache,
                     "refusing token cache folder " + audienceFolder(cache) +
                         ": it is owned by another user (nobody); set XDG_CACHE_HOME to a folder of your own"});
  }
  // The user's own folders; the file is another user's, or anyone's to write.
  for (const auto& [name, uid, mode, why] : std::vector<std::tuple<std::string, uid_t, mode_t, std::string>>{
           {"own-s", kStranger, 0644, "is owned by another user (nobody)"}, {"own-w", kUser, 0666, "is writable by every user"}}) {
    const std::string cache = folder(name, kUser, 0700);
    folder(name + "/zolvane", kUser, 0700);
    folder(name + "/zolvane/https---aud.test", kUser, 0700);
    const std::string path = file(name + "/zolvane/https---aud.test/oidc-token", token, uid, mode);
    cases.push_back({"a token file that " + why, cache, "refusing token file " + path + ": it " + why});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramResult printed = zolva({"auth", "token"}, c.cache);
    EXPECT_NE(printed.status, 0);
    EXPECT_FALSE(has(printed.out, token)) << printed.out;
    EXPECT_TRUE(has(printed.err, c.refusal)) << printed.err;
    ProgramResult listed = zolva({"iam", "organizations", "list"}, c.cache);
    EXPECT_NE(listed.status, 0) << listed.out;
    expectUnused(token);
  }
  // The control: the same token, the user's own and owner-only, is theirs.
  const std::string own = folder("mine", kUser, 0700);
  folder("mine/zolvane", kUser, 0700);
  folder("mine/zolvane/https---aud.test", kUser, 0700);
  file("mine/zolvane/https---aud.test/oidc-token", token, kUser, 0600);
  ProgramResult mine = zolva({"auth", "token"}, own);
  EXPECT_EQ(mine.status, 0) << mine.err;
  EXPECT_EQ(mine.out, token);
}

// The configuration file found in the user's configuration folder chooses
// where every token goes: one in another user's folder, or of another
// user's making, is refused by name and nothing is sent. Nor does `config
// set` write a file where the next command would refuse to read it.
TEST_F(TokenCacheE2E, AStrangersConfigurationIsRefusedByName) {
  const std::string token = UnsignedTestJWT(kAudience);
  const std::string cache = folder("mine", kUser, 0700);
  folder("mine/zolvane", kUser, 0700);
  folder("mine/zolvane/https---aud.test", kUser, 0700);
  file("mine/zolvane/https---aud.test/oidc-token", token, kUser, 0600);
  const std::string settings = "platform:\n  api: " + api_->url() + "\n  audience: " + kAudience + "\n";
  struct Case {
    std::string label, config, refusal;
  };
  std::vector<Case> cases;
  {
    const std::string conf = folder("shared/conf", kStranger, 0755);
    folder("shared/conf/zolva", kStranger, 0755);
    file("shared/conf/zolva/config.yaml", settings, kStranger, 0644);
    cases.push_back({"a stranger's folder", conf,
                     "refusing configuration folder " + conf + "/zolva: it is owned by another user (nobody); set "
                     "XDG_CONFIG_HOME to a folder of your own, or name a file with --config"});
  }
  {
    const std::string conf = folder("own-conf", kUser, 0700);
    folder("own-conf/zolva", kUser, 0700);
    const std::string path = file("own-conf/zolva/config.yaml", settings, kStranger, 0644);
    cases.push_back({"a stranger's file", conf, "refusing configuration file " + path + ": it is owned by another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramResult r =
        asUser({"iam", "organizations", "list"}, {{"XDG_CACHE_HOME", cache}, {"XDG_CONFIG_HOME", c.config}});
    EXPECT_NE(r.status, 0) << r.out;
    // The code is printed once, before what was being done.
    EXPECT_TRUE(has(r.err, "Error: [3] unable to init config: " + c.refusal)) << r.err;
    EXPECT_TRUE(api_->Calls().empty());
  }
  const std::string loose = folder("loose-conf", kUser, 0777);
  ProgramResult set = asUser({"config", "set", "default.log-level", "info"}, {{"XDG_CONFIG_HOME", loose}});
  EXPECT_NE(set.status, 0);
  EXPECT_TRUE(has(set.err, "refusing configuration folder " + loose + "/zolva: " + loose + " is writable by every user"))
      << set.err;
  EXPECT_FALSE(fs::exists(loose + "/zolva"));
}

}  // namespace
}  // namespace zolva::testing
