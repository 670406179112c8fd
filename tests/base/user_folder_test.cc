// The user's own folders: which layouts pass, and what a refusal names.
// Run as root, who makes the other users' folders (uid 65534) and is the
// user here: root's private group, and the owner of the HOME root is
// given, count as the user's.
#include "base/user_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/posix_acl.h"

namespace zolva::files {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kStranger = 65534;
constexpr uid_t kHomeOwner = 61234;  // an account the database need not know
constexpr Purpose kCache = {"cache folder", kCacheElsewhere};
using testing::AclNamed;
using testing::kAclGroup;
using testing::kAclUser;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class UserFolder : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "makes another user's folders: needs root";
    char tmpl[] = "/tmp/zolva-user-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    if (const char* home = std::getenv("HOME")) home_ = home;
  }
  void TearDown() override {
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string made(const std::string& name, uid_t uid, mode_t mode, gid_t gid = static_cast<gid_t>(-1)) {
    const std::string p = dir_ + "/" + name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), uid, gid == static_cast<gid_t>(-1) ? uid : gid), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
  void reset() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0755);
  }
  std::string dir_;
  std::optional<std::string> home_;
};

// Each layout, and the end of its refusal (empty: it passes).
struct Case {
  const char* label;
  std::function<std::string(UserFolder&)> layout;  // the folder asked about
  std::string why;
};

void expectCases(UserFolder& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = c.layout(t);
    Status st = CheckUserFolder(path, kCache);
    if (c.why.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(startsWith(st.error().Message(), "refusing cache folder " + path + ": " + c.why))
          << st.error().Message();
      EXPECT_EQ(ErrnoOf(st.error()), EPERM);
    }
    t.reset();
  }
}

TEST_F(UserFolder, AFolderPassesOnlyWhereNoOtherUserCouldReplaceIt) {
  const std::string d = dir_;
  expectCases(*this, {
      {"own, in a sticky shared folder", [](UserFolder& t) { t.made("shared", 0, 01777); return t.made("shared/own", 0, 0700); }, ""},
      {"another user's", [](UserFolder& t) { return t.made("theirs", kStranger, 0700); }, "it is owned by another user (nobody)"},
      {"writable by all", [](UserFolder& t) { return t.made("open", 0, 0777); }, "it is writable by every user"},
      {"below a folder anyone can write, not sticky",
       [](UserFolder& t) { t.made("loose", 0, 0777); return t.made("loose/own", 0, 0700); },
       d + "/loose is writable by every user"},
      {"below a sticky folder another user owns",
       [](UserFolder& t) { t.made("their-tmp", kStranger, 01777); return t.made("their-tmp/own", 0, 0700); },
       d + "/their-tmp is owned by another user"},
      {"through another user's link in a sticky folder",
       [](UserFolder& t) {
         t.made("shared", 0, 01777);
         const std::string target = t.made("target", 0, 0700);
         fs::create_directory_symlink(target, t.dir_ + "/shared/link");
         EXPECT_EQ(::lchown((t.dir_ + "/shared/link").c_str(), kStranger, kStranger), 0);
         return t.dir_ + "/shared/link";
       },
       "it is owned by another user"},
      {"through the user's own link into another user's folder",
       [](UserFolder& t) {
         const std::string target = t.made("elsewhere", kStranger, 0755);
         fs::create_directory_symlink(target, t.dir_ + "/link");
         return t.dir_ + "/link";
       },
       d + "/elsewhere is owned by another user"},
      {"through the user's own link into their own folder",
       [](UserFolder& t) {
         const std::string target = t.made("mine", 0, 0700);
         fs::create_directory_symlink(target, t.dir_ + "/link");
         return t.dir_ + "/link";
       },
       ""},
  });
}

