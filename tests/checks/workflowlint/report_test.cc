// The grouped text form of refusals and the fix table.
#include <gtest/gtest.h>

#include "checks/workflowlint/report.h"

namespace zolva::workflowlint {
namespace {

// Pins the exact text that Report builds from a list of refusals, and the hints that Fix returns
// for rule identifiers. A refusal goes in as path, rule and message; Report gathers paths under
// their rule and message and adds a hint where Fix has one. The expectations compare whole
// strings, so a changed space or line break fails them. An empty list gives no header at all.
TEST(ReportTest, EmptyListIsEmptyText) { EXPECT_EQ(Report({}), ""); }

TEST(ReportTest, OneRefusalWithoutFix) {
  EXPECT_EQ(Report({{"jobs.a.user", "user", "user \"X\" is not a portable user name"}}),
            "1 refusal\n\nuser \"X\" is not a portable user name [user]\n  jobs.a.user");
}

// Rule and message together form the group key, while the header counts distinct rules: the two
// user messages make two groups but one rule, hence "2 rules" above three groups. A repeated path
// stays listed twice, and a rule without a hint gets no fix line.
TEST(ReportTest, GroupsByRuleAndMessageInFirstSeenOrder) {
  const std::vector<Refusal> refusals = {
      {"jobs.b.steps", "no_steps", "job has no steps"},
      {"jobs.a.user", "user", "user \"X\" is not a portable user name"},
      {"jobs.c.steps", "no_steps", "job has no steps"},
      {"jobs.c.steps", "no_steps", "job has no steps"},
      {"jobs.a.user", "user", "user \"Y\" is not a portable user name"},
  };
  EXPECT_EQ(Report(refusals),
            "5 refusals across 2 rules\n"
            "\n"
            "job has no steps [no_steps]\n"
            "  jobs.b.steps\n"
            "  jobs.c.steps\n"
            "  jobs.c.steps\n"
            "  fix: give the job at least one step\n"
            "\n"
            "user \"X\" is not a portable user name [user]\n"
            "  jobs.a.user\n"
            "\n"
            "user \"Y\" is not a portable user name [user]\n"
            "  jobs.a.user");
}

TEST(ReportTest, HeaderCountsRules) {
  // The prefix of 26 characters holds both line breaks after "1 rule" but just the first after "3
  // rules", as the plural takes one more character.
  EXPECT_EQ(Report({{"a", "no_steps", "m"}, {"b", "no_steps", "m"}}).substr(0, 26), "2 refusals across 1 rule\n\n");
  EXPECT_EQ(Report({{"a", "x", "m"}, {"b", "y", "m"}, {"c", "z", "m"}}).substr(0, 26), "3 refusals across 3 rules\n");
}

TEST(FixTest, Table) {
  EXPECT_EQ(Fix("github_token"),
            "request `GITHUB_TOKEN_ACCESS_READ` and allow egress to `api.github.com`, or remove `githubToken`");
  EXPECT_EQ(Fix("egress_requires_external"), "set `network: NETWORK_MODE_EXTERNAL`, or remove the `egress:` list");
  EXPECT_EQ(Fix("environment_image"), "remove `image:` and name the environment's `packages:` instead");
  int withFix = 0;
  for (const char* id :
       {"resources", "no_jobs", "job_name", "environment_image", "environment_arch", "environment_fips", "trigger",
        "user", "no_steps", "empty_step", "interpolation", "workdir_escape", "unknown_need", "cyclic_needs",
        "tree_input", "input_path_escape", "input_path_root", "missing_input_source", "dataplane_source",
        "dataplane_revision", "git_subdir", "git_paths", "non_github_repo", "missing_repo", "mutable_ref",
        "duplicate_input_path", "input_path_overlap", "egress_requires_external", "ipv6_egress", "egress_ipv4_form",
        "egress_host", "unknown_network_mode", "github_token", "plans", "foreach", "timeout", "instance_network",
        "when", "outputs"}) {
    if (!Fix(id).empty()) ++withFix;
  }
  // Of the 39 identifiers listed, 14 have no hint. Giving one of those a hint means raising this
  // number.
  EXPECT_EQ(withFix, 25);
  EXPECT_EQ(Fix(""), "");
  EXPECT_EQ(Fix("no_such_rule"), "");
}

}  // namespace
}  // namespace zolva::workflowlint
