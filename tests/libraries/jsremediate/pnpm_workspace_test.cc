// pnpm-workspace.yaml planning: a new file, in-place edits that keep
// comments and layout, and the constructs that are refused.
#include "libraries/jsremediate/pnpm_workspace.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

// Feeds workspace text and a map of selector to version into the planner, then compares the
// planned text byte for byte. The helper writes the file and the planner reads it back from the
// folder, so a test that writes nothing exercises the missing-file path. The plan carries the old
// text, the new text and a changed flag, while refusals come back as errors whose message and kind
// are both checked. The sync validator at the end takes the text directly and needs no folder.
class PnpmWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zolva-pnpmws-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opening the stream truncates the file, so the cases of a table can share one folder without
  // seeing each other's text.
  void write(const std::string& text) { std::ofstream(dir_ / "pnpm-workspace.yaml") << text; }
  Result<pnpmWorkspacePlan> plan(const std::map<std::string, std::string>& rules) {
    return planPnpmWorkspace(dir_.string(), rules);
  }
  fs::path dir_;
};

TEST_F(PnpmWorkspace, CreatesTheFileWithRulesInSelectorOrder) {
  auto p = plan({{"lodash@4.17.20", "4.17.20-zvr.1"}, {"@types/node@18.0.0", "18.0.0-zvr.1"}});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // With no file on disk there is no earlier text, so this is empty rather than an empty string;
  // EditsInPlace dereferences it once a file exists.
  EXPECT_FALSE(p->before);
  EXPECT_TRUE(p->changed);
  EXPECT_EQ(p->after, "overrides:\n  \"@types/node@18.0.0\": 18.0.0-zvr.1\n  lodash@4.17.20: 4.17.20-zvr.1\n");
}

// Each expected text shows which bytes may change. In the first case the value moves from zvr.1 to
// zvr.2 inside its own double quotes with its comment kept, and the added rule takes the
// four-space indent of the block. A flow mapping with entries stays in flow style, but an empty
// one becomes a block. A file without a final line break gets one before the new block.
TEST_F(PnpmWorkspace, EditsInPlace) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"advance, comments intact",
       "# workspace\npackages:\n  - 'apps/*'   # apps\noverrides:\n    # pinned by us\n    lodash@4.17.20: \"4.17.20-zvr.1\"  # old\n    react: ^18\n",
       "# workspace\npackages:\n  - 'apps/*'   # apps\noverrides:\n    # pinned by us\n    lodash@4.17.20: \"4.17.20-zvr.2\"  # old\n    react: ^18\n"
       "    lodash@4.17.20-zvr.1: 4.17.20-zvr.2\n"},
      {"new overrides block at the end",
       "packages:\n  - apps/*\n# trailing comment\n",
       "packages:\n  - apps/*\noverrides:\n  lodash@4.17.20: 4.17.20-zvr.2\n  lodash@4.17.20-zvr.1: 4.17.20-zvr.2\n# trailing comment\n"},
      {"empty flow mapping", "overrides: {}\npackages: [a]\n",
       "overrides:\n  lodash@4.17.20: 4.17.20-zvr.2\n  lodash@4.17.20-zvr.1: 4.17.20-zvr.2\npackages: [a]\n"},
      {"flow mapping", "overrides: {a: '1'}\n",
       "overrides: {a: '1', lodash@4.17.20: 4.17.20-zvr.2, lodash@4.17.20-zvr.1: 4.17.20-zvr.2}\n"},
      {"no final line break", "packages:\n  - a",
       "packages:\n  - a\noverrides:\n  lodash@4.17.20: 4.17.20-zvr.2\n  lodash@4.17.20-zvr.1: 4.17.20-zvr.2\n"},
  };
  for (const Case& c : cases) {
    write(c.in);
    // Two rules for one package: one for the base version and one for an earlier rebuild, so a
    // project locked on either reaches zvr.2.
    auto p = plan({{"lodash@4.17.20", "4.17.20-zvr.2"}, {"lodash@4.17.20-zvr.1", "4.17.20-zvr.2"}});
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().Message();
    EXPECT_EQ(*p->before, c.in) << c.name;
    EXPECT_EQ(p->after, c.want) << c.name;
    EXPECT_TRUE(p->changed) << c.name;
  }
}

