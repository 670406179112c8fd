// `zolva iam roles` and `zolva iam role-bindings` as a user meets them: the
// built program against the fake platform serving stateful groups, roles,
// role-bindings and identities services that refuse calls without the
// cached token as bearer.
#include <chrono>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::iam::v2;
namespace caps = ::zolvane::capabilities;
using fake::iam::RoleBindingsMethod;
using fake::iam::RolesMethod;

class IAMRolesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-roles-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    std::vector<grpc::Service*> services = access_.services();
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    std::string token = UnsignedTestJWT(kAudience);
    access_.state.SetBearer("Bearer " + token);
    issuer_->AcceptBearer(token);
    SeedAccessToken(dir_, kAudience, token);
    acme_ = organization("acme");
    viewer_ = role(std::string(40, 'e'), "viewer", "Can look", {caps::CAP_IAM_GROUPS_LIST});
    owner_ = role(std::string(40, 'f'), "owner", "Can do anything", {caps::CAP_IAM_GROUPS_LIST});
  }
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }

  std::string organization(const std::string& name) {
    std::string uid = groups_.AddOrganization(name).uid();
    access_.state.PutGroup(uid, name, "the " + name + " org");
    return uid;
  }
  std::string folder(const std::string& parent, const std::string& name) {
    std::string uid = groups_.AddFolder(parent, name).uid();
    access_.state.PutGroup(uid, name);
    return uid;
  }
  std::string role(const std::string& uid, const std::string& name, const std::string& description,
                   const std::vector<int>& values) {
    return access_.state.AddRole(uid, name, description, values);
  }
  std::string identity(const std::string& uid, const std::string& name) { return access_.state.AddIdentity(uid, name); }

  std::string dir_, acme_, viewer_, owner_;
  fake::iam::AccessFake access_;
  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

// ---- iam roles

TEST_F(IAMRolesE2E, ListSendsTheFilterAndPrintsCustomSystemInternalEachByName) {
  role(acme_ + "/00000000000000b1", "zeta", "", {caps::CAP_IAM_GROUPS_LIST});
  role(acme_ + "/00000000000000b2", "alpha", "", {caps::CAP_INTERNAL});
  role(std::string(40, '1'), "aaa-internal", "", {caps::CAP_INTERNAL});

  auto r = zolva({"iam", "roles", "list", "--parent", "acme", "--recursive=false", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : doc["items"]) got.emplace_back(item["name"], item["type"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"alpha", "custom"},
                                                                   {"zeta", "custom"},
                                                                   {"owner", "system"},
                                                                   {"viewer", "system"},
                                                                   {"aaa-internal", "internal"}}));
  auto calls = access_.state.Calls(RolesMethod("ListRoles"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(requestOf(calls[0])["uidp"], (nlohmann::json{{"childrenOf", acme_}}));
  EXPECT_EQ(requestOf(calls[0])["pageSize"], 1000);

  auto managed = zolva({"iam", "roles", "list", "--managed", "-o", "id"});
  ASSERT_EQ(managed.status, 0) << managed.err;
  EXPECT_EQ(managed.out, owner_ + "\n" + viewer_ + "\n" + std::string(40, '1') + "\n");

  access_.state.ClearCalls();
  auto both = zolva({"iam", "roles", "list", "--managed", "--parent", "acme"});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("cannot use --parent and --managed together"), std::string::npos) << both.err;
  EXPECT_TRUE(access_.state.Calls().empty());
}

