#include "frame/tempdirs.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/exithook.h"

namespace zolva::tempdirs {
namespace {

namespace fs = std::filesystem;

TEST(TempDirs, AForcedExitRemovesWhatTheOwnersHaveNotRemoved) {
  char tmpl[] = "/tmp/zolva-tempdirs-test-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  auto kept = Make("zolva-kept-");
  auto forgotten = Make("zolva-forgotten-");
  auto beside = MakeIn(scratch, ".zolva-staging-", files::Confinement::OwnTemporary());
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

  // Once the hooks have run the process is ending: no new folder would be
  // removed by anyone.
  auto later = MakeIn(scratch, "zolva-later-", files::Confinement::OwnTemporary());
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().Message(), ErrExiting().Message());
  EXPECT_FALSE(WriteLease());
  fs::remove_all(scratch);
  ReopenForTest();
}

// Large files go with their folder in one pass, whatever the file system
// takes to free them.
TEST(TempDirs, AForcedExitRemovesLargeFilesWithTheirFolder) {
  char tmpl[] = "/tmp/zolva-tempdirs-large-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  auto dir = MakeIn(scratch, "zolva-zip-extract-", files::Confinement::OwnTemporary());
  ASSERT_TRUE(dir.ok());
  fs::create_directories(*dir + "/out/inner");
  for (int i = 0; i < 3; ++i) std::ofstream(*dir + "/out/inner/" + std::to_string(i) + ".jar") << std::string(3 << 20, 'x');
  exithook::Run();
  EXPECT_TRUE(fs::is_empty(scratch));
  fs::remove_all(scratch);
  ReopenForTest();
}

// An ending command's owners and the forced exit remove side by side: each
// folder goes whole, whoever reaches it first, and the exit leaves alone
// what an owner removed and forgot.
TEST(TempDirs, OwnersRemovingWhileEndingAndTheForcedExitLeaveNothing) {
  char tmpl[] = "/tmp/zolva-tempdirs-ending-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  std::vector<std::string> dirs;
  for (int d = 0; d < 8; ++d) {
    auto dir = MakeIn(scratch, "zolva-zip-extract-", files::Confinement::OwnTemporary());
    ASSERT_TRUE(dir.ok());
    fs::create_directories(*dir + "/out/lib");
    for (int i = 0; i < 4; ++i) std::ofstream(*dir + "/out/lib/" + std::to_string(i) + ".jar") << std::string(1 << 20, 'x');
    dirs.push_back(*dir);
  }
  std::vector<std::thread> owners;
  for (const std::string& d : dirs) owners.emplace_back([d] { RemoveWhileEnding(d); });
  exithook::Run();
  for (std::thread& t : owners) t.join();
  EXPECT_TRUE(fs::is_empty(scratch));
  fs::remove_all(scratch);
  ReopenForTest();
}

// A forced exit waits for a write in progress before it empties the
// folders (else the writer would recreate what it removed), and while it
// removes them no lease and no new folder is granted.
TEST(TempDirs, AForcedExitWaitsForWritersAndAdmitsNoNewOne) {
  char tmpl[] = "/tmp/zolva-tempdirs-lease-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  auto dir = MakeIn(scratch, "zolva-written-", files::Confinement::OwnTemporary());
  ASSERT_TRUE(dir.ok());
  std::atomic<bool> holding{false}, exiting{false}, refused{false};
  std::string madeDuringExit = "not tried";
  std::thread writer([&] {
    WriteLease lease;
    EXPECT_TRUE(lease);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // What an extractor does next: the member's folders, then its file.
    fs::create_directories(*dir + "/out/lib");
    std::ofstream(*dir + "/out/lib/a.jar") << "bytes";
  });
  std::thread latecomer([&] {
    while (!exiting) std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!refused && std::chrono::steady_clock::now() < until) refused = !WriteLease();
    // The writer still holds its lease: the hook is still removing.
    auto made = MakeIn(scratch, "zolva-late-", files::Confinement::OwnTemporary());
    madeDuringExit = made.ok() ? "made " + *made : made.error().Message();
  });
  while (!holding) std::this_thread::yield();
  exiting = true;
  exithook::Run();
  writer.join();
  latecomer.join();
  EXPECT_FALSE(fs::exists(*dir)) << "the hook emptied the folder under its writer";
  EXPECT_TRUE(refused) << "a lease was granted while the folders were being removed";
  EXPECT_EQ(madeDuringExit, ErrExiting().Message());
  fs::remove_all(scratch);
  ReopenForTest();
}

TEST(TempDirs, AParentThatALinkLeadsOutOfTheProjectIsRefused) {
  char tmpl[] = "/tmp/zolva-tempdirs-test-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  fs::create_directories(scratch + "/project");
  fs::create_directories(scratch + "/victim");
  fs::create_directory_symlink("../victim", scratch + "/project/out");
  auto got = MakeIn(scratch + "/project/out", ".zolva-staging-", files::Confinement::Within(scratch + "/project"));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("it is a link that leaves the project"), std::string::npos)
      << got.error().Message();
  EXPECT_TRUE(fs::is_empty(scratch + "/victim"));
  fs::remove_all(scratch);
}

TEST(TempDirs, AMissingParentIsTheSystemsWords) {
  auto got = MakeIn("/nonexistent-zolva-parent", "x-", files::Confinement::OwnTemporary());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "No such file or directory");
}

}  // namespace
}  // namespace zolva::tempdirs
