// The facade's role, role-binding and identity-provider operations and the
// identity, identity-provider, role and role-binding pickers over them,
// against the typed access fake and the scripted platform, without a
// terminal.
#include <sstream>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "cmdkit/identity_picker.h"
#include "cmdkit/identity_provider_picker.h"
#include "cmdkit/role_binding_picker.h"
#include "cmdkit/role_picker.h"
#include "frame/zolverr.h"
#include "platform/connection/connection.h"
#include "platform/facade/identity_providers.h"
#include "platform/facade/role_bindings.h"
#include "platform/facade/roles.h"
#include "platform/iamv2/clients.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/platform/picker/picker_ids.h"
#include "ui/program.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::interactive {
namespace {

namespace facade = platform::facade;
namespace v2 = ::zolvane::platform::iam::v2;
namespace caps = ::zolvane::capabilities;

using testing::CodeOf;
using testing::kOrg;

// Runs the role, binding, identity and provider operations, and the pickers built on them, against
// servers that answer from test data. AccessPickersTest keeps records in access_.state, and its
// typed services answer from them; IdentityProvidersTest derives from it and moves providers_ onto
// a second server that replays queued JSON. A picker's Validate resolves a value to a record,
// while SelectFrom and ValidateOrSelect can choose from a list. Calls logged through ctx_ land in
// log_, pickers write notices to err_, and both servers keep requests for the tests to inspect.
constexpr char kProviders[] = "/zolvane.platform.iam.v2.IdentityProvidersService/";

// Identities, roles and bindings of one fake, the facade operations over a
// logging connection to it, and the pickers over those.
class AccessPickersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports no terminal for any descriptor, so a picker that would have to prompt fails instead
    // of waiting for input. The hook outlives the fixture, hence the reset in TearDown.
    ui::SetTerminalTest([](int) { return false; });
    fake_ = fake::StartFakePlatform(access_.services());
    ASSERT_TRUE(fake_);
    // Debug level lets call records through to log_; tests search it both for text that must be
    // there and for text that must not.
    threshold_ = loglevel::kDebug;
    ctx_ = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log_, &threshold_)));
    auto conn = platform::connection::Dial(fake_->url(), {.log_calls = true});
    ASSERT_TRUE(conn.ok());
    conn_ = *conn;
    iam_ = platform::iamv2::NewClientsFromConnection(conn_);
    // A page size of 2 makes even a short role list span several pages.
    roles_ = facade::NewRolesClient(*iam_, 2, conn_);
    bindings_ = facade::NewRoleBindingsClient(*iam_, 2, conn_);
    providers_ = facade::NewIdentityProvidersClient(*iam_, 1000, conn_);
  }
  void TearDown() override { ui::SetTerminalTest(nullptr); }

  void role(const std::string& uid, const std::string& name, std::vector<int> values = {caps::CAP_IAM_GROUPS_LIST}) {
    v2::Role r;
    r.set_uid(uid);
    r.set_name(name);
    // The cast takes plain numbers, so a role can hold values the enum has no name for.
    for (int v : values) r.add_capabilities(static_cast<caps::Capability>(v));
    access_.state.PutRole(r);
  }
  void identity(const std::string& uid, const std::string& name) {
    v2::Identity i;
    i.set_uid(uid);
    i.set_name(name);
    access_.state.PutIdentity(i);
  }
  std::shared_ptr<Role> rolePicker() { return NewRole(roles_, in_, err_); }

  Context ctx_;
  std::ostringstream log_;
  std::atomic<int> threshold_{0};
  fake::iam::AccessFake access_;
  std::unique_ptr<fake::ScriptedServer> fake_;
  platform::connection::ConnectionPtr conn_;
  std::unique_ptr<platform::iamv2::Clients> iam_;
  std::shared_ptr<facade::RolesClient> roles_;
  std::shared_ptr<facade::RoleBindingsClient> bindings_;
  std::shared_ptr<facade::IdentityProvidersClient> providers_;
  std::istringstream in_;
  std::ostringstream err_;
};

