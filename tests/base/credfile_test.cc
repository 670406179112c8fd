// Credential files end owner-only, are never written through a link and
// keep their old contents when refused.
#include "base/credfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"

namespace zolva::credfile {
namespace {

namespace fs = std::filesystem;

class CredFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("credfile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& p, const std::string& bytes, mode_t mode) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
  }
  static mode_t modeOf(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  static std::string read(const std::string& p) { return files::ReadFile(p).value_or("<none>"); }
  fs::path dir_;
};

TEST_F(CredFileTest, NewAndWiderFilesEndOwnerOnlyWithTheContents) {
  put(path("wide"), "old", 0644);
  for (const char* name : {"new", "wide"}) {
    ASSERT_TRUE(Write(path(name), "secret\n").ok()) << name;
    EXPECT_EQ(read(path(name)), "secret\n");
    EXPECT_EQ(modeOf(path(name)), 0600u) << name;
  }
  // Nothing is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(CredFileTest, ALinkIsRefusedAndItsTargetUntouched) {
  put(path("target"), "keep", 0644);
  fs::create_symlink(path("target"), path("link"));
  Status s = Write(path("link"), "secret");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refusing to write credentials to " + path("link") + ": it is a symbolic link");
  EXPECT_EQ(read(path("target")), "keep");
  EXPECT_EQ(modeOf(path("target")), 0644u);
}

TEST_F(CredFileTest, TheSizeCapIsInclusive) {
  put(path("at"), std::string(kMaxSize, 'a'), 0600);
  EXPECT_TRUE(Write(path("at"), "x").ok());
  EXPECT_EQ(read(path("at")), "x");

  std::string over(kMaxSize + 1, 'b');
  put(path("over"), over, 0600);
  Status s = Write(path("over"), "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refusing to replace " + path("over") + ": larger than 4194304 bytes");
  EXPECT_EQ(read(path("over")), over);
}

}  // namespace
}  // namespace zolva::credfile
