// The protobuf JSON mapping and wire form of the cases the API definitions
// rely on: absent against zero optional fields, declared JSON names, enum
// names and unnamed numbers, map keys, timestamps.
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "tests/proto/json_text.h"
#include "zolvane/annotations/mcp.pb.h"
#include "zolvane/platform/common/v1/uidp.platform.pb.h"
#include "zolvane/platform/iam/v1/group.platform.pb.h"
#include "zolvane/platform/iam/v1/identity.platform.pb.h"
#include "zolvane/platform/iam/v1/identity_providers.platform.pb.h"
#include "zolvane/platform/tenant/v1/sbom.platform.pb.h"

namespace zolva {
namespace {

namespace pb = ::google::protobuf;

std::unique_ptr<pb::Message> newMessage(const std::string& type) {
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (!d) return nullptr;
  return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

using prototest::toJSON;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct RoundTrip {
  const char* type;
  const char* input;  // protobuf JSON as a client or server might write it
  const char* json;   // what the program prints
  const char* wire;   // the encoding in hex; nullptr when not checked
};

TEST(JSONMappingTest, RoundTrips) {
  const RoundTrip cases[] = {
      // An empty filter is an empty object and zero bytes.
      {"zolvane.platform.common.UIDPFilter", "{}", "{}", ""},
      {"zolvane.platform.common.UIDPFilter", R"({"in_root": true})", R"({"inRoot":true})", "2001"},
      {"zolvane.platform.common.UIDPFilter", R"({"ids": ["c", "a", "b"]})", R"({"ids":["c","a","b"]})",
       "2a01632a01612a0162"},
      // An empty filter message inside a request is present, unlike an absent one.
      {"zolvane.platform.iam.GroupFilter", R"({"uidp": {}})", R"({"uidp":{}})", "1200"},
      {"zolvane.platform.iam.GroupFilter", "{}", "{}", ""},
      // Declared in lower camel case: the JSON name is the field name, number 3.
      {"zolvane.platform.events.IdentityMetadata", R"({"updatesOptIn": true})", R"({"updatesOptIn":true})",
       "1801"},
      {"zolvane.platform.events.IdentityMetadata", R"({"updatesOptIn": false})", "{}", ""},
      {"zolvane.platform.events.IdentityMetadata.OnboardingQuestions",
       R"({"jobTitle": "x", "utm_campaign": "y"})", R"({"jobTitle":"x","utmCampaign":"y"})", "2201783a0179"},
      // Presence-tracked scalars: false or "" set differ from absent.
      {"zolvane.platform.iam.ScimUserFilter", R"({"active": false})", R"({"active":false})", "2000"},
      {"zolvane.platform.iam.ScimUserFilter", "{}", "{}", ""},
      {"zolvane.annotations.MCP", R"({"destructive": false})", R"({"destructive":false})", "2000"},
      {"zolvane.platform.tenant.Sbom2", R"({"digest": ""})", R"({"digest":""})", "6200"},
      // Enums print by name; a number without a name keeps its number.
      {"zolvane.platform.iam.Group", R"({"status": "ORG_STATUS_SUSPENDED", "kind": 5})",
       R"({"kind":"ORG_KIND_AWS_MARKETPLACE","status":"ORG_STATUS_SUSPENDED"})", "30053803"},
      {"zolvane.platform.iam.Group", R"({"status": 9})", R"({"status":9})", "3809"},
      {"zolvane.platform.iam.AccountAssociationsStatus", R"({"ready": "NotReady"})", R"({"ready":"NotReady"})",
       "0802"},
      {"zolvane.platform.iam.RoleBindingList.Binding", R"({"managedBy": 2, "managed_by_uidp": "u"})",
       R"({"managedBy":"MANAGED_BY_SCIM","managedByUidp":"u"})", nullptr},
      // Map keys: strings as they are, integers as decimal strings.
      {"zolvane.platform.iam.Group", R"({"resourceLimits": {"repos": 10}})", R"({"resourceLimits":{"repos":10}})",
       "2209"  "0a057265706f73100a"},
      {"zolvane.platform.iam.AccountAssociations.GitHub",
       R"({"appInstallations": {"42": {"installations": [{"installationId": "7", "name": "n"}]}}})",
       R"({"appInstallations":{"42":{"installations":[{"installationId":"7","name":"n"}]}}})", nullptr},
      // Timestamps as RFC 3339 text in UTC; default members left out, in field order.
      {"zolvane.platform.iam.ExternalGroupRoleMappingList",
       R"({"items": [{"privilegedRole": true, "createdAt": "2024-01-02T03:04:05Z", "scope": "s", "id": "m"},
                     {"id": "n", "privilegedRole": false}]})",
       R"({"items":[{"id":"m","scope":"s","createdAt":"2024-01-02T03:04:05Z","privilegedRole":true},{"id":"n"}]})",
       nullptr},
      // Field numbers past a gap: capabilities of WhoAmI are field 101.
      {"zolvane.platform.auth.WhoAmI", R"({"email": "a@b"})", R"({"email":"a@b"})", "b2060361406"
                                                                                     "2"},
      {"zolvane.platform.oidc.ExchangeRequest", R"({"identity_provider": "idp", "cap": ["groups.list"]})",
       R"({"cap":["groups.list"],"identityProvider":"idp"})", nullptr},
      {"zolvane.platform.iam.GroupInviteRequest", R"({"ttl": "5400s"})", R"({"ttl":"5400s"})", "1203" "08982a"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.input);
    auto msg = newMessage(c.type);
    ASSERT_TRUE(msg) << c.type;
    ASSERT_TRUE(pb::util::JsonStringToMessage(c.input, msg.get()).ok());
    EXPECT_EQ(toJSON(*msg), c.json);
    std::string bytes = msg->SerializeAsString();
    if (c.wire) { EXPECT_EQ(hex(bytes), c.wire); }
    auto back = newMessage(c.type);
    ASSERT_TRUE(back->ParseFromString(bytes));
    EXPECT_EQ(toJSON(*back), c.json);
  }
}