TEST(AccessRecords, ClassOrderAndJSONForms) {
  // The class comes from the identifier first: one below an organization is custom, even with the
  // internal capability. A bare identifier is internal if that capability is present, and system
  // otherwise.
  struct Case {
    facade::Role role;
    std::string cls;
  } cases[] = {
      {{kOrg + "/0000000000000001", "c", "", {"internal"}}, "custom"},
      {{kOrg, "a", "", {"groups.list", "internal"}}, "internal"},
      {{kOrg, "b", "", {"groups.list"}}, "system"},
  };
  std::vector<facade::Role> roles;
  for (const auto& c : cases) {
    EXPECT_EQ(c.role.Class(), c.cls) << c.role.Name;
    roles.push_back(c.role);
  }
  roles.push_back({kOrg + "/0000000000000002", "a-custom"});
  facade::SortRoles(roles);
  std::vector<std::string> names;
  for (const auto& r : roles) names.push_back(r.Name);
  // Order is by class (custom, system, internal) and then by name, so a-custom and c come before
  // b, and a comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"a-custom", "c", "b", "a"}));

  // Empty fields are left out of the JSON, while the type is worked out from the class and written
  // even for a bare role.
  EXPECT_EQ(nlohmann::ordered_json(facade::Role{kOrg, "bare"}).dump(),
            R"({"id":")" + kOrg + R"(","name":"bare","type":"system"})");
  facade::RoleBinding b;
  b.ID = kOrg + "/0000000000000003";
  b.ManagedBy = "SCIM";
  EXPECT_EQ(nlohmann::ordered_json(b).dump(), R"({"id":")" + b.ID + R"(","managed_by":"SCIM"})");
  v2::RoleBinding m;
  m.set_uid(b.ID);
  // 1700000000 seconds is 2023-11-14T22:13:20Z; 500000000 nanoseconds is half a second, written as
  // .5 without trailing zeros.
  m.mutable_create_time()->set_seconds(1700000000);
  m.mutable_create_time()->set_nanos(500000000);
  EXPECT_EQ(nlohmann::ordered_json(facade::RoleBindingFromV2(m))["created_at"], "2023-11-14T22:13:20.5Z");
}

TEST_F(AccessPickersTest, RolesPageThroughEveryPageAndKeepUnnamedNumbers) {
  for (int i = 0; i < 5; ++i) role(std::string(40, static_cast<char>('1' + i)), "r" + std::to_string(i));
  // 99999 has no name in the enum. It must come back as a number in UnnamedCapabilities, not be
  // dropped or mixed in with the names.
  role(kOrg + "/00000000000000b1", "odd", {caps::CAP_IAM_GROUPS_LIST, 99999});
  auto all = roles_->ListRoles(ctx_, nullptr);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(all->size(), 6u);
  // 6 roles at 2 a page take 3 calls; a full last page does not cause a fourth.
  EXPECT_EQ(access_.state.Calls(fake::iam::RolesMethod("ListRoles")).size(), 3u);
  // Relies on the fake listing this role last.
  const facade::Role& odd = all->back();
  EXPECT_EQ(odd.Capabilities, std::vector<std::string>{"groups.list"});
  EXPECT_EQ(odd.UnnamedCapabilities, std::vector<int>{99999});

  // An unknown name is left out of a creation with a warning; a known one is sent.
  auto made = roles_->CreateRole(ctx_, {kOrg, "new", "", {"groups.list", "no.such"}});
  ASSERT_FALSE(made.ok());  // the fake does not know the organization
  auto sent = access_.state.Calls(fake::iam::RolesMethod("CreateRole"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].request_json)["role"]["capabilities"],
            nlohmann::json::array({"CAP_IAM_GROUPS_LIST"}));
  // The text handler escapes quotes inside a message, so the search text needs the backslashes
  // too.
  EXPECT_NE(log_.str().find("unknown capability \\\"no.such\\\", skipping"), std::string::npos) << log_.str();
}

TEST_F(AccessPickersTest, TheRolePickerFindsByIdentifierOrNameAndTakesALoneRole) {
  role(std::string(40, 'e'), "viewer");
  role(kOrg + "/00000000000000b1", "twin");
  role(kOrg + "/00000000000000b2", "twin");

  auto byID = rolePicker()->Validate(ctx_, std::string(40, 'e'));
  ASSERT_TRUE(byID.ok());
  EXPECT_EQ(byID->Name, "viewer");
  auto byName = rolePicker()->Validate(ctx_, "viewer");
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName->ID, std::string(40, 'e'));

  // A value shaped like an identifier is fetched directly, so an unknown one fails as a remote
  // call; other text is looked up as a name and fails as not found. Code 0 is what CodeOf gives
  // for the terminal error.
  struct Case {
    std::string value;
    int code;
    std::string message;
  } cases[] = {
      {"nobody", zolverr::kCodeNotFound, "no role found for \"nobody\""},
      {std::string(40, '9'), zolverr::kCodeRemoteCall, "not found"},
      // Two roles share the name: the choice needs a terminal.
      {"twin", 0, "not running in an interactive terminal"},
  };
  for (const auto& c : cases) {
    auto got = rolePicker()->Validate(ctx_, c.value);
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(CodeOf(got.error()), c.code) << c.value;
    EXPECT_NE(got.error().Message().find(c.message), std::string::npos) << got.error().Message();
  }

  // A single role is taken without a prompt. The comparison covers the whole stream, so it also
  // shows that the Validate calls above wrote nothing to err_.
  auto lone = rolePicker()->SelectFrom({*byID}, "Pick");
  ASSERT_TRUE(lone.ok());
  EXPECT_EQ(err_.str(), "One role available, selecting viewer (id: " + std::string(40, 'e') + ")\n\n");
  auto none = rolePicker()->SelectFrom({}, "Pick");
  EXPECT_EQ(CodeOf(none.error()), zolverr::kCodeNothingToSelect);
  EXPECT_NE(none.error().Message().find("no roles to select from"), std::string::npos);
}

