// The user's own folders: which layouts pass, and what a refusal names.
// Run as root, who makes the other user's folders (uid 65534).
#include "base/user_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"

namespace zolva::files {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kStranger = 65534;

class UserFolder : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "makes another user's folders: needs root";
    char tmpl[] = "/tmp/zolva-user-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string made(const std::string& name, uid_t uid, mode_t mode) {
    const std::string p = dir_ + "/" + name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), uid, uid), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
  std::string dir_;
};

TEST_F(UserFolder, AFolderPassesOnlyWhereNoOtherUserCouldReplaceIt) {
  struct Case {
    const char* label;
    std::function<std::string(UserFolder&)> layout;  // the folder asked about
    std::string why;                                 // empty: it passes; else the refusal's end
  };
  const std::string d = dir_;
  const Case cases[] = {
      {"own, in a sticky shared folder", [](UserFolder& t) { t.made("shared", 0, 01777); return t.made("shared/own", 0, 0700); }, ""},
      {"another user's", [](UserFolder& t) { return t.made("theirs", kStranger, 0700); }, "it is owned by another user"},
      {"writable by all", [](UserFolder& t) { return t.made("open", 0, 0777); }, "it is writable by other users"},
      {"writable by the group", [](UserFolder& t) { return t.made("group", 0, 0770); }, "it is writable by other users"},
      {"below a folder anyone can write, not sticky",
       [](UserFolder& t) { t.made("loose", 0, 0777); return t.made("loose/own", 0, 0700); },
       d + "/loose is writable by other users"},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = c.layout(*this);
    Status st = CheckUserFolder(path, "cache folder");
    if (c.why.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), "refusing cache folder " + path + ": " + c.why);
      EXPECT_EQ(ErrnoOf(st.error()), EPERM);
    }
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0755);
  }
}

TEST_F(UserFolder, NothingIsMadeInAFolderThatIsNotTheUsers) {
  made("theirs", kStranger, 0777);
  Status refused = EnsureUserFolder(dir_ + "/theirs/zolva/tmp", 0700, "scratch folder");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "refusing scratch folder " + dir_ + "/theirs/zolva/tmp: " + dir_ + "/theirs is owned by another user");
  EXPECT_TRUE(fs::is_empty(dir_ + "/theirs"));

  made("shared", 0, 01777);
  ASSERT_TRUE(EnsureUserFolder(dir_ + "/shared/zolva/tmp", 0700, "scratch folder").ok());
  EXPECT_EQ(fs::status(dir_ + "/shared/zolva").permissions(), fs::perms::owner_all);
  // One another user made first in the sticky folder is theirs.
  made("shared/late", kStranger, 0700);
  EXPECT_FALSE(EnsureUserFolder(dir_ + "/shared/late/tmp", 0700, "scratch folder").ok());
}

TEST_F(UserFolder, AFileIsTheUsersOnlyWhenTheyOwnItAndNoOneElseCanWrite) {
  made("own", 0, 0700);
  for (const auto& [uid, mode, why] : std::vector<std::tuple<uid_t, mode_t, std::string>>{
           {0, 0600, ""}, {0, 0644, ""}, {kStranger, 0600, "it is owned by another user"},
           {0, 0620, "it is writable by other users"}}) {
    const std::string path = dir_ + "/own/token";
    std::ofstream(path) << "t";
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    Result<std::string> read = ReadUserFile(path, 16, "token file", "token cache folder");
    if (why.empty()) {
      EXPECT_EQ(read.value_or(""), "t");
    } else {
      ASSERT_FALSE(read.ok()) << uid << " " << mode;
      EXPECT_EQ(read.error().Message(), "refusing token file " + path + ": " + why);
    }
    fs::remove(path);
  }
  // A missing file reads as missing, in a folder that is missing too.
  Result<std::string> missing = ReadUserFile(dir_ + "/none/token", 16, "token file", "token cache folder");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error())) << missing.error().Message();
}

TEST_F(UserFolder, SettingsAboveAFolderMayBeTheUsersOrRootsOnly) {
  const std::string below = made("shared/own/run", 0, 0700);
  ::chmod((dir_ + "/shared").c_str(), 01777);
  std::ofstream(dir_ + "/shared/own/.npmrc") << "root's own\n";
  EXPECT_TRUE(RefuseOthersSettingsAbove(below, {".npmrc", ".yarnrc"}, "yarn").ok());
  const std::string planted = dir_ + "/shared/.yarnrc";
  std::ofstream(planted) << "registry \"http://127.0.0.1:1/\"\n";
  ASSERT_EQ(::chown(planted.c_str(), kStranger, kStranger), 0);
  Status refused = RefuseOthersSettingsAbove(below, {".npmrc", ".yarnrc"}, "yarn");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "refusing to run yarn in " + below + ": " + planted +
                                           " is another user's, and yarn reads its settings from every folder above "
                                           "its own");
}

}  // namespace
}  // namespace zolva::files
