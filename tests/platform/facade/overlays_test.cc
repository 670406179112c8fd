// The customisation record against the three generations of registry
// messages: enumerations by table or number, accounts across signed and
// unsigned numbers, absent parts, and the emptiness test.
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/facade/internal/overlays_convert.h"
#include "platform/facade/overlays.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"
#include "zolvane/platform/registry/v2/repos.pb.h"
#include "zolvane/platform/registry/v2beta1/repos.pb.h"

namespace zolva::platform::facade {
namespace {

TEST(CustomOverlayConvert, AbsentStaysAbsent) {
  EXPECT_FALSE(customOverlayToV1(nullptr));
  EXPECT_FALSE(customOverlayFromV1(nullptr));
  EXPECT_FALSE(customOverlayToV2(nullptr));
  EXPECT_FALSE(customOverlayFromV2(nullptr));
  EXPECT_FALSE(CustomOverlayToV2Beta1(nullptr));
  EXPECT_FALSE(CustomOverlayFromV2Beta1(nullptr));
}

TEST(CustomOverlayConvert, EnumeratedSettingsByTableElseByNumber) {
  struct Case {
    const char* text;
    int sent;
    const char* back;
  } modes[] = {{"", 0, ""},       {"default", 1, "default"}, {"prepend", 2, "prepend"}, {"override", 3, "override"},
               {"2", 2, "prepend"}, {"12", 12, "12"},        {"-1", -1, "-1"},          {"Override", 0, ""},
               {"99999999999", 0, ""}, {"1x", 0, ""}};
  for (const Case& c : modes) {
    CustomOverlay o;
    o.CommandOverride = facade::CommandOverride{{"/bin/app"}, c.text};
    o.Preflight = {{.TCP = "db:5432", .OnFailure = c.text}};
    o.FailMode = c.text;
    auto v2 = customOverlayToV2(&o);
    ASSERT_TRUE(v2);
    EXPECT_EQ(static_cast<int>(v2->command_override().mode()), c.sent) << c.text;
    auto back = customOverlayFromV2(&*v2);
    EXPECT_EQ(back->CommandOverride->Mode, c.back) << c.text;
    auto v1 = customOverlayToV1(&o);
    EXPECT_EQ(static_cast<int>(v1->command_override().mode()), c.sent) << c.text;
    EXPECT_EQ(customOverlayFromV1(&*v1)->CommandOverride->Mode, c.back) << c.text;
  }
  struct Named {
    const char* text;
    int failMode, onFailure;
  } named[] = {{"open", 2, 0}, {"closed", 1, 0}, {"Open", 0, 0}, {"fail", 0, 1}, {"continue", 0, 2}};
  for (const Named& n : named) {
    CustomOverlay o;
    o.FailMode = n.text;
    o.Preflight = {{.OnFailure = n.text}};
    auto m = CustomOverlayToV2Beta1(&o);
    EXPECT_EQ(static_cast<int>(m->fail_mode()), n.failMode) << n.text;
    EXPECT_EQ(static_cast<int>(m->preflight(0).on_failure()), n.onFailure) << n.text;
  }
  regv2beta1::CustomOverlay stored;
  stored.set_fail_mode(static_cast<regv2beta1::CustomOverlay::FailMode>(7));
  stored.add_preflight()->set_on_failure(static_cast<regv2beta1::CustomOverlay::Preflight::OnFailure>(5));
  auto read = CustomOverlayFromV2Beta1(&stored);
  EXPECT_EQ(read->FailMode, "7");
  EXPECT_EQ(read->Preflight.at(0).OnFailure, "5");
}

TEST(CustomOverlayConvert, AccountsAcrossGenerations) {
  CustomOverlay o;
  o.Accounts = facade::Accounts{};
  o.Accounts->RunAs = "app";
  o.Accounts->Users = {{.UID = std::nullopt, .UserName = "nouid"}, {.UID = -1, .UserName = "max", .GID = 7}};
  o.Accounts->Groups = {{.GID = std::nullopt, .GroupName = "g", .Members = {"max"}}};

  auto v1 = customOverlayToV1(&o);
  ASSERT_EQ(v1->accounts().users_size(), 2);
  EXPECT_EQ(v1->accounts().users(0).uid(), 0u);
  EXPECT_FALSE(v1->accounts().users(0).has_gid());
  EXPECT_EQ(v1->accounts().users(1).uid(), 4294967295u);
  EXPECT_EQ(v1->accounts().users(1).user_name(), "max");
  EXPECT_EQ(v1->accounts().groups(0).group_name(), "g");
  auto fromV1 = customOverlayFromV1(&*v1);
  EXPECT_EQ(fromV1->Accounts->Users[0].UID, std::optional<std::int32_t>(0));
  EXPECT_FALSE(fromV1->Accounts->Users[0].GID);
  EXPECT_EQ(fromV1->Accounts->Users[1].UID, std::optional<std::int32_t>(-1));
  EXPECT_EQ(fromV1->Accounts->Users[1].GID, std::optional<std::int32_t>(7));

  auto v2 = customOverlayToV2(&o);
  EXPECT_EQ(v2->accounts().users(0).username(), "nouid");
  EXPECT_EQ(v2->accounts().groups(0).groupname(), "g");
  auto fromV2 = customOverlayFromV2(&*v2);
  EXPECT_EQ(fromV2->Accounts->Users[0].GID, std::optional<std::int32_t>(0)) << "v2 has no absent gid";
  EXPECT_EQ(fromV2->Accounts->Groups[0].GID, std::optional<std::int32_t>(0));
  EXPECT_EQ(fromV2->Accounts->RunAs, "app");
  EXPECT_EQ(nlohmann::ordered_json(*fromV2)["accounts"]["users"][0]["uid"], 0);
}

TEST(CustomOverlayConvert, ListsAndAbsentPartsKeepTheirShape) {
  CustomOverlay o;
  o.Contents = facade::ImageContents{.Packages = {"curl"}};
  o.Certificates = facade::Certificates{.Providers = {"system"}};
  o.Environment = {{"A", "1"}};
  auto m1 = customOverlayToV1(&o);
  auto m2 = customOverlayToV2(&o);
  auto m3 = CustomOverlayToV2Beta1(&o);
  for (int gen = 0; gen < 3; ++gen) {
    std::optional<CustomOverlay> back = gen == 0   ? customOverlayFromV1(&*m1)
                                        : gen == 1 ? customOverlayFromV2(&*m2)
                                                   : CustomOverlayFromV2Beta1(&*m3);
    ASSERT_TRUE(back) << gen;
    EXPECT_EQ(back->Contents->Packages, std::vector<std::string>{"curl"});
    EXPECT_TRUE(back->Contents->RuntimeKeyring.empty());
    EXPECT_EQ(back->Certificates->Providers, std::vector<std::string>{"system"});
    EXPECT_TRUE(back->Certificates->Additional.empty());
    EXPECT_FALSE(back->Accounts);
    EXPECT_FALSE(back->CommandOverride);
    EXPECT_EQ(back->Environment.at("A"), "1");
  }
}

TEST(CustomOverlay, EmptinessAndTheRedactedJSON) {
  EXPECT_TRUE(customOverlayIsEmpty(nullptr));
  CustomOverlay o;
  o.Contents = facade::ImageContents{};
  o.Accounts = facade::Accounts{};
  o.CommandOverride = facade::CommandOverride{};
  EXPECT_TRUE(customOverlayIsEmpty(&o));
  o.FailMode = "7";
  EXPECT_FALSE(customOverlayIsEmpty(&o));

  CustomOverlay withRepo;
  withRepo.Contents = facade::ImageContents{.RuntimeRepositories = {"https://bot:hunter2@apk.example/main"}};
  nlohmann::ordered_json camel = customOverlayToJSON(withRepo, JSONStyle::Camel);
  EXPECT_EQ(camel.dump(), R"({"contents":{"runtimeRepositories":["https://bot:xxxxx@apk.example/main"]}})");
  EXPECT_EQ(nlohmann::ordered_json(withRepo).dump().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace zolva::platform::facade
