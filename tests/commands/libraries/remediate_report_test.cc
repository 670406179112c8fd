// The text report of libraries remediate on results the engine would not
// produce itself: texts holding escape sequences and line breaks.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/libraries/libraries_remediate.h"

namespace zolva::commands::libraries {
namespace {

TEST(RemediateReport, CleansProjectRegistryAndFeedTexts) {
  remediateResult r;
  r.PackageManager = "npm";
  r.Variant = "npm";
  r.ManagerVersion = "11.19.1";
  r.Remediations = {{"left\x1b[2Jpad", "real\npkg", "1.2.3\x1b[31m", "1.2.3", "1.2.3-zvr.2\r", "", "", "vulnerable",
                     {"CVE-1\x1b]0;x\x07"}}};
  r.Findings = {{"left\x1b[2Jpad", "", "1.2.3\x1b[31m", "CVE-1\x1b]0;x\x07", {}, "1.2.3-zvr.2", "", "backport"}};
  r.Changes = {{"package\n.json", "update"}};
  remediateOptions o;
  o.noColor = true;
  std::ostringstream out;
  printRemediateSummary(out, o, r);
  const std::string text = out.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("  leftpad (npm: realpkg)  1.2.3 -> 1.2.3-zvr.2  (fixes CVE-1)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Changes to write: package.json\n"), std::string::npos) << text;
  EXPECT_EQ(remediateDisplayName("a", "a"), "a");
}

}  // namespace
}  // namespace zolva::commands::libraries
