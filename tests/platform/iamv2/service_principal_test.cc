// Service principals by their short names, shared with the first generation.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "platform/iamv2/service_principal.h"

namespace zolva::platform::iamv2 {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// Takes principals to their short names and back, using the first generation's enum, read through
// its descriptor, as the reference for the names.
TEST(ServicePrincipalTest, ShortNamesAreTheFirstGenerationsNames) {
  const auto* v1 = google::protobuf::DescriptorPool::generated_pool()->FindEnumTypeByName(
      "zolvane.platform.iam.ServicePrincipal");
  ASSERT_NE(v1, nullptr);
  // Covers 1 to 14; zero, the unspecified value, is checked on its own below.
  for (int n = 1; n < 15; ++n) {
    auto value = static_cast<v2::ServicePrincipal>(n);
    std::string shortName = ServicePrincipalShortName(value);
    EXPECT_EQ(shortName, v1->FindValueByNumber(n)->name());
    EXPECT_EQ(ParseServicePrincipal(shortName), value);
  }
  EXPECT_EQ(ServicePrincipalShortName(v2::SERVICE_PRINCIPAL_UNSPECIFIED), "UNSPECIFIED");
  EXPECT_EQ(ParseServicePrincipal("UNSPECIFIED"), v2::SERVICE_PRINCIPAL_UNSPECIFIED);
  // A number without a name comes out as its decimal digits.
  EXPECT_EQ(ServicePrincipalShortName(static_cast<v2::ServicePrincipal>(42)), "42");
  // Parsing is exact: lower case, the empty string and the full prefixed enum name are all
  // refused.
  for (const char* unknown : {"NOPE", "registry", "", "SERVICE_PRINCIPAL_REGISTRY"}) {
    EXPECT_FALSE(ParseServicePrincipal(unknown)) << unknown;
  }
}

}  // namespace
}  // namespace zolva::platform::iamv2
