/*
 * Checks how a lockfile's format and a project's package manager are worked out. The format tests
 * pass paths and contents as plain strings and need no files. The project tests each get a fresh
 * temporary directory, fill it with placeholder files and check the manager, the path or the kind
 * of error. Some add or remove files between calls, so their steps build on each other and must
 * keep their order.
 */
#include "libraries/lockfile/detect.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zolva::jslockfile {
namespace {

namespace fs = std::filesystem;

class ProjectDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array.
    // dir_ takes a copy before the array goes out of scope.
    char tmpl[] = "/tmp/zolva-detect-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  // Runs even when an ASSERT has ended the test body early, so the directory goes in that case
  // too.
  void TearDown() override { fs::remove_all(dir_); }
  void touch(std::initializer_list<const char*> names) {
    // The temporary stream closes at the end of each statement, so the file is complete before any
    // detection call. Repeated calls add to what the directory already holds.
    for (const char* n : names) std::ofstream(fs::path(dir_) / n) << "{}";
  }
  std::string dir_;
};

TEST(DetectFormat, ByNameAndContent) {
  struct Case {
    std::string path, data, want;
  } cases[] = {
      {"x/bun.lock", "", "bun"},
      {"yarn.lock", "# yarn lockfile v1\n\n__metadata:\n", "yarn-berry"},
      {"yarn.lock", "# yarn lockfile v1\n", "yarn"},
      {"pnpm-lock.yaml", "", "pnpm"},
      {"package-lock.json", "{not json", "npm"},
      {"npm-shrinkwrap.json", R"({"lockfileVersion": 1})", "npm-v1"},
      {"sub/dir/.package-lock.json", R"({"lockfileVersion": 3})", "npm"},
      {"custom.json", R"({"lockfileVersion": 1})", "npm-v1"},
      // Version 1 only as a strictly valid document's integer 1.
      {"package-lock.json", "{\"a\": [1, {}],\n \"lockfileVersion\" :\t1 }\n", "npm-v1"},
      {"package-lock.json", R"({"lockfileVersion": 1, "lockfileVersion": 1})", "npm"},
      {"package-lock.json", R"({"lockfileVersion": 1, "x": tru})", "npm"},
      {"package-lock.json", R"({"lockfileVersion": 1.0})", "npm"},
      {"package-lock.json", R"({"lockfileVersion": "1"})", "npm"},
      {"package-lock.json", R"({"lockfileVersion": null})", "npm"},
      {"package-lock.json", R"({"lockfileVersion": 2, "lockfileVersion": 1})", "npm"},
      {"package-lock.json", R"({"lockfile\u0056ersion": 1})", "npm-v1"},
      {"custom.json", R"({"lockfileVersion": 3, "packages": {"node_modules/a": {}}})", "npm"},
      {"custom.json", R"({"lockfileVersion": 3, "packages": {}})", "bun"},
      {"lockfile", "  lockfileVersion: '9.0'\n", "pnpm"},
      {"lockfile", "x\n__metadata:\n# yarn lockfile v1", "yarn-berry"},
  };
  for (const auto& c : cases) {
    auto r = detectFormatName(c.path, c.data);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(*r, c.want) << c.path << " " << c.data;
  }
  // Version 3 without a "packages" member fits neither npm nor bun, so the answer is an error
  // instead of a default.
  auto unknown = detectFormatName("custom.json", R"({"lockfileVersion": 3})");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "could not determine lockfile format from content");

  // Choosing a handler by name doesn't require readable content; the broken JSON is only reported
  // by Parse.
  auto h = DetectFormat("package-lock.json", "{not json");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ((*h)->Format(), "npm");
  EXPECT_FALSE((*h)->Parse("{not json").ok());
  EXPECT_EQ((*DetectFormat("bun.lock", ""))->Format(), "bun");
}

// Directories are ignored and case matters. bun.lockb and deno.lock don't count here, although
// DetectPackageManager does look for them.
TEST(DetectFormat, LockfileNames) {
  EXPECT_TRUE(IsLockfileName("sub/dir/.package-lock.json"));
  EXPECT_TRUE(IsLockfileName("npm-shrinkwrap.json"));
  EXPECT_FALSE(IsLockfileName("Package-Lock.json"));
  EXPECT_FALSE(IsLockfileName("bun.lockb"));
  EXPECT_FALSE(IsLockfileName("deno.lock"));
}

