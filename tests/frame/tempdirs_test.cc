#include "frame/tempdirs.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "frame/exithook.h"

namespace zolva::tempdirs {
namespace {

namespace fs = std::filesystem;

TEST(TempDirs, AForcedExitRemovesWhatTheOwnersHaveNotRemoved) {
  char tmpl[] = "/tmp/zolva-tempdirs-test-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  auto kept = Make("zolva-kept-");
  auto forgotten = Make("zolva-forgotten-");
  auto beside = MakeIn(scratch, ".zolva-staging-");
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(kept.ok() && forgotten.ok() && beside.ok());
  EXPECT_EQ(fs::status(*kept).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ofstream(*kept + "/partial.jar") << "half";
  fs::create_directories(*beside + "/deep/er");
  Forget(*forgotten);  // its owner took it over

  exithook::Run();
  EXPECT_FALSE(fs::exists(*kept));
  EXPECT_FALSE(fs::exists(*beside));
  EXPECT_TRUE(fs::exists(*forgotten));

  // The hook comes back for folders made after a run.
  auto later = Make("zolva-later-");
  ASSERT_TRUE(later.ok());
  exithook::Run();
  EXPECT_FALSE(fs::exists(*later));
  fs::remove_all(scratch);
}

TEST(TempDirs, AMissingParentIsTheSystemsWords) {
  auto got = MakeIn("/nonexistent-zolva-parent", "x-");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "No such file or directory");
}

}  // namespace
}  // namespace zolva::tempdirs
