// Directory outputs and the tree inputs that reference them.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/trees.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// The fix text expected beside refusals of an output's name, count, user or overlap. A case's list
// of fixes may be shorter than its list of refusals.
const char kOutputsFix[] = "use at most 32 named, nonoverlapping output directories on a root job";
const char kOutputPath[] = "output path must be a clean workspace-relative directory outside .git";

// Puts an "outputs" member into the single job that OneJob makes. Extra is pasted straight after
// the outputs object, so it must begin with its own comma, as in ,"user":"root".
std::string outputs(std::string_view outputsJson, std::string_view extra = "") {
  return OneJob(std::string(R"("outputs":)") + std::string(outputsJson) + std::string(extra));
}

// Builds n outputs that break no other rule: the names have no dots and the paths are siblings, so
// a count case reports the count alone. With n = 2 the result is
// {"o0":{"path":"out/0"},"o1":{"path":"out/1"}}; with n = 0 it is {}.
std::string manyOutputs(int n) {
  std::string json = "{";
  for (int i = 0; i < n; ++i) {
    // The std::string around the first literal is needed, because two character pointers cannot be
    // joined with +.
    json += (i ? "," : "") + std::string("\"o") + std::to_string(i) + "\":{\"path\":\"out/" + std::to_string(i) + "\"}";
  }
  return json + "}";
}

// Producers "build" (outputs bin) and "build.linux" (outputs bin) and a
// consumer "use" needing "build" with the given tree inputs.
std::string consumer(std::string_view inputs, std::string_view needs = R"(["build","build.linux"])") {
  // Inputs are pasted between the brackets, so they come as bare objects joined by commas, while
  // needs must be a whole JSON array. The job "other" exists but is not in the default needs,
  // which lets a case name a real producer that is no dependency.
  return std::string(R"({"jobs":{
      "build":{"outputs":{"bin":{"path":"bin"}},"steps":[{"cmd":["x"]}]},
      "build.linux":{"outputs":{"bin":{"path":"bin"}},"steps":[{"cmd":["x"]}]},
      "other":{"steps":[{"cmd":["x"]}]},
      "use":{"needs":)") +
         std::string(needs) + R"(,"steps":[{"cmd":["x"]}],"inputs":[)" + std::string(inputs) + "]}}}";
}

// Path and ref are pasted without escaping, so they must not hold quotes or backslashes.
std::string treeInput(std::string_view path, std::string_view ref) {
  return std::string(R"({"path":")") + std::string(path) + R"(","tree":")" + std::string(ref) + "\"}";
}

// Each LintCase becomes one test. It holds a description, the document, the expected refusals as
// path, feature and message, and the expected fixes.
class OutputsTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(OutputsTest, Refusals) { ExpectCase(GetParam()); }
// The 33-output case cuts the closing brace off 32 good outputs and appends "z.z", so both the
// count and the bad name must be reported. Overlap goes by whole path components: "out" holds
// "out/logs" but not "outx", and "build" holds "build/cache" but not "buildx". It counts in both
// directions, since output "lib/x" lies inside input "lib". Outputs are taken in name order, so
// "logs" is refused because of "dist" although it is written first. Tests are named by index
// because gtest names cannot hold the spaces and commas of the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputsTest,
    ::testing::Values(
        LintCase{"32 outputs", outputs(manyOutputs(32)), {}, {}},
        LintCase{"33 outputs, each still examined",
                 outputs(manyOutputs(32).substr(0, manyOutputs(32).size() - 1) + R"(,"z.z":{"path":"out/z"}})"),
                 {{"jobs.build.outputs", "outputs", "at most 32 directory outputs may be declared"},
                  {"jobs.build.outputs.z.z", "outputs",
                   "output name must be a single component without dots or separators, at most 256 bytes"}},
                 {kOutputsFix, kOutputsFix}},
        LintCase{"root job only", outputs(R"({"d":{"path":"d"}})", R"(,"user":"root")"), {}, {}},
        LintCase{"non-root user",
                 outputs(R"({"d":{"path":"d"}})", R"(,"user":"builder")"),
                 {{"jobs.build.outputs", "outputs", "directory output mounts require a root job"}},
                 {kOutputsFix}},
        LintCase{"overlapping outputs, refused on the later name",
                 outputs(R"({"logs":{"path":"out/logs"},"dist":{"path":"out"},"distx":{"path":"outx"}})"),
                 {{"jobs.build.outputs.logs.path", "outputs", "output directory overlaps output \"dist\""}},
                 {kOutputsFix}},
        LintCase{"outputs overlapping inputs",
                 outputs(R"({"a":{"path":"build"},"b":{"path":"lib/x"},"c":{"path":"buildx"}})",
                         R"(,"inputs":[{"path":"build/cache","dataplane":{"source":"s","revision":"r"}},
                                       {"path":"lib","dataplane":{"source":"s","revision":"r"}}])"),
                 {{"jobs.build.outputs.a.path", "outputs", "output directory overlaps inputs[0]"},
                  {"jobs.build.outputs.b.path", "outputs", "output directory overlaps inputs[1]"}},
                 {kOutputsFix, kOutputsFix}},
        LintCase{"bad names and paths",
                 outputs(R"({"a/b":{"path":"x"},"g":{"path":".git/x"},"h":{"path":"."},"e":{"expression":"x"},"n":{}})"),
                 {{"jobs.build.outputs.a/b", "outputs",
                   "output name must be a single component without dots or separators, at most 256 bytes"},
                  {"jobs.build.outputs.e.path", "outputs", kOutputPath},
                  {"jobs.build.outputs.g.path", "outputs", kOutputPath},
                  {"jobs.build.outputs.h.path", "outputs", kOutputPath},
                  {"jobs.build.outputs.n.path", "outputs", kOutputPath}},
                 {kOutputsFix, kOutputsFix}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The length limit is inclusive and counted in bytes: 256 pass and 257 do not.
TEST(OutputNameTest, SingleComponents) {
  EXPECT_TRUE(ValidOutputName(std::string(256, 'o')));
  EXPECT_FALSE(ValidOutputName(std::string(257, 'o')));
  // The name with a NUL inside needs its explicit length of 3; built from the bare literal it
  // would end at the NUL and become the good name "a". The last entry is a lone byte that is not
  // valid UTF-8.
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "a.b", "a/b", "a\\b", std::string_view("a\0b", 3), "\xff"}) {
    EXPECT_FALSE(ValidOutputName(bad)) << bad;
  }
}

