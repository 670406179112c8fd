// Commands against a hostile platform: every string field of every answer
// (and every error's message and details) ends in ESC, BEL, an OSC 52
// clipboard write, a clear-screen, a title set and U+202E. Whatever a
// command prints of them, in a table or in a line of its own (a hint, a
// confirmation, a "Deleted ..."), reaches the terminal without one control.
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "iam_program_fixture.h"
#include "support/run_program.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/directory_service.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/hostile.h"
#include "tests/fake/platform/libraries_catalog_service.h"

namespace zolva::testing {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
namespace lib = ::zolvane::platform::libraries;
using SCIM = v2::IdentityProvider::SCIM;

class HostilePlatformE2E : public IAMProgramTest {
 protected:
  void SetUp() override {
    std::vector<grpc::Service*> services = access_.services();
    for (grpc::Service* s : directory_.services()) services.push_back(s);
    for (grpc::Service* s : catalog_.services()) services.push_back(s);
    services.push_back(&groups_);
    StartPlatform(
        [this](const std::string& bearer) {
          access_.state.SetBearer(bearer);
          catalog_.state.SetBearer(bearer);
          groups_.RequireBearer(bearer.substr(std::string("Bearer ").size()));
        },
        services);
    acme_ = groups_.AddOrganization("acme").uid();
    access_.state.PutGroup(acme_, "acme", "the acme org");
    viewer_ = role(std::string(40, 'e'), "viewer");
    owner_ = role(std::string(40, 'f'), "owner");
  }

  std::string role(const std::string& uid, const std::string& name) { return access_.state.AddRole(uid, name, "a role"); }
  std::string identity(const std::string& uid, const std::string& name) { return access_.state.AddIdentity(uid, name); }
  std::string provider(int n, bool scim) {
    v2::IdentityProvider p;
    p.set_uid(fmt::format("{}/{:016x}", acme_, 0xa000 + n));
    p.set_name(fmt::format("idp{}", n));
    p.set_default_role(viewer_);
    p.mutable_oidc()->set_issuer("https://idp.example.test");
    p.mutable_oidc()->set_client_id("c");
    p.mutable_scim()->set_credential_state(SCIM::CREDENTIAL_STATE_LIVE);
    p.mutable_scim()->set_enabled(scim);
    p.mutable_scim()->set_etag("etag-0");
    return directory_.state.PutProvider(p).uid();
  }

