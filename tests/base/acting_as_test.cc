// A run as root with another account's HOME takes its steps there with
// that account's rights: on the calling thread alone, put back exactly
// after, and through every descriptor opened so, wherever it leads by the
// time it is used. Run as root, which makes the account's folders (an
// owner the database need not know).
#include "base/acting_as.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/subprocess.h"
#include "support/file_text.h"

namespace zolva::files {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kActedOwner = 61240;
constexpr gid_t kActedGroup = 61241;

uid_t threadFsuid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t threadFsgid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }
// What a step that opens something came to, without what it opened.
template <class T>
Status outcomeOf(const Result<T>& r) {
  return r.ok() ? OkStatus() : Status(r.error());
}

std::vector<gid_t> threadGroupList() {
  std::vector<gid_t> out(static_cast<size_t>(::getgroups(0, nullptr)));
  out.resize(static_cast<size_t>(::getgroups(static_cast<int>(out.size()), out.data())));
  return out;
}

// The calling thread's effective capabilities, and the same with `caps`
// given up (per thread, as capset with pid 0 sets them).
std::array<uint32_t, 2> threadEffective() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ::syscall(SYS_capget, &header, data);
  return {data[0].effective, data[1].effective};
}
bool hasEffective(int cap) { return (threadEffective()[static_cast<size_t>(cap / 32)] >> (cap % 32)) & 1u; }
void setThreadEffective(std::array<uint32_t, 2> effective) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ::syscall(SYS_capget, &header, data);
  data[0].effective = effective[0];
  data[1].effective = effective[1];
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}
// Runs `body` on a thread that, as in a container run with
// --cap-drop SETUID --cap-drop SETGID, cannot take another identity (and
// has given up `alsoDropped` too).
void withoutSwitching(const std::function<void()>& body, uint32_t alsoDropped = 0) {
  std::thread([&] {
    const std::array<uint32_t, 2> was = threadEffective();
    std::array<uint32_t, 2> less = was;
    less[0] &= ~((1u << CAP_SETUID) | (1u << CAP_SETGID) | alsoDropped);
    setThreadEffective(less);
    body();
    setThreadEffective(was);
  }).join();
}

class ActingAsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acts for another account: needs root";
    char tmpl[] = "/tmp/zolva-acting-as-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    home_ = folder("home", kActedOwner, kActedGroup, 0755);
    roots_ = folder("roots", 0, 0, 0755);
    std::ofstream(roots_ + "/file") << "root's";
    ::chmod((roots_ + "/file").c_str(), 0644);
    // The owner's link to root's folder, as a dotfiles manager lays one.
    link("home/roots", roots_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string folder(const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const std::string p = dir_ + "/" + name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), uid, gid), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
  void link(const std::string& name, const std::string& target) {
    const std::string p = dir_ + "/" + name;
    ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
    ASSERT_EQ(::lchown(p.c_str(), kActedOwner, kActedGroup), 0);
  }
  // The owner's program home/bin/NAME, a script running `body`.
  std::string ownersProgram(const std::string& name, const std::string& body) {
    const std::string bin = folder("home/bin", kActedOwner, kActedGroup, 0755), path = bin + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    EXPECT_EQ(::chown(path.c_str(), kActedOwner, kActedGroup), 0);
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  }
  // What `program`, started with `args` and `io`, printed; or why it was
  // not started, or its exit status.
  static std::string outputOf(const std::string& program, const std::vector<std::string>& args,
                              subprocess::Streams io) {
    Result<subprocess::Program> found = subprocess::Find(program);
    if (!found.ok()) return found.error().Message();
    std::string out;
    io.captureOut = &out;
    Result<int> status = subprocess::Run(*found, args, io);
    if (!status.ok()) return status.error().Message();
    return *status == 0 ? out : fmt::format("exit status {}", *status);
  }
  // Root's folder as it was set up: its one file, root's, 0644, unchanged.
  void expectRootsUntouched() {
    struct stat st {};
    ASSERT_EQ(::stat((roots_ + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(roots_), fs::directory_iterator()), 1);
  }

  std::string dir_, home_, roots_;
  std::optional<std::string> savedHome_;
};

