// Resource classes as `checks validate` refuses them: the class files, the
// legacy menu, the `auto` form, session literals and the lint of names.
#include <gtest/gtest.h>

#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "diagnostic_lines.h"

namespace zolva::authored {
namespace {

// Feeds Parse in-memory repositories, maps from path to file text, and compares the diagnostics it
// returns as text lines, in order. withFiles sets a test's class files beside a default
// environment and one check; those two paths are assigned last, so they replace entries a caller
// passes under the same names. parseCheckResources instead varies the value of the check's own
// `resources:` key. The last test goes below Parse and hands the literal reader a bare YAML node.
// Where a parse should succeed, the diagnostics are asserted empty before the workflow is
// dereferenced.
Result withFiles(std::map<std::string, std::string> extra, const std::string& check = "version: 1\nchecks:\n  c: {cmd: [t]}\n") {
  extra[".zolvane/ci/env/default.yaml"] = kDefaultEnv;
  extra[".zolvane/ci/go.yaml"] = check;
  return Parse(extra);
}

// A valid class body that holds no name of its own. The table below reuses it under different
// paths, so a refusal there comes from the path and not from the content.
constexpr char kGPU[] = "version: 1\ncpus: 8\nmemory: 32Gi\ndisk: 100Gi\n";

TEST(ResourceClasses, FilesAndTheLegacyMenu) {
  auto gpu = withFiles({{".zolvane/ci/resources/gpu-box.yaml", kGPU}},
                       "version: 1\nchecks:\n  c: {cmd: [t], resources: gpu-box}\n");
  // The streamed front() is evaluated only when the assertion fails, that is when at least one
  // line exists, so front() is not called on an empty list.
  ASSERT_TRUE(gpu.Diagnostics.empty()) << lines(gpu).front();
  EXPECT_EQ(gpu.Workflow->resource_classes().at("gpu-box").cpus(), 8);
  EXPECT_EQ(gpu.Workflow->jobs().at("c").resources(), "gpu-box");

  struct {
    const char* name;
    std::map<std::string, std::string> files;
    // The full list in order, so an extra diagnostic fails the row too. The broken text `not:
    // [read` yields no YAML error: the clash with the directory is all that is reported. Columns
    // count from 1: after the nine characters of `version: ` the quoted number stands at 1:10. A
    // missing field has no node to point at, so the last line of the `fields` row carries the file
    // name alone.
    std::vector<std::string> want;
  } cases[] = {
      {"a built-in name", {{".zolvane/ci/resources/large.yaml", kGPU}},
       {".zolvane/ci/resources/large.yaml: resource class name \"large\" is a built-in class; give the repository's "
        "class another name (the file's stem names the class)"}},
      {"default", {{".zolvane/ci/resources/default.yaml", kGPU}},
       {".zolvane/ci/resources/default.yaml: resource class name \"default\" is reserved: a check that names no class "
        "runs on the platform default (the file's stem names the class)"}},
      {"upper case", {{".zolvane/ci/resources/Big.yaml", kGPU}},
       {".zolvane/ci/resources/Big.yaml: invalid resource class name \"Big\": use lowercase letters, digits and "
        "dashes, starting with a letter (the file's stem names the class)"}},
      {"yml", {{".zolvane/ci/resources/gpu.yml", kGPU}},
       {".zolvane/ci/resources/gpu.yml: unexpected file under .zolvane/ci/resources/: only <name>.yaml belongs here, "
        "one resource class per file"}},
      {"legacy beside a class file",
       {{".zolvane/ci/resources/gpu-box.yaml", kGPU}, {".zolvane/ci/resources.yaml", "not: [read"}},
       {".zolvane/ci/resources.yaml: .zolvane/ci/resources.yaml beside .zolvane/ci/resources/: the legacy file "
        "replaces the built-in classes and the directory adds to them, so they do not mix — move its classes to "
        ".zolvane/ci/resources/<name>.yaml and delete it"}},
      {"legacy without default",
       {{".zolvane/ci/resources.yaml", "version: 1\nresource_classes: {big: {cpus: 2, memory: 8Gi, disk: 10Gi}}\n"}},
       {".zolvane/ci/resources.yaml: resource_classes must define default"}},
      {"legacy quoted version",
       {{".zolvane/ci/resources.yaml",
         "version: \"1\"\nresource_classes: {default: {cpus: 2, memory: 8Gi, disk: 10Gi}}\n"}},
       {".zolvane/ci/resources.yaml:1:10: resource version must be 1"}},
      {"cpus 0", {{".zolvane/ci/resources/tiny.yaml", "version: 1\ncpus: 0\n"}},
       {".zolvane/ci/resources/tiny.yaml: resource class \"tiny\": cpus must be positive"}},
      {"memory without a unit", {{".zolvane/ci/resources/tiny.yaml", "version: 1\ncpus: 1\nmemory: \"512\"\n"}},
       {".zolvane/ci/resources/tiny.yaml: resource class \"tiny\": memory must be a positive integer Mi or Gi size "
        "that fits in an int64 byte count"}},
      {"fields", {{".zolvane/ci/resources/tiny.yaml", "cpus: many\nmemory: 8\ngpus: 1\n"}},
       {".zolvane/ci/resources/tiny.yaml:1:7: cpus must be an integer",
        ".zolvane/ci/resources/tiny.yaml:2:9: memory must be a nonempty size string",
        ".zolvane/ci/resources/tiny.yaml:3:1: unknown resource class field \"gpus\"",
        ".zolvane/ci/resources/tiny.yaml: resource version must be 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(withFiles(c.files)), c.want);
  }
}

TEST(ResourceClasses, UnknownClassIsRefusedByTheLint) {
  auto r = withFiles({{".zolvane/ci/resources/gpu-box.yaml", kGPU}},
                     "version: 1\nchecks:\n  c: {cmd: [t], resources: gpu-bix}\n");
  // gpu-box itself parses, so just the misspelt reference is refused. The line gives the resources
  // directory and the field path jobs.c.resources, with no line or column.
  EXPECT_EQ(lines(r), (std::vector<std::string>{
                          ".zolvane/ci/resources: jobs.c.resources: unsupported resource class \"gpu-bix\""}));
}

// `value` is pasted after the fifteen characters of `    resources: ` on the file's fifth line, so
// it starts at 5:16. Expected columns are 16 plus the offset inside the value, which holds as long
// as the value stays on one line. `session` adds the option that the rows with explicit sizes are
// parsed under.
Result parseCheckResources(const std::string& value, bool session = false) {
  std::vector<Option> opts;
  if (session) opts.push_back(SessionResources());
  return Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv},
                {".zolvane/ci/go.yaml", "version: 1\nchecks:\n  c:\n    cmd: [t]\n    resources: " + value + "\n"}},
               opts);
}

TEST(ResourceClasses, AutoAndLiteralForms) {
  auto word = parseCheckResources("auto");
  ASSERT_TRUE(word.Diagnostics.empty()) << lines(word).front();
  EXPECT_EQ(word.Workflow->jobs().at("c").resources(), "auto");
  // The bare word names no knob and resolves to balanced.
  EXPECT_EQ(word.Workflow->jobs().at("c").auto_resources().knob(), workflowpb::AUTO_KNOB_BALANCED);
  auto lean = parseCheckResources("{auto: lean, platform: {os: linux, architecture: arm64}}");
  ASSERT_TRUE(lean.Diagnostics.empty()) << lines(lean).front();
  EXPECT_EQ(lean.Workflow->jobs().at("c").auto_resources().knob(), workflowpb::AUTO_KNOB_LEAN);
  EXPECT_EQ(lean.Workflow->jobs().at("c").auto_resources().platform().architecture(), "arm64");
  auto literal = parseCheckResources("{cpus: 4, memory: 16Gi, disk: 40Gi}", true);
  ASSERT_TRUE(literal.Diagnostics.empty()) << lines(literal).front();
  // An explicit size is read back from the parsed check, not from a class in the workflow.
  EXPECT_EQ(literal.Checks.at("c").Resources->cpus(), 4);

  // Prefix for refusals of the mapping as a whole, placed at its opening brace. Others point
  // inside it: in `{auto: turbo}` the value is 7 characters in, hence 5:23, and in `{auto: max,
  // size: 2}` the key is 12 in, hence 5:28.
  const std::string p = ".zolvane/ci/go.yaml:5:16: check c: resources: ";
  struct {
    const char* name;
    std::string value;
    bool session;
    // The quoted cpus row lacks disk as well, yet expects the cpus line alone: the bad value is
    // reported without the missing-size message.
    std::vector<std::string> want;
  } cases[] = {
      {"turbo", "{auto: turbo}", false, {".zolvane/ci/go.yaml:5:23: check c: resources: unknown auto knob \"turbo\" (known: lean, balanced, fast, max)"}},
      {"size key", "{auto: max, size: 2}", false,
       {".zolvane/ci/go.yaml:5:28: check c: resources: unknown key `size:` (known: auto, platform)"}},
      {"platform alone", "{platform: {os: linux, architecture: amd64}}", false,
       {p + "the mapping form names its knob: `auto: lean | balanced | fast | max`"}},
      {"darwin", "{auto: fast, platform: {os: darwin, architecture: arm64}}", false,
       {".zolvane/ci/go.yaml:5:39: check c: resources: platform.os must be linux, got \"darwin\""}},
      {"no disk", "{cpus: 4, memory: 16Gi}", true,
       {p + "an explicit size names all of cpus, memory, and disk; disk is missing"}},
      {"quoted cpus", "{cpus: \"4\", memory: 16Gi}", true,
       {".zolvane/ci/go.yaml:5:23: check c: resources: cpus must be a positive integer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(parseCheckResources(c.value, c.session)), c.want);
  }
}

TEST(ResourceClasses, ALiteralNamesNoPlatform) {
  // A check's mapping with `platform` is the auto form; the literal reader
  // itself (a develop document's) refuses it.
  Diagnostics diags;
  fileParser p("develop.yaml", docKind::docCheckFile, &diags, {});
  auto doc = yaml::ParseDocument("{cpus: 4, memory: 16Gi, disk: 1Gi, platform: {}}\n");
  ASSERT_TRUE(doc.ok());
  // All three sizes are present, so `platform` is the sole ground for refusal, reported at the
  // key, 35 characters in. The node pointer reaches into `doc`, which has to outlive the call.
  EXPECT_FALSE(p.parseResourceLiteral(&doc->Content.front(), "resources").has_value());
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].String(), "develop.yaml:1:36: resources: unknown key `platform:` (known: cpus, memory, disk)");
}

}  // namespace
}  // namespace zolva::authored
