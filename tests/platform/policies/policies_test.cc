// The registry-policies bundle against the typed fake, the artifact of a
// decision or override, and the event hooks of the policy messages.
#include "platform/policies/clients.h"

#include <gtest/gtest.h>

#include "base/warnings.h"
#include "platform/cloudevents.h"
#include "platform/connection/connection.h"
#include "tests/fake/policies/policies_service.h"

namespace zolva::platform::policiesv1 {
namespace {

// Covers a client bundle calling a fake server, the choice between artifact id and digest on three
// message types, and the event attributes derived from a message id. The bundle test seeds the
// fake, makes calls, closes the bundle and then calls again over the same connection. The other
// two tests build their messages in place and need no server. The organization id is forty
// characters long, which the prefix check on a new binding relies on.
constexpr char kOrg[] = "0123456789abcdef0123456789abcdef01234567";

TEST(PoliciesBundleTest, CallsReachTheServicesAndCloseLeavesTheConnectionOpen) {
  fake::policies::PoliciesFake fake;
  pv1::Policy p;
  p.set_id(std::string(kOrg) + "/00000000000000a1");
  p.set_name("cooldown");
  p.set_policy_type(pv1::POLICY_TYPE_CUSTOM);
  // The binding below refers to this policy by its id, and the final listing counts it as the
  // single item.
  fake.state.PutPolicy(p);
  auto server = fake::StartFakePlatform(fake.services());
  ASSERT_TRUE(server);
  auto conn = connection::Dial(server->url(), {});
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  auto bundle = NewClientsFromConnection(*conn);

  pv1::CreateBindingRequest create;
  create.set_parent_id(kOrg);
  create.mutable_binding()->set_policy(p.id());
  create.mutable_binding()->set_mode(pv1::POLICY_MODE_DRY_RUN);
  auto made = bundle->Bindings().CreateBinding(Context::Background(), create);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  // Forty characters of organization id plus the slash make 41, so this proves that the new
  // binding's id lies directly under the requested parent.
  EXPECT_EQ(made->id().substr(0, 41), std::string(kOrg) + "/");

  // A second binding of the same policy is refused as the platform refuses it.
  auto again = bundle->Bindings().CreateBinding(Context::Background(), create);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().Message().find("already exists"), std::string::npos);

  // The listing that follows goes through the same bundle after its Close, so it succeeds only if
  // Close leaves the caller's connection usable.
  EXPECT_TRUE(bundle->Close().ok());
  pv1::PolicyFilter filter;
  filter.mutable_uidp()->set_descendants_of(kOrg);
  auto listed = bundle->Policies().ListPolicies(Context::Background(), filter);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->items_size(), 1);
  auto calls = fake.state.Calls(fake::policies::Method("Bindings", "CreateBinding"));
  // The refused duplicate is counted as well, since it did reach the service: one call accepted,
  // one refused.
  ASSERT_EQ(calls.size(), 2u);
}

TEST(PoliciesArtifactTest, ArtifactIdWinsOverTheOlderDigest) {
  struct Case {
    std::string artifact, digest, want;
  };
  // With both values set the artifact id wins, with an empty id the digest is used, and with both
  // empty the result is an empty string.
  for (const Case& c : std::vector<Case>{{"pkg:npm/a@1", "sha256:d", "pkg:npm/a@1"},
                                         {"", "sha256:d", "sha256:d"},
                                         {"", "", ""}}) {
    pv1::Override o;
    o.set_artifact_id(c.artifact);
    // The macro takes the whole statement, so the semicolon belongs inside the parentheses and
    // none follows.
    ZOLVA_DEPRECATED_FIELD(o.set_digest(c.digest);)
    pv1::Decision d;
    d.set_artifact_id(c.artifact);
    ZOLVA_DEPRECATED_FIELD(d.set_digest(c.digest);)
    pv1::DecisionFilter f;
    f.set_artifact_id(c.artifact);
    ZOLVA_DEPRECATED_FIELD(f.set_digest(c.digest);)
    EXPECT_EQ(GetArtifactIdOrDigest(&o), c.want);
    EXPECT_EQ(GetArtifactIdOrDigest(&d), c.want);
    EXPECT_EQ(GetArtifactIdOrDigest(&f), c.want);
  }
  // The cast selects the overload, because a bare nullptr would fit each of the three pointer
  // types. A null message yields an empty string.
  EXPECT_EQ(GetArtifactIdOrDigest(static_cast<const pv1::Override*>(nullptr)), "");
}

TEST(PoliciesEventsTest, GroupIsTheParentOfTheId) {
  const std::string child = std::string(kOrg) + "/0123456789abcdef";
  pv1::Binding b;
  b.set_id(child);
  EXPECT_EQ(cloudevents::CloudEventsExtension(b, "group").value, kOrg);
  // An attribute the message does not define is reported through `present`, which keeps it apart
  // from one that is defined but empty.
  EXPECT_FALSE(cloudevents::CloudEventsExtension(b, "audience").present);
  EXPECT_EQ(cloudevents::CloudEventsSubject(b), child);
  // An id without a slash has no parent part, so the group becomes "/". The empty id of the
  // default policy below gives the same.
  b.set_id(kOrg);
  EXPECT_EQ(cloudevents::CloudEventsExtension(b, "group").value, "/");
  pv1::DeleteOverrideRequest del;
  del.set_id(child);
  EXPECT_EQ(cloudevents::CloudEventsSubject(del), child);
  EXPECT_EQ(cloudevents::CloudEventsExtension(pv1::Policy(), "group").value, "/");
}

}  // namespace
}  // namespace zolva::platform::policiesv1
