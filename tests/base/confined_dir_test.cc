// The streaming hasher against known digests, and the confined directory
// handle against links planted inside the root.
#include <filesystem>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <fstream>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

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
  EXPECT_EQ(*zolva::files::SHA256HexOfFile((root_ / "empty").string(), zolva::files::Confinement::OwnTemporary()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Two reads and a bit: the digest of 2 MiB + 1 of "a" as sha256sum gives it.
  write(root_ / "big", std::string((2 << 20) + 1, 'a'));
  EXPECT_EQ(*zolva::files::SHA256HexOfFile((root_ / "big").string(), zolva::files::Confinement::OwnTemporary()),
            "16a429a1e5162fcf59e3079724763e9afafcef1e2c7f862571e9267b3d959113");
  auto missing = zolva::files::SHA512HexOfFile((root_ / "nope").string(), zolva::files::Confinement::OwnTemporary());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("open "), std::string::npos);
  EXPECT_FALSE(zolva::files::HashFileHex((root_ / "empty").string(), "no-such-digest", zolva::files::Confinement::OwnTemporary()).ok());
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
  EXPECT_EQ(*zolva::files::ReadFile(outside_ + "/victim", zolva::files::Confinement::OwnTemporary()), "keep");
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
  EXPECT_EQ(*zolva::files::ReadFile(outside_ + "/victim", zolva::files::Confinement::OwnTemporary()), "keep");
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

// The descriptors of process `pid` that name a removed file.
std::set<std::string> removedFilesOpenIn(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.find(" (deleted)") != std::string::npos) out.insert(target);
  }
  return out;
}

size_t descriptorsOf(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::kill(pid, 0) != 0;
}

// Kept files handed to a holder leave this process at once; the holder
// holds them and nothing else (no terminal, no pipe a caller reads), and it
// ends when the process that handed them over ends.
TEST_F(ConfinedDirTest, KeptFilesHandedToAHolderLeaveTheProcessAndEndWithIt) {
  fs::create_directories(root_ / "tree");
  write(root_ / "tree/a.jar", std::string(2 << 20, 'a'));
  write(root_ / "tree/b.jar", std::string(2 << 20, 'b'));
  auto dir = ConfinedDir::Open(root_.string());
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  ConfinedDir::KeptOpen kept;
  kept.cap = 8;
  ASSERT_TRUE(dir->RemoveAllKeepingOpen("tree", kept).ok());
  ASSERT_EQ(kept.fds.size(), 2u);
  const std::set<std::string> removed = removedFilesOpenIn(::getpid());
  ASSERT_EQ(removed.size(), 2u);

  const pid_t holder = kept.HandToHolder();
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(kept.fds.empty());
  EXPECT_TRUE(removedFilesOpenIn(::getpid()).empty()) << "this process still holds a removed file";
  // Its two files and the cue it waits on.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (descriptorsOf(holder) != 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(descriptorsOf(holder), 3u);
  EXPECT_EQ(removedFilesOpenIn(holder), removed);
  ::kill(holder, SIGINT);  // Ctrl-C ends it too
  EXPECT_TRUE(endsWithin(holder, std::chrono::seconds(10)));
  ::waitpid(holder, nullptr, 0);

  // Handed over by a process that then ends, the holder ends after it.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    ::close(report[0]);
    ConfinedDir::KeptOpen inChild;
    inChild.fds.emplace_back(::open(root_.c_str(), O_RDONLY | O_DIRECTORY));
    pid_t h = inChild.HandToHolder();
    (void)!::write(report[1], &h, sizeof h);
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t second = -1;
  EXPECT_EQ(::read(report[0], &second, sizeof second), static_cast<ssize_t>(sizeof second));
  ::close(report[0]);
  ::waitpid(parent, nullptr, 0);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(endsWithin(second, std::chrono::seconds(10))) << "the holder outlived the process it served";
}

}  // namespace
