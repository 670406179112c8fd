// The folders the program trusts as the user's, with the program run as an
// unprivileged user beside a stranger's files (the tests run as root, which
// makes both): a cache folder another user made or can write is refused by
// name before anything in it is opened, by the program or a child, and a
// token another user made is never taken for the user's session.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "fake/librariesregistry/fake_registry.h"
#include "support/file_text.h"
#include "support/managers.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61234;
constexpr uid_t kStranger = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kStrace[] = "/usr/bin/strace";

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
    folder("log", kUser, 0755);  // where the stand-in tools say they ran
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
    o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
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

class SharedCacheE2E : public UserFoldersE2E {
 protected:
  // Each layout: the run's environment, the folder the stranger holds, and
  // the scratch folder the refusal names.
  struct Layout {
    std::string label;
    std::map<std::string, std::string> env;
    std::string strangers;
    std::string scratch;
  };
  std::vector<Layout> layouts() {
    std::vector<Layout> out;
    // A stranger made zolva/ first in a cache folder on a shared disk.
    {
      const std::string cache = folder("shared/a", kUser, 0700);
      folder("shared/a/zolva", kStranger, 0777);
      const std::string tmp = folder("shared/a/zolva/tmp", kStranger, 0777);
      plantManagerFiles("shared/a/zolva/tmp");
      out.push_back({"stranger-made zolva/", {{"XDG_CACHE_HOME", cache}}, tmp, tmp});
    }
    // ~/.cache is a link into a folder the stranger made.
    {
      const std::string target = folder("shared/b", kStranger, 0777);
      plantManagerFiles("shared/b");
      fs::create_directory_symlink(target, dir_ + "/home/.cache");
      EXPECT_EQ(::lchown((dir_ + "/home/.cache").c_str(), kUser, kUser), 0);
      out.push_back({"~/.cache linked into a shared folder", {{"XDG_CACHE_HOME", ""}}, target,
                     dir_ + "/home/.cache/zolva/tmp"});
    }
    // XDG_CACHE_HOME is a folder in a 1777 folder that anyone can write.
    {
      const std::string cache = folder("shared/c", kUser, 0777);
      plantManagerFiles("shared/c");
      out.push_back({"XDG_CACHE_HOME writable by all in a 1777 folder", {{"XDG_CACHE_HOME", cache}}, cache,
                     cache + "/zolva/tmp"});
    }
    return out;
  }
  // An npm project and a stand-in npm that answers its release and
  // records where it ran.
  void npmProject() {
    file("work/package.json", "{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}}\n", kUser, 0644);
    file("work/package-lock.json",
         "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\"}}}\n", kUser,
         0644);
    file("work/.npmrc", "registry=https://libraries.zolvane.dev/javascript/\n", kUser, 0644);
    file("bin/npm", "#!/bin/sh\necho \"$PWD\" >> " + dir_ + "/log/npm-ran\necho 11.19.1\n", 0, 0755);
  }
};

TEST_F(SharedCacheE2E, AScratchFolderAnotherUserCanTouchIsRefusedByNameAndNothingInItIsOpened) {
  npmProject();
  const std::string closed = "http://127.0.0.1:1";
  for (const Layout& layout : layouts()) {
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--check"}, {"--apply"}}) {
      SCOPED_TRACE(layout.label + " " + mode[0]);
      std::map<std::string, std::string> env = layout.env;
      env["PATH"] = dir_ + "/bin:/usr/bin:/bin";
      env["NETRC"] = dir_ + "/no-netrc";
      std::vector<std::string> args = {"libraries", "remediate", dir_ + "/work", "--ecosystems-url", closed,
                                       "--vex-url", closed, "--no-auth"};
      args.push_back(mode[0]);
      std::string opened;
      ProgramResult r = asUser(args, env, &opened);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_TRUE(has(r.err, "refusing scratch folder " + layout.scratch + ": ")) << r.err;
      EXPECT_FALSE(fs::exists(dir_ + "/log/npm-ran")) << ReadText(dir_ + "/log/npm-ran");
      for (const std::string& line : Lines(opened))
        EXPECT_FALSE(has(line, "\"" + layout.strangers + "/")) << line;
    }
  }
}

