// The library ecosystem table and its lookups.
#include "libraries/ecosystem_table/libraries_ecosystems.h"

#include <gtest/gtest.h>

#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.pb.h"

namespace zolva::libraries {
namespace {

// Checks that typed names find their ecosystem whatever their letter case, and that the texts,
// resource types and package URL table built from the ecosystems agree in content and order.
TEST(LibraryEcosystemsTest, LookupsAndTexts) {
  for (std::string in : {"js", "Npm", "javascript"}) {
    Ecosystem e;
    EXPECT_TRUE(LookupLibraryEcosystem(in, &e)) << in;
    EXPECT_EQ(e, ::zolvane::platform::libraries::JAVASCRIPT);
  }
  Ecosystem e;
  EXPECT_TRUE(LookupLibraryEcosystem("golang", &e));
  EXPECT_EQ(e, ::zolvane::platform::libraries::GO);
  EXPECT_FALSE(LookupLibraryEcosystem("ruby", &e));
  std::string block;
  // This lookup yields the name used by the malware block list, which differs from the label: .NET
  // becomes NuGet.
  EXPECT_TRUE(LookupMalwareBlockListEcosystem(".net", &block));
  EXPECT_EQ(block, "NuGet");
  EXPECT_EQ(LibraryEcosystemsText(), "DOTNET, GO, JAVA, JAVASCRIPT, PYTHON");
  EXPECT_EQ(LibraryEcosystemLabels(), ".NET, Go, Java, JavaScript, and Python");
  // Ruby exists in the enum but is hidden, in line with its absence from both lists above.
  EXPECT_FALSE(LibraryEcosystemVisible(::zolvane::platform::libraries::RUBY));

  std::vector<PolicyResourceType> types = LibraryPolicyResourceTypes();
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types[0].Shorthand, "DotNet");
  // Index 3 is JavaScript, the same position as in the texts above.
  EXPECT_EQ(types[3].Type, "libraries.zolvane.dev/NPMPackage@v1");

  std::string table = LibraryEcosystemPurlTable();
  EXPECT_EQ(table.substr(0, table.find('\n')), ".NET (NuGet)       pkg:nuget/<name>");
  // The scoped form is a continuation row without a label, indented to the pattern column; %40 is
  // the encoded @.
  EXPECT_NE(table.find("\n                   pkg:npm/%40<scope>/<name>   (scoped packages)\n"), std::string::npos);
  EXPECT_NE(table.back(), '\n');
}

}  // namespace
}  // namespace zolva::libraries
