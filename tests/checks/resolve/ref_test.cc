// The REF grammar: every form a user types, and the refusals with their
// texts.
#include <filesystem>

#include <gtest/gtest.h>

#include "checks/resolve/ref.h"
#include "support/test_org.h"

namespace zolva::resolve {
namespace {

using ::zolva::testing::kSHA;

checksRef pr(const std::string& owner, const std::string& repo, int64_t n) {
  checksRef r;
  r.kind = refPullRequest;
  r.owner = owner;
  r.repo = repo;
  r.number = n;
  return r;
}

void expectSame(const checksRef& got, const checksRef& want, const std::string& arg) {
  EXPECT_EQ(got.kind, want.kind) << arg;
  EXPECT_EQ(got.dir, want.dir) << arg;
  EXPECT_EQ(got.owner, want.owner) << arg;
  EXPECT_EQ(got.repo, want.repo) << arg;
  EXPECT_EQ(got.number, want.number) << arg;
  EXPECT_EQ(got.revision, want.revision) << arg;
  EXPECT_EQ(got.run, want.run) << arg;
  EXPECT_EQ(got.workflowRun, want.workflowRun) << arg;
}

TEST(ChecksRef, EachFormGivesItsKind) {
  checksRef here;
  here.kind = refDirectory;
  here.dir = ".";
  checksRef commit;
  commit.kind = refCommit;
  commit.revision = kSHA;
  checksRef wr;
  wr.kind = refWorkflowRun;
  wr.workflowRun = "instances/abc/workflowRuns/def";
  struct Case {
    std::string arg;
    checksRef want;
  } cases[] = {
      {"", here},
      {"  ", here},
      {".", here},
      {"acme/app#12", pr("acme", "app", 12)},
      {"Acme/my.app#7", pr("Acme", "my.app", 7)},
      {"https://github.com/acme/app/pull/12", pr("acme", "app", 12)},
      {"https://github.com/acme/app/pull/12/files", pr("acme", "app", 12)},
      {"github.com/acme/app/pull/12", pr("acme", "app", 12)},
      {"https://GITHUB.COM/acme/app.git/pull/12/", pr("acme", "app", 12)},
      {"https://github.com/acme/app/pull/12?x=1#top", pr("acme", "app", 12)},
      {"0123456789ABCDEF0123456789ABCDEF01234567", commit},
      {kSHA, commit},
      {"0f3a", runRef("0f3a")},
      {std::string(kSHA).substr(0, 39), runRef(std::string(kSHA).substr(0, 39))},
      {"instances/abc/runs/def", runRef("instances/abc/runs/def")},
      {"instances/abc/workflowRuns/def", wr},
  };
  for (const Case& c : cases) {
    auto got = parseChecksRef(c.arg);
    ASSERT_TRUE(got.ok()) << c.arg << ": " << got.error().Message();
    expectSame(*got, c.want, c.arg);
  }
  EXPECT_EQ(pr("acme", "app", 12).pullRequestURL(), "https://github.com/acme/app/pull/12");
}

TEST(ChecksRef, AnExistingDirectoryWinsOverEveryOtherReading) {
  auto dir = std::filesystem::temp_directory_path() / "0f3a-checks-ref";
  std::filesystem::create_directories(dir);
  auto got = parseChecksRef("  " + dir.string() + "  ");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->kind, refDirectory);
  EXPECT_EQ(got->dir, dir.string());
}

TEST(ChecksRef, RefusalsQuoteTheCleanedText) {
  const std::string desc = kRefDescription;
  struct Case {
    std::string arg, want;
  } cases[] = {
      {"acme/app#0", "\"acme/app#0\" is not " + desc},
      {"acme/app#012", "\"acme/app#012\" is not " + desc},
      {"Run_1", "\"Run_1\" is not " + desc},
      {"0123456789ABCDEF0123456789ABCDEF0123456", "\"0123456789ABCDEF0123456789ABCDEF0123456\" is not " + desc},
      {"Ru\x1bn\x07_1", "\"Ru_1\" is not " + desc},  // ESC n is one sequence
      {"acme/app#99999999999999999999",
       "pull request \"acme/app#99999999999999999999\": strconv.ParseInt: parsing \"99999999999999999999\": value out "
       "of range"},
      {"https://github.com/acme/app/issues/3",
       "\"https://github.com/acme/app/issues/3\" is a repository URL, not a pull request; a REF is " + desc},
      {"https://github.com/acme/app", "\"https://github.com/acme/app\" is a repository URL, not a pull request; a REF is " + desc},
      {"https://gitlab.com/acme/app/pull/12",
       "\"https://gitlab.com/acme/app/pull/12\" is not a github.com pull request URL; a REF is " + desc},
      {"https://github.com/acme", "\"https://github.com/acme\" is not a pull request URL (https://github.com/OWNER/REPO/pull/N)"},
      {"https://github.com/acme/app/pull", "\"https://github.com/acme/app/pull\" is not a pull request URL (https://github.com/OWNER/REPO/pull/N)"},
      {"https://github.com/acme/app/pull/0", "\"https://github.com/acme/app/pull/0\" is not a pull request URL (https://github.com/OWNER/REPO/pull/N)"},
  };
  for (const Case& c : cases) {
    auto got = parseChecksRef(c.arg);
    ASSERT_FALSE(got.ok()) << c.arg;
    EXPECT_EQ(got.error().Message(), c.want) << c.arg;
  }
}

TEST(ChecksRef, PatternsMatchWholeNames) {
  EXPECT_TRUE(matchesRunName("instances/a-1/runs/b2"));
  EXPECT_FALSE(matchesRunName("instances/a/runs/b/x"));
  EXPECT_FALSE(matchesRunID("-ab"));
  EXPECT_FALSE(matchesRunID(std::string(64, 'a')));
  EXPECT_TRUE(matchesRunID(std::string(63, 'a')));
  EXPECT_FALSE(matchesWorkflowRunName("instances/Acme/workflowRuns/x"));
}

}  // namespace
}  // namespace zolva::resolve
