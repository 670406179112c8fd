// Resource classes: the built-in menu, repository classes, complete menus,
// shapes, platforms, automatic resources and the lint rule over them.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/resources.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// Checks how a resource class name becomes a concrete shape, and which names, shapes, platforms
// and automatic settings are refused. The first tests call the resolving and validating functions
// directly and compare their error text word for word; the parameterized suite at the end feeds
// whole JSON workflows through the linter to see the same messages arrive with a path and a rule.
// A class map that contains "default" is treated as a complete menu, and one without it as an
// addition to the built-in classes; much of the behaviour below turns on that difference.
const char kResourcesFix[] = "remove `resources:`";

// Memory and disk may stay empty: validation accepts an empty size, so shape(1) is a valid class
// and a test can break one field at a time.
wf::ResourceClass shape(int cpus, std::string memory = "", std::string disk = "") {
  wf::ResourceClass rc;
  rc.set_cpus(cpus);
  rc.set_memory(memory);
  rc.set_disk(disk);
  return rc;
}

TEST(ResourceClassTest, BuiltinMenuResolvesToCopies) {
  // A null map means the repository defines no classes, and an empty name selects the default
  // class.
  const auto def = ResolveResourceClass(nullptr, "");
  ASSERT_TRUE(def.ok());
  EXPECT_EQ(def->cpus(), 2);
  EXPECT_EQ(def->disk(), "14Gi");
  const auto arm = ResolveResourceClass(nullptr, "medium-arm64");
  ASSERT_TRUE(arm.ok());
  EXPECT_EQ(arm->platform().architecture(), "arm64");
  EXPECT_EQ(ResolveResourceClass(nullptr, "huge").error().Message(), "unsupported resource class \"huge\"");
  EXPECT_EQ(ResolveResourceClass(nullptr, "auto").error().Message(),
            "resources: auto names no class; the engine chooses its shape");

  // Changing the returned menu must not leak into later lookups: "large" still resolves to 8 cpus
  // after this map's entry is set to 1.
  auto menu = BuiltinResourceClasses();
  EXPECT_EQ(menu.size(), 10u);
  menu["large"].set_cpus(1);
  EXPECT_EQ(ResolveResourceClass(nullptr, "large")->cpus(), 8);
}

// The first map has no "default", so "gpu" is found beside the built-in classes and "medium" keeps
// its built-in 4 cpus. The second has one, so "medium" becomes unknown and the empty name takes
// the map's own 2Gi default.
TEST(ResourceClassTest, RepositoryClassesStandBesideOrReplaceTheMenu) {
  ResourceClassMap own;
  own["gpu"] = shape(8, "64Gi");
  own["medium"] = shape(1);  // never shadows the built-in one
  EXPECT_EQ(ResolveResourceClass(&own, "gpu")->memory(), "64Gi");
  EXPECT_EQ(ResolveResourceClass(&own, "medium")->cpus(), 4);
  EXPECT_FALSE(ResourceMenuReplacesBuiltins(&own));

  ResourceClassMap menu;
  menu["default"] = shape(1, "2Gi");
  menu["gpu"] = shape(8);
  // Resolving validates the class it finds, so this entry fails only when it is asked for by name;
  // looking up the default in the same map still works.
  menu["bad"] = shape(0);
  EXPECT_TRUE(ResourceMenuReplacesBuiltins(&menu));
  EXPECT_EQ(ResolveResourceClass(&menu, "")->memory(), "2Gi");
  EXPECT_EQ(ResolveResourceClass(&menu, "medium").error().Message(), "unsupported resource class \"medium\"");
  EXPECT_EQ(ResolveResourceClass(&menu, "bad").error().Message(), "resource class \"bad\": cpus must be positive");
}

