// Documents written as protobuf JSON, and the comparison of a lint run
// with the refusals a table expects.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "checks/workflowlint/lint.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::workflowlint::testing {

namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

struct Want {
  std::string path;
  std::string feature;
  std::string message;
  friend bool operator==(const Want&, const Want&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Want& w) {
  return os << "{" << w.path << " | " << w.feature << " | " << w.message << "}";
}

// One case of a rule table: a document, the refusals it gives in order,
// and the fix lines its report must carry, one per group of refusals that
// has one (none: no fix line at all).
struct LintCase {
  std::string name;
  std::string doc;
  std::vector<Want> want;
  std::vector<std::string> fixes;
};

inline std::ostream& operator<<(std::ostream& os, const LintCase& c) { return os << c.name; }

// Parses protobuf JSON into a document; fails the test when it does not parse.
wf::Workflow Doc(std::string_view json);
// A document with one job `name` whose fields are `fields` (JSON members,
// no braces) and, unless they hold "steps", one step running "make".
std::string OneJob(std::string_view fields, std::string_view name = "build");
// Lints a JSON document.
std::vector<Want> Lint(std::string_view json);
// Checks the refusals, and that the report lists each path under its
// refusal and carries exactly the expected fix lines.
void ExpectCase(const LintCase& c);

// The fix the tree-input rules suggest, which several rule tables expect.
inline constexpr char kTreeFix[] = "reference a declared output of a dependency";

}  // namespace zolva::workflowlint::testing
