// The shared parsers and printers of the library-policy family.
#include "commands/libraries/libraries_policy_impl.h"

#include <gtest/gtest.h>

#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"

namespace zolva::commands::libraries {
namespace {

namespace lib = ::zolvane::platform::libraries;

// Checks how the library-policy commands read typed words into enum values and turn stored values
// into table text. Reading and showing are not symmetric: several spellings of a mode are read,
// but each mode is shown by a single word. Blocked-package rows bring the other helpers together,
// as one event is split into name, version, reason, times and attempts.
TEST(LibraryPolicyFamilyTest, BindingModes) {
  const std::pair<const char*, const char*> cases[] = {
      {"enforced", "LIBRARY_POLICY_BINDING_MODE_ENFORCED"}, {"Enforce", "LIBRARY_POLICY_BINDING_MODE_ENFORCED"},
      {"log", "LIBRARY_POLICY_BINDING_MODE_LOG"},           {"PREVIEW", "LIBRARY_POLICY_BINDING_MODE_LOG"},
      {"dry-run", "invalid mode \"dry-run\": DRY_RUN was renamed to PREVIEW"},
      {"DryRun", "invalid mode \"DryRun\": DRY_RUN was renamed to PREVIEW"},
      {"", "invalid mode \"\": must be ENFORCE or PREVIEW"},
  };
  for (const auto& [in, want] : cases) {
    auto got = parseBindingMode(in);
    // The want column holds either the enum name or the whole error text, so one comparison covers
    // both outcomes.
    EXPECT_EQ(got.ok() ? lib::LibraryPolicyBindingMode_Name(*got) : got.error().Message(), want) << in;
  }
  EXPECT_EQ(bindingModeDisplay(1), "ENFORCE");
  EXPECT_EQ(bindingModeDisplay(2), "PREVIEW");
  EXPECT_EQ(bindingModeDisplay(0), "LIBRARY_POLICY_BINDING_MODE_UNSPECIFIED");
  // A number outside the enum has no name and is shown as digits.
  EXPECT_EQ(bindingModeDisplay(7), "7");
}

TEST(LibraryPolicyFamilyTest, Ecosystems) {
  EXPECT_EQ(*parseEcosystem(""), lib::UNKNOWN);
  EXPECT_EQ(*parseEcosystem("python"), lib::PYTHON);
  auto bad = parseEcosystem("cobol");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("invalid ecosystem \"cobol\": must be ", 0), 0u);
  // Only the start and the last name of the list are pinned; those between are left open.
  EXPECT_NE(bad.error().Message().find(", or PYTHON"), std::string::npos) << bad.error().Message();
  EXPECT_EQ(ecosystemName(lib::JAVASCRIPT), "JAVASCRIPT");
}

TEST(LibraryPolicyFamilyTest, BlockedPackageRows) {
  const Time at = TimeFromUnix(1741338300);  // 2025-03-07 09:05 UTC
  EXPECT_EQ(formatTimestamp(at), "2025-03-07 09:05");
  EXPECT_EQ(formatTimestamp(Time{}), "-");

  facade::LibraryPolicyBlockEvent e;
  e.Purl = "pkg:maven/acme/lib@1.2.3";
  e.Reason = "Malware";
  e.AttemptCount = 4;
  e.FirstBlockedAt = at;
  // No unblock time is set here: the malware reason alone gives "never (flagged)".
  EXPECT_EQ(blockEventToRow(e),
            (std::vector<std::string>{"acme/lib", "1.2.3", "Malware", "2025-03-07 09:05", "never (flagged)", "4"}));
  e.Reason = "cooldown";
  EXPECT_EQ(formatUnblocks(e), "-");
  e.UnblocksAt = at;
  EXPECT_EQ(formatUnblocks(e), "2025-03-07");
  // UnblocksAt is still set from the step before, but a policy block ignores it. Reasons match in
  // any letter case.
  e.Reason = "POLICY";
  EXPECT_EQ(formatUnblocks(e), "never (policy)");

  // The name includes the namespace, and %40 is decoded to @.
  EXPECT_EQ(decomposePurl("pkg:npm/%40nx/web").name, "@nx/web");
  DecomposedPurl raw = decomposePurl("not\x1b[31m a purl");
  EXPECT_EQ(raw.version, "");
  e.Purl = "not\x1b[31m a purl";
  EXPECT_EQ(blockEventToRow(e)[0].find('\x1b'), std::string::npos);  // cleaned for the terminal
}

}  // namespace
}  // namespace zolva::commands::libraries