// The same table form as for outputs, here over the job "use" that consumer() builds.
class TreeInputsTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(TreeInputsTest, Refusals) { ExpectCase(GetParam()); }
// A reference splits at its last dot, so "build.linux.bin" means output "bin" of "build.linux";
// output names cannot hold dots, which keeps this unambiguous. "bin", ".bin" and "build." each
// lack a dot, a producer or an output. The next case shows that one reference gets one refusal:
// "ghost" is not in needs either, yet it is reported as missing, and "other" declares no outputs,
// yet the dependency is what is reported. Two trees at one path give two refusals, both on the
// later input.
INSTANTIATE_TEST_SUITE_P(
    Trees, TreeInputsTest,
    ::testing::Values(
        LintCase{"producer names with dots",
                 consumer(treeInput("a", "build.bin") + "," + treeInput("b", "build.linux.bin")), {}, {}},
        LintCase{"references that name no producer.output",
                 consumer(treeInput("a", "bin") + "," + treeInput("b", ".bin") + "," + treeInput("c", "build.")),
                 {{"jobs.use.inputs[0].tree", "tree_input", "tree input must name producer.output"},
                  {"jobs.use.inputs[1].tree", "tree_input", "tree input must name producer.output"},
                  {"jobs.use.inputs[2].tree", "tree_input", "tree input must name producer.output"}},
                 {kTreeFix}},
        LintCase{"self, not needed, undeclared output, missing producer",
                 consumer(treeInput("a", "use.x") + "," + treeInput("b", "other.bin") + "," +
                          treeInput("c", "build.lib") + "," + treeInput("d", "ghost.bin")),
                 {{"jobs.use.inputs[0].tree", "tree_input", "tree input cannot reference the job itself"},
                  {"jobs.use.inputs[1].tree", "tree_input", "producer \"other\" must be a dependency"},
                  {"jobs.use.inputs[2].tree", "tree_input", "producer \"build\" does not declare output \"lib\""},
                  {"jobs.use.inputs[3].tree", "tree_input", "producer \"ghost\" does not exist"}},
                 {kTreeFix, kTreeFix, kTreeFix, kTreeFix}},
        LintCase{"two tree inputs at one path",
                 consumer(treeInput("a", "build.bin") + "," + treeInput("a", "build.linux.bin")),
                 {{"jobs.use.inputs[1].path", "duplicate_input_path",
                   "inputs[0] and inputs[1] both unpack into \"a\"; the later one would silently overlay the earlier"},
                  {"jobs.use.inputs[1].tree", "duplicate_input_path", "tree inputs must have distinct destinations"}},
                 {"give each input its own `path:`", "give each input its own `path:`"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// There are two separate limits: 32 mounts, and 1024 references in total. Each half goes one over
// a single limit and expects one refusal on the whole inputs list.
TEST(TreeInputsTest, MountAndReferenceCeilings) {
  std::string inputs;
  // The paths m0 to m32 differ, so the 33 inputs are 33 mounts and no duplicate path is reported.
  for (int i = 0; i < 33; ++i) inputs += (i ? "," : "") + treeInput("m" + std::to_string(i), "build.bin");
  EXPECT_EQ(Lint(consumer(inputs)),
            (std::vector<Want>{{"jobs.use.inputs", "tree_input", "at most 32 tree input mounts may be declared"}}));

  // The string is reused, so it must be emptied first or the 33 separate mounts would still count.
  inputs.clear();
  // All 1025 inputs share the collection path "deps". They therefore do not trip the limit of 32
  // mounts, and only the limit on references is reported. Their own paths still differ, which
  // keeps the duplicate path rule out of the result.
  for (int i = 0; i < 1025; ++i) {
    inputs += (i ? "," : "") + std::string(R"({"path":"deps/m)") + std::to_string(i) +
              R"(","collectionPath":"deps","tree":"build.bin"})";
  }
  EXPECT_EQ(Lint(consumer(inputs)),
            (std::vector<Want>{{"jobs.use.inputs", "tree_input", "at most 1024 tree input references may be recorded"}}));
}

}  // namespace
}  // namespace zolva::workflowlint::testing