// While one thread takes a step for the HOME's owner, the others take
// theirs with root's rights; when the step ends, the thread's identity is
// what it was, groups and all.
TEST_F(ActingAsTest, OnlyTheThreadTakingTheStepActsForTheOwnerAndItsIdentityComesBack) {
  const std::vector<gid_t> groups = threadGroupList();
  const std::string privateFolder = folder("private", 0, 0, 0700);
  std::promise<void> acting, done;
  std::shared_future<void> doneSeen = done.get_future().share();
  std::thread step([&] {
    Result<ActingAs> as = ActingAs::For(home_ + "/.cache");
    EXPECT_TRUE(as.ok());
    EXPECT_EQ(threadFsuid(), kActedOwner);
    EXPECT_EQ(threadFsgid(), kActedGroup);
    EXPECT_FALSE(Identity::OfThread().IsProcess());
    // The kernel judges it as the owner.
    EXPECT_LT(::open((privateFolder + "/theirs").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    EXPECT_EQ(errno, EACCES);
    acting.set_value();
    doneSeen.wait();
  });
  acting.get_future().wait();
  EXPECT_EQ(threadFsuid(), 0u);
  EXPECT_TRUE(WriteFileAtomicOwnerOnly(privateFolder + "/roots", "t", Confinement::UserOwn()).ok());
  done.set_value();
  step.join();
  EXPECT_FALSE(fs::exists(privateFolder + "/theirs"));

  {
    Result<ActingAs> as = ActingAs::For(home_, Step::kInside);
    ASSERT_TRUE(as.ok());
    // A step for root's own folder meanwhile still goes as the owner's.
    Result<ActingAs> nested = ActingAs::For(roots_);
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(threadFsuid(), kActedOwner);
  }
  EXPECT_EQ(threadFsuid(), 0u);
  EXPECT_EQ(threadFsgid(), 0u);
  EXPECT_EQ(threadGroupList(), groups);
  EXPECT_TRUE(Identity::OfThread().IsProcess());
  // Root's own folder, the HOME another's: no one else is acted for.
  Result<ActingAs> own = ActingAs::For(roots_ + "/file");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(threadFsuid(), 0u);
}

// A descriptor opened for the owner (a folder through their link, a file
// they may read) is changed as the owner later, on whatever thread and
// outside any step of theirs: root's folder and file behind the link are
// not written, and the HOME's own folder is, as the owner's.
TEST_F(ActingAsTest, WhatIsOpenedForTheOwnerIsChangedAsTheOwner) {
  const std::string linked = home_ + "/roots";
  Result<ConfinedDir> below = ConfinedDir::OpenFollowingAllLinks(home_);
  ASSERT_TRUE(below.ok());
  Result<UniqueFd> readable = OpenRegular(linked + "/file", Confinement::UserOwn());
  ASSERT_TRUE(readable.ok());
  Result<UniqueFd> folderOfRoots = OpenFolderForChanges(linked, Confinement::UserOwn());
  ASSERT_TRUE(folderOfRoots.ok());
  Result<Tree> tree = Tree::Open(home_, Confinement::UserOwn());
  ASSERT_TRUE(tree.ok());
  ::setenv("HOME", savedHome_.value_or("/root").c_str(), 1);

  struct Change {
    const char* label;
    std::function<Status()> change;
  };
  std::vector<Change> changes = {
      {"a file made beneath the folder held", [&] { return outcomeOf(below->CreateFile("roots/new", O_WRONLY, 0600)); }},
      {"a mode changed beneath it", [&] { return below->Chmod("roots/file", 0600); }},
      {"a file removed beneath it", [&] { return below->Remove("roots/file"); }},
      {"the mode of a file open for reading", [&] { return SetModeOfOpen(*readable, 0600, linked + "/file"); }},
      {"a file made in the folder held",
       [&] { return outcomeOf(CreateInOpenDir(*folderOfRoots, "new", O_WRONLY, 0600)); }},
      {"a file made by the tree", [&] { return outcomeOf(tree->Create("roots/new", O_WRONLY, 0600)); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    std::optional<Status> changed;
    // On another thread than the one that opened it.
    std::thread([&] { changed = c.change(); }).join();
    ASSERT_FALSE(changed->ok());
    EXPECT_TRUE(ErrnoOf(changed->error()) == EACCES || ErrnoOf(changed->error()) == EPERM)
        << changed->error().Message();
  }
  EXPECT_FALSE(Staging::In(std::move(*folderOfRoots), linked, "staged").ok());
  expectRootsUntouched();

  // The owner's own folder, through the same handles, is theirs to change.
  Result<UniqueFd> made = below->CreateFile("made", O_WRONLY, 0600);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  Result<UniqueFd> fromTree = tree->Create("sub/made", O_WRONLY, 0600);
  ASSERT_TRUE(fromTree.ok()) << fromTree.error().Message();
  for (const std::string& p : {home_ + "/made", home_ + "/sub", home_ + "/sub/made"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, kActedOwner) << p;
    EXPECT_EQ(st.st_gid, kActedGroup) << p;
  }
}

// Root's own entry in a folder of the owner's (a `backend/` a checkout
// step made in the runner's workspace, root's 0600 netrc in its _temp/)
// keeps root's rights, and is reached through the folder held open: the
// owner exchanging the way to it for a link to root's private folder
// after the step was decided moves nothing there. Their own link, and a
// second name of root's file in their folder, still give only their rights.
TEST_F(ActingAsTest, RootsOwnEntryInTheOwnersFolderKeepsRootsRightsThroughWhatIsHeld) {
  const std::string ws = folder("home/ws", kActedOwner, kActedGroup, 0755);
  const std::string backend = folder("home/ws/backend", 0, 0, 0755);
  const std::string temp = folder("home/ws/_temp", kActedOwner, kActedGroup, 0755);
  std::ofstream(backend + "/requirements.txt") << "old\n";
  std::ofstream(temp + "/netrc") << "machine x login l password p\n";
  ::chmod((temp + "/netrc").c_str(), 0600);
  ::chmod((roots_ + "/file").c_str(), 0600);
  ASSERT_EQ(::link((roots_ + "/file").c_str(), (temp + "/second").c_str()), 0);

  ASSERT_TRUE(WriteFileAtomic(backend + "/requirements.txt", "new\n", 0644, Confinement::UserOwn()).ok());
  ASSERT_TRUE(MkdirAllConfined(backend + "/sub/deeper", 0755, Confinement::UserOwn()).ok());
  Result<std::string> netrc = ReadBounded(temp + "/netrc", 4096, Confinement::UserOwn().NoFinalLink());
  ASSERT_TRUE(netrc.ok()) << netrc.error().Message();
  EXPECT_EQ(*netrc, "machine x login l password p\n");
  for (const std::string& p : {backend + "/requirements.txt", backend + "/sub/deeper"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 0u) << p;
  }
  EXPECT_EQ(testing::ReadText(backend + "/requirements.txt"), "new\n");

  // The owner's hand: their link to root's file, root's file by a second
  // name they could have made.
  link("home/ws/roots-file", roots_ + "/file");
  for (const std::string& theirs : {ws + "/roots-file", temp + "/second"}) {
    Result<std::string> read = ReadBounded(theirs, 4096, Confinement::UserOwn());
    ASSERT_FALSE(read.ok()) << theirs;
    EXPECT_EQ(ErrnoOf(read.error()), EACCES) << read.error().Message();
  }

  {
    Result<ActingAs> as = ActingAs::ForHeld(backend + "/requirements.txt", Step::kEntry);
    ASSERT_TRUE(as.ok());
    EXPECT_TRUE(Identity::OfThread().IsProcess());
    ASSERT_EQ(::rename(backend.c_str(), (ws + "/moved").c_str()), 0);
    link("home/ws/backend", roots_);
    ASSERT_TRUE(WriteFileAtomic(as->Through(backend + "/requirements.txt"), "held\n", 0644,
                                Confinement::UserOwn())
                    .ok());
  }
  EXPECT_EQ(testing::ReadText(ws + "/moved/requirements.txt"), "held\n");
  EXPECT_FALSE(fs::exists(roots_ + "/requirements.txt"));
}

// Without the right to take the owner's identity, the step's thread gives
// up the capabilities that pass over permissions instead, and gets them
// back after: what everyone may read is read, and without CAP_CHOWN to
// hand a file over, a write the kernel then refuses names the folder and
// what is missing. Root's own folder is still root's; root's own file
// behind the owner's link is refused. With CAP_CHOWN, the write in the
// owner's folder is made through it held and is the owner's.
TEST_F(ActingAsTest, AThreadThatCannotSwitchGivesUpItsOverridingCapabilitiesForTheStep) {
  std::ofstream(home_ + "/readable") << "all may read\n";
  ASSERT_EQ(::chown((home_ + "/readable").c_str(), kActedOwner, kActedGroup), 0);
  link("home/roots-file", roots_ + "/file");
  withoutSwitching([&] {
    Status wrote = WriteFileAtomic(home_ + "/handed", "t", 0644, Confinement::UserOwn());
    ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
    Status behind = WriteFileAtomic(home_ + "/roots-file", "t", 0644, Confinement::UserOwn());
    EXPECT_FALSE(behind.ok());
  });
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/handed").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kActedOwner);
  expectRootsUntouched();
  withoutSwitching([&] {
    {
      Result<ActingAs> as = ActingAs::For(home_ + "/x");
      ASSERT_TRUE(as.ok()) << as.error().Message();
      EXPECT_TRUE(as->Limited());
      EXPECT_EQ(threadFsuid(), 0u);
      EXPECT_FALSE(hasEffective(CAP_DAC_OVERRIDE));
      EXPECT_FALSE(hasEffective(CAP_FOWNER));
    }
    EXPECT_TRUE(hasEffective(CAP_DAC_OVERRIDE));
    Result<std::string> read = ReadBounded(home_ + "/readable", 4096, Confinement::UserOwn());
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(*read, "all may read\n");
    Status wrote = WriteFileAtomic(home_ + "/written", "t", 0644, Confinement::UserOwn());
    ASSERT_FALSE(wrote.ok());
    EXPECT_EQ(ErrnoOf(wrote.error()), EACCES);
    EXPECT_NE(wrote.error().Message().find(home_), std::string::npos) << wrote.error().Message();
    EXPECT_NE(wrote.error().Message().find("CAP_SETUID and CAP_SETGID"), std::string::npos) << wrote.error().Message();
    EXPECT_TRUE(hasEffective(CAP_DAC_OVERRIDE));
    // Root's own folder is still root's to write.
    EXPECT_TRUE(WriteFileAtomic(roots_ + "/own", "t", 0600, Confinement::UserOwn()).ok());
    Status behind = RewriteInPlace(home_ + "/roots-file", "t", 0644, 64, Confinement::UserOwn());
    ASSERT_FALSE(behind.ok());
    EXPECT_EQ(ErrnoOf(behind.error()), EACCES) << behind.error().Message();
  }, 1u << CAP_CHOWN);
  EXPECT_FALSE(fs::exists(home_ + "/written"));
  fs::remove(roots_ + "/own");
}

// What root starts on the owner's folder, or from a program of theirs (a
// shim first on PATH), runs as the owner, groups and all; what it starts
// on its own folder stays root's. Where the identity cannot be taken, the
// child has no capability left.
TEST_F(ActingAsTest, ProgramsStartedOnTheOwnersFilesRunAsTheOwner) {
  const std::string shim = ownersProgram("git", "id -u");
  auto idOf = [](const std::string& program, const std::string& dir, const std::vector<std::string>& args) {
    subprocess::Streams io;
    io.dir = dir;
    return outputOf(program, args, io);
  };
  const std::string ids = "id -u; id -g; id -G; grep CapEff /proc/self/status";
  const std::string owners = fmt::format("{}\n{}\n{}\nCapEff:\t0000000000000000\n", kActedOwner, kActedGroup, kActedGroup);
  EXPECT_EQ(idOf("/bin/sh", home_, {"-c", ids}), owners);
  EXPECT_EQ(idOf("/bin/sh", roots_, {"-c", "id -u"}), "0\n");
  EXPECT_EQ(idOf(shim, roots_, {}), fmt::format("{}\n", kActedOwner));
  withoutSwitching([&] {
    EXPECT_EQ(idOf("/bin/sh", home_, {"-c", "id -u; grep CapEff /proc/self/status"}),
              "0\nCapEff:\t0000000000000000\n");
  });
}

// The owner's child is handed only what the owner may use: a variable or
// a PATH folder naming root's private folder is left out, the owner's own
// and the system's are kept; root's own child keeps them all.
TEST_F(ActingAsTest, AChildStartedAsTheOwnerIsHandedNoneOfRootsPrivateFolders) {
  const std::string privateDir = folder("private", 0, 0, 0700);
  const std::string ownTmp = folder("home/tmp", kActedOwner, kActedGroup, 0700);
  auto envOf = [](const std::string& dir, const std::vector<std::string>& env) {
    subprocess::Streams io;
    io.dir = dir;
    io.env = env;
    return outputOf("/usr/bin/env", {}, io);
  };

  const std::vector<std::string> env = {
      "TMPDIR=" + privateDir + "/tmp", "GNUPGHOME=" + privateDir + "/gnupg", "XDG_CACHE_HOME=" + ownTmp,
      "ZOLVA_PLAIN=word", "PATH=" + privateDir + "/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + privateDir};
  const std::string owners = envOf(home_, env);
  EXPECT_EQ(owners.find(privateDir), std::string::npos) << owners;
  EXPECT_NE(owners.find("XDG_CACHE_HOME=" + ownTmp + "\n"), std::string::npos) << owners;
  EXPECT_NE(owners.find("ZOLVA_PLAIN=word\n"), std::string::npos) << owners;
  EXPECT_NE(owners.find("PATH=/usr/bin:/bin\n"), std::string::npos) << owners;
  const std::string roots = envOf(roots_, env);
  EXPECT_NE(roots.find("TMPDIR=" + privateDir + "/tmp\n"), std::string::npos) << roots;
  EXPECT_NE(roots.find("PATH=" + privateDir + "/bin:/usr/bin:/bin\n"), std::string::npos) << roots;
  EXPECT_NE(roots.find("XDG_RUNTIME_DIR=" + privateDir + "\n"), std::string::npos) << roots;
}

// Root's credentials reach no child started as the owner, but for the
// program a variable is for, and then only root's own copy of it; a
// proxy's URL goes without its user and password. Root's own child is
// handed them all.
TEST_F(ActingAsTest, AChildStartedAsTheOwnerIsHandedNoneOfRootsCredentials) {
  const std::string bin = folder("home/bin", kActedOwner, kActedGroup, 0755);
  // npm as a link to env, which prints what it was handed.
  for (const std::string& npm : {roots_ + "/npm", bin + "/npm"}) ASSERT_EQ(::symlink("/usr/bin/env", npm.c_str()), 0);
  ASSERT_EQ(::lchown((bin + "/npm").c_str(), kActedOwner, kActedGroup), 0);
  const std::vector<std::string> secrets = {
      "GITHUB_TOKEN=ghs-root", "ZOLVA_AUTH_TOKEN=zolva-root", "AWS_SECRET_ACCESS_KEY=aws-root",
      "NPM_TOKEN=npm-root", "NODE_AUTH_TOKEN=node-root", "npm_config_//r.example/:_authToken=npmrc-root",
      "HTTPS_PROXY=http://proxy-user:proxy-pass@proxy.example:3128",
      // Named otherwise, or a URL with its password in it.
      "DATABASE_URL=postgres://app:db-pass@db.example/app", "GOOGLE_CREDENTIALS={\"private_key\":\"k\"}",
      "DEPLOY_KEY=deploy-root", "DB_PASS=pass-root", "SSH_AUTH_SOCK=/tmp", "SENDGRID_APIKEY=sg-root",
      "MYSQL_PWD=mysql-root", "PIP_EXTRA_INDEX_URL=https://pypi.org/simple https://pip-user:pip-pass@corp.example/simple",
      // root's git configuration, whole or not at all
      "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=http.extraheader", "GIT_CONFIG_VALUE_0=AUTHORIZATION: basic gitroot"};
  auto envOf = [&](const std::string& program, const std::string& dir) {
    subprocess::Streams io;
    io.dir = dir;
    io.env = secrets;
    io.env.push_back("ZOLVA_PLAIN=word");
    io.env.push_back("GIT_AUTHOR_NAME=word");
    io.env.push_back("KEYBOARD_LAYOUT=word");
    return outputOf(program, {}, io);
  };
  struct Row {
    std::string label, program, dir;
    std::vector<std::string> handed;  // of the secrets, the names handed on whole
  };
  const std::vector<Row> rows = {
      {"a child of the owner's", "/usr/bin/env", home_, {}},
      {"root's npm for the owner", roots_ + "/npm", home_, {"NPM_TOKEN", "NODE_AUTH_TOKEN", "npm_config_"}},
      {"the owner's npm", bin + "/npm", roots_, {}},
      {"root's own child", "/usr/bin/env", roots_,
       {"GITHUB_TOKEN", "ZOLVA", "AWS", "NPM", "NODE", "npm", "HTTPS", "DATABASE", "GOOGLE", "DEPLOY", "DB_", "SSH",
        "SENDGRID", "MYSQL", "PIP", "GIT_CONFIG"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string seen = envOf(row.program, row.dir);
    for (const char* plain : {"ZOLVA_PLAIN=word\n", "GIT_AUTHOR_NAME=word\n", "KEYBOARD_LAYOUT=word\n"})
      EXPECT_NE(seen.find(plain), std::string::npos) << seen;
    for (const std::string& secret : secrets) {
      bool handed = false;
      for (const std::string& name : row.handed) handed |= secret.rfind(name, 0) == 0;
      EXPECT_EQ(seen.find(secret + "\n") != std::string::npos, handed) << secret << "\n" << seen;
    }
    if (row.label != "root's own child") {
      for (const char* secret : {"proxy-pass", "db-pass", "pip-pass", "GIT_CONFIG"})
        EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
      // A URL's way stays as root set it, without its user and password.
      for (const char* stripped : {"HTTPS_PROXY=http://proxy.example:3128\n", "DATABASE_URL=postgres://db.example/app\n",
                                   "PIP_EXTRA_INDEX_URL=https://pypi.org/simple https://corp.example/simple\n"})
        EXPECT_NE(seen.find(stripped), std::string::npos) << seen;
    }
  }
}

// Run as the owner, a program is the copy the owner finds: PATH's folders
// only root can enter are passed over, and where the owner can reach no
// copy, the start is refused naming the program, the folder and the ways
// on, never root's copy run as root. The same for git on their checkout,
// a package manager in their folder (found first, then started) and a
// credential helper for their HOME.
TEST_F(ActingAsTest, TheOwnersChildIsTheCopyTheOwnerFinds) {
  const std::string closed = folder("closed", 0, 0, 0700), open = folder("open", 0, 0, 0755);
  const std::string bin = folder("home/bin", kActedOwner, kActedGroup, 0755);
  const std::string name = "zolva-test-tool";
  for (const auto& [at, says] : {std::pair{closed, "root's copy"}, {open, "the open copy"}, {bin, "the owner's copy"}}) {
    std::ofstream(at + "/" + name) << "#!/bin/sh\n/bin/cat >/dev/null\necho \"" << says << " $(/usr/bin/id -u)\"\n";
    ASSERT_EQ(::chmod((at + "/" + name).c_str(), 0755), 0);
  }
  ASSERT_EQ(::chown((bin + "/" + name).c_str(), kActedOwner, kActedGroup), 0);
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  enum class Shape { kOnTheirFolder, kFoundThenStarted, kHelperForTheirHome };
  // What the start came to: the child's words, or the refusal.
  auto started = [&](Shape shape) -> std::string {
    std::string out;
    const std::string input = "in\n";
    subprocess::Streams io;
    io.captureOut = &out;
    Result<subprocess::Program> found = subprocess::Find(name);
    if (!found.ok()) return found.error().Message();
    if (shape == Shape::kFoundThenStarted) {
      io.dir = home_;
      found = subprocess::FindFor(name, home_);
      if (!found.ok()) return found.error().Message();
      found = subprocess::Find(found->path());
      if (!found.ok()) return found.error().Message();
    } else {
      io.actsOn = home_;
      if (shape == Shape::kHelperForTheirHome) io.feed = &input;
    }
    Result<int> status = subprocess::Run(*found, {}, io);
    if (!status.ok()) return status.error().Message();
    return out;
  };
  struct Row {
    std::string label, path, ran;  // ran: what ran, or empty for a refusal
  };
  const std::vector<Row> rows = {
      {"root's folder first, an open one later", closed + ":" + open, fmt::format("the open copy {}\n", kActedOwner)},
      {"root's folder alone", closed, ""},
      {"the owner's folder first", bin + ":" + closed + ":" + open, fmt::format("the owner's copy {}\n", kActedOwner)},
  };
  for (const Row& row : rows) {
    ::setenv("PATH", row.path.c_str(), 1);
    for (Shape shape : {Shape::kOnTheirFolder, Shape::kFoundThenStarted, Shape::kHelperForTheirHome}) {
      SCOPED_TRACE(fmt::format("{}, shape {}", row.label, static_cast<int>(shape)));
      const std::string said = started(shape);
      if (!row.ran.empty()) {
        EXPECT_EQ(said, row.ran);
        continue;
      }
      EXPECT_NE(said.find(closed + "/" + name + " is in " + closed + ", a folder uid 61240 may not enter"),
                std::string::npos) << said;
      EXPECT_NE(said.find("install " + name + " where uid 61240 can reach it"), std::string::npos) << said;
      EXPECT_NE(said.find("give root a HOME of its own"), std::string::npos) << said;
      EXPECT_EQ(said.find("Permission denied"), std::string::npos) << said;
    }
  }
  ::setenv("PATH", savedPath.c_str(), 1);
}

// The thread that starts the owner's child is the owner only for the
// start: after it, its ids, groups, filesystem identity, capabilities and
// signal mask are what they were, inside a step taken as the owner too;
// the child was theirs.
TEST_F(ActingAsTest, StartingTheOwnersChildGivesTheThreadItsIdentityBack) {
  struct Seen {
    uid_t uid[3]{};
    gid_t gid[3]{};
    uid_t fsuid = 0;
    gid_t fsgid = 0;
    std::vector<gid_t> groups;
    std::array<uint32_t, 2> effective{};
    sigset_t mask{};
    bool operator==(const Seen& o) const {
      return std::equal(uid, uid + 3, o.uid) && std::equal(gid, gid + 3, o.gid) && fsuid == o.fsuid &&
             fsgid == o.fsgid && groups == o.groups && effective == o.effective &&
             std::memcmp(&mask, &o.mask, sizeof mask) == 0;
    }
  };
  auto seen = [] {
    Seen s;
    ::syscall(SYS_getresuid, &s.uid[0], &s.uid[1], &s.uid[2]);
    ::syscall(SYS_getresgid, &s.gid[0], &s.gid[1], &s.gid[2]);
    s.fsuid = threadFsuid();
    s.fsgid = threadFsgid();
    s.groups = threadGroupList();
    s.effective = threadEffective();
    ::pthread_sigmask(SIG_SETMASK, nullptr, &s.mask);
    return s;
  };
  auto idOfChild = [&] {
    subprocess::Streams io;
    io.actsOn = home_;
    return outputOf("/bin/sh", {"-c", "id -u; id -G"}, io);
  };
  const std::string owners = fmt::format("{}\n{}\n", kActedOwner, kActedGroup);
  const Seen before = seen();
  EXPECT_EQ(idOfChild(), owners);
  EXPECT_TRUE(seen() == before);
  Result<ActingAs> as = ActingAs::For(home_ + "/x");
  ASSERT_TRUE(as.ok()) << as.error().Message();
  const Seen acting = seen();
  EXPECT_EQ(acting.fsuid, kActedOwner);
  EXPECT_EQ(idOfChild(), owners);
  EXPECT_TRUE(seen() == acting);
}

// Where the kernel will not let root take the owner's identity, with or
// without the right to empty the bounding set, or with no capability in
// effect at all: root's own program starts as uid 0 with no capability
// and none to regain, and the owner's shim is not started, by name.
TEST_F(ActingAsTest, WithoutTheOwnersIdentityTheirProgramIsNotStartedAndRootsHasNoCapability) {
  const std::string marker = dir_ + "/ran-as-root";
  const std::string shim = ownersProgram("git", "touch " + marker);
  auto run = [&](const std::string& program, const std::vector<std::string>& args) {
    subprocess::Streams io;
    io.actsOn = home_;
    return outputOf(program, args, io);
  };
  struct Row {
    std::string label;
    uint32_t alsoDropped;
  };
  const std::vector<Row> rows = {
      {"setuid and setgid dropped", 0},
      {"and setpcap, so the bounding set stays", 1u << CAP_SETPCAP},
      {"no capability of the first word in effect", ~0u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    withoutSwitching([&] {
      EXPECT_EQ(run("/bin/sh", {"-c", "id -u; grep -E '^(CapEff|CapPrm|CapAmb|NoNewPrivs)' /proc/self/status"}),
                "0\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\nCapAmb:\t0000000000000000\n"
                "NoNewPrivs:\t1\n");
      const std::string refused = run(shim, {});
      EXPECT_NE(refused.find(shim + " is uid 61240's to change"), std::string::npos) << refused;
      EXPECT_NE(refused.find("run the job as uid 61240 itself"), std::string::npos) << refused;
    }, row.alsoDropped);
    EXPECT_FALSE(fs::exists(marker));
  }
}

}  // namespace
}  // namespace zolva::files