TEST(JSONMappingTest, EnumTextOfUnnamedNumbers) {
  using ::zolvane::platform::iam::OrgStatus_Name;
  EXPECT_EQ(OrgStatus_Name(::zolvane::platform::iam::ORG_STATUS_SUSPENDED), "ORG_STATUS_SUSPENDED");
  const auto* sp = ::zolvane::platform::iam::ServicePrincipal_descriptor();
  EXPECT_EQ(sp->value_count(), 15);
  EXPECT_EQ(sp->FindValueByNumber(0)->name(), "UNKNOWN");
  EXPECT_EQ(sp->FindValueByNumber(15), nullptr);
  ::zolvane::platform::iam::Identity id;
  id.set_service_principal(static_cast<::zolvane::platform::iam::ServicePrincipal>(15));
  EXPECT_EQ(toJSON(id), R"({"servicePrincipal":15})");
}

TEST(JSONMappingTest, OneofsReplaceTheirMember) {
  ::zolvane::platform::iam::Identity id;
  EXPECT_EQ(id.relationship_case(), ::zolvane::platform::iam::Identity::RELATIONSHIP_NOT_SET);
  EXPECT_EQ(id.service_principal(), ::zolvane::platform::iam::UNKNOWN);
  id.mutable_claim_match()->set_issuer("a");
  id.mutable_claim_match()->set_issuer_pattern("b.*");
  EXPECT_FALSE(id.claim_match().has_issuer());
  id.set_service_principal(::zolvane::platform::iam::SKILLS);
  EXPECT_FALSE(id.has_claim_match());
}

TEST(JSONMappingTest, UnknownAndReservedNumbersSurvive) {
  // Field 2 of IdentityProvider.SCIM is reserved: a value sent under it is kept as unknown.
  const std::string withReserved = "\x10\x01";
  ::zolvane::platform::iam::IdentityProvider::SCIM scim;
  ASSERT_TRUE(scim.ParseFromString(withReserved));
  EXPECT_EQ(scim.SerializeAsString(), withReserved);
  EXPECT_FALSE(scim.enabled());
}

}  // namespace
}  // namespace zolva
