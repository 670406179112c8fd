// The planner's refusals before any rule: the root manifest, the stale
// lockfile and the binary Bun lockfile without a graph.
#include "libraries/jsremediate/plan.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

// Runs the planner on a scratch folder that each test fills with manifests and lockfiles. The
// helper feeds it one fixed candidate, ms 2.0.0 to be replaced by 2.0.0-zvr.1, so outcomes differ
// only through the files on disk and the options passed. The test is one sequence: each step
// relies on the files the steps before it left behind.
class Planner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zolva-planner-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  Result<Plan> plan(const PlanOptions& options = {}) {
    // Filled by position, and most members are strings, so a change in the order of Candidate's
    // members could still compile and shift the meaning.
    Candidate c{"ms", "ms", "2.0.0", "", "2.0.0", "2.0.0-zvr.1", "", "", false};
    return buildPlanForRegistry(dir_.string(), {c}, "https://libraries.example/javascript", options);
  }
  fs::path dir_;
};

TEST_F(Planner, RefusesBeforeAnyRule) {
  const std::string lock =
      R"({"name":"app","lockfileVersion":3,"packages":{"":{},"node_modules/ms":{"version":"2.0.0","resolved":"https://registry.npmjs.org/ms/-/ms-2.0.0.tgz"}}})";
  write("package-lock.json", lock);
  auto got = plan();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), errRootManifestRequired()));
  write("package.json", "[]");
  EXPECT_EQ(plan().error().Message(), "parse " + (dir_ / "package.json").string() + ": package.json root must be an object");
  // Only the prefix is compared here and in the next case; the rest of the message is left open.
  write("package.json", R"({"a":1,"a":2})");
  EXPECT_TRUE(plan().error().Message().starts_with("parse " + (dir_ / "package.json").string() + ": "));
  write("package.json", R"({"dependencies":{"ms":1}})");
  EXPECT_TRUE(plan().error().Message().starts_with("parse " + (dir_ / "package.json").string() + ": "));
  write("package.json", "{}");
  PlanOptions stale;
  // One trailing space is enough to make the plan stale; the same text without it is accepted
  // below.
  stale.Lockfile = lock + " ";
  got = plan(stale);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), errPlanStale()));
  stale.Lockfile = lock;
  got = plan(stale);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Changes.size(), 1u);
  EXPECT_EQ(got->Changes[0].After, R"({"overrides":{"ms@2.0.0":"2.0.0-zvr.1"}})");

  fs::remove(dir_ / "package-lock.json");
  // The length is explicit because the text starts with a NUL byte, which would end a plain C
  // string at once.
  write("bun.lockb", std::string("\0bun", 4));
  got = plan();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "javascript remediation is not safely representable: complete package graph is required to plan a binary "
            "Bun lockfile");
  PlanOptions graph;
  jslockfile::Package ms;
  ms.Name = "ms";
  ms.Version = "2.0.0";
  ms.Resolved = "https://registry.npmjs.org/ms/-/ms-2.0.0.tgz";
  graph.Resolved = std::vector<jslockfile::Package>{ms};
  got = plan(graph);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Variant, ManagerVariant::kBun);
  EXPECT_EQ(got->Changes[0].After, R"({"overrides":{"ms":"2.0.0-zvr.1"}})");
}

}  // namespace
}  // namespace zolva::jsremediate
