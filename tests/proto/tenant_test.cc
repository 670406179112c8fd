// The tenant SBOM and vulnerability report records.
#include <gtest/gtest.h>

#include "zolvane/platform/tenant/v1/sbom.platform.pb.h"
#include "zolvane/platform/tenant/v1/vuln.platform.pb.h"

namespace zolva {
namespace {

namespace tenant = ::zolvane::platform::tenant;

// Covers field presence on three records: an optional string, an unset submessage and a oneof. The
// steps run in order on the same object, since each later check relies on the state an earlier one
// left.
TEST(TenantRecordsTest, PresenceAndOneofs) {
  tenant::Sbom2 sbom;
  EXPECT_EQ(sbom.digest(), "");
  EXPECT_FALSE(sbom.has_digest());
  // Assigning the empty string changes no value but records presence, so an explicit "" can be
  // told apart from a digest never given.
  sbom.set_digest("");
  EXPECT_TRUE(sbom.has_digest());

  tenant::VulnerabilityMatch match;
  EXPECT_FALSE(match.has_fix());
  // Reading an unset submessage yields the default instance, whose state is the enum's default;
  // the read doesn't make has_fix() true.
  EXPECT_EQ(match.fix().state(), tenant::Fix::UNKNOWN);

  tenant::ComponentGraph::Node node;
  node.mutable_file()->set_id("f");
  EXPECT_FALSE(node.has_package());
  EXPECT_EQ(node.typed_node_case(), tenant::ComponentGraph::Node::kFile);
  // A oneof holds one member at a time, so touching package drops the file set above.
  node.mutable_package()->set_id("p");
  EXPECT_FALSE(node.has_file());
}

TEST(TenantRecordsTest, EnumsAndMaps) {
  EXPECT_EQ(tenant::Fix::State_Name(tenant::Fix::WONT_FIX), "WONT_FIX");
  EXPECT_EQ(tenant::VulnerabilityRecord::Severity_descriptor()->FindValueByNumber(7), nullptr);

  tenant::VulnerabilityRecord rec;
  (*rec.mutable_advisories())["GHSA-1"] = "a";
  (*rec.mutable_advisories())["CVE-2"] = "b";
  // The cast stores a number without a name. The round trip must hand back 7 itself, not a
  // default, so that a reader with an older enum doesn't lose newer severities.
  rec.set_severity(static_cast<tenant::VulnerabilityRecord::Severity>(7));
  tenant::VulnerabilityRecord back;
  ASSERT_TRUE(back.ParseFromString(rec.SerializeAsString()));
  EXPECT_EQ(back.advisories().size(), 2u);
  EXPECT_EQ(back.advisories().at("CVE-2"), "b");
  EXPECT_EQ(static_cast<int>(back.severity()), 7);

  // File2 skips number 3: its types are field 4.
  EXPECT_EQ(tenant::File2::descriptor()->FindFieldByName("types")->number(), 4);
  EXPECT_EQ(tenant::VulnReportFilter::descriptor()->FindFieldByName("active_since")->number(), 5);

  // Nested types in the order the records keep: Cvss, the advisories map entry, RelatedVulnerability.
  const auto* record = tenant::VulnerabilityRecord::descriptor();
  // A map field is sugar for a repeated nested entry message, so advisories adds AdvisoriesEntry
  // to the two declared types and gives three.
  ASSERT_EQ(record->nested_type_count(), 3);
  EXPECT_EQ(record->nested_type(0)->name(), "Cvss");
  EXPECT_EQ(record->nested_type(1)->name(), "AdvisoriesEntry");
  EXPECT_EQ(record->nested_type(2)->name(), "RelatedVulnerability");
}

}  // namespace
}  // namespace zolva