// The group bit, and an ACL's entries, are the user's where the group is
// the user's private one: root's group has no member but root.
TEST_F(UserFolder, TheGroupMayWriteWhereItIsTheUsersOwn) {
  const struct group* nogroup = ::getgrnam("nogroup");
  if (nogroup == nullptr) GTEST_SKIP() << "the account database has no nogroup";
  const gid_t shared = nogroup->gr_gid;
  constexpr gid_t kUnknown = 54321;
  if (::getgrgid(kUnknown) != nullptr) GTEST_SKIP() << "gid 54321 is in use";
  // A folder of root's, 0755, its owning group read only, with `named`
  // entries below `mask`.
  auto aclFolder = [](std::vector<AclNamed> named, uint16_t mask) {
    return [=](UserFolder& t) {
      const std::string p = t.made("acl", 0, 0755, 0);
      EXPECT_TRUE(testing::SetAccessAcl(p, 5, named, mask));
      return p;
    };
  };
  const std::string d = dir_;
  expectCases(*this, {
      {"775, root's private group", [](UserFolder& t) { return t.made("own", 0, 0775); }, ""},
      {"775 above, root's private group",
       [](UserFolder& t) { t.made("config", 0, 0775); return t.made("config/zolva", 0, 0775); }, ""},
      {"775, a group another account is in", [=](UserFolder& t) { return t.made("team", 0, 0775, shared); },
       "it is writable by group nogroup (also "},
      {"775 above, a group another account is in",
       [=](UserFolder& t) { t.made("team", 0, 02775, shared); return t.made("team/own", 0, 0700); },
       d + "/team is writable by group nogroup (also "},
      {"775, a group the database does not know", [=](UserFolder& t) { return t.made("gone", 0, 0775, kUnknown); },
       "it is writable by group 54321, which the account database does not know"},
      {"an ACL entry gives another user write", aclFolder({{kAclUser, 7, kStranger}}, 7),
       "it is writable by user nobody through an ACL entry"},
      {"an ACL entry gives a shared group write", aclFolder({{kAclGroup, 7, shared}}, 7),
       "it is writable by group nogroup (also "},
      {"an ACL entry of the user's own, and the owning group's read only", aclFolder({{kAclUser, 7, 0}}, 7), ""},
      {"another user's ACL entry, its write masked out", aclFolder({{kAclUser, 7, kStranger}}, 5), ""},
  });
}

TEST_F(UserFolder, ARefusalNamesWhoCanWriteAndTheWayOn) {
  made("loose", 0, 0777);
  const std::string asked = made("loose/zolvane", 0, 0700);
  Status st = CheckUserFolder(asked, {"token cache folder", kCacheElsewhere});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "refusing token cache folder " + asked + ": " + dir_ +
                                      "/loose is writable by every user; chmod o-w " + dir_ +
                                      "/loose, or set XDG_CACHE_HOME to a folder of your own");
  // A name the printing path would clean offers no command: the line shown
  // would name another folder.
  made("lo\x1b[31mose", 0, 0777);
  const std::string escaped = made("lo\x1b[31mose/zolvane", 0, 0700);
  st = CheckUserFolder(escaped, {"token cache folder", kCacheElsewhere});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "refusing token cache folder " + escaped + ": " + dir_ +
                                      "/lo\x1b[31mose is writable by every user; set XDG_CACHE_HOME to a folder of "
                                      "your own");
  const std::string theirs = made("theirs", kStranger, 0700);
  st = CheckUserFolder(theirs, {"token cache folder", kCacheElsewhere});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "refusing token cache folder " + theirs +
                                      ": it is owned by another user (nobody); set XDG_CACHE_HOME to a folder of "
                                      "your own");
}

// Root given another account's HOME (a container job, sudo -E) reads
// what that account made; a third account's stays refused.
TEST_F(UserFolder, TheOwnerOfTheHomeRootIsGivenIsRootsOwn) {
  const std::string home = made("home", kHomeOwner, 0755);
  const std::string cache = made("home/.cache", kHomeOwner, 0755);
  const std::string token = cache + "/token";
  std::ofstream(token) << "t";
  ASSERT_EQ(::chown(token.c_str(), kHomeOwner, kHomeOwner), 0);
  ASSERT_EQ(::chmod(token.c_str(), 0600), 0);
  const std::string third = made("home/.cache/third", kStranger, 0700);

  EXPECT_FALSE(CheckUserFolder(cache, kCache).ok()) << "a HOME root was not given";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(TheUser().homeOwner, std::optional<uid_t>(kHomeOwner));
  Status own = CheckUserFolder(cache, kCache);
  EXPECT_TRUE(own.ok()) << own.error().Message();
  EXPECT_EQ(ReadUserFile(token, 16, "token file", kCache).value_or(""), "t");
  Status refused = CheckUserFolder(third, kCache);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(startsWith(refused.error().Message(), "refusing cache folder " + third + ": it is owned by another user"))
      << refused.error().Message();
  // Its group is no private group of anyone the database knows.
  ASSERT_EQ(::chmod(cache.c_str(), 0770), 0);
  ASSERT_EQ(::chown(cache.c_str(), kHomeOwner, kStranger), 0);
  EXPECT_FALSE(CheckUserFolder(cache, kCache).ok());
}

