/*
 * Turns JSON text into a linted document and compares the outcome with what a test expects. Lint
 * and ExpectCase both go through run, which parses with Doc, calls Validate and fails the test on
 * an error or a warning. wants then reduces the refusals to path, feature and message, and
 * comparing whole vectors makes their order and number count. ExpectCase also renders the same
 * refusals with Report to check grouping and fix lines.
 */
#include "lint_test_support.h"

#include <google/protobuf/util/json_util.h>

#include "checks/workflowlint/report.h"

namespace zolva::workflowlint::testing {

// Unknown field names are parse errors by default, so a misspelt field fails the test instead of
// being ignored.
wf::Workflow Doc(std::string_view json) {
  wf::Workflow w;
  const auto st = google::protobuf::util::JsonStringToMessage(std::string(json), &w);
  EXPECT_TRUE(st.ok()) << st.ToString() << "\n" << json;
  return w;
}

// The search is for the quoted word anywhere in the text, so a row that passes "steps":[] keeps
// its empty list.
std::string OneJob(std::string_view fields, std::string_view name) {
  std::string job = "{";
  job += fields;
  if (fields.find("\"steps\"") == std::string_view::npos) {
    if (!fields.empty()) job += ",";
    job += R"("steps":[{"cmd":["make"]}])";
  }
  job += "}";
  return std::string(R"({"jobs":{")") + std::string(name) + "\":" + job + "}}";
}

namespace {

std::vector<Want> wants(const std::vector<Refusal>& refusals) {
  std::vector<Want> out;
  for (const Refusal& r : refusals) out.push_back(Want{r.Path, r.Feature, r.Message});
  return out;
}

std::vector<Refusal> run(std::string_view json) {
  const wf::Workflow w = Doc(json);
  auto res = Validate(&w);
  EXPECT_TRUE(res.ok());
  if (!res.ok()) return {};
  EXPECT_TRUE(res->Warnings.empty());
  return res->Refusals;
}

}  // namespace

std::vector<Want> Lint(std::string_view json) { return wants(run(json)); }

void ExpectCase(const LintCase& c) {
  SCOPED_TRACE(c.name);
  const std::vector<Refusal> refusals = run(c.doc);
  EXPECT_EQ(wants(refusals), c.want);
  const std::string report = Report(refusals);
  for (const Want& w : c.want) {
    const std::string group = "\n\n" + w.message + " [" + w.feature + "]";
    const size_t at = report.find(group);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(report.find("\n  " + w.path, at), std::string::npos) << report;
  }
  // Counting all fix lines catches extra ones, which the search for each expected fix would miss.
  size_t fixLines = 0;
  for (size_t at = report.find("\n  fix: "); at != std::string::npos;
       at = report.find("\n  fix: ", at + 1)) {
    ++fixLines;
  }
  EXPECT_EQ(fixLines, c.fixes.size()) << report;
  for (const std::string& fix : c.fixes) {
    EXPECT_NE(report.find("\n  fix: " + fix), std::string::npos) << report;
  }
}

}  // namespace zolva::workflowlint::testing
