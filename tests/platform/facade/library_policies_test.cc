// The library-policy operations over the facade against the stateful fake: the
// conversions both ways, what each call sends, and one page per listing.
#include "platform/facade/library_policies.h"

#include "platform/facade/facade.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "frame/useragent.h"
#include "support/test_org.h"
#include "tests/fake/platform/library_policies_service.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"

namespace zolva::platform::facade {
namespace {

using testing::kOrg;

class FacadeLibraryPoliciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.state.SetBearer("Bearer tok");
    server_ = fake::StartFakePlatform(fake_.services());
    ASSERT_TRUE(server_);
    auto built = NewClients(useragent::WithUserAgent(Context::Background(), "zolva/9.9.9"), server_->url(), "sid",
                            "tok", {});
    ASSERT_TRUE(built.ok());
    facade_ = std::move(*built);
  }
  nlohmann::json lastRequest(const std::string& service, const std::string& method) {
    auto calls = fake_.state.Calls(fake::librarypolicies::Method(service, method));
    EXPECT_FALSE(calls.empty()) << method;
    return calls.empty() ? nlohmann::json() : nlohmann::json::parse(calls.back().request_json);
  }

  fake::librarypolicies::LibraryPoliciesFake fake_;
  std::unique_ptr<fake::ScriptedServer> server_;
  std::unique_ptr<Clients> facade_;
};

TEST_F(FacadeLibraryPoliciesTest, PoliciesRoundTripWithTheCooldownAbsentOrZero) {
  const Context ctx = Context::Background();
  auto policy = std::make_shared<LibraryPolicy>();
  policy->Name = "strict";
  policy->CooldownDays = 0;
  LibraryAllowEntry entry;
  entry.Purl = "pkg:npm/a";
  entry.BypassCooldown = true;
  policy->AllowList.push_back(entry);
  policy->CreatedAt = TimeFromUnix(5);  // never sent
  auto made = CreateLibraryPolicy(*facade_, ctx, {kOrg, policy});
  ASSERT_TRUE(made.ok()) << made.error().Message();
  auto sent = lastRequest("LibraryPolicies", "CreatePolicy");
  EXPECT_EQ(sent["parentId"], kOrg);
  EXPECT_EQ(sent["policy"]["cooldownDays"], 0);
  EXPECT_FALSE(sent["policy"].contains("createdAt"));
  ASSERT_TRUE((*made)->CooldownDays.has_value());
  EXPECT_EQ(*(*made)->CooldownDays, 0);
  EXPECT_EQ((*made)->PolicyType, libv1::LIBRARY_POLICY_TYPE_CUSTOM);

  nlohmann::ordered_json zero = **made;
  EXPECT_EQ(zero["cooldownDays"], 0);
  EXPECT_EQ(zero["allowList"], nlohmann::ordered_json::parse(R"([{"purl":"pkg:npm/a","bypass_cooldown":true}])"));
  EXPECT_EQ(zero["createdAt"], "0001-01-01T00:00:00Z");

  (*made)->CooldownDays.reset();
  auto updated = UpdateLibraryPolicy(*facade_, ctx, made->get());
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_FALSE(lastRequest("LibraryPolicies", "UpdatePolicy").contains("cooldownDays"));
  EXPECT_FALSE((*updated)->CooldownDays.has_value());
  nlohmann::ordered_json absent = **updated;
  EXPECT_FALSE(absent.contains("cooldownDays"));

  EXPECT_TRUE(DeleteLibraryPolicy(*facade_, ctx, (*made)->ID).ok());
  EXPECT_EQ(lastRequest("LibraryPolicies", "DeletePolicy")["id"], (*made)->ID);
  // The service's refusal comes back as it is.
  EXPECT_FALSE(DeleteLibraryPolicy(*facade_, ctx, (*made)->ID).ok());
}

TEST_F(FacadeLibraryPoliciesTest, ListingsReadOnePageAndReturnItsToken) {
  const Context ctx = Context::Background();
  fake_.state.SetPageSize(3);
  for (int i = 0; i < 4; ++i) {
    libv1::LibraryPolicyBinding b;
    b.set_policy("p" + std::to_string(i));
    b.set_ecosystem(libv1::GO);
    fake_.state.PutBinding(kOrg, b);
  }
  LibraryPolicyBindingListOptions o{.ParentID = kOrg, .Ecosystem = libv1::GO};
  auto first = ListLibraryPolicyBindings(*facade_, ctx, &o);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_EQ(first->Items.size(), 3u);
  EXPECT_EQ(first->Items[2]->Policy, "p2");
  EXPECT_EQ(first->NextPageToken, "p3");
  EXPECT_EQ(lastRequest("LibraryPolicyBindings", "ListBindings"),
            nlohmann::json::parse(R"({"parentId":")" + kOrg + R"(","ecosystem":"GO"})"));
  o.PageToken = first->NextPageToken;
  auto last = ListLibraryPolicyBindings(*facade_, ctx, &o);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->Items.size(), 1u);
  EXPECT_TRUE(last->NextPageToken.empty());
  EXPECT_EQ(fake_.state.Calls(fake::librarypolicies::Method("LibraryPolicyBindings", "ListBindings")).size(), 2u);

  // No options: an empty filter, which the service refuses.
  EXPECT_FALSE(ListLibraryPolicies(*facade_, ctx).ok());
}

TEST_F(FacadeLibraryPoliciesTest, BlockEventsSendSinceOnlyWhenSet) {
  const Context ctx = Context::Background();
  libv1::LibraryPolicyBlockEvent e;
  e.set_purl("pkg:pypi/x@1");
  e.set_attempt_count(3);
  fake_.state.PutBlockEvent(e);
  LibraryPolicyBlockEventListOptions o{.ParentID = kOrg};
  auto listed = ListLibraryPolicyBlockEvents(*facade_, ctx, &o);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  ASSERT_EQ(listed->Items.size(), 1u);
  EXPECT_EQ(listed->Items[0]->AttemptCount, 3);
  EXPECT_FALSE(lastRequest("LibraryPolicyBlockEvents", "ListBlockEvents").contains("since"));
  o.Since = TimeFromUnix(1700000000, 123456789);
  ASSERT_TRUE(ListLibraryPolicyBlockEvents(*facade_, ctx, &o).ok());
  EXPECT_EQ(lastRequest("LibraryPolicyBlockEvents", "ListBlockEvents")["since"], "2023-11-14T22:13:20.123456789Z");
  nlohmann::ordered_json j = *listed->Items[0];
  EXPECT_FALSE(j.contains("cooldownDays"));
  EXPECT_EQ(j["attemptCount"], 3);
}

}  // namespace
}  // namespace zolva::platform::facade
