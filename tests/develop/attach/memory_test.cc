#include "develop/attach/memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zolva::develop::attach {
namespace {

namespace fs = std::filesystem;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-memory-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/zolva/develop-sessions.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
  }
  std::string read() {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_, path_;
};

TEST_F(MemoryTest, UnreadableFilesReadEmpty) {
  EXPECT_TRUE(loadMemory(path_).empty());
  write("");
  EXPECT_TRUE(loadMemory(path_).empty());
  write("[1,2]");
  EXPECT_TRUE(loadMemory(path_).empty());
  EXPECT_TRUE(loadMemory("").empty());
  EXPECT_TRUE(updateMemory("", "s", Time{}, [](SessionMemory&) {}).ok());
}

TEST_F(MemoryTest, UpdatesAndThePTYMember) {
  Time at = Time{} + std::chrono::seconds(1700000000) + std::chrono::milliseconds(500);
  ASSERT_TRUE(updateMemory(path_, "s", at, [](SessionMemory& m) { m.Attaches++; }).ok());
  EXPECT_EQ(read(), R"({"s":{"at":"2023-11-14T22:13:20.5Z","attaches":1}})");
  ASSERT_TRUE(updateMemory(path_, "s", at, [](SessionMemory& m) { m.PTY = 2; }).ok());
  auto all = loadMemory(path_);
  EXPECT_EQ(all["s"].Attaches, 1);
  EXPECT_EQ(all["s"].PTY, 2u);
  EXPECT_EQ(all["s"].At, at);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MemoryTest, KeepsTheNewest200) {
  Time base = Time{} + std::chrono::hours(1000);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(updateMemory(path_, "s" + std::to_string(i), base + std::chrono::seconds(i), [](SessionMemory&) {}).ok());
  }
  ASSERT_TRUE(updateMemory(path_, "new", base + std::chrono::hours(1), [](SessionMemory&) {}).ok());
  auto all = loadMemory(path_);
  EXPECT_EQ(all.size(), 200u);
  EXPECT_EQ(all.count("s0"), 0u);
  EXPECT_EQ(all.count("new"), 1u);
}

TEST(Look, Decorations) {
  Look off, plain{true, false};
  EXPECT_EQ(Done(off, "x"), "x");
  EXPECT_EQ(Under(off), "  ");
  EXPECT_EQ(Done(plain, "x"), "✓ x");
  EXPECT_EQ(Name(plain, "x"), "x");
  EXPECT_EQ(Detail(plain, "x"), "x");
  EXPECT_EQ(Key(plain, "x"), "x");
  EXPECT_EQ(Selected(plain, "x"), "x");
  EXPECT_TRUE(DefaultMemoryPath().empty() || fs::path(DefaultMemoryPath()).filename() == "develop-sessions.json");
}

}  // namespace
}  // namespace zolva::develop::attach