TEST_F(AccessPickersTest, TheIdentityPickerPrefersAnIdentifierAndTakesUnlistedOnes) {
  std::string a = kOrg + "/00000000000000a1", b = kOrg + "/00000000000000a2";
  identity(a, a);  // named like its own identifier
  // This name equals the first identity's identifier, so looking up that value has two candidates;
  // the identifier must win.
  identity(b, a);
  identity(kOrg + "/00000000000000a3", "carol");
  auto picker = NewIdentity(std::shared_ptr<facade::IdentitiesClient>(facade::NewIdentitiesClient(*iam_, 1000)),
                            in_, err_);
  // An identifier with no matching record is accepted under a placeholder name, whereas an unknown
  // name is an error. Code 0 marks the rows that succeed.
  struct Case {
    std::string value, id, name;
    int code;
  } cases[] = {
      {a, a, a, 0},
      {"carol", kOrg + "/00000000000000a3", "carol", 0},
      {kOrg + "/00000000000000ff", kOrg + "/00000000000000ff", "(unable to lookup)", 0},
      {"dave", "", "", zolverr::kCodeNotFound},
  };
  for (const auto& c : cases) {
    auto got = picker->Validate(ctx_, c.value);
    if (c.code) {
      ASSERT_FALSE(got.ok()) << c.value;
      EXPECT_EQ(CodeOf(got.error()), c.code);
      EXPECT_NE(got.error().Message().find("no identity found for \"" + c.value + "\""), std::string::npos);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().Message();
    EXPECT_EQ(got->ID, c.id);
    EXPECT_EQ(got->Name, c.name);
  }
}

TEST_F(AccessPickersTest, TheRoleBindingPickerChecksTheIdentifierFirst) {
  access_.state.PutGroup(kOrg, "acme");
  role(std::string(40, 'e'), "viewer");
  std::string id = access_.state.AddBinding(kOrg, kOrg + "/00000000000000a1", std::string(40, 'e')).uid();
  auto picker = NewRoleBinding(bindings_);
  auto found = picker->Validate(ctx_, id);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->RoleName, "viewer");
  EXPECT_EQ(found->GroupName, "acme");

  // Forgets the lookup above, so the empty list below speaks for the next Validate alone.
  access_.state.ClearCalls();
  auto named = picker->Validate(ctx_, "viewer");
  EXPECT_EQ(named.error().Message(), "\"viewer\" is not a valid id");
  EXPECT_EQ(CodeOf(named.error()), 0);
  // The text was refused by its shape, without asking the server whether a binding exists.
  EXPECT_TRUE(access_.state.Calls().empty());
  // A well-formed identifier does go to the server, and its failure is passed on; there is no
  // placeholder as with identities.
  auto missing = picker->Validate(ctx_, kOrg + "/00000000000000ff");
  EXPECT_EQ(CodeOf(missing.error()), zolverr::kCodeRemoteCall);
}

// ---- Identity providers, on the scripted platform.

class IdentityProvidersTest : public AccessPickersTest {
 protected:
  void SetUp() override {
    // The base must run first: it sets up the terminal hook, ctx_ and log_, and builds a
    // providers_ client that is replaced below.
    AccessPickersTest::SetUp();
    scripted_ = fake::StartFakePlatform();
    ASSERT_TRUE(scripted_);
    auto conn = platform::connection::Dial(scripted_->url(), {.log_calls = true});
    ASSERT_TRUE(conn.ok());
    sconn_ = *conn;
    siam_ = platform::iamv2::NewClientsFromConnection(sconn_);
    providers_ = facade::NewIdentityProvidersClient(*siam_, 1000, sconn_);
  }
  std::string method(const char* name) { return std::string(kProviders) + name; }

  std::unique_ptr<fake::ScriptedServer> scripted_;
  platform::connection::ConnectionPtr sconn_;
  std::unique_ptr<platform::iamv2::Clients> siam_;
};