// What root makes for the owner of the HOME it was given is made with the
// owner's rights alone: the folders EnsureUserFolder makes and each file
// written there are the owner's from their first moment, and what the
// owner could not write (a third account's folder, root's file behind the
// owner's link or under a second name, root's file moved into the HOME)
// is not written, nor changed hands. Root's own HOME, and root's own
// folders while it was given another's, keep root's rights.
TEST_F(UserFolder, WhatRootMakesInTheHomeOwnersFoldersIsMadeAsThem) {
  constexpr gid_t kOwnersGroup = 61235;
  const std::string home = made("home", kHomeOwner, 0755, kOwnersGroup);
  const std::string third = made("home/third", kStranger, 0755);
  const std::string roots = made("roots", 0, 0755);
  struct Seen {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string text;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::string text;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return Seen{st.st_uid, st.st_gid, st.st_mode & 07777, text};
  };
  auto owned = [&](const std::string& path) { return std::make_pair(seen(path).uid, seen(path).gid); };
  const std::pair<uid_t, gid_t> theirs = {kHomeOwner, kOwnersGroup}, rootsOwn = {0, 0};

  // Root in its own HOME keeps what it makes.
  const std::string rootsHome = made("root", 0, 0700);
  ::setenv("HOME", rootsHome.c_str(), 1);
  ASSERT_TRUE(EnsureUserFolder(rootsHome + "/.cache/zolva/tmp", 0700, kCache).ok());
  ASSERT_TRUE(WriteFileAtomicOwnerOnly(rootsHome + "/.cache/zolva/tmp/f", "t", Confinement::UserOwn()).ok());
  for (const std::string& p : {rootsHome + "/.cache", rootsHome + "/.cache/zolva/tmp/f"}) EXPECT_EQ(owned(p), rootsOwn) << p;

  ::setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(EnsureUserFolder(home + "/.cache/zolva/tmp", 0700, kCache).ok());
  for (const std::string& p : {home + "/.cache", home + "/.cache/zolva", home + "/.cache/zolva/tmp"}) {
    EXPECT_EQ(owned(p), theirs) << p;
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  }
  const std::string token = home + "/.cache/zolva/tmp/token";
  ASSERT_TRUE(WriteFileAtomicOwnerOnly(token, "t", Confinement::UserOwn()).ok());
  EXPECT_EQ(seen(token), (Seen{kHomeOwner, kOwnersGroup, 0600, "t"}));

  // Root's owner-only file, reached by each way the owner can lay.
  const std::string rootsFile = roots + "/secret";
  std::ofstream(rootsFile) << "root's";
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
  const Seen before = seen(rootsFile);
  ASSERT_EQ(::symlink(rootsFile.c_str(), (home + "/linked").c_str()), 0);
  ASSERT_EQ(::lchown((home + "/linked").c_str(), kHomeOwner, kOwnersGroup), 0);
  ASSERT_EQ(::link(rootsFile.c_str(), (home + "/second-name").c_str()), 0);
  const std::string moved = home + "/moved-in";
  std::ofstream(moved) << "root's";
  ASSERT_EQ(::chmod(moved.c_str(), 0600), 0);
  struct Write {
    const char* label;
    std::function<Status()> write;
  };
  for (const Write& w : std::vector<Write>{
           {"through a link", [&] { return WriteFileAtomicOwnerOnly(home + "/linked", "new", Confinement::UserOwn()); }},
           {"in place through a link",
            [&] { return RewriteInPlace(home + "/linked", "new", 0600, 64, Confinement::UserOwn()); }},
           {"under a second name",
            [&] { return RewriteInPlace(home + "/second-name", "new", 0600, 64, Confinement::UserOwn()); }},
           {"in a third account's folder",
            [&] { return WriteFileAtomicOwnerOnly(third + "/f", "new", Confinement::UserOwn()); }},
       }) {
    SCOPED_TRACE(w.label);
    Status written = w.write();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(ErrnoOf(written.error()), EACCES) << written.error().Message();
  }
  EXPECT_EQ(seen(rootsFile), before);
  // Root's own file in the HOME (what an older run as root left), which no
  // one else could have put there, is root's to rewrite, and stays root's.
  ASSERT_TRUE(RewriteInPlace(moved, "new", 0600, 64, Confinement::UserOwn()).ok());
  EXPECT_EQ(seen(moved), (Seen{0, 0, 0600, "new"}));
  EXPECT_TRUE(fs::is_empty(third));
  EXPECT_EQ(std::distance(fs::directory_iterator(roots), fs::directory_iterator()), 1) << "made beside root's file";

  // Root's own folder, the HOME another's: root's rights.
  ASSERT_TRUE(WriteFileAtomicOwnerOnly(roots + "/own", "t", Confinement::UserOwn()).ok());
  EXPECT_EQ(owned(roots + "/own"), rootsOwn);
}

