#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace zolva::files {
namespace {

TEST(WriteFileAtomic, ReplacesAndKeepsMode) {
  auto dir = std::filesystem::temp_directory_path() / ("zolva-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string p = (dir / "lock.json").string();
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0600).ok());
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(p, "two").ok());
  EXPECT_EQ(*ReadFile(p), "two");
  struct stat st;
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_FALSE(WriteFileAtomic((dir / "missing" / "x").string(), "x").ok());
  std::filesystem::remove_all(dir);
}

TEST(WriteScratchFileOwnerOnly, ReplacesAndEndsOwnerOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("zolva-files-scratch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string p = (dir / "result.json").string();
  ASSERT_TRUE(WriteFileAtomic(p, "old", 0644).ok());
  ASSERT_TRUE(WriteScratchFileOwnerOnly(p, "new").ok());
  EXPECT_EQ(*ReadFile(p), "new");
  struct stat st;
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(WriteFileAtomicWith, LeavesTheTargetAloneWhenFillingFails) {
  auto dir = std::filesystem::temp_directory_path() / ("zolva-files-with-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string p = (dir / "layer.tar.gz").string();
  ASSERT_TRUE(WriteFileAtomic(p, "old").ok());
  Status failed = WriteFileAtomicWith(p, [](int fd, const std::string&) -> Status {
    if (::write(fd, "partial", 7) != 7) return NewError("write");
    return NewError("digest mismatch");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(*ReadFile(p), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "the temporary file is removed";
  std::filesystem::remove_all(dir);
}

TEST(FileView, MapsRegularFilesReadsTheRestAndSurvivesMoves) {
  const std::string dir = ::testing::TempDir() + "/zolva-fileview-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string big(3 * 4096 + 17, 'b');
  ASSERT_TRUE(WriteFileAtomic(dir + "/big", big).ok());
  ASSERT_TRUE(WriteFileAtomic(dir + "/empty", "").ok());

  Result<FileView> mapped = FileView::Open(dir + "/big");
  ASSERT_TRUE(mapped.ok());
  FileView moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes(), big);
  EXPECT_TRUE(mapped->bytes().empty());
  Result<FileView> empty = FileView::Open(dir + "/empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bytes().empty());
  Result<FileView> device = FileView::Open("/dev/null");  // not regular: read, not mapped
  ASSERT_TRUE(device.ok());
  EXPECT_TRUE(device->bytes().empty());
  EXPECT_FALSE(FileView::Open(dir + "/missing").ok());
  EXPECT_FALSE(FileView::Open(dir).ok());

  // Short bytes held in memory live inside the string: a move must not
  // leave the view pointing at the old one.
  FileView small(std::string("abc"));
  FileView taken(std::move(small));
  FileView assigned;
  assigned = std::move(taken);
  EXPECT_EQ(assigned.bytes(), "abc");
  std::filesystem::remove_all(dir);
}

TEST(WithinDirectory, LexicalCases) {
  struct Case {
    const char *path, *dir;
    bool within;
  } cases[] = {
      {"/work/a/b", "/work", true},     {"/work", "/work", true},        {"/work/../etc/x", "/work", false},
      {"/workshop/x", "/work", false},  {"/etc/x", "/work", false},      {"a/b", ".", true},
      {"../x", ".", false},             {"a/../../x", ".", false},       {"..x", ".", false},
      {"/work/a", "work", false},       {"a", "/work", false},           {"../../x", "..", false},
      {"../x", "..", true},             {"/work/./a//b", "/work/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WithinDirectory(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}

}  // namespace
}  // namespace zolva::files
