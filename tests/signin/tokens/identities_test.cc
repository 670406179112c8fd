// The facade's identity record against the v2 message.
#include "platform/facade/identities.h"

#include <gtest/gtest.h>

#include "zolvane/platform/iam/v2/identities.pb.h"

namespace zolva::platform::facade {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// The record can hold an exact issuer beside an issuer pattern, and claim matching beside static
// keys, but the message has one slot for each pair. The test fills both sides to pin which one is
// sent.
TEST(IdentityConversion, ExactValuesWinAndOneRelationshipIsSent) {
  Identity id;
  id.ID = "x";
  id.Name = "n";
  id.DelegationOnly = true;
  id.ClaimMatch = facade::ClaimMatch{};
  id.ClaimMatch->Issuer = "iss";
  id.ClaimMatch->IssuerPattern = "i.*";
  id.ClaimMatch->SubjectPattern = "s.*";
  id.ClaimMatch->Claims = {{"k", "v"}};
  id.StaticKeys = facade::StaticKeys{};
  auto m = IdentityToV2(id);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->relationship_case(), v2::Identity::kClaimMatch);
  EXPECT_EQ(m->claim_match().iss_case(), v2::Identity::ClaimMatch::kIssuer);
  EXPECT_EQ(m->claim_match().sub_case(), v2::Identity::ClaimMatch::kSubjectPattern);
  EXPECT_EQ(m->claim_match().aud_case(), v2::Identity::ClaimMatch::AUD_NOT_SET);
  EXPECT_TRUE(m->delegation_only());

  Identity back = IdentityFromV2(*m);
  EXPECT_EQ(back.ClaimMatch->Issuer, "iss");
  // The pattern "i.*" lost to "iss" on the way out, so the round trip cannot bring it back.
  EXPECT_EQ(back.ClaimMatch->IssuerPattern, "");
  EXPECT_EQ(back.ClaimMatch->Claims.at("k"), "v");
  EXPECT_FALSE(back.StaticKeys);
  EXPECT_FALSE(back.CreatedAt.set);
}

TEST(IdentityConversion, ServicePrincipals) {
  v2::Identity m;
  // Setting the member to its zero value still selects it in the oneof. Reading it back must give
  // an empty name and no other relationship.
  m.set_service_principal(static_cast<v2::ServicePrincipal>(0));
  Identity unspecified = IdentityFromV2(m);
  EXPECT_EQ(unspecified.ServicePrincipal, "");
  EXPECT_FALSE(unspecified.ClaimMatch || unspecified.StaticKeys || unspecified.AWSIdentity);

  Identity bad;
  bad.ServicePrincipal = "NOT_A_SERVICE";
  // An unknown name is an error that quotes it, not a message carrying the zero value.
  auto refused = IdentityToV2(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), R"(service principal "NOT_A_SERVICE" is not supported by the v2 API)");
}

}  // namespace
}  // namespace zolva::platform::facade