TEST_F(IAMRolesE2E, TheTableCleansServerTextAndGroupsCapabilitiesByResource) {
  role(acme_ + "/00000000000000b1", "red\x1b[31m", "line one\nline \x1b[2Jtwo",
       {caps::CAP_IAM_GROUPS_LIST, caps::CAP_IAM_IDENTITY_LIST, caps::CAP_INTERNAL});
  auto r = zolva({"iam", "roles", "list", "-o", "table"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("groups (list)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("internal ()"), std::string::npos) << r.out;

  auto tree = zolva({"iam", "roles", "list", "-o", "tree"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_NE(tree.err.find("format option \"tree\" is not implemented"), std::string::npos) << tree.err;
}

// Identifiers come from the server as much as names do: the list tables
// clean every cell.
TEST_F(IAMRolesE2E, ListTablesCleanTheServersIdentifiers) {
  role(acme_ + "/\x1b]0;pwned\x07" "000000b1", "custom", "", {caps::CAP_IAM_GROUPS_LIST});
  std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  access_.state.AddBinding(acme_, alice, viewer_).set_uid(acme_ + "/\x1b[2J" "000000b2");
  struct Case {
    std::vector<std::string> args;
    std::string cleaned;
  } cases[] = {
      {{"iam", "roles", "list", "-o", "table"}, acme_ + "/000000b1"},
      {{"iam", "role-bindings", "list", "-o", "table"}, acme_ + "/000000b2"},
  };
  for (const Case& c : cases) {
    auto r = zolva(c.args);
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.args[1] << ": " << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << c.args[1] << ": " << r.out;
    EXPECT_NE(r.out.find(c.cleaned), std::string::npos) << c.args[1] << ": " << r.out;
  }
}

TEST_F(IAMRolesE2E, UpdateSendsBackCapabilityNumbersThisClientCannotName) {
  constexpr int kUnnamed = 99999;
  std::string mine = role(acme_ + "/00000000000000b1", "my-role", "mine", {caps::CAP_IAM_IDENTITY_LIST, kUnnamed});
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> named;  // the names the update must carry
  } cases[] = {
      {{"--add-capabilities=groups.list"}, {"CAP_IAM_GROUPS_LIST", "CAP_IAM_IDENTITY_LIST"}},
      {{"--remove-capabilities=groups.list"}, {"CAP_IAM_IDENTITY_LIST"}},
      {{"--capabilities=groups.list"}, {"CAP_IAM_GROUPS_LIST"}},
      {{"--description=new words"}, {"CAP_IAM_GROUPS_LIST"}},
  };
  for (const auto& c : cases) {
    access_.state.ClearCalls();
    std::vector<std::string> args{"iam", "roles", "update", "my-role", "--yes", "-o", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << c.flags[0] << ": " << r.err;
    EXPECT_EQ(Count(r.err, "Warning:"), 1u) << r.err;
    EXPECT_NE(r.err.find("1 capabilities"), std::string::npos) << r.err;
    auto calls = access_.state.Calls(RolesMethod("UpdateRole"));
    ASSERT_EQ(calls.size(), 1u);
    auto sent = requestOf(calls[0])["role"]["capabilities"];
    nlohmann::json want = c.named;
    want.push_back(kUnnamed);
    EXPECT_EQ(sent, want) << c.flags[0];
    EXPECT_EQ(access_.state.FindRole(mine)->capabilities_size(), static_cast<int>(want.size()));
  }
  EXPECT_EQ(access_.state.FindRole(mine)->description(), "new words");
}

TEST_F(IAMRolesE2E, DeletingAManagedRoleIsRefusedBeforeAnyChange) {
  for (const std::string& typed : {viewer_, std::string("viewer")}) {
    access_.state.ClearCalls();
    auto r = zolva({"iam", "roles", "delete", typed, "--yes"});
    EXPECT_EQ(r.status, 1) << typed;
    EXPECT_NE(r.err.find("managed roles cannot be deleted"), std::string::npos) << r.err;
    EXPECT_TRUE(access_.state.Calls(RolesMethod("DeleteRole")).empty());
    // By identifier nothing at all is asked of the platform.
    if (typed == viewer_) { EXPECT_TRUE(access_.state.Calls().empty()); }
  }
  EXPECT_TRUE(access_.state.FindRole(viewer_));

  std::string mine = role(acme_ + "/00000000000000b1", "my-role", "", {caps::CAP_IAM_GROUPS_LIST});
  auto custom = zolva({"iam", "roles", "delete", "my-role"}, "y\n");
  ASSERT_EQ(custom.status, 0) << custom.err;
  EXPECT_NE(custom.err.find("Deleting role \"my-role\" [" + mine + "] under location acme."), std::string::npos)
      << custom.err;
  EXPECT_NE(custom.err.find("Role \"my-role\" deleted."), std::string::npos);
  EXPECT_FALSE(access_.state.FindRole(mine));
}

// ---- iam role-bindings

TEST_F(IAMRolesE2E, CreateResolvesEveryNameAndPrintsTheNewID) {
  std::string engineering = organization("engineering");
  std::string guest = identity(engineering + "/00000000000000a1", "guest");
  auto r = zolva({"iam", "role-bindings", "create", "--identity=guest", "--role=viewer", "--parent=engineering",
                  "--yes", "-o", "id"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = access_.state.Calls(RoleBindingsMethod("CreateRoleBinding"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(requestOf(calls[0]),
            (nlohmann::json{{"parent", engineering}, {"roleBinding", {{"identityUid", guest}, {"roleUid", viewer_}}}}));
  std::string id = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out, id + "\n");
  ASSERT_TRUE(access_.state.FindBinding(id));

  // An identifier no listing shows is bound as it is, named as unknown.
  std::string stranger = engineering + "/00000000000000ff";
  auto unknown = zolva({"iam", "role-bindings", "create", "--identity", stranger, "--role=viewer",
                        "--parent=engineering", "-o", "id"},
                       "y\n");
  ASSERT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_NE(unknown.err.find("You are about to bind identity \"(unable to lookup)\" to the role \"viewer\" in "
                             "location \"engineering\"."),
            std::string::npos)
      << unknown.err;
}

TEST_F(IAMRolesE2E, ListPrintsOneBranchPerLocation) {
  std::string dev = folder(acme_, "dev");
  std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  std::string bob = identity(acme_ + "/00000000000000a2", "bob");
  access_.state.AddBinding(acme_, bob, viewer_);
  access_.state.AddBinding(acme_, alice, owner_);
  access_.state.AddBinding(dev, alice, viewer_, v2::MANAGED_BY_SCIM);
  std::string unlisted = std::string(40, 'c') + "/00000000000000a9";
  access_.state.AddBinding(dev, unlisted, viewer_);

  auto tree = zolva({"iam", "role-bindings", "list"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  // Siblings by value, then label: the identities of a location before its
  // folders, the unlisted identity's empty name first.
  EXPECT_EQ(tree.out, "[acme]\n"
                      "├ [Identity] alice (" + alice + ")\n"
                      "│ └ [Role] owner, Can do anything\n"
                      "├ [Identity] bob (" + bob + ")\n"
                      "│ └ [Role] viewer, Can look\n"
                      "└ [dev]\n"
                      "  ├ [Identity]  (" + unlisted + ")\n"
                      "  │ └ [Role] viewer, Can look\n"
                      "  └ [Identity] alice (" + alice + ")\n"
                      "    └ [Role] viewer, Can look (provisioned by SCIM)\n");

  auto table = zolva({"iam", "role-bindings", "list", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("SCIM"), std::string::npos) << table.out;

  access_.state.ClearCalls();
  auto direct = zolva({"iam", "role-bindings", "list", "--parent", "acme", "--recursive=false", "-o", "json"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  auto doc = nlohmann::json::parse(direct.out);
  EXPECT_EQ(doc["items"].size(), 2u);
  EXPECT_EQ(doc["items"][0]["role_name"], "viewer");
  EXPECT_EQ(doc["items"][0]["group_name"], "acme");
  EXPECT_EQ(doc["items"][0]["managed_by"], "MANUAL");
  EXPECT_TRUE(access_.state.Calls(fake::iam::IdentitiesMethod("ListIdentities")).empty())
      << "the JSON form names no identity, so none is listed";

  access_.state.ClearCalls();
  auto directTable = zolva({"iam", "role-bindings", "list", "--parent", "acme", "--recursive=false", "-o", "table"});
  ASSERT_EQ(directTable.status, 0) << directTable.err;
  for (const char* method : {"ListRoleBindings", "ListIdentities"}) {
    auto calls = access_.state.Calls(method[4] == 'R' ? RoleBindingsMethod(method) : fake::iam::IdentitiesMethod(method));
    ASSERT_EQ(calls.size(), 1u) << method;
    EXPECT_EQ(requestOf(calls[0])["uidp"], (nlohmann::json{{"childrenOf", acme_}})) << method;
  }
}

TEST_F(IAMRolesE2E, DeletingTheLastOwnerShowsTheHintAndTheServerError) {
  access_.state.SetProtectLastOwner(true);
  std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  std::string only = access_.state.AddBinding(acme_, alice, owner_).uid();
  auto r = zolva({"iam", "role-bindings", "delete", only, "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot remove only owner from organization \"acme\""), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Add a new owner first:\n    zolva iam rolebinding create --parent='" + acme_ +
                       "' --role=owner --identity=IDENTITY_ID\n\n");
  EXPECT_NE(r.err.find("cannot remove the last owner of a group"), std::string::npos) << r.err;
  EXPECT_TRUE(access_.state.FindBinding(only));

  std::string other = access_.state.AddBinding(acme_, alice, viewer_).uid();
  auto gone = zolva({"iam", "role-bindings", "delete", other, "--yes", "-o", "id"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, other + "\n");
  EXPECT_FALSE(access_.state.FindBinding(other));

  access_.state.ClearCalls();
  auto named = zolva({"iam", "role-bindings", "delete", "alice", "--yes"});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("\"alice\" is not a valid id"), std::string::npos) << named.err;
  EXPECT_TRUE(access_.state.Calls().empty());
}

TEST_F(IAMRolesE2E, UpdateSendsOnlyTheChangedPaths) {
  std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  std::string bob = identity(acme_ + "/00000000000000a2", "bob");
  std::string id = access_.state.AddBinding(acme_, alice, viewer_).uid();
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> paths;
  } cases[] = {
      {{"--role=owner"}, {"role_uid"}},
      {{"--role=viewer", "--identity=bob"}, {"role_uid", "identity_uid"}},
  };
  for (const auto& c : cases) {
    access_.state.ClearCalls();
    std::vector<std::string> args{"iam", "role-bindings", "update", id, "-o", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = access_.state.Calls(RoleBindingsMethod("UpdateRoleBinding"));
    ASSERT_EQ(calls.size(), 1u);
    v2::UpdateRoleBindingRequest sent;
    ASSERT_TRUE(sent.ParseFromString(calls[0].request_bytes));
    EXPECT_EQ(std::vector<std::string>(sent.update_mask().paths().begin(), sent.update_mask().paths().end()),
              c.paths);
  }
  EXPECT_EQ(access_.state.FindBinding(id)->identity_uid(), bob);

  access_.state.ClearCalls();
  auto nothing = zolva({"iam", "role-bindings", "update", id});
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.err, "Nothing to update.\n");
  EXPECT_TRUE(access_.state.Calls().empty());
}

// A change the platform made is printed even when a reference the binding
// holds can no longer be read: the role's id and why, not an error after
// the update succeeded.
TEST_F(IAMRolesE2E, AnUpdatedBindingWhoseRoleIsGoneIsShownWithItsId) {
  std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  identity(acme_ + "/00000000000000a2", "bob");
  const std::string gone = std::string(40, 'd');
  std::string id = access_.state.AddBinding(acme_, alice, gone).uid();
  auto r = zolva({"iam", "role-bindings", "update", id, "--identity=bob"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(gone + " (role not found)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bob"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// ---- auth token --role

TEST_F(IAMRolesE2E, TokenRolesAreResolvedByTheRolePicker) {
  auto r = zolva({"auth", "token", "--grant-audience", issuer_->url() + "/delegation/0123456789abcdef",
                  "--scope", acme_, "--role", "viewer"});
  EXPECT_EQ(r.err.find("role picker"), std::string::npos) << r.err;
  auto calls = access_.state.Calls(RolesMethod("ListRoles"));
  ASSERT_EQ(calls.size(), 1u) << r.err;
  EXPECT_EQ(requestOf(calls[0])["name"], "viewer");
}

}  // namespace
}  // namespace zolva::testing
