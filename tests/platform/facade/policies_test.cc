// The facade's policy operations against the typed policies fake: one page
// per listing, the filter as sent, and the folded artifact of an override.
#include "platform/facade/facade.h"

#include <gtest/gtest.h>

#include "base/warnings.h"
#include "frame/useragent.h"
#include "support/test_org.h"
#include "tests/fake/policies/policies_service.h"

namespace zolva::platform::facade {
namespace {

namespace pv1 = ::zolvane::platform::policies::v1;
using testing::kOrg;

class FacadePoliciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.state.SetBearer("Bearer tok");
    server_ = fake::StartFakePlatform(fake_.services());
    ASSERT_TRUE(server_);
    auto built = NewClients(useragent::WithUserAgent(Context::Background(), "zolva/9.9.9"), server_->url(), "sid",
                            "tok", {WithVersion(Version::V2)});
    ASSERT_TRUE(built.ok());
    facade_ = std::move(*built);
  }
  template <class Req>
  Req last(const std::string& method) {
    auto calls = fake_.state.Calls(method);
    Req req;
    EXPECT_FALSE(calls.empty()) << method;
    if (!calls.empty()) { EXPECT_TRUE(req.ParseFromString(calls.back().request_bytes)); }
    return req;
  }

  fake::policies::PoliciesFake fake_;
  std::unique_ptr<fake::ScriptedServer> server_;
  std::unique_ptr<Clients> facade_;
};

TEST_F(FacadePoliciesTest, ListingsReadOnePageWithTheParentAsSent) {
  fake_.state.SetPageSize(2);
  for (int i = 0; i < 3; ++i) {
    pv1::Binding b;
    b.set_policy("p");
    fake_.state.PutBinding(kOrg + "/00000000000000f1", b);
  }
  auto listed = facade_->ListBindings(Context::Background(), kOrg + "/00000000000000f1");
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->size(), 2u);  // the next page is not asked for
  auto req = last<pv1::BindingFilter>(fake::policies::Method("Bindings", "ListBindings"));
  EXPECT_EQ(req.uidp().descendants_of(), kOrg + "/00000000000000f1");
  EXPECT_EQ(req.page_size(), 0);

  // No parent, no filter: the service refuses it, and the error comes back as it is.
  auto unscoped = facade_->ListPolicies(Context::Background(), "");
  EXPECT_FALSE(unscoped.ok());
  EXPECT_FALSE(last<pv1::PolicyFilter>(fake::policies::Method("Policies", "ListPolicies")).has_uidp());
}

TEST_F(FacadePoliciesTest, OverrideArtifactIsFoldedBothWays) {
  struct Case {
    std::string artifact, digest, sent;
  };
  for (const Case& c : std::vector<Case>{{"sha256:abc", "", "sha256:abc"},
                                         {"pkg:npm/a@1", "sha256:abc", "pkg:npm/a@1"},
                                         {"", "sha256:abc", "sha256:abc"},
                                         {"", "", ""}}) {
    fake_.state.overrides.clear();  // one override per policy and artifact
    Override o{.PolicyID = "p", .ArtifactID = c.artifact, .Digest = c.digest, .Reason = "why"};
    auto made = facade_->CreateOverride(Context::Background(), kOrg, &o);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    auto req = last<pv1::CreateOverrideRequest>(fake::policies::Method("Overrides", "CreateOverride"));
    EXPECT_EQ(req.override().artifact_id(), c.sent);
    ZOLVA_DEPRECATED_FIELD(EXPECT_EQ(req.override().digest(), c.sent);)
    EXPECT_EQ((*made)->ArtifactID, c.sent);
    EXPECT_EQ((*made)->Digest, c.sent);
  }
}

TEST_F(FacadePoliciesTest, PolicyRecordsPassNumbersThroughAndDropFormats) {
  pv1::Policy p;
  p.set_id(kOrg + "/00000000000000a1");
  p.set_name("odd");
  p.set_policy_type(static_cast<pv1::PolicyType>(7));
  auto* s = p.add_parameter_schemas();
  s->set_name("purl");
  s->set_format(pv1::PARAMETER_FORMAT_PURL);
  s->mutable_default_()->set_string_value("pkg:npm/a");
  fake_.state.PutPolicy(p);
  auto listed = facade_->ListPolicies(Context::Background(), kOrg);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  const Policy& got = *(*listed)[0];
  EXPECT_EQ(got.PolicyType, 7);
  EXPECT_FALSE(got.CreatedAt.set);
  ASSERT_EQ(got.ParameterSchemas.size(), 1u);
  EXPECT_EQ(got.ParameterSchemas[0]->Default->string_value(), "pkg:npm/a");

  auto updated = facade_->UpdatePolicy(Context::Background(), &got);
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_EQ((*updated)->PolicyType, 7);
  auto sent = last<pv1::Policy>(fake::policies::Method("Policies", "UpdatePolicy"));
  EXPECT_EQ(sent.policy_type(), 7);
  EXPECT_EQ(sent.parameter_schemas(0).format(), pv1::PARAMETER_FORMAT_UNSPECIFIED);
}

}  // namespace
}  // namespace zolva::platform::facade