  std::string acme_, viewer_, owner_;
  fake::iam::AccessFake access_;
  fake::iam::DirectoryFake directory_{access_.state};
  fake::librariescatalog::LibrariesCatalogFake catalog_;
  fake::iam::GroupsService groups_;
};

TEST_F(HostilePlatformE2E, EveryLineACommandPrintsOfTheAnswersReachesTheTerminalCleaned) {
  access_.state.SetProtectLastOwner(true);
  const std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  const std::string onlyOwner = access_.state.AddBinding(acme_, alice, owner_).uid();
  const std::string revoked = provider(1, true);
  const std::string switched = provider(2, false);
  const std::string mapped = provider(3, true);
  const std::string unmapped = provider(4, true);
  const std::string deletedProvider = provider(5, false);
  std::vector<std::string> mappings;
  for (int i = 0; i < 2; ++i)
    mappings.push_back(directory_.state.AddMapping(mapped, fmt::format("g{}", i), viewer_, acme_).uid());
  const std::string custom = role(acme_ + "/00000000000000b1", "custom");
  const std::string bob = identity(acme_ + "/00000000000000a2", "bob");
  const std::string viewing = access_.state.AddBinding(acme_, alice, viewer_).uid();
  catalog_.state.entitlements.push_back(
      fromJSON<lib::Entitlement>(R"({"id":")" + acme_ + R"(/e1","ecosystem":"JAVASCRIPT"})"));
  api_->Hostile(true);

  struct Case {
    std::vector<std::string> args;
    std::string shows;  // the line the command reaches with the hostile answers
  } cases[] = {
      {{"iam", "role-bindings", "delete", onlyOwner, "--yes"}, "Add a new owner first:"},
      {{"iam", "external-group-role-mappings", "list", "--parent", acme_, "-o", "yaml"}, "g1"},
      {{"iam", "external-group-role-mappings", "list", "--parent", acme_, "-o", "json"}, "g1"},
      {{"iam", "identity-providers", "scim", "token", "revoke", revoked, "--yes"},
       "Revoked SCIM token for identity provider " + revoked},
      {{"iam", "identity-providers", "scim", "enable", switched}, "SCIM provisioning enabled for identity provider"},
      {{"iam", "external-group-role-mappings", "delete", "--all", "--idp", mapped, "--yes"},
       "Deleted 2 group mapping(s) for identity provider " + mapped},
      {{"iam", "identity-providers", "group-mappings", "delete", unmapped, "--all", "--yes"},
       "No group mappings to delete for identity provider " + unmapped},
      {{"libraries", "entitlements", "list", "--parent", acme_}, "Ecosystem Library Entitlements for acme"},
      {{"iam", "role-bindings", "delete", viewing, "--yes"}, "deleted."},
      {{"iam", "roles", "delete", custom, "--yes"}, "deleted."},
      {{"iam", "identities", "delete", bob, "--yes"}, "deleted."},
      {{"iam", "identity-providers", "delete", deletedProvider, "--yes"}, "deleted."},
      {{"iam", "role-bindings", "list", "--parent", acme_}, "owner"},
      // The default role is looked up by the identifier answered: the
      // platform knows no such role, and the provider is listed all the same.
      {{"iam", "identity-providers", "list", "--parent", acme_}, "(role not found)"},
      {{"iam", "roles", "list", "--parent", acme_}, "viewer"},
      {{"iam", "roles", "list", "--parent", acme_, "-o", "json"}, "viewer"},
      {{"iam", "identities", "list", "--parent", acme_}, "alice"},
      {{"iam", "identities", "list", "--parent", acme_, "-o", "json"}, "alice"},
      // The renderers that write to the terminal's stream themselves: a
      // describe view, a tree, the identifiers alone.
      {{"iam", "identities", "describe", alice}, "Location: acme"},
      {{"iam", "identities", "list", "--parent", acme_, "-o", "id"}, alice},
      {{"iam", "roles", "list", "--parent", acme_, "-o", "id"}, viewer_},
      {{"iam", "organizations", "list"}, "acme"},
      {{"iam", "organizations", "list", "-o", "tree"}, "acme"},
  };
  for (const Case& c : cases) {
    std::string label = fmt::format("{}", fmt::join(c.args, " "));
    ProgramResult r = zolva(c.args);
    const std::string shown = r.out + r.err;
    EXPECT_FALSE(fake::HoldsTerminalControls(shown)) << label << ":\n" << shown;
    EXPECT_NE(shown.find(c.shows), std::string::npos) << label << ":\n" << shown;
  }
  // What the platform was asked named its own identifiers: the deletions
  // took what they named, the refused one took nothing, and the token and
  // the switch changed the providers named.
  EXPECT_FALSE(access_.state.FindRole(custom));
  EXPECT_FALSE(access_.state.FindBinding(viewing));
  EXPECT_TRUE(access_.state.FindBinding(onlyOwner));
  EXPECT_FALSE(directory_.state.FindProvider(deletedProvider));
  for (const std::string& m : mappings) EXPECT_FALSE(directory_.state.FindMapping(m)) << m;
  const auto revokedNow = directory_.state.FindProvider(revoked), switchedNow = directory_.state.FindProvider(switched);
  ASSERT_TRUE(revokedNow && switchedNow);
  EXPECT_EQ(revokedNow->scim().credential_state(), SCIM::CREDENTIAL_STATE_REVOKED);
  EXPECT_TRUE(switchedNow->scim().enabled());
  std::lock_guard<std::mutex> held(access_.state.mu);
  EXPECT_EQ(access_.state.identities.count(bob), 0u);
  EXPECT_EQ(access_.state.identities.count(alice), 1u);
}

// Every list, tree and describe of the IAM commands in every output format
// the program knows, against a platform whose every string is hostile, ids
// in every segment: a tree prints the segment of an ancestor that has no
// entry of its own (a folder whose parent folder is not listed), which must
// be as clean as every name and label. A format a command does not take is
// refused, in words that are clean too.
TEST_F(HostilePlatformE2E, EveryListTreeAndDescribeInEveryFormatReachesTheTerminalCleaned) {
  const std::string team = groups_.AddFolder(acme_, "team", "the team").uid();
  v2::Group orphan;
  orphan.set_uid(acme_ + "/1111111111111111/2222222222222222");
  orphan.set_name("deep");
  orphan.set_description("a folder whose parent is not listed");
  groups_.Put(orphan);
  const std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  access_.state.AddBinding(acme_, alice, viewer_);
  access_.state.AddBinding(team, alice, owner_);
  const std::string idp = provider(1, true);
  directory_.state.AddMapping(idp, "g0", viewer_, acme_);
  api_->ReplyJSON("/zolvane.platform.iam.v2.AccountAssociationsService/GetAccountAssociation", "{}");
  api_->ReplyJSON("/zolvane.platform.iam.v2.GroupInvitesService/ListGroupInvites",
                  R"({"groupInvites":[{"uid":")" + acme_ + R"(/00000000000000c1","roleUid":")" + viewer_ +
                      R"(","email":"x@example.test","keyId":"k1"}]})");
  api_->HostileIds(true);

  const std::vector<std::vector<std::string>> commands = {
      {"iam", "organizations", "list"},
      {"iam", "organizations", "describe", acme_},
      {"iam", "folders", "list", acme_},
      {"iam", "folders", "describe", team},
      {"iam", "identities", "list", "--parent", acme_},
      {"iam", "identities", "describe", alice},
      {"iam", "roles", "list", "--parent", acme_},
      {"iam", "role-bindings", "list", "--parent", acme_},
      {"iam", "identity-providers", "list", "--parent", acme_},
      {"iam", "identity-providers", "describe", idp},
      {"iam", "identity-providers", "group-mappings", "list", idp},
      {"iam", "identity-providers", "scim", "users", "list", idp},
      {"iam", "external-group-role-mappings", "list", "--parent", acme_},
      {"iam", "invites", "list", "--parent", acme_},
  };
  const std::vector<std::string> formats = {"",     "table", "tree",  "json",  "yaml", "id",   "csv",
                                            "wide", "terse", "markdown", "env", "none", "text", "go-template"};
  int shown = 0;
  for (const auto& command : commands) {
    for (const std::string& format : formats) {
      std::vector<std::string> args = command;
      if (!format.empty()) args.insert(args.end(), {"-o", format});
      const std::string label = fmt::format("{}", fmt::join(args, " "));
      ProgramResult r = zolva(args);
      EXPECT_FALSE(fake::HoldsTerminalControls(r.out)) << label << ":\n" << r.out;
      EXPECT_FALSE(fake::HoldsTerminalControls(r.err)) << label << ":\n" << r.err;
      if (r.status == 0 && !r.out.empty()) ++shown;
    }
  }
  // The trees drew the ancestor with no entry of its own, cleaned.
  ProgramResult tree = zolva({"iam", "folders", "list", acme_, "-o", "tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.out.find("1111111111111111]52;c;b3duZWQ=[2J]0;owned"), std::string::npos) << tree.out;
  EXPECT_GT(shown, static_cast<int>(commands.size()));
}

}  // namespace
}  // namespace zolva::testing