// The single quotes in the file do not count as a difference: the rule is compared by its value,
// and the text is left alone instead of being written in another style.
TEST_F(PnpmWorkspace, TheSameRulesGiveNoChange) {
  const std::string in = "overrides:\n  lodash@4.17.20: '4.17.20-zvr.2'\n";
  write(in);
  auto p = plan({{"lodash@4.17.20", "4.17.20-zvr.2"}});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_FALSE(p->changed);
  EXPECT_EQ(p->after, in);
}

// The conflict cases mark the limit of the in-place edit. An existing 4.17.20-zvr.1 may be
// advanced, but 4.17.21-zvr.1, a rebuild of another base, and the plain 4.17.20 are kept as the
// project's own choice and refused. A bare lodash rule is refused too, because it also covers the
// version the new selector names.
TEST_F(PnpmWorkspace, Refusals) {
  struct Case {
    const char* in;
    const char* message;  // after "parse <path>: " for decoding refusals
    // Null where only the message is checked, as for the root that is a list.
    const Error* kind;
  } cases[] = {
      {"a: &x 1\nb: *x\n", "javascript remediation is not safely representable: pnpm-workspace.yaml aliases are not supported",
       &errNotRepresentable()},
      {"base: &b {x: 1}\nother:\n  <<: *b\n",
       "javascript remediation is not safely representable: pnpm-workspace.yaml contains a non-scalar or merged key",
       &errNotRepresentable()},
      {"other:\n  <<: {x: 1}\n",
       "javascript remediation is not safely representable: pnpm-workspace.yaml contains a non-scalar or merged key",
       &errNotRepresentable()},
      {"overrides:\n  a: 1\n  a: 2\n",
       "javascript remediation is not safely representable: pnpm-workspace.yaml contains duplicate key \"a\"",
       &errNotRepresentable()},
      {"packages: []\n---\noverrides: {}\n",
       "javascript remediation is not safely representable: multiple pnpm-workspace.yaml documents are not supported",
       &errNotRepresentable()},
      {"overrides:\n  - lodash\n",
       "javascript remediation conflicts with an existing manifest rule: pnpm-workspace.yaml overrides is not a mapping",
       &errRuleConflict()},
      {"overrides:\n  lodash@4.17.20: 4.17.21-zvr.1\n",
       "javascript remediation conflicts with an existing manifest rule: pnpm-workspace.yaml overrides.lodash@4.17.20 is "
       "already set",
       &errRuleConflict()},
      {"overrides:\n  lodash@4.17.20: 4.17.20\n",
       "javascript remediation conflicts with an existing manifest rule: pnpm-workspace.yaml overrides.lodash@4.17.20 is "
       "already set",
       &errRuleConflict()},
      {"overrides:\n  lodash: ^4.0.0\n",
       "javascript remediation conflicts with an existing manifest rule: pnpm-workspace.yaml overrides.lodash@4.17.20 "
       "overlaps existing rule lodash",
       &errRuleConflict()},
      {"- a\n", "root must be a mapping", nullptr},
  };
  for (const Case& c : cases) {
    write(c.in);
    auto p = plan({{"lodash@4.17.20", "4.17.20-zvr.2"}});
    ASSERT_FALSE(p.ok()) << c.in;
    const std::string prefix = "parse " + (dir_ / "pnpm-workspace.yaml").string() + ": ";
    const std::string& got = p.error().Message();
    // Both forms are accepted because refusals while decoding carry the path prefix and the others
    // do not. Each is compared whole, so extra text fails the case.
    EXPECT_TRUE(got == c.message || got == prefix + c.message) << c.in << " -> " << got;
    if (c.kind) {
      EXPECT_TRUE(Is(p.error(), *c.kind)) << c.in;
    }
  }
}

TEST(PnpmWorkspaceSync, RefusesConfigDependencies) {
  EXPECT_TRUE(validatePnpmWorkspaceForSync("").ok());
  // Ordinary settings and an empty text pass; the key configDependencies is what turns the same
  // check into a refusal.
  EXPECT_TRUE(validatePnpmWorkspaceForSync("packages: [a]\n").ok());
  Status st = validatePnpmWorkspaceForSync("configDependencies:\n  x: 1.0.0\n");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), errNotRepresentable()));
}

}  // namespace
}  // namespace zolva::jsremediate
