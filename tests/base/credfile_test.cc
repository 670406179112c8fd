// Credential files end owner-only, are never written through a link unless
// asked, keep their identity (hard links see the new contents) and keep
// their old contents when refused or when the new ones cannot be written.
#include "base/credfile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"

namespace zolva::credfile {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory named after the process id, which TearDown removes with
// everything in it, so tests in one process start from an empty one.
class CredFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("credfile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The mode is set by a separate chmod because the umask decides the mode a stream creates a file
  // with.
  static void put(const std::string& p, const std::string& bytes, mode_t mode) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
  }
  // Uses lstat, so a link reports its own mode rather than its target's; the mask leaves only the
  // permission bits.
  static mode_t modeOf(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  static std::string read(const std::string& p) { return files::ReadFile(p, files::Confinement::OwnTemporary()).value_or("<none>"); }
  fs::path dir_;
};

TEST_F(CredFileTest, NewAndWiderFilesEndOwnerOnlyWithTheContents) {
  put(path("wide"), "old", 0644);
  for (const char* name : {"new", "wide"}) {
    ASSERT_TRUE(Write(path(name), "secret\n", files::Confinement::OwnTemporary()).ok()) << name;
    EXPECT_EQ(read(path(name)), "secret\n");
    EXPECT_EQ(modeOf(path(name)), 0600u) << name;
  }
  // Nothing is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(CredFileTest, ALinkIsRefusedAndItsTargetUntouched) {
  put(path("target"), "keep", 0644);
  fs::create_symlink(path("target"), path("link"));
  Status s = Write(path("link"), "secret", files::Confinement::OwnTemporary());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refusing to write credentials to " + path("link") + ": it is a symbolic link");
  EXPECT_EQ(read(path("target")), "keep");
  EXPECT_EQ(modeOf(path("target")), 0644u);
}

TEST_F(CredFileTest, TheSizeCapIsInclusive) {
  // The cap measures the file being replaced, not the new contents, which are one byte here:
  // 4194304 old bytes are accepted, 4194305 are refused.
  put(path("at"), std::string(kMaxSize, 'a'), 0600);
  EXPECT_TRUE(Write(path("at"), "x", files::Confinement::OwnTemporary()).ok());
  EXPECT_EQ(read(path("at")), "x");

  std::string over(kMaxSize + 1, 'b');
  put(path("over"), over, 0600);
  Status s = Write(path("over"), "x", files::Confinement::OwnTemporary());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refusing to replace " + path("over") + ": larger than 4194304 bytes");
  EXPECT_EQ(read(path("over")), over);
}

TEST_F(CredFileTest, TheFileKeepsItsIdentitySoHardLinksSeeTheNewContents) {
  put(path("npmrc"), "old-secret\n", 0644);
  // Both names now share one inode. Replacing the file by renaming a new one over it would leave
  // the old secret readable under the second name, so the write has to happen in place.
  ASSERT_EQ(::link(path("npmrc").c_str(), path("backup").c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(path("npmrc").c_str(), &before), 0);
  ASSERT_TRUE(Write(path("npmrc"), "new-secret\n", files::Confinement::OwnTemporary()).ok());
  struct stat after;
  ASSERT_EQ(::stat(path("npmrc").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // No copy of the old credential is left behind in the other name.
  EXPECT_EQ(read(path("backup")), "new-secret\n");
  // Permissions belong to the inode, so narrowing 0644 through one name shows under the other.
  EXPECT_EQ(modeOf(path("backup")), 0600u);
}

TEST_F(CredFileTest, AFolderTheUserCannotWriteToIsNoObstacle) {
  fs::create_directories(dir_ / "locked");
  std::string p = (dir_ / "locked" / ".npmrc").string();
  put(p, "old", 0600);
  ::chmod((dir_ / "locked").c_str(), 0500);
  // Mode 0500 forbids creating or renaming entries in the folder, yet an existing file can still
  // be opened and written. The folder's mode is put back before the assertion, which could leave
  // the test early and stop TearDown from removing the file.
  Status s = Write(p, "new", files::Confinement::OwnTemporary());
  ::chmod((dir_ / "locked").c_str(), 0700);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(read(p), "new");
}

TEST_F(CredFileTest, AFileRefusedForItsSizeStillEndsOwnerOnly) {
  std::string over(kMaxSize + 1, 'b');
  put(path("big"), over, 0644);
  // Refusal stops the write but not the narrowing of the mode: 0644 becomes 0600 while the bytes
  // stay as they were.
  EXPECT_FALSE(Write(path("big"), "x", files::Confinement::OwnTemporary()).ok());
  EXPECT_EQ(modeOf(path("big")), 0600u);
  EXPECT_EQ(read(path("big")), over);
}

TEST_F(CredFileTest, AWriteThatFailsHalfWayPutsTheOldBytesBack) {
  put(path("cfg"), "old", 0600);
  // A file-size limit between the old and the new contents: the write
  // fails part-way, the restore fits.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered; the copied hard limit stays, which lets the process raise the
  // soft one again afterwards.
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the code
  // can handle.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of 4096 new bytes at most 1024 fit, so the old contents are already damaged when the error
  // comes; the three old bytes fit under the limit. Limit and handler are process-wide and are
  // reset before anything is asserted.
  Status s = Write(path("cfg"), std::string(4096, 'n'), files::Confinement::OwnTemporary());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "writing " + path("cfg") + ": File too large (the previous contents were restored)");
  EXPECT_EQ(read(path("cfg")), "old");
}

TEST_F(CredFileTest, FollowingALinkWritesItsTargetAndKeepsTheLink) {
  put(path("target"), "old", 0644);
  // The relative target resolves against the link's own directory, not the working directory.
  fs::create_symlink("target", path("link"));
  ASSERT_TRUE(WriteFollowingSymlinks(path("link"), "new", files::Confinement::OwnTemporary()).ok());
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read(path("target")), "new");
  EXPECT_EQ(modeOf(path("target")), 0600u);
}

TEST_F(CredFileTest, APipeOrADeviceInThePlaceIsRefusedAtOnce) {
  // Opening a pipe for writing normally blocks until a reader appears, and none ever does here, so
  // a blocking open would hang the test.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {path("fifo"), "opening " + path("fifo") + ": it is a named pipe, not a regular file"},
      {"/dev/null", "opening /dev/null: it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    Status s = WriteFollowingSymlinks(c.path, "secret", files::Confinement::OwnTemporary());
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace zolva::credfile
