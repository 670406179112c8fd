// The facade's image match against the scripted fake (which refuses any
// bearer but the facade's): the request as sent, optional members only
// when set, and the answer's conversion.
#include "platform/facade/matcher.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/facade/facade.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform::facade {
namespace {

constexpr char kMatch[] = "/zolvane.platform.matcher.ImageMatcher/MatchImage";

class FacadeMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = fake::StartFakePlatform();
    ASSERT_TRUE(server_);
    server_->AcceptBearer("tok");
    auto built = NewClients(Context::Background(), server_->url(), "sid", "tok", {});
    ASSERT_TRUE(built.ok()) << built.error().Message();
    facade_ = std::move(*built);
  }
  nlohmann::json lastRequest() {
    auto calls = server_->Calls(kMatch);
    EXPECT_FALSE(calls.empty());
    return calls.empty() ? nlohmann::json() : nlohmann::json::parse(calls.back().request_json);
  }

  std::unique_ptr<fake::ScriptedServer> server_;
  std::unique_ptr<Clients> facade_;
};

TEST_F(FacadeMatcherTest, RequestCarriesPresentComponentsAndSetOptionsOnly) {
  server_->ReplyJSON(kMatch, R"({"images": [{"imageRef": "zr/acme/python:3.12", "coverage": 0.5,
      "satisfiedPackages": [{"name": "openssl", "score": 1, "externalPackageNames": ["libssl3"]}, {}]}],
      "totalExternalPackages": 4, "requiredApks": ["openssl"]})");
  MatchImageOptions o;
  o.ParentID = "org1";
  o.SBOMComponents = {std::make_shared<SBOMComponent>(SBOMComponent{.Purl = "pkg:deb/debian/libssl3@3"}), nullptr};
  o.Arch = "amd64";
  o.Count = 0;
  Result<MatchResult> r = MatchImage(*facade_, Context::Background(), &o);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  nlohmann::json req = lastRequest();
  EXPECT_EQ(req["parentId"], "org1");
  EXPECT_EQ(req["sbom"]["sbomComponents"].size(), 1u);
  EXPECT_EQ(req["sbom"]["sbomComponents"][0]["purl"], "pkg:deb/debian/libssl3@3");
  EXPECT_EQ(req["arch"], "amd64");
  EXPECT_FALSE(req.contains("distName"));
  EXPECT_EQ(req["count"], 0);
  EXPECT_FALSE(req.contains("threshold"));
  EXPECT_EQ(server_->Calls(kMatch).back().Metadata("authorization"), "Bearer tok");

  ASSERT_EQ(r->Images.size(), 1u);
  EXPECT_EQ(r->Images[0].ImageRef, "zr/acme/python:3.12");
  ASSERT_EQ(r->Images[0].SatisfiedPackages.size(), 2u);  // an empty entry becomes a zero record
  EXPECT_EQ(r->Images[0].SatisfiedPackages[0].ExternalPackageNames, std::vector<std::string>{"libssl3"});
  EXPECT_EQ(r->TotalExternalPackages, 4);

  server_->ReplyJSON(kMatch, "{}");
  r = MatchImage(*facade_, Context::Background(), nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  nlohmann::ordered_json j = MatchResult{};
  EXPECT_FALSE(j.contains("images"));
  EXPECT_EQ(j["total_external_packages"], 0);
  EXPECT_FALSE(lastRequest().contains("count"));
}

TEST_F(FacadeMatcherTest, ARefusalComesBackUnchanged) {
  server_->ReplyStatus(kMatch, grpc::StatusCode::PERMISSION_DENIED, "needs CAP_REPO_LIST");
  Result<MatchResult> r = MatchImage(*facade_, Context::Background(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("needs CAP_REPO_LIST"), std::string::npos);
}

}  // namespace
}  // namespace zolva::platform::facade
