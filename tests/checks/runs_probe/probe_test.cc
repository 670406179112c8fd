// runs-probe over exec-tree documents: the spans of well-formed trees and
// the rule each malformed one breaks; and records read and written back.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace zolva::runsprobe {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the probe could not be started, and is also -1 when it did not exit
// normally, so neither case can pass for an exit code.
struct ProbeRun {
  int status = -1;
  std::string out;
};

// Runs the built probe as a separate process through the shell, feeding it files from a temporary
// directory that is made and removed for each test.
class RunsProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal pointer.
    char tmpl[] = "/tmp/zolva-runs-probe-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The counter gives each input its own name, in0, in1 and so on, so one test can write several.
  // The stream is a temporary that closes at the end of its statement, so the data is on disk
  // before the path is returned.
  std::string write(const std::string& data) {
    std::string path = (dir_ / ("in" + std::to_string(files_++))).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // Runs the probe; `out` gets its standard output, or its standard error
  // when `errors` is set.
  ProbeRun probe(const std::string& args, bool errors = false) {
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output is discarded. The other way round, both would go to /dev/null. The arguments
    // are not quoted, so the shell splits them at spaces.
    std::string cmd = std::string(RUNS_PROBE_BIN) + " " + args + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    FILE* p = ::popen(cmd.c_str(), "r");
    ProbeRun r;
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    // pclose returns a wait status, not an exit code, so the code has to be extracted, and exists
    // only after a normal exit.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  // Wraps a bare tree in a document whose status is failed. The argument must be a complete JSON
  // object, since it is spliced in as text.
  ProbeRun tree(const std::string& treeJSON, bool errors = false) {
    return probe("exectree " + write(R"({"status":"failed","tree":)" + treeJSON + "}"), errors);
  }

  fs::path dir_;
  int files_ = 0;
};

// Columns left out decode to zeros, or to null for names and parents. parentDistance counts back
// from the span itself, with 0 for no parent: span 2 at distance 1 has parent 1. The pid deltas
// 100, 1 and -1 give the pids 100, 101 and 100.
TEST_F(RunsProbeTest, WellFormedTreesDecodeToSpans) {
  struct Case {
    const char* name;
    const char* tree;
    std::vector<std::string> lines;
  };
  // In the exit-row case the span deltas 0 and 2 place rows on spans 0 and 2; span 1 has no row
  // and exits 0, not the dense column's 9. Its durations of 3 and 1 microseconds print as 3000 and
  // 1000 ns, ignoring the 7s. In the last case an offset delta of 0 starts the second range where
  // the first ended, at 10, so it ends at 15 and the total is 15.
  const std::vector<Case> cases = {
      {"no spans", R"({"spanCount":0})", {R"({"inferredFailure":null,"topChain":[]})"}},
      {"parents, pids and names",
       R"({"spanCount":3,"names":["sh","make"],"parentDistance":[0,1,1],"pidDelta":["100","1","-1"],
           "nameIndex":[0,1,0],"flags":[2,0,0]})",
       {R"({"durationNs":0,"exitCode":0,"exitSignal":0,"flags":2,"name":"sh","parent":null,"pid":100,"ranges":[],"span":0,"stderrBytes":0,"stdoutBytes":0})",
        R"({"durationNs":0,"exitCode":0,"exitSignal":0,"flags":0,"name":"make","parent":0,"pid":101,"ranges":[],"span":1,"stderrBytes":0,"stdoutBytes":0})",
        R"({"durationNs":0,"exitCode":0,"exitSignal":0,"flags":0,"name":"sh","parent":1,"pid":100,"ranges":[],"span":2,"stderrBytes":0,"stdoutBytes":0})",
        R"({"inferredFailure":null,"topChain":[0]})"}},
      {"exit rows replace the dense columns; microseconds win",
       R"({"spanCount":3,"exitCode":[9,9,9],"exitStatusSpanDelta":[0,2],"exitStatusCode":[1,2],
           "exitStatusSignal":[0,15],"durationUs":["3","0","1"],"durationNs":["7","7","7"]})",
       {R"({"durationNs":3000,"exitCode":1,"exitSignal":0,"flags":0,"name":null,"parent":null,"pid":0,"ranges":[],"span":0,"stderrBytes":0,"stdoutBytes":0})",
        R"({"durationNs":0,"exitCode":0,"exitSignal":0,"flags":0,"name":null,"parent":null,"pid":0,"ranges":[],"span":1,"stderrBytes":0,"stdoutBytes":0})",
        R"({"durationNs":1000,"exitCode":2,"exitSignal":15,"flags":0,"name":null,"parent":null,"pid":0,"ranges":[],"span":2,"stderrBytes":0,"stdoutBytes":0})",
        R"({"inferredFailure":null,"topChain":[0]})"}},
      {"output ranges of one span",
       R"({"spanCount":1,"outputSpanDelta":[0,0],"outputStream":["STREAM_STDOUT","STREAM_STDOUT"],
           "outputOffsetDelta":["0","0"],"outputLength":["10","5"]})",
       {R"({"durationNs":0,"exitCode":0,"exitSignal":0,"flags":0,"name":null,"parent":null,"pid":0,"ranges":[{"end":10,"offset":0,"stream":"stdout"},{"end":15,"offset":10,"stream":"stdout"}],"span":0,"stderrBytes":0,"stdoutBytes":15})",
        R"({"inferredFailure":null,"topChain":[0]})"}},
  };
  for (const Case& c : cases) {
    ProbeRun r = tree(c.tree);
    ASSERT_EQ(r.status, 0) << c.name;
    std::string want;
    for (const std::string& line : c.lines) want += line + "\n";
    // The whole output is compared, so an extra, missing or reordered line fails as well as a
    // wrong value.
    EXPECT_EQ(r.out, want) << c.name;
  }
}

