// The streaming hasher against known digests, and the confined directory
// handle against links planted inside the root.
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/confined_dir.h"
#include "base/file_hash.h"
#include "base/files.h"

namespace {

namespace fs = std::filesystem;
using zolva::files::ConfinedDir;

class ConfinedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zolva-confined-" + std::to_string(::getpid()));
    outside_ = root_.string() + "-outside";
    fs::remove_all(root_);
    fs::remove_all(outside_);
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    fs::remove_all(outside_);
  }
  void write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  fs::path root_;
  std::string outside_;
};

TEST_F(ConfinedDirTest, HashesStreamAcrossReadChunks) {
  write(root_ / "empty", "");
  EXPECT_EQ(*zolva::files::SHA256HexOfFile((root_ / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Two reads and a bit: the digest of 2 MiB + 1 of "a" as sha256sum gives it.
  write(root_ / "big", std::string((2 << 20) + 1, 'a'));
  EXPECT_EQ(*zolva::files::SHA256HexOfFile((root_ / "big").string()),
            "16a429a1e5162fcf59e3079724763e9afafcef1e2c7f862571e9267b3d959113");
  auto missing = zolva::files::SHA512HexOfFile((root_ / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("open "), std::string::npos);
  EXPECT_FALSE(zolva::files::HashFileHex((root_ / "empty").string(), "no-such-digest").ok());
}

TEST_F(ConfinedDirTest, RefusesLinksAndClimbing) {
  auto dir = ConfinedDir::Open(root_.string());
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  ASSERT_TRUE(dir->MkdirAll("a/b", 0755).ok());
  write(root_ / "a/b/f", "x");
  // A link planted as a folder is not walked through.
  fs::create_directory_symlink(outside_, root_ / "a/link");
  EXPECT_FALSE(dir->MkdirAll("a/link/c", 0755).ok());
  EXPECT_FALSE(dir->Rename("a/b/f", "a/link/f").ok());
  EXPECT_FALSE(fs::exists(outside_ + "/f"));
  EXPECT_FALSE(fs::exists(outside_ + "/c"));
  // A link planted as the target file is replaced, not written through.
  write(outside_ + "/victim", "keep");
  fs::create_symlink(outside_ + "/victim", root_ / "a/target");
  ASSERT_TRUE(dir->Rename("a/b/f", "a/target").ok());
  EXPECT_FALSE(fs::is_symlink(root_ / "a/target"));
  EXPECT_EQ(*zolva::files::ReadFile(outside_ + "/victim"), "keep");
  EXPECT_FALSE(dir->OpenFile("../x", O_RDONLY).ok());
  EXPECT_FALSE(dir->Chmod("a/link", 0644).ok());
  EXPECT_EQ(*zolva::files::RelativeBelow("/r/out/", "/r/out/x/y"), "x/y");
  EXPECT_FALSE(zolva::files::RelativeBelow("/r/out", "/r/outside/x").ok());
}

// A removal that keeps large files open takes every name at once and links
// nothing outside; the large file's bytes stay reachable through the kept
// descriptor (its blocks go when it closes), a small one is simply gone.
TEST_F(ConfinedDirTest, RemovalKeepingLargeFilesOpenTakesEveryName) {
  fs::create_directories(root_ / "tree/deep");
  write(root_ / "tree/deep/big.jar", std::string(2 << 20, 'j'));
  write(root_ / "tree/small.txt", "s");
  write(outside_ + "/victim", "keep");
  fs::create_symlink(outside_, root_ / "tree/out");
  auto dir = ConfinedDir::Open(root_.string());
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  ConfinedDir::KeptOpen kept;
  kept.cap = 8;
  ASSERT_TRUE(dir->RemoveAllKeepingOpen("tree", kept).ok());
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_EQ(*zolva::files::ReadFile(outside_ + "/victim"), "keep");
  ASSERT_EQ(kept.fds.size(), 1u) << "only the large file is held";
  char first = 0;
  EXPECT_EQ(::pread(kept.fds[0].get(), &first, 1, 0), 1);
  EXPECT_EQ(first, 'j');
  // With no room left, large files go the ordinary way.
  fs::create_directories(root_ / "again");
  write(root_ / "again/big.jar", std::string(2 << 20, 'k'));
  kept.cap = 1;
  ASSERT_TRUE(dir->RemoveAllKeepingOpen("again", kept).ok());
  EXPECT_FALSE(fs::exists(root_ / "again"));
  EXPECT_EQ(kept.fds.size(), 1u);
}

}  // namespace