TEST(ResourceClassTest, RepositoryClassNames) {
  // A trailing dash is allowed; the form restricts the first character and the character set, not
  // the ending.
  EXPECT_TRUE(ValidateRepositoryClassName("big-").ok());
  // The first three names are well formed and are refused because they are taken or reserved,
  // whereas the last two break the form itself.
  const std::pair<const char*, const char*> cases[] = {
      {"medium", "resource class name \"medium\" is a built-in class; give the repository's class another name"},
      {"default",
       "resource class name \"default\" is reserved: a check that names no class runs on the platform default"},
      {"auto", "resource class name \"auto\" is reserved for `resources: auto`"},
      {"Big", "invalid resource class name \"Big\": use lowercase letters, digits and dashes, starting with a letter"},
      {"9x", "invalid resource class name \"9x\": use lowercase letters, digits and dashes, starting with a letter"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(ValidateRepositoryClassName(name).error().Message(), message) << name;
  }
}

TEST(ResourceClassTest, Shapes) {
  // The upper bounds sit just below 2^63 bytes: 8589934591Gi is (2^33 - 1) * 2^30, and
  // 8796093022207Mi is (2^43 - 1) * 2^20. Leading zeros are accepted.
  for (const char* ok : {"512Mi", "1Gi", "0016Gi", "8589934591Gi", "8796093022207Mi"}) {
    const auto rc = shape(1, ok);
    EXPECT_TRUE(ValidateResourceClass(&rc).ok()) << ok;
  }
  const std::string memoryForm = "memory must be a positive integer Mi or Gi size that fits in an int64 byte count";
  // One Gi more than the largest accepted value is exactly 2^63 bytes, which no longer fits. The
  // last entry is already too large as a bare number, before the unit is applied.
  for (const char* bad : {"0Gi", "1.5Gi", "1G", "1 Gi", "Gi", "-1Gi", "8589934592Gi", "99999999999999999999999Mi"}) {
    const auto rc = shape(1, bad);
    EXPECT_EQ(ValidateResourceClass(&rc).error().Message(), memoryForm) << bad;
  }
  const auto plus = shape(1, "", "+1Gi");
  EXPECT_EQ(ValidateResourceClass(&plus).error().Message(), "disk size must start with a digit");
  // Cpus are checked before sizes, so the malformed memory goes unmentioned here. A null class
  // gets the same answer as one with no cpus.
  const auto noCpus = shape(0, "junk");
  EXPECT_EQ(ValidateResourceClass(&noCpus).error().Message(), "cpus must be positive");
  EXPECT_EQ(ValidateResourceClass(nullptr).error().Message(), "cpus must be positive");
}

// A missing platform is valid. The same message is reused throughout, so each faulty field is
// corrected or cleared before the next one is set; otherwise an earlier fault could mask the one
// under test. Values match exactly: "Linux" and "x86_64" are refused rather than normalized.
TEST(ResourceClassTest, Platforms) {
  EXPECT_TRUE(ValidatePlatform(nullptr).ok());
  wf::Platform p;
  p.set_os("Linux");
  EXPECT_EQ(ValidatePlatform(&p).error().Message(), "platform.os must be linux, got \"Linux\"");
  p.set_os("linux");
  p.set_architecture("x86_64");
  EXPECT_EQ(ValidatePlatform(&p).error().Message(), "platform.architecture must be amd64 or arm64, got \"x86_64\"");
  p.set_architecture("arm64");
  EXPECT_TRUE(ValidatePlatform(&p).ok());
  p.set_variant("v8");
  EXPECT_EQ(ValidatePlatform(&p).error().Message(), "platform.variant is not supported: \"v8\"");
  p.clear_variant();
  p.set_os_version("6.1");
  EXPECT_EQ(ValidatePlatform(&p).error().Message(), "platform.os_version is not supported: \"6.1\"");
  p.clear_os_version();
  // The features are quoted one by one, so a name with a space in it can be told apart from two
  // names.
  p.add_os_features("a b");
  p.add_os_features("c");
  EXPECT_EQ(ValidatePlatform(&p).error().Message(), "platform.os_features are not supported: [\"a b\" \"c\"]");
}

TEST(ResourceClassTest, AutoResourcesAndLabels) {
  wf::AutoResources ar;
  ar.set_knob(wf::AUTO_KNOB_FAST);
  ar.mutable_platform()->set_os("linux");
  ar.mutable_platform()->set_architecture("arm64");
  EXPECT_TRUE(ValidateAutoResources("auto", &ar).ok());
  // The label shows the knob and, when a platform is given, its architecture but not its operating
  // system. For a name other than auto the settings are ignored.
  EXPECT_EQ(ResourcesLabel("auto", &ar), "auto (fast, arm64)");
  ar.clear_platform();
  EXPECT_EQ(ResourcesLabel("auto", &ar), "auto (fast)");
  EXPECT_EQ(ResourcesLabel("auto", nullptr), "auto");
  EXPECT_EQ(ResourcesLabel("large", &ar), "large");

  // The name and the settings must agree in both directions: auto needs settings, and settings
  // need auto.
  EXPECT_EQ(ValidateAutoResources("auto", nullptr).error().Message(), "resources: auto carries no auto_resources");
  EXPECT_EQ(ValidateAutoResources("medium", &ar).error().Message(),
            "auto_resources is set but resources is \"medium\", not auto");
  ar.set_knob(wf::AUTO_KNOB_UNSPECIFIED);
  EXPECT_EQ(ValidateAutoResources("auto", &ar).error().Message(), "auto_resources needs a known knob, got 0");
  // The enumeration can hold numbers that have no name, so a value from a newer schema can arrive
  // here; validation refuses it and prints the number.
  ar.set_knob(static_cast<wf::AutoKnob>(9));
  EXPECT_EQ(ValidateAutoResources("auto", &ar).error().Message(), "auto_resources needs a known knob, got 9");
  ar.set_knob(wf::AUTO_KNOB_MAX);
  // The platform was cleared above, so this creates a fresh one. The knob is valid by now, which
  // lets the platform error through, prefixed with "auto: ".
  ar.mutable_platform()->set_os("windows");
  EXPECT_EQ(ValidateAutoResources("auto", &ar).error().Message(), "auto: platform.os must be linux, got \"windows\"");

  EXPECT_EQ(AutoKnobName(wf::AUTO_KNOB_BALANCED), "balanced");
  EXPECT_EQ(AutoKnobName(0), "unspecified");
  EXPECT_EQ(AutoKnobName(12), "12");
}

// Both classes are invalid and "zeta" is inserted first, yet the error names "alpha". Reporting in
// name order keeps the message the same however the map was filled.
TEST(ResourceClassTest, ClassMapsVisitNamesInByteOrder) {
  ResourceClassMap own;
  own["zeta"] = shape(0);
  own["alpha"] = shape(1, "1G");
  EXPECT_EQ(ValidateResourceClasses(&own).error().Message(),
            "resource class \"alpha\": memory must be a positive integer Mi or Gi size that fits in an int64 byte count");
  ResourceClassMap menu;
  menu["default"] = shape(2);
  menu["large"] = shape(8);  // built-in names are allowed in a complete menu
  EXPECT_TRUE(ValidateResourceClasses(&menu).ok());
  menu["auto"] = shape(1);
  EXPECT_EQ(ValidateResourceClasses(&menu).error().Message(), "resource class name \"auto\" is reserved for `resources: auto`");
  menu.erase("auto");
  // In a complete menu a malformed name gets the short message, without the advice on allowed
  // characters that ValidateRepositoryClassName adds.
  menu["Big"] = shape(1);
  EXPECT_EQ(ValidateResourceClasses(&menu).error().Message(), "invalid resource class name \"Big\"");
  EXPECT_TRUE(ValidateResourceClasses(nullptr).ok());
}

class ResourcesRuleTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(ResourcesRuleTest, Refusals) { ExpectCase(GetParam()); }
// In each case the expected refusals come first, then the expected fixes. In the second case the
// plan names no resources and adds no refusal of its own, although the document's setting is
// faulty, and "medium" in job a still means the built-in class. In the third, job a names no class
// and falls back to the menu's default.
INSTANTIATE_TEST_SUITE_P(
    Lint, ResourcesRuleTest,
    ::testing::Values(
        LintCase{"built-in and auto",
                 R"({"resources":"large","jobs":{
                     "a":{"resources":"medium-arm64","steps":[{"cmd":["x"]}]},
                     "b":{"resources":"auto","autoResources":{"knob":"AUTO_KNOB_LEAN"},"steps":[{"cmd":["x"]}]}}})",
                 {}, {}},
        LintCase{"class map, document, job and plan",
                 R"({"resourceClasses":{"medium":{"cpus":1}},"resources":"auto",
                     "plans":{"p":{"environment":{},"cmd":["plan"]}},
                     "jobs":{"a":{"resources":"medium","autoResources":{"knob":"AUTO_KNOB_FAST"},"steps":[{"cmd":["x"]}]},
                             "b":{"resources":"huge","steps":[{"cmd":["x"]}]}}})",
                 {{"resourceClasses", "resources",
                   "resource class name \"medium\" is a built-in class; give the repository's class another name"},
                  {"resources", "resources", "resources: auto carries no auto_resources"},
                  {"jobs.a.resources", "resources", "auto_resources is set but resources is \"medium\", not auto"},
                  {"jobs.b.resources", "resources", "unsupported resource class \"huge\""}},
                 {kResourcesFix, kResourcesFix, kResourcesFix, kResourcesFix}},
        LintCase{"complete menu replaces the built-ins",
                 R"({"resourceClasses":{"default":{"cpus":2},"gpu":{"cpus":8}},"jobs":{
                     "a":{"steps":[{"cmd":["x"]}]},
                     "b":{"resources":"gpu","steps":[{"cmd":["x"]}]},
                     "c":{"resources":"medium","steps":[{"cmd":["x"]}]}}})",
                 {{"jobs.c.resources", "resources", "unsupported resource class \"medium\""}},
                 {kResourcesFix}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace zolva::workflowlint::testing