// The control: the user's own cache folder in the shared one, owner-only,
// is used, and the scratch folder made there is the user's, 0700.
TEST_F(SharedCacheE2E, TheUsersOwnFolderInASharedOneIsUsed) {
  npmProject();
  const std::string cache = folder("shared/own", kUser, 0700);
  ProgramResult r = asUser({"libraries", "remediate", dir_ + "/work", "--ecosystems-url", "http://127.0.0.1:1",
                            "--vex-url", "http://127.0.0.1:1", "--no-auth", "--check"},
                           {{"XDG_CACHE_HOME", cache}, {"PATH", dir_ + "/bin:/usr/bin:/bin"}});
  EXPECT_FALSE(has(r.err, "refusing")) << r.err;
  EXPECT_TRUE(has(ReadText(dir_ + "/log/npm-ran"), cache + "/zolva/tmp/")) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((cache + "/zolva/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// ---- the package managers below a shared folder

// The user's own cache folder inside a shared 1777 one, where a stranger
// left settings for every package manager: the real npm, pnpm and Yarn 1
// that remediation starts below it read none of them (the user here is
// root, who can run the managers installed under its home; the stranger's
// files are another user's all the same).
class ManagersBelowASharedFolderE2E : public UserFoldersE2E {
 protected:
  void SetUp() override {
    UserFoldersE2E::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is missing";
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is missing";
    cache_ = folder("shared/mine", 0, 0700);
    plantManagerFiles("shared");
    file("shared/pnpm-workspace.yaml", "packages: ['**']\n", kStranger, 0644);
    ASSERT_FALSE(reg_.Start().empty());
    reg_.AddNpmPackument("left-pad", {"1.2.3"});
    reg_.SetFeedIndex(R"({"version":1,"packages":[]})");
    file("work/package.json", "{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}}\n", 0, 0644);
  }
  // `libraries remediate --check` with `bin` first on the search path,
  // under strace; what it printed, and every path it or a child opened.
  ProgramResult check(const std::string& bin, std::string* opened) {
    ProgramOptions o;
    o.path = kStrace;
    const std::string trace = dir_ + "/trace.log";
    o.args = {"-f", "-qq", "-e", "trace=open,openat,openat2,creat,execve", "-o", trace, ZOLVA_BIN,
              "libraries", "remediate", dir_ + "/work", "--ecosystems-url", reg_.url(), "--vex-url", reg_.url(),
              "--no-auth", "--no-color", "--check"};
    o.env = IsolatedEnv(dir_);
    o.env["XDG_CACHE_HOME"] = cache_;
    o.env["NETRC"] = dir_ + "/no-netrc";
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    o.env["TMPDIR"] = cache_;
    AllowTracing(o.env);
    o.cwd = dir_;
    ProgramResult r = RunProgram(o);
    *opened = fs::exists(trace) ? ReadText(trace) : std::string();
    fs::remove(trace);
    return r;
  }
  void expectNoneOpened(const std::string& opened) {
    for (const std::string& line : Lines(opened))
      for (const char* name : {".npmrc\"", ".yarnrc\"", "pnpm-workspace.yaml\"", "package.json\""})
        EXPECT_FALSE(has(line, "\"" + dir_ + "/shared/" + name)) << line;
  }
  std::string cache_;
  fake::LibrariesRegistry reg_;
};

TEST_F(ManagersBelowASharedFolderE2E, NpmAndPnpmReadNoSettingsAboveTheirFolder) {
  int ran = 0;
  file("work/package-lock.json",
       "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\","
       "\"dependencies\":{\"left-pad\":\"^1.2.0\"}},\"node_modules/left-pad\":{\"version\":\"1.2.3\","
       "\"resolved\":\"https://registry.npmjs.org/left-pad/-/left-pad-1.2.3.tgz\",\"integrity\":\"sha512-AAAA\"}}}\n",
       0, 0644);
  if (fs::exists("/usr/bin/npm")) {
    SCOPED_TRACE("npm");
    std::string opened;
    ProgramResult r = check("/usr/bin", &opened);
    EXPECT_TRUE(has(r.out, "Package manager: npm ")) << r.out << r.err;
    expectNoneOpened(opened);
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
    ProgramResult r = check(bin, &opened);
    EXPECT_TRUE(has(r.out, "Package manager: pnpm ")) << r.out << r.err;
    expectNoneOpened(opened);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "npm and pnpm are missing: run scripts/test-managers.sh";
}

// Yarn 1 reads the settings of every folder above its own and cannot be
// told not to without losing the staged credential: with a stranger's
// there, it is not started, and the refusal names the file.
TEST_F(ManagersBelowASharedFolderE2E, Yarn1IsNotStartedBelowAStrangersSettings) {
  const std::string bin = (ManagersDir() / "yarn1" / "bin").string();
  if (!fs::exists(bin + "/yarn")) GTEST_SKIP() << "Yarn 1 is missing: run scripts/test-managers.sh";
  file("work/yarn.lock",
       "# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE DIRECTLY.\n# yarn lockfile v1\n\n\n"
       "left-pad@^1.2.0:\n  version \"1.2.3\"\n  resolved \"https://registry.yarnpkg.com/left-pad/-/left-pad-1.2.3.tgz\"\n"
       "  integrity sha512-AAAA\n",
       0, 0644);
  std::string opened;
  ProgramResult r = check(bin, &opened);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.err, "refusing to run yarn in " + cache_ + "/zolva/tmp/")) << r.err;
  EXPECT_TRUE(has(r.err, dir_ + "/shared/.npmrc is another user's")) << r.err;
  expectNoneOpened(opened);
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
  static std::string audienceFolder(const std::string& cache) { return cache + "/zolvane/https---aud.test"; }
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
                     "refusing token cache folder " + audienceFolder(cache) + ": it is owned by another user"});
  }
  // The user's own folders; the file is another user's, or anyone's to write.
  for (const auto& [name, uid, mode, why] : std::vector<std::tuple<std::string, uid_t, mode_t, std::string>>{
           {"own-s", kStranger, 0644, "is owned by another user"}, {"own-w", kUser, 0666, "is writable by other users"}}) {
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
// user's making, is refused by name and nothing is sent.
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
                     "refusing configuration folder " + conf + "/zolva: it is owned by another user"});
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
    EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
    EXPECT_TRUE(api_->Calls().empty());
  }
}

}  // namespace
}  // namespace zolva::testing
