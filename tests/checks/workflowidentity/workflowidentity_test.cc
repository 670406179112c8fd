// Google workload identity provider names and the credential configuration.
#include <gtest/gtest.h>

#include "checks/workflowidentity/workflowidentity.h"

namespace zolva::workflowidentity {
namespace {

// Builds the JSON credential configuration for Google workload identity from a provider name and a
// token file path, and checks which provider names are accepted. ADC tests the file path first and
// the provider second.
constexpr char kProvider[] = "projects/123/locations/global/workloadIdentityPools/ci-pool/providers/zolvane_1";

TEST(ADC, OneCompactObjectWithSortedKeys) {
  auto got = ADC(kProvider, "/workflow-token");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The text is compared byte for byte, so key order and the absence of spaces count. The provider
  // name gains the "//iam.googleapis.com/" prefix in the audience.
  EXPECT_EQ(*got,
            "{\"audience\":\"//iam.googleapis.com/projects/123/locations/global/workloadIdentityPools/ci-pool/"
            "providers/zolvane_1\",\"credential_source\":{\"file\":\"/workflow-token\",\"format\":{\"type\":\"text\"}},"
            "\"subject_token_type\":\"urn:ietf:params:oauth:token-type:jwt\",\"token_url\":"
            "\"https://sts.googleapis.com/v1/token\",\"type\":\"external_account\"}");
}

TEST(ADC, TokenFileIsCheckedBeforeTheProvider) {
  // The provider is invalid too, so getting the file message proves the order. The length 4 keeps
  // the bytes after the NUL in the last path.
  for (const std::string& file : std::vector<std::string>{"workflow-token", "/", "", std::string("/a\0b", 4)}) {
    auto got = ADC("not a provider", file);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "token file must be an absolute file path without NUL bytes");
  }
  EXPECT_EQ(ADC("projects/x", "/t").error().Message(), "invalid Google workload identity provider resource name");
}

TEST(ValidProvider, EightPartsWithANumberAndGlobal) {
  EXPECT_TRUE(ValidProvider(kProvider));
  // Each row breaks one rule, such as a nonnumeric project or an empty pool. The last is already
  // in audience form, whose prefix ADC adds itself.
  for (const char* bad : {
           "projects/123/locations/us/workloadIdentityPools/p/providers/x",
           "projects/abc/locations/global/workloadIdentityPools/p/providers/x",
           "projects/123/locations/global/workloadIdentityPools/p.q/providers/x",
           "projects/123/locations/global/workloadIdentityPools//providers/x",
           "projects/123/locations/global/workloadIdentityPools/p/providers/x/extra",
           "//iam.googleapis.com/projects/123/locations/global/workloadIdentityPools/p/providers/x",
       })
    EXPECT_FALSE(ValidProvider(bad)) << bad;
}

}  // namespace
}  // namespace zolva::workflowidentity