// The parent distances 0, 1, 2, 1 give span 1 and span 2 the parent 0, and span 3 the parent 2.
// All four spans share pid 7, so the pid alone cannot keep the forked span 1 out of the chain 0,
// 2, 3.
TEST_F(RunsProbeTest, TheTopCommandFollowsItsExecsAndTheInferredFailureNeedsAFailedStep) {
  // Span 0 exec'd into span 2 (same pid, not forked); span 1 is a fork with
  // the same pid; span 2 exec'd into span 3.
  const std::string chain =
      R"({"spanCount":4,"parentDistance":[0,1,2,1],"pidDelta":["7","0","0","0"],"flags":[2,1,2,0]})";
  ProbeRun failed = probe("exectree " + write(R"({"status":"failed","inferredFailure":{"span":3},"tree":)" + chain + "}"));
  ASSERT_EQ(failed.status, 0);
  EXPECT_NE(failed.out.find(R"({"inferredFailure":3,"topChain":[0,2,3]})"), std::string::npos) << failed.out;

  // Span 9 does not exist in a tree of four, yet this document decodes: with a status of succeeded
  // the inferred failure is reported as null instead of being refused.
  ProbeRun passed =
      probe("exectree " + write(R"({"status":"succeeded","inferredFailure":{"span":9},"tree":)" + chain + "}"));
  ASSERT_EQ(passed.status, 0);
  EXPECT_NE(passed.out.find(R"({"inferredFailure":null,"topChain":[0,2,3]})"), std::string::npos);

  // Indexes start at 0, so 4 is the first one outside four spans, while the 3 used above is the
  // last one inside.
  ProbeRun beyond = probe("exectree " + write(R"({"status":"failed","inferredFailure":{"span":4},"tree":)" + chain + "}"), true);
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.out, "runs-probe: malformed exec tree: inferred failure: the inferred failure names span 4 of 4\n");
}

