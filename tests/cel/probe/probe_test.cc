// cel-probe run as a program over the conditions of checks: what compiles,
// what is refused and how the refusal reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::celprobe {
namespace {

// Runs the built program rather than calling Run directly, so exit status and the separation of
// the two output streams are tested too. CEL_PROBE_BIN has to be defined when this test is
// compiled.
testing::ProgramResult probe(const std::string& command, const std::string& expr) {
  testing::ProgramOptions opts;
  opts.path = CEL_PROBE_BIN;
  opts.args = {command, expr};
  return testing::RunProgram(opts);
}

// Returns the value of the first line that starts with the key, a colon and a space. A missing key
// yields a marker naming it, so the failed comparison shows which line was absent. Tree lines
// start with `#` or spaces and are never mistaken for a key.
std::string line(const std::string& out, const std::string& key) {
  for (const std::string& l : testing::Lines(out)) {
    if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
  }
  return "<no " + key + ">";
}

// `fields` lists every path passed through, including `context.github`, while `presence` has just
// the argument of `has` and `values` just the list that is read. The lower cost bound of 3 covers
// the left side alone, since `&&` may skip the right.
TEST(CelProbe, CompileShowsTypeCostFieldsAndReads) {
  auto r = probe("compile",
                 "has(context.github.pull_request) && 'ci' in context.github.pull_request.labels");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line(r.out, "type"), "bool");
  EXPECT_EQ(line(r.out, "cost"), "[3, 108]");
  EXPECT_EQ(line(r.out, "fields"), "context.github context.github.pull_request context.github.pull_request.labels");
  EXPECT_EQ(line(r.out, "presence"), "context.github.pull_request");
  EXPECT_EQ(line(r.out, "values"), "context.github.pull_request.labels");
  EXPECT_EQ(line(r.out, "author_controlled"), "context.github.pull_request.labels");
  EXPECT_EQ(line(r.out, "reads_context"), "true");
  EXPECT_EQ(line(r.out, "bare"), "false");
}

// The first three refusals come from the rules for conditions, and the last is the checker's own
// report. The huge cost is the largest 64-bit unsigned number, the saturated estimate for a string
// whose size has no known bound.
TEST(CelProbe, CompileRefusalsGoToStandardError) {
  struct Case {
    std::string expr, err;
  } cases[] = {
      {" \n\t ", "the condition is empty\n"},
      {"1 + 2", "the condition yields int; it must yield bool\n"},
      {"context.rerun_of.contains(\"x\")",
       "the condition's estimated cost (18446744073709551615) exceeds the limit (100000)\n"},
      {"context.github.pull_request.titel == \"x\"",
       "ERROR: <input>:1:29: undefined field 'titel'\n"
       " | context.github.pull_request.titel == \"x\"\n"
       " | ............................^\n"},
  };
  for (const auto& c : cases) {
    auto r = probe("compile", c.expr);
    EXPECT_EQ(r.status, 1) << c.expr;
    EXPECT_EQ(r.err, c.err) << c.expr;
    // Nothing is printed to standard output before compilation has succeeded, so a refusal leaves
    // it empty.
    EXPECT_EQ(r.out, "");
  }
}

// Ids show that operands are numbered before the node that joins them: the root prints first yet
// has the highest id, 4. In the second expression `add_list` comes from the expansion of `map`,
// which appends each result to a list.
TEST(CelProbe, ParseAndCheckPrintTheTree) {
  auto parsed = probe("parse", "context.trigger == presubmit");
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out,
            "#4@16 call _==_\n"
            "  #2@8 select .trigger\n"
            "    #1@0 ident context\n"
            "  #3@19 ident presubmit\n");
  auto checked = probe("check", "[1].map(x, x + 1)");
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(line(checked.out, "type"), "list(int)");
  EXPECT_NE(checked.out.find("call _+_ : list(int) [add_list]"), std::string::npos) << checked.out;
  // `x` is undeclared as well, but the text does not parse, so checking never starts and only the
  // syntax error is reported.
  auto refused = probe("check", "x + ");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ERROR: <input>:1:5: Syntax error: unexpected end of input\n | x + \n | ....^\n");
}

}  // namespace
}  // namespace zolva::celprobe