TEST_F(IdentityProvidersTest, ThePickerRefusesBadNamesBeforeAnyCall) {
  auto picker = NewIdentityProvider(providers_, in_, err_);
  auto upper = picker->Validate(ctx_, "MyIdP");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(CodeOf(upper.error()), zolverr::kCodeSelectionCanceled);
  EXPECT_NE(upper.error().Message().find("invalid name for identity provider \"MyIdP\""), std::string::npos);
  EXPECT_TRUE(scripted_->Calls().empty());

  std::string uid = kOrg + "/00000000000000d1";
  // One reply serves both listings below: the selection and the lookup by name.
  scripted_->ReplyJSON(method("ListIdentityProviders"),
                       R"({"identityProviders":[{"uid":")" + uid + R"(","name":"okta","scim":{"credentialState":)"
                       R"("CREDENTIAL_STATE_UNSPECIFIED","etag":"e1"}}]})");
  auto one = picker->ValidateOrSelect(ctx_, "Pick", "");
  ASSERT_TRUE(one.ok()) << one.error().Message();
  EXPECT_EQ(err_.str(), "One identity provider available, selecting okta (id: " + uid + ")\n\n");
  EXPECT_FALSE(one->Scim);  // an unspecified state reads as not reported
  auto byName = picker->Validate(ctx_, "okta");
  ASSERT_TRUE(byName.ok());
  auto calls = scripted_->Calls(method("ListIdentityProviders"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(calls[1].request_json)["name"], "okta");
}

TEST_F(IdentityProvidersTest, ScimTokensNeverReachTheCallLog) {
  std::string uid = kOrg + "/00000000000000d1";
  // Rotation reads the provider first and sends its etag along, so this reply supplies the etag-7
  // expected below.
  scripted_->ReplyJSON(method("GetIdentityProvider"),
                       R"({"uid":")" + uid + R"(","name":"okta","scim":{"credentialState":"CREDENTIAL_STATE_LIVE",)"
                       R"("etag":"etag-7"}})");
  scripted_->ReplyJSON(method("GenerateScimToken"), R"({"token":"scim-secret-1","endpointUrl":"https://scim.test"})");
  scripted_->ReplyJSON(method("RegenerateScimToken"), R"({"token":"scim-secret-2"})");
  auto made = providers_->GenerateScimToken(ctx_, uid, std::nullopt, true);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_EQ(made->Token, "scim-secret-1");
  auto again = providers_->RegenerateScimToken(ctx_, uid, std::chrono::seconds(90), std::nullopt, false);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->Token, "scim-secret-2");
  auto sent = scripted_->Calls(method("RegenerateScimToken"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].request_json)["etag"], "etag-7");
  // A protobuf duration is written in JSON as seconds with an s, so 90 seconds gives 90s.
  EXPECT_EQ(nlohmann::json::parse(sent[0].request_json)["overlap"], "90s");

  std::string log = log_.str();
  // Both tokens share this prefix, so one search covers both replies. The log is not empty, as the
  // last check shows, so the absence means something.
  EXPECT_EQ(log.find("scim-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("GenerateScimToken"), std::string::npos) << log;
  // The read before the rotation is logged as usual.
  EXPECT_NE(log.find("GetIdentityProvider"), std::string::npos) << log;
}

TEST_F(IdentityProvidersTest, ACreationChecksTheCorrelationRuleTheServerApplied) {
  std::string uid = kOrg + "/00000000000000d1";
  // The reply names no correlation rule. That satisfies a request for sub_equals_external_id but
  // not one for oid_equals_external_id, which the creation then reports as not applied. The same
  // reply serves both requests.
  scripted_->ReplyJSON(method("CreateIdentityProvider"),
                       R"({"uid":")" + uid + R"(","name":"okta","oidc":{"issuer":"https://idp.test",)"
                       R"("clientSecret":"from-server"}})");
  struct Case {
    std::string rule;
    bool ok;
  } cases[] = {{"sub_equals_external_id", true}, {"oid_equals_external_id", false}};
  for (const auto& c : cases) {
    facade::CreateIdentityProviderRequest req{kOrg, "okta", "", "", facade::OIDCConfig{}};
    req.OIDC->Issuer = "https://idp.test";
    req.OIDC->CorrelationRule = c.rule;
    auto got = providers_->CreateIdentityProvider(ctx_, &req);
    EXPECT_EQ(got.ok(), c.ok) << c.rule;
    if (got.ok()) {
      EXPECT_EQ(got->OIDC->ClientSecret, "");  // a reply's secret never reaches the record
    } else {
      EXPECT_NE(got.error().Message().find("was created, but the server did not apply"), std::string::npos);
    }
  }
  facade::CreateIdentityProviderRequest bad{kOrg, "okta", "", "", facade::OIDCConfig{}};
  bad.OIDC->TokenEndpointAuthMethod = "BASIC";
  auto refused = providers_->CreateIdentityProvider(ctx_, &bad);
  EXPECT_EQ(refused.error().Message(), "unknown token endpoint auth method \"BASIC\": must be one of basic, post");
  // Still the 2 calls from the loop: the bad auth method was refused before sending.
  EXPECT_EQ(scripted_->Calls(method("CreateIdentityProvider")).size(), 2u);
}

}  // namespace
}  // namespace zolva::interactive