// Each tree breaks a rule, and the message must give the rule's name followed by the exact span,
// row or range at fault.
TEST_F(RunsProbeTest, MalformedTreesNameTheRuleTheyBreak) {
  struct Case {
    const char* tree;
    const char* error;
  };
  // Deltas add up before they are checked. Exit rows with deltas 1 and 0 both land on span 1, a
  // repeat; deltas 0 and 3 reach span 3, one past the last of three. A parent distance of 2 on
  // span 1 would point before span 0. The value 9223372036854775807 is the largest signed 64-bit
  // number, so adding 1 to it, as a length or as a pid delta, must be refused rather than wrap.
  const std::vector<Case> cases = {
      {R"({"spanCount":2,"parentDistance":[0,2]})", "parent: span 1 has parent distance 2"},
      {R"({"spanCount":3,"flags":[0,0]})", "column length: flags holds 2 entries for 3 spans"},
      {R"({"spanCount":3,"exitStatusSpanDelta":[1,0],"exitStatusCode":[1,1],"exitStatusSignal":[0,0]})",
       "exit-status rows: exit-status row 1 repeats span 1"},
      {R"({"spanCount":3,"exitStatusSpanDelta":[0,3],"exitStatusCode":[1,1],"exitStatusSignal":[0,0]})",
       "exit-status rows: exit-status row 1 names span 3 of 3"},
      {R"({"spanCount":3,"exitStatusSpanDelta":[0],"exitStatusCode":[1,1],"exitStatusSignal":[0]})",
       "exit-status rows: the exit-status columns hold 1, 2 and 1 rows"},
      {R"({"spanCount":1,"outputStream":[2],"outputLength":["1"]})", "output ranges: range 0 has stream 2"},
      {R"({"spanCount":1,"outputLength":["0"]})", "output ranges: range 0 has length 0 at offset 0"},
      {R"({"spanCount":1,"outputSpanDelta":[0]})", "output ranges: output ranges without output_length"},
      {R"({"spanCount":1,"outputSpanDelta":[1],"outputLength":["1"]})", "output ranges: range 0 names span 1 of 1"},
      {R"({"spanCount":1,"outputOffsetDelta":["-1"],"outputLength":["1"]})",
       "output ranges: range 0 begins outside its stream"},
      {R"({"spanCount":1,"outputOffsetDelta":["9223372036854775807","1"],"outputLength":["1","1"],"outputSpanDelta":[0,0]})",
       "output ranges: range 0 has length 1 at offset 9223372036854775807"},
      {R"({"spanCount":1,"outputStream":[0],"outputLength":["1","1"]})",
       "output ranges: output_length holds 2 entries for 1 ranges"},
      {R"({"spanCount":2,"pidDelta":["9223372036854775807","1"]})", "process id: the process id of span 1 overflows"},
      {R"({"spanCount":1,"nameIndex":[1]})", "name: span 0 names entry 1 of a table of 0"},
      {R"({"spanCount":1,"names":["sh"],"nameIndex":[1]})", "name: span 0 names entry 1 of a table of 1"},
      // The ceiling is checked before any column: these columns are wrong too.
      {R"({"spanCount":262145,"flags":[1]})", "span count: span_count 262145 is above 262144"},
  };
  for (const Case& c : cases) {
    // Standard error is captured here, so the comparison covers the complete complaint, including
    // the program's prefix and the final newline.
    ProbeRun r = tree(c.tree, true);
    EXPECT_EQ(r.status, 1) << c.tree;
    EXPECT_EQ(r.out, std::string("runs-probe: malformed exec tree: ") + c.error + "\n") << c.tree;
  }
}

// With M for the largest signed 64-bit number, the first range runs from 0 to M. The second starts
// at M - M = 0 and also ends at M. Their sum, 2M, does not fit, so checking each range alone is
// not enough.
TEST_F(RunsProbeTest, TwoRangesOfOneSpanCannotOverflowItsTotal) {
  // A negative offset delta reaches back over the first range, so each range
  // is valid alone; their span's standard-output total is not.
  ProbeRun r = tree(
      R"({"spanCount":1,"outputStream":[0,0],"outputOffsetDelta":["0","-9223372036854775807"],
          "outputLength":["9223372036854775807","9223372036854775807"]})",
      true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "runs-probe: malformed exec tree: output ranges: the output of span 0 overflows\n");
}

// Output need not repeat the input's text: in the WorkflowRun case the head revision comes first
// going in and last coming out. The empty message string survives, while an empty record stays
// empty.
TEST_F(RunsProbeTest, JsonRoundTripsRecords) {
  struct Case {
    const char* type;
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"Verdict", R"({"outcome":"OUTCOME_PASSED"})", R"({"outcome":"OUTCOME_PASSED"})"},
      {"WorkflowRun",
       R"({"githubHeadRevision":"abc","context":{"github":{"pull_request":{"html_url":"https://github.com/o/r/pull/1"}}}})",
       R"({"context":{"github":{"pull_request":{"html_url":"https://github.com/o/r/pull/1"}}},"githubHeadRevision":"abc"})"},
      {"zolvane.sandbox.runtime.workflowrun.v1.RunEvent", R"({"message":""})", R"({"message":""})"},
      {"RunEvent", R"({})", R"({})"},
  };
  for (const Case& c : cases) {
    ProbeRun r = probe(std::string("json ") + c.type + " " + write(c.in));
    EXPECT_EQ(r.status, 0) << c.type;
    EXPECT_EQ(r.out, std::string(c.out) + "\n") << c.type;
  }
  // The two statuses tell the cases apart: 2 for a type that cannot be found, decided before the
  // file is read, and 1 for a known type whose JSON is refused, here for an unknown enumerator
  // name.
  EXPECT_EQ(probe("json NoSuchRecord " + write("{}")).status, 2);
  EXPECT_EQ(probe("json Verdict " + write(R"({"outcome":"OUTCOME_NOPE"})")).status, 1);
}

}  // namespace
}  // namespace zolva::runsprobe
