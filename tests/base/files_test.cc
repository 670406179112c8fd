#include "base/files.h"

#include <sys/stat.h>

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

}  // namespace
}  // namespace zolva::files