TEST_F(UserFolder, NothingIsMadeInAFolderThatIsNotTheUsers) {
  made("theirs", kStranger, 0777);
  Status refused = EnsureUserFolder(dir_ + "/theirs/zolva/tmp", 0700, {"scratch folder", kCacheElsewhere});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(startsWith(refused.error().Message(), "refusing scratch folder " + dir_ + "/theirs/zolva/tmp: " + dir_ +
                                                        "/theirs is owned by another user"))
      << refused.error().Message();
  EXPECT_TRUE(fs::is_empty(dir_ + "/theirs"));

  made("shared", 0, 01777);
  ASSERT_TRUE(EnsureUserFolder(dir_ + "/shared/zolva/tmp", 0700, kCache).ok());
  EXPECT_EQ(fs::status(dir_ + "/shared/zolva").permissions(), fs::perms::owner_all);
  // One another user made first in the sticky folder is theirs.
  made("shared/late", kStranger, 0700);
  EXPECT_FALSE(EnsureUserFolder(dir_ + "/shared/late/tmp", 0700, kCache).ok());
}

TEST_F(UserFolder, AFileIsTheUsersOnlyWhenTheyOwnItAndNoOneElseCanWrite) {
  const struct group* nogroup = ::getgrnam("nogroup");
  if (nogroup == nullptr) GTEST_SKIP() << "the account database has no nogroup";
  made("own", 0, 0700);
  for (const auto& [uid, gid, mode, why] : std::vector<std::tuple<uid_t, gid_t, mode_t, std::string>>{
           {0, 0, 0600, ""},
           {0, 0, 0644, ""},
           {0, 0, 0664, ""},
           {kStranger, kStranger, 0600, "it is owned by another user"},
           {0, nogroup->gr_gid, 0620, "it is writable by group nogroup"},
           {0, 0, 0646, "it is writable by every user"}}) {
    const std::string path = dir_ + "/own/token";
    std::ofstream(path) << "t";
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    Result<std::string> read = ReadUserFile(path, 16, "token file", {"token cache folder", kCacheElsewhere});
    if (why.empty()) {
      EXPECT_EQ(read.value_or(""), "t") << mode;
    } else {
      ASSERT_FALSE(read.ok()) << uid << " " << mode;
      EXPECT_TRUE(startsWith(read.error().Message(), "refusing token file " + path + ": " + why))
          << read.error().Message();
      EXPECT_NE(read.error().Message().find("XDG_CACHE_HOME"), std::string::npos) << read.error().Message();
    }
    fs::remove(path);
  }
  // A missing file reads as missing, in a folder that is missing too.
  Result<std::string> missing = ReadUserFile(dir_ + "/none/token", 16, "token file", kCache);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error())) << missing.error().Message();
}

// A package manager searches every folder above its own by name: below a
// shared folder, sticky or not, it is not started, and no scratch root is
// made there.
TEST_F(UserFolder, AManagersFolderHasNoSharedFolderAbove) {
  const std::string below = made("shared/own/run", 0, 0700);
  ::chmod((dir_ + "/shared").c_str(), 01777);
  Status run = CheckManagerFolder(below, "yarn");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "refusing to run yarn in " + below + ": " + dir_ +
                                       "/shared is a shared folder, writable by every user, and yarn reads what it "
                                       "finds in every folder above its own; set XDG_CACHE_HOME to a folder of your "
                                       "own");
  EXPECT_EQ(ErrnoOf(run.error()), EPERM);
  Result<UniqueFd> root = EnsureFolderForManagers(dir_ + "/shared/own/zolva/tmp", 0700, {"scratch folder", kCacheElsewhere});
  ASSERT_FALSE(root.ok());
  EXPECT_TRUE(startsWith(root.error().Message(), "refusing scratch folder " + dir_ + "/shared/own/zolva/tmp: " + dir_ +
                                                     "/shared is a shared folder"))
      << root.error().Message();
  EXPECT_FALSE(fs::exists(dir_ + "/shared/own/zolva"));

  // The control: a folder whose whole way up is root's and the user's,
  // the build tree's (where the tests run).
  const std::string here = fs::current_path().string();
  if (Status plain = CheckManagerFolder(here, "yarn"); !plain.ok())
    GTEST_SKIP() << "the tests run below a shared folder: " << plain.error().Message();
  const std::string own = here + "/zolva-user-folder-test-" + std::to_string(::getpid());
  EXPECT_TRUE(EnsureFolderForManagers(own + "/zolva/tmp", 0700, kCache).ok());
  EXPECT_TRUE(CheckManagerFolder(own + "/zolva/tmp", "yarn").ok());
  fs::remove_all(own);
}

}  // namespace
}  // namespace zolva::files
