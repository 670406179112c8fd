// The library, ecosystem, package, matcher and entitlement definitions:
// access rules read back from the generated pool, the credential mark,
// presence through the JSON mapping, unknown enumeration numbers, wire
// numbers that differ from declaration order, and the event hooks.
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cloudevents.h"
#include "primitives/annotations/annotations.h"
#include "tests/proto/json_text.h"
#include "zolvane/capabilities/capabilities.pb.h"
#include "zolvane/platform/ecosystems/v1/entitlements.platform.pb.h"
#include "zolvane/platform/entitlements/v1alpha1/features.pb.h"
#include "zolvane/platform/entitlements/v2beta1/organization_entitlements.pb.h"
#include "zolvane/platform/libraries/v1/aws_marketplace_subscriptions.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/resolution_cache.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v2beta1/request_groups.pb.h"
#include "zolvane/platform/libraries/v2beta1/storage_usage.pb.h"

namespace zolva {
namespace {

namespace pb = ::google::protobuf;
namespace cap = ::zolvane::capabilities;
namespace lib = ::zolvane::platform::libraries;
namespace lib2 = ::zolvane::platform::libraries::v2beta1;
namespace feat = ::zolvane::platform::entitlements::v1alpha1;
namespace orgent = ::zolvane::platform::entitlements::v2beta1;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using prototest::toJSON;

// Parses JSON into a fresh M. M appears only in the return type, so callers must name it, as in
// fromJSON<orgent::Limit>(json).
template <class M>
M fromJSON(const std::string& json) {
  M m;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  // After a failed parse the test is marked failed but m is still returned, so later checks may
  // report follow-on failures. The streamed text tells which input was at fault.
  EXPECT_TRUE(pb::util::JsonStringToMessage(json, &m).ok()) << json;
  return m;
}

// Encodes m and decodes the bytes into a new message, so whatever the result holds must have been
// on the wire. A field without presence tracking is not written at its default, while an
// explicitly set optional one is; the presence checks below depend on that difference.
template <class M>
M wireRoundTrip(const M& m) {
  M back;
  EXPECT_TRUE(back.ParseFromString(m.SerializeAsString()));
  return back;
}

// Looks up each method by its "/package.Service/Method" path and compares the IAM rule in its
// options with the table. Changing a capability or scope in a definition needs a matching change
// here.
TEST(LibrariesProtoTest, AccessRulesReadBackFromThePool) {
  struct Case {
    const char* method;
    // Order counts: ElementsAreArray compares position by position, so DeleteFeatureEntitlement
    // must declare CAP_ENTITLEMENTS_FEATURES_MANAGE before CAP_INTERNAL.
    std::vector<cap::Capability> caps;
    // True in this table only for list calls. A new row must state it explicitly, since both
    // values are compared.
    bool unscoped;
  };
  const Case cases[] = {
      {"/zolvane.platform.libraries.LibraryPolicies/ListPolicies", {cap::CAP_LIBRARIES_POLICY_LIST}, true},
      {"/zolvane.platform.libraries.LibraryPolicies/UpdatePolicy", {cap::CAP_LIBRARIES_POLICY_UPDATE}, false},
      {"/zolvane.platform.libraries.LibraryPolicyBlockEvents/ListBlockEvents",
       {cap::CAP_LIBRARIES_POLICY_BLOCK_EVENT_LIST}, true},
      {"/zolvane.platform.libraries.Malware/ListBlockList", {cap::CAP_LIBRARIES_ARTIFACTS_LIST}, true},
      {"/zolvane.platform.libraries.ResolutionCache/Zap", {cap::CAP_LIBRARIES_CACHE_INVALIDATE}, false},
      {"/zolvane.platform.libraries.AWSMarketplaceSubscriptions/List",
       {cap::CAP_LIBRARIES_AWS_MARKETPLACE_SUBSCRIPTIONS_LIST}, true},
      {"/zolvane.platform.libraries.v2beta1.StorageUsageService/GetStorageUsage",
       {cap::CAP_LIBRARIES_STORAGE_USAGE_GET}, false},
      {"/zolvane.platform.libraries.v2beta1.RequestGroupsService/RefreshCoverage",
       {cap::CAP_LIBRARIES_REQUEST_GROUPS_REFRESH_COVERAGE}, false},
      {"/zolvane.platform.entitlements.v1alpha1.Features/DeleteFeatureEntitlement",
       {cap::CAP_ENTITLEMENTS_FEATURES_MANAGE, cap::CAP_INTERNAL}, false},
      {"/zolvane.platform.entitlements.v1alpha1.Features/SetFeatureEntitlement", {cap::CAP_IAM_GROUPS_UPDATE}, false},
      {"/zolvane.platform.entitlements.v2beta1.EntitlementsService/GetOrganizationEntitlements",
       {cap::CAP_ENTITLEMENTS_GET}, false},
      {"/zolvane.platform.matcher.ImageMatcher/MatchImage", {cap::CAP_REPO_LIST}, false},
      {"/zolvane.platform.packages.Entitlements/List", {cap::CAP_PACKAGES_ENTITLEMENTS_LIST}, true},
      {"/zolvane.platform.ecosystems.Entitlements/Delete", {cap::CAP_LIBRARIES_ENTITLEMENTS_DELETE}, false},
  };
  for (const Case& c : cases) {
    const pb::MethodDescriptor* m = annotations::FindMethod(c.method);
    // The rule is read through *m, so a missing method has to end the test here. Rows after the
    // missing one are then not checked.
    ASSERT_NE(m, nullptr) << c.method;
    annotations::IAMRule rule = annotations::ReadIAMRule(*m);
    EXPECT_EQ(rule.mode, annotations::IAMRule::Mode::kEnabled) << c.method;
    EXPECT_THAT(rule.capabilities, ElementsAreArray(c.caps)) << c.method;
    EXPECT_EQ(rule.unscoped, c.unscoped) << c.method;
  }
}

// Pins the number of methods in each service, so adding or removing one fails until the table is
// updated. It then pins two positions in the largest service.
TEST(LibrariesProtoTest, MethodCountsAndOrder) {
  struct Case {
    const char* service;
    int methods;
  };
  for (Case c : {Case{"zolvane.platform.libraries.Artifacts", 3}, Case{"zolvane.platform.libraries.Entitlements", 3},
                 Case{"zolvane.platform.libraries.NpmPackages", 2}, Case{"zolvane.platform.libraries.Malware", 2},
                 Case{"zolvane.platform.libraries.LibraryPolicies", 4},
                 Case{"zolvane.platform.libraries.LibraryPolicyBindings", 4},
                 Case{"zolvane.platform.libraries.LibraryPolicyBlockEvents", 1},
                 Case{"zolvane.platform.libraries.AWSMarketplaceSubscriptions", 5},
                 Case{"zolvane.platform.libraries.ResolutionCache", 4},
                 Case{"zolvane.platform.libraries.v2beta1.ArtifactsService", 3},
                 Case{"zolvane.platform.libraries.v2beta1.StorageUsageService", 1},
                 Case{"zolvane.platform.libraries.v2beta1.RequestGroupsService", 14},
                 Case{"zolvane.platform.ecosystems.Entitlements", 3}, Case{"zolvane.platform.packages.Entitlements", 1},
                 Case{"zolvane.platform.matcher.ImageMatcher", 1},
                 Case{"zolvane.platform.entitlements.v1alpha1.Features", 4},
                 Case{"zolvane.platform.entitlements.v2beta1.EntitlementsService", 1}}) {
    const pb::ServiceDescriptor* s = pb::DescriptorPool::generated_pool()->FindServiceByName(c.service);
    ASSERT_NE(s, nullptr) << c.service;
    EXPECT_EQ(s->method_count(), c.methods) << c.service;
  }
  // This second lookup has no null check of its own: the loop above has already asserted that this
  // service exists. Keep its row in the table, or add a check here.
  const pb::ServiceDescriptor* rg =
      pb::DescriptorPool::generated_pool()->FindServiceByName("zolvane.platform.libraries.v2beta1.RequestGroupsService");
  // method() takes a zero-based index in declaration order, so 11 is the twelfth method and 13 the
  // last of the fourteen counted above.
  EXPECT_EQ(rg->method(11)->name(), "ListRequestedLibraries");
  EXPECT_EQ(rg->method(13)->name(), "ListRequestedLibraryVersionCves");
}

TEST(LibrariesProtoTest, CredentialFieldsBearTheSecretMark) {
  // The call logger prints marked fields as "[REDACTED]"; the AWS purchase
  // token is the one credential these definitions carry.
  const pb::FieldDescriptor* token =
      lib::CreateAWSMarketplaceSubscriptionRequest::descriptor()->FindFieldByName("aws_token");
  ASSERT_NE(token, nullptr);
  EXPECT_TRUE(annotations::IsSecret(*token));
  // A plain field of the same message must stay unmarked, which shows that the mark belongs to the
  // field and not to the whole request.
  EXPECT_FALSE(annotations::IsSecret(*lib::CreateAWSMarketplaceSubscriptionRequest::descriptor()->FindFieldByName("parent_id")));
}

// Checks that a field set to its default value is still told apart from an unset one, in JSON and
// in bytes. Getters cannot show this, as they return the default in both cases, so the test asks
// the has_ methods or compares the printed text.
TEST(LibrariesProtoTest, PresenceSurvivesJSONAndWire) {
  feat::SetFeatureEntitlementRequest set;
  // Setting "" counts as setting the field. The token must then be printed, read back from JSON
  // and decoded from bytes as present, while the "{}" input gives the absent case to compare with.
  set.set_expected_version_token("");
  EXPECT_EQ(toJSON(set), R"({"expectedVersionToken":""})");
  EXPECT_TRUE(fromJSON<feat::SetFeatureEntitlementRequest>(toJSON(set)).has_expected_version_token());
  EXPECT_TRUE(wireRoundTrip(set).has_expected_version_token());
  EXPECT_FALSE(fromJSON<feat::SetFeatureEntitlementRequest>("{}").has_expected_version_token());

  feat::SandboxChecksConfig checks;
  EXPECT_EQ(toJSON(checks), "{}");
  // The message printed as "{}" a moment ago; after storing 0 it must print the member, although
  // the stored value equals the default.
  checks.set_max_outstanding_runs(0);
  EXPECT_EQ(toJSON(checks), R"({"maxOutstandingRuns":0})");
  EXPECT_TRUE(fromJSON<feat::SandboxChecksConfig>(toJSON(checks)).has_max_outstanding_runs());
  EXPECT_TRUE(wireRoundTrip(checks).has_max_outstanding_runs());

  feat::ResourceClassLimit rc;
  rc.set_memory_mib(2048);
  rc.set_disk_mib(0);
  // The protobuf JSON mapping writes 64-bit integers as quoted strings, hence "2048" and "0",
  // whereas maxOutstandingRuns above prints as a bare 0.
  EXPECT_EQ(toJSON(rc), R"({"memoryMib":"2048","diskMib":"0"})");
  EXPECT_FALSE(wireRoundTrip(feat::ResourceClassLimit()).has_disk_mib());

  lib::LibraryPolicy policy;
  EXPECT_FALSE(fromJSON<lib::LibraryPolicy>(toJSON(policy)).has_cooldown_days());
  policy.set_cooldown_days(0);
  EXPECT_EQ(toJSON(policy), R"({"cooldownDays":0})");
  lib::LibraryPolicy back = fromJSON<lib::LibraryPolicy>(toJSON(policy));
  EXPECT_TRUE(back.has_cooldown_days());
  // Needed beside has_cooldown_days(): together they prove that a zero was carried over, not
  // merely that some value was.
  EXPECT_EQ(back.cooldown_days(), 0);

  // Three distinct states of a limit: no max, a max of zero and a max of -1. Each goes from JSON
  // to message to bytes and back to the same text, so none may collapse into another.
  for (const char* json : {R"({})", R"({"max":"0"})", R"({"max":"-1"})"}) {
    orgent::Limit limit = fromJSON<orgent::Limit>(json);
    EXPECT_EQ(toJSON(wireRoundTrip(limit)), json);
  }

  lib2::ListRequestGroupsRequest rg;
  rg.set_for_cve_remediation(false);
  EXPECT_EQ(toJSON(rg), R"({"forCveRemediation":false})");
  EXPECT_FALSE(lib2::ListRequestGroupsResponse().has_total_count());
}

// Enum fields here are open: a number the definition does not name is kept when decoded and
// printed as a number. A peer with newer definitions can therefore send values this program has no
// name for.
TEST(LibrariesProtoTest, UnknownEnumNumbersSurviveAndPrintAsNumbers) {
  lib::Entitlement ent;
  ASSERT_TRUE(ent.ParseFromString(fromJSON<lib::Entitlement>(R"({"ecosystem":"JAVASCRIPT","policy":"POLICY_ZOLVANE"})")
                                      .SerializeAsString()));
  EXPECT_EQ(toJSON(ent), R"({"ecosystem":"JAVASCRIPT","policy":"POLICY_ZOLVANE"})");
  // 13 has no name in this enum, so the printed value changes from "JAVASCRIPT" to a bare 13,
  // while the policy beside it still prints by name.
  ent.set_ecosystem(static_cast<lib::Ecosystem>(13));
  EXPECT_EQ(toJSON(wireRoundTrip(ent)), R"({"ecosystem":13,"policy":"POLICY_ZOLVANE"})");

  orgent::OrganizationEntitlements answer;
  // The same rule for a repeated enum field: the unnamed element stays in the list and is not
  // dropped.
  answer.add_unavailable_products(static_cast<orgent::Product>(99));
  EXPECT_EQ(toJSON(wireRoundTrip(answer)), R"({"unavailableProducts":[99]})");

  feat::FeatureEntitlement fe;
  fe.set_source(static_cast<feat::FeatureSource>(42));
  feat::FeatureEntitlement fe2 = wireRoundTrip(fe);
  EXPECT_EQ(fe2.source(), 42);
  // The source was set but no member of the config oneof, and decoding must not invent one. Code
  // that switches on config_case() has to handle this value.
  EXPECT_EQ(fe2.config_case(), feat::FeatureEntitlement::CONFIG_NOT_SET);

  // The name tables are exact: commands upper-case input before a lookup.
  lib::Ecosystem e;
  EXPECT_TRUE(lib::Ecosystem_Parse("JAVA", &e));
  EXPECT_EQ(e, lib::JAVA);
  EXPECT_FALSE(lib::Ecosystem_Parse("java", &e));
  lib2::StorageUsageEcosystem su;
  EXPECT_TRUE(lib2::StorageUsageEcosystem_Parse("STORAGE_USAGE_ECOSYSTEM_UNSPECIFIED", &su));
  // The prefix alone is not enough; the complete name has to exist in the enum, as the UNSPECIFIED
  // one does.
  EXPECT_FALSE(lib2::StorageUsageEcosystem_Parse("STORAGE_USAGE_ECOSYSTEM_NPM", &su));
  // A separate enum from lib::Ecosystem, declared in another package under the same short name, so
  // it needs the full qualification.
  EXPECT_EQ(::zolvane::platform::ecosystems::Ecosystem_Name(::zolvane::platform::ecosystems::PYTHON_VELMIS),
            "PYTHON_VELMIS");
}

// field(i) follows the order of declaration and number() is what goes on the wire. Here parent is
// the second field declared but has number 3, while update_mask has number 2. Renumbering to match
// the order would make existing encoded messages decode wrongly.
TEST(LibrariesProtoTest, WireNumbersFollowTheDefinitionNotTheOrder) {
  const pb::Descriptor* update = lib2::UpdateRequestGroupRequest::descriptor();
  EXPECT_EQ(update->field(1)->name(), "parent");
  EXPECT_EQ(update->field(1)->number(), 3);
  EXPECT_EQ(update->FindFieldByName("update_mask")->number(), 2);
  const pb::Descriptor* removed = lib2::RemoveItemsResponse::descriptor();
  EXPECT_EQ(removed->FindFieldByName("uid")->number(), 3);
  EXPECT_EQ(removed->FindFieldByName("parent_id")->number(), 4);
  const pb::Descriptor* remediation = lib2::CVERemediation::descriptor();
  // Number 4 has no field and is reserved, so protoc rejects a new field that tries to take it.
  EXPECT_EQ(remediation->FindFieldByNumber(4), nullptr);
  ASSERT_EQ(remediation->reserved_range_count(), 1);
  EXPECT_EQ(remediation->reserved_range(0)->start, 4);
  // The two COMPLETE statuses have different numbers, 5 and 4, so a value must not be cast from
  // one enum to the other.
  EXPECT_EQ(lib2::CVE_REMEDIATION_STATUS_COMPLETE, 5);
  EXPECT_EQ(lib2::REQUESTED_LIBRARY_CVE_STATUS_COMPLETE, 4);
  EXPECT_EQ(lib2::ListRequestedLibraryVersionCvesRequest::descriptor()->FindFieldByNumber(12), nullptr);
}

// Checks how messages supply their event subject and their "group" extension. The source of the
// group differs by type: the subscription derives it from its id, the requests and responses below
// take it from a parent field.
TEST(LibrariesProtoTest, EventHooksOfTheLibraryMessages) {
  using platform::cloudevents::CloudEventsExtension;
  using platform::cloudevents::CloudEventsSubject;
  const std::string org(40, 'a');
  struct Case {
    std::string id;
    std::string group;
  };
  // An id with a parent yields the part before the slash: forty a's plus "/0123456789abcdef" gives
  // the forty a's. An id without a slash, the empty one included, gives "/".
  for (const Case& c : {Case{org + "/0123456789abcdef", org}, Case{org, "/"}, Case{"", "/"}}) {
    lib::AWSMarketplaceSubscription sub;
    sub.set_id(c.id);
    auto ext = CloudEventsExtension(sub, "group");
    EXPECT_TRUE(ext.present) << c.id;
    EXPECT_EQ(ext.value, c.group) << c.id;
    EXPECT_EQ(CloudEventsSubject(sub), c.id);
    // The subject has its own function and is not offered as an extension, so asking for it by key
    // reports absent.
    EXPECT_FALSE(CloudEventsExtension(sub, "subject").present);
  }

  lib::ZapResolutionCacheSummary zap;
  auto ext = CloudEventsExtension(zap, "group");
  EXPECT_TRUE(ext.present);
  // Present with an empty value, unlike the "/" that an empty subscription id produces. Callers
  // must look at present and not infer it from the value.
  EXPECT_EQ(ext.value, "");
  EXPECT_FALSE(CloudEventsExtension(zap, "Group").present);

  lib2::DeleteRequestGroupRequest del;
  del.set_uid("rg-1");
  del.set_parent(org);
  EXPECT_EQ(CloudEventsSubject(del), "rg-1");
  EXPECT_EQ(CloudEventsExtension(del, "group").value, org);
  // Keys match exactly: different case, a plural or an empty key all report absent.
  for (const char* key : {"Group", "groups", ""}) EXPECT_FALSE(CloudEventsExtension(del, key).present) << key;

  const pb::Descriptor& group = *lib2::RequestGroup::descriptor();
  // This overload takes a descriptor and a null message, so whether a type has the extension can
  // be asked without an instance. With no instance to read, the subject is empty.
  EXPECT_TRUE(CloudEventsExtension(group, nullptr, "group").present);
  EXPECT_EQ(CloudEventsSubject(group, nullptr), "");
  lib2::RestoreItemsResponse restored;
  restored.set_uid("rg-2");
  restored.set_parent_id(org);
  EXPECT_EQ(CloudEventsExtension(restored, "group").value, org);
}

}  // namespace
}  // namespace zolva