TEST_F(ProjectDir, DetectLockfilePrefersShrinkwrap) {
  auto none = DetectLockfile(dir_);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNoLockfileFound()));
  EXPECT_EQ(none.error().Message(),
            "no lockfile found in " + dir_ +
                " (looked for npm-shrinkwrap.json, package-lock.json, yarn.lock, pnpm-lock.yaml, bun.lock)");
  touch({"package-lock.json", "npm-shrinkwrap.json"});
  EXPECT_EQ(*DetectLockfile(dir_), dir_ + "/npm-shrinkwrap.json");
}

TEST_F(ProjectDir, PackageManagerFromShrinkwrapAlone) {
  touch({"npm-shrinkwrap.json"});
  auto d = DetectPackageManager(dir_);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->PackageManager, "npm");
  EXPECT_EQ(d->LockfilePath, dir_ + "/npm-shrinkwrap.json");
}

TEST_F(ProjectDir, PackageManagerSingleAndMixed) {
  // Both files belong to bun, so they are no conflict, and the path returned is that of bun.lock.
  touch({"bun.lockb", "bun.lock"});
  auto bun = DetectPackageManager(dir_);
  ASSERT_TRUE(bun.ok());
  EXPECT_EQ(bun->PackageManager, "bun");
  EXPECT_EQ(bun->LockfilePath, dir_ + "/bun.lock");
  // The bun files are still there, so three managers now compete. The message names all four files
  // in alphabetical order, not in the order they were created.
  touch({"yarn.lock", "pnpm-lock.yaml"});
  auto mixed = DetectPackageManager(dir_);
  ASSERT_FALSE(mixed.ok());
  EXPECT_TRUE(Is(mixed.error(), ErrMultiplePackageManagers()));
  EXPECT_EQ(mixed.error().Message(),
            "multiple package managers detected: found bun.lock, bun.lockb, pnpm-lock.yaml, yarn.lock; remove the "
            "lockfiles for package managers this project does not use");
}

TEST_F(ProjectDir, DenoProjects) {
  // The directory passes through five states: deno.json alone, then package.json added, then
  // deno.lock added, then deno.json removed, then package.json removed.
  touch({"deno.json"});
  auto refusal = DetectPackageManager(dir_);
  ASSERT_FALSE(refusal.ok());
  EXPECT_TRUE(Is(refusal.error(), ErrDenoProjectWithoutPackageJSON()));
  EXPECT_EQ(refusal.error().Message(), "deno project has no package.json: zolva needs package.json to deliver npm overrides");
  touch({"package.json"});
  auto none = DetectPackageManager(dir_);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNoLockfileFound()));
  EXPECT_EQ(none.error().Message(), "no lockfile found in " + dir_ +
                                        " (looked for npm-shrinkwrap.json, package-lock.json, yarn.lock, "
                                        "pnpm-lock.yaml, bun.lock, bun.lockb, deno.lock)");
  touch({"deno.lock"});
  auto mixed = DetectPackageManager(dir_);
  ASSERT_FALSE(mixed.ok());
  EXPECT_TRUE(Is(mixed.error(), ErrMixedDenoConfiguration()));
  // deno.json together with deno.lock was the mixed case. With package.json and deno.lock left,
  // detection succeeds.
  fs::remove(fs::path(dir_) / "deno.json");
  auto deno = DetectPackageManager(dir_);
  ASSERT_TRUE(deno.ok());
  EXPECT_EQ(deno->PackageManager, "deno");
  fs::remove(fs::path(dir_) / "package.json");
  // deno.lock alone marks a Deno project too, so a missing package.json gives the same error as
  // deno.json did at the start.
  EXPECT_TRUE(Is(DetectPackageManager(dir_).error(), ErrDenoProjectWithoutPackageJSON()));
}

TEST_F(ProjectDir, InspectionFailuresAreErrors) {
  if (::geteuid() == 0) {
    // root passes permission checks; a file where a directory should be
    // still fails with something other than "does not exist".
    touch({"file"});
    auto r = DetectPackageManager(dir_ + "/file");
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix, which leaves the system's own error text after
    // "stat " uncompared.
    EXPECT_EQ(r.error().Message().rfind("inspect JavaScript lockfile " + dir_ + "/file/npm-shrinkwrap.json: stat ", 0), 0u)
        << r.error().Message();
    return;
  }
  fs::create_directory(fs::path(dir_) / "locked");
  fs::permissions(fs::path(dir_) / "locked", fs::perms::none);
  // An EXPECT, not an ASSERT, so that a failure here still reaches the next line. The permissions
  // must be restored for TearDown's remove_all to open the directory.
  EXPECT_FALSE(DetectPackageManager(dir_ + "/locked").ok());
  fs::permissions(fs::path(dir_) / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace zolva::jslockfile
