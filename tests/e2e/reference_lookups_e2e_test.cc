// Listings and describes that name what their records refer to (a role, an
// identity, a location, a policy, a repository, a group) against a platform
// that refuses to read that reference, as a caller with a narrow role meets
// it: every record is shown, with the reference's id and why it could not be
// read, in the table and in JSON, and the command succeeds. Each run gets a
// fresh platform of stateful fakes, which refuse calls without the cached
// token and answer the lookup with the status given.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/account_associations_service.h"
#include "tests/fake/iam/directory_service.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/library_policies_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/policies/policies_service.h"
#include "tests/fake/registry/registry_api.h"
#include "tests/fake/registry/registry_entitlements.h"
#include "tests/fake/skills/entitlements_service.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::iam::v2;
namespace lib = ::zolvane::platform::libraries;
namespace pv1 = ::zolvane::platform::policies::v1;
namespace rv1 = ::zolvane::platform::registry;
namespace rv2 = ::zolvane::platform::registry::v2;
namespace rv2b = ::zolvane::platform::registry::v2beta1;
using fake::iam::AccountAssociationsMethod;
using fake::iam::IdentitiesMethod;
using fake::iam::IdentityProvidersMethod;
using fake::iam::RoleBindingsMethod;
using fake::iam::RolesMethod;
using json = nlohmann::json;

// The same string goes into the test token, the seeded token cache and the --audience flag, so
// that a run asks for the audience its cached token was stored under. Change one use alone and the
// three no longer agree.
constexpr char kAudience[] = "https://aud.test";
// Passed as the number of calls to refuse, where other cases pass 1 so that just the first call is
// refused. It is a count and not a flag, so it has to stay above what one run could ask.
constexpr int kAlways = 1000;  // a lookup that fails every time it is asked

// One platform with every fake these commands reach, over one bearer.
struct World {
  // The order matters here. Groups are created first because their uids key the map given to
  // groupsV1, the services are gathered once that object exists, and the servers start after that.
  // The token is then handed to each fake and to the cache before a run can start. Cases add their
  // records later, while the servers are already up.
  World() {
    dir = MakeTempDir("zolva-lookups-e2e");
    fs::create_directories(dir + "/home/.config");
    fs::create_directories(dir + "/work");
    acme = groups.AddOrganization("acme").uid();
    team = groups.AddFolder(acme, "team").uid();
    access.state.PutGroup(acme, "acme");
    // Built here and not as a plain member because the uids are not known until the two groups
    // have been added. It is given a map of uid to name with these two groups alone; folders that
    // a case adds later are not put into it.
    groupsV1 = std::make_unique<fake::registry::GroupsV1Service>(
        registry.state, std::map<std::string, std::string>{{acme, "acme"}, {team, "team"}});
    // Raw pointers to members of this World, which keeps ownership. The fakes therefore have to
    // outlive the server that is started with them.
    std::vector<grpc::Service*> services = access.services();
    for (grpc::Service* s : directory.services()) services.push_back(s);
    for (grpc::Service* s : registry.Services()) services.push_back(s);
    for (grpc::Service* s : policies.services()) services.push_back(s);
    for (grpc::Service* s : libraryPolicies.services()) services.push_back(s);
    services.insert(services.end(),
                    {&groups, &associations, groupsV1.get(), &skillsEntitlements, &registryEntitlements});
    api = fake::StartFakePlatform(services);
    // Started without services and given no token: it provides the local address that zolva()
    // passes as --issuer.
    issuer = fake::StartFakePlatform();
    token = UnsignedTestJWT(kAudience);
    // These three states take the whole header value with its "Bearer " prefix, while the calls
    // further down take the bare token. The directory, association and registry entitlement fakes
    // are built on the state of another fake and get no token of their own here.
    access.state.SetBearer("Bearer " + token);
    policies.state.SetBearer("Bearer " + token);
    libraryPolicies.state.SetBearer("Bearer " + token);
    groups.RequireBearer(token);
    registry.state.RequireBearer(token);
    skillsEntitlements.RequireBearer(token);
    api->AcceptBearer(token);
    // Seeds the cache under the same directory that zolva() hands to IsolatedEnv, so the program
    // under test finds the token there.
    SeedAccessToken(dir, kAudience, token);
  }
  // The servers go first, while the services they point to are still alive, and the directory is
  // removed last. If a server did not start, its pointer is null and reset does nothing.
  ~World() {
    api.reset();
    issuer.reset();
    fs::remove_all(dir);
  }

  // Runs the program once and returns its status and both streams. The fakes keep what they
  // recorded, so a case can count the calls after this returns.
  ProgramResult zolva(const std::vector<std::string>& args) const {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api->url(),         "--issuer",   issuer->url(), "--console",
              "http://127.0.0.1", "--registry", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir);
    o.cwd = dir + "/work";
    return RunProgram(o);
  }

  // Adds an identity directly below the organization with a chosen last segment:
  // "00000000000000a1" gives the uid acme's uid + "/00000000000000a1". Fixed segments keep the two
  // identities of one case apart.
  std::string identity(const std::string& segment, const std::string& name) {
    return access.state.AddIdentity(acme + "/" + segment, name);
  }
  // The role's id is one character repeated 40 times, so 'e' gives forty e's. Two roles in one
  // World need different characters to get different ids.
  std::string role(char fill, const std::string& name) { return access.state.AddRole(std::string(40, fill), name, ""); }

  std::string dir, token, acme, team;
  // Declaration order counts from here on. The directory and association fakes are initialised
  // from access.state, and the registry entitlements from registry.state, so each has to follow
  // the member it uses. The servers are declared last and would also be destroyed first.
  fake::iam::AccessFake access;
  fake::iam::DirectoryFake directory{access.state};
  fake::iam::GroupsService groups;
  fake::iam::AccountAssociationsService associations{access.state};
  fake::registry::RegistryAPI registry;
  fake::registry::EntitlementsService registryEntitlements{registry.state};
  // Null until the constructor body fills it, unlike the fakes around it.
  std::unique_ptr<fake::registry::GroupsV1Service> groupsV1;
  fake::policies::PoliciesFake policies;
  fake::librarypolicies::LibraryPoliciesFake libraryPolicies;
  fake::skills::EntitlementsService skillsEntitlements;
  std::unique_ptr<fake::ScriptedServer> api, issuer;
};

// What one case runs and what each run must show.
struct Listing {
  std::vector<std::string> args;       // the listing or describe, in its default (table or text) format
  // Looked for as plain substrings of standard output, in the JSON run too, so an entry has to be
  // spelled the same in both formats.
  std::vector<std::string> records;    // what every format shows: each record's id
  std::vector<std::string> shown;      // what the table or text shows besides: the reference's id and why
  // Checked in the table or text run; the JSON run moves on before reaching it.
  std::vector<std::string> warned;     // what the table or text says on the error stream
  // Does nothing by default, so a case without JSON expectations of its own still has its output
  // parsed and searched for the records.
  std::function<void(const json&)> jsonHolds = [](const json&) {};
  // There is no default and the test calls it in both formats, so each case has to set it: calling
  // an empty std::function throws. It has to count refused calls as well, since with kAlways there
  // are no answered ones.
  std::function<size_t()> lookups;     // calls of the lookup that fails
  // False is a strict demand and not a "don't care": the JSON run then has to make no such call at
  // all. True demands at least one.
  bool jsonLooksUp = false;            // whether the JSON form needs the lookup at all
};

// Two registry entitlements of acme with quotas and an image each; listing
// the first one's images fails with `status`.
std::vector<std::string> twoEntitlements(World& w, const grpc::Status& status) {
  std::vector<std::string> ids;
  for (const char* image : {"nginx", "redis"}) {
    rv1::Entitlement e;
    e.set_type(rv1::Entitlement::PRODUCTION);
    (*e.mutable_quota())["BASE"].set_max(5);
    ids.push_back(w.registryEntitlements.Add(w.acme, e).id());
    rv1::EntitlementImage i;
    // The image id is the entitlement's id plus the image name, which places the image below its
    // entitlement.
    i.set_id(ids.back() + "/" + image);
    i.set_name(image);
    i.set_tier(rv1::BASE);
    w.registryEntitlements.AttachImage(ids.back(), i);
  }
  // With a count of 1 the first entitlement asked about is refused and the second is answered. The
  // callers expect the refusal on ids[0] and "redis" on the other, so they rely on the program
  // asking in the order in which the entitlements were added.
  w.registry.state.FailWith("ListEntitlementCatalogImages", status, 1);
  return ids;
}

size_t catalogImageListings(const World& w) { return w.registry.state.Calls("ListEntitlementCatalogImages").size(); }

// The setup runs against a live World and returns closures that refer to it, so the Listing must
// not outlive that World.
struct Case {
  const char* name;
  // Fills the platform, makes the lookup fail with `status`, and says what
  // to run; `why` is the reason the program gives for that status.
  std::function<Listing(World&, const grpc::Status& status, const std::string& why)> setup;
};

// In each setup the lookups closure holds the World by reference, to read the counts after the
// run. A jsonHolds that needs ids or the reason copies them, because the setup's locals are gone
// by the time it is called.
const Case kCases[] = {
    {"role bindings, identities unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string viewer = w.role('e', "viewer");
       std::string alice = w.identity("00000000000000a1", "alice"), bob = w.identity("00000000000000a2", "bob");
       std::string one = w.access.state.AddBinding(w.acme, alice, viewer).uid();
       std::string two = w.access.state.AddBinding(w.acme, bob, viewer).uid();
       // Just the listing of identities is refused. The roles stay readable, which is why the
       // table is still expected to name "viewer" beside an identity that has only its id.
       w.access.state.FailWith(IdentitiesMethod("ListIdentities"), status, kAlways);
       // The format is spelled out because this command without -o prints the tree, which the next
       // case covers. For the JSON run the test takes these two arguments out again.
       return Listing{.args = {"iam", "role-bindings", "list", "--parent", "acme", "-o", "table"},
                  .records = {one, two},
                  .shown = {alice, bob, "(identity " + why + ")", "viewer"},
                  .jsonHolds = [=](const json& doc) { EXPECT_EQ(doc["items"].size(), 2u) << doc; },
                  .lookups = [&w] { return w.access.state.Calls(IdentitiesMethod("ListIdentities")).size(); }};
     }},
    {"role bindings as a tree, identities unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string viewer = w.role('e', "viewer");
       std::string alice = w.identity("00000000000000a1", "alice");
       w.access.state.AddBinding(w.acme, alice, viewer);
       w.access.state.FailWith(IdentitiesMethod("ListIdentities"), status, kAlways);
       // The tree is searched for the identity's id and not the binding's. With NOT_FOUND the
       // expected text is "(identity not found) (" + alice + ")": the reason stands where the name
       // would, and the id follows it.
       return Listing{.args = {"iam", "role-bindings", "list", "--parent", "acme"},
                  .records = {alice},
                  .shown = {"(identity " + why + ") (" + alice + ")", "[Role] viewer"},
                  .lookups = [&w] { return w.access.state.Calls(IdentitiesMethod("ListIdentities")).size(); }};
     }},
    {"identity providers, default role unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string viewer = w.role('e', "viewer");
       std::vector<std::string> ids;
       for (const char* name : {"okta", "entra"}) {
         v2::IdentityProvider p;
         // The size of ids serves as a counter: the first provider's uid ends in 000000000000a000,
         // the second's in 000000000000a001.
         p.set_uid(fmt::format("{}/{:016x}", w.acme, 0xa000 + ids.size()));
         p.set_name(name);
         // Both providers name the same role. The checks ask for at least one GetRole call, so the
         // program may look the role up once or once for each provider.
         p.set_default_role(viewer);
         p.mutable_oidc()->set_issuer("https://idp.example.test");
         p.mutable_oidc()->set_client_id("c");
         ids.push_back(w.directory.state.PutProvider(p).uid());
       }
       w.access.state.FailWith(RolesMethod("GetRole"), status, kAlways);
       return Listing{.args = {"iam", "identity-providers", "list", "--parent", "acme"},
                  .records = ids,
                  .shown = {"okta", "entra", viewer + " (role " + why + ")"},
                  .jsonHolds = [=](const json& doc) { EXPECT_EQ(doc["items"].size(), 2u) << doc; },
                  .lookups = [&w] { return w.access.state.Calls(RolesMethod("GetRole")).size(); }};
     }},
    {"identities, role bindings unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string alice = w.identity("00000000000000a1", "alice"), bob = w.identity("00000000000000a2", "bob");
       // Neither identity has a binding, so an empty cell would look just like a successful
       // answer. The reason has to be printed for the two to be told apart.
       w.access.state.FailWith(RoleBindingsMethod("ListRoleBindings"), status, kAlways);
       return Listing{.args = {"iam", "identities", "list", "--parent", "acme"},
                  .records = {alice, bob},
                  .shown = {"alice", "bob", "(role bindings " + why + ")"},
                  .lookups = [&w] { return w.access.state.Calls(RoleBindingsMethod("ListRoleBindings")).size(); }};
     }},
    {"identity described, its location and role bindings unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string alice = w.identity("00000000000000a1", "alice");
       w.access.state.FailWith(RoleBindingsMethod("ListRoleBindings"), status, kAlways);
       // Two independent lookups fail in this case, one for the location and one for the roles,
       // and each has its own expected line below.
       w.groups.FailWith("GetGroup", status, kAlways);
       return Listing{.args = {"iam", "identities", "describe", alice},
                  .records = {alice},
                  .shown = {"Identity \"alice\"", "Location: " + w.acme + " (location " + why + ")",
                            "Roles: (role bindings " + why + ")"},
                  .jsonHolds = [=](const json& doc) { EXPECT_EQ(doc["id"], alice) << doc; },
                  .lookups = [&w] {
                    // The sum covers both lookups. In the JSON run it has to be zero, so neither
                    // may be asked; in the text run one call would satisfy the count, and the two
                    // expected lines show that both were tried.
                    return w.access.state.Calls(RoleBindingsMethod("ListRoleBindings")).size() +
                           w.groups.Calls("GetGroup").size();
                  }};
     }},
    {"pull tokens, role bindings unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::vector<std::string> ids;
       for (int n : {1, 2}) {
         v2::Identity i;
         // The number is padded to 16 hex digits, so 1 gives acme's uid + "/0000000000000001".
         i.set_uid(fmt::format("{}/{:016x}", w.acme, n));
         i.set_name(fmt::format("pull-token-{}", n));
         i.mutable_static_keys()->set_issuer("https://iss");
         i.mutable_static_keys()->set_subject(i.name());
         // Two days ahead, so the tokens are still valid while the test runs.
         i.mutable_static_keys()->mutable_expiration_time()->set_seconds(UnixSecondsIn(std::chrono::hours(48)));
         ids.push_back(w.access.state.PutIdentity(i).uid());
       }
       w.access.state.FailWith(RoleBindingsMethod("ListRoleBindings"), status, kAlways);
       return Listing{.args = {"auth", "pull-token", "list", "--parent", "acme"},
                  .records = ids,
                  .shown = {"pull-token-1", "pull-token-2", "(role bindings " + why + ")"},
                  .lookups = [&w] { return w.access.state.Calls(RoleBindingsMethod("ListRoleBindings")).size(); }};
     }},
    {"folder described, its hierarchy, account association and providers unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       // This is a copy of the stored folder; the limit set on it reaches the platform through the
       // Put below.
       v2::Group team = *w.groups.Find(w.team);
       (*team.mutable_resource_limits())["idps"] = 3;
       w.groups.Put(team);
       // The folder itself is found; what surrounds it is not readable.
       w.groups.FailWith("ListGroups", status, kAlways);
       w.access.state.FailWith(AccountAssociationsMethod("GetAccountAssociation"), status, kAlways);
       w.access.state.FailWith(IdentityProvidersMethod("ListIdentityProviders"), status, kAlways);
       // An association that is not found is none, as ever: no section.
       const bool none = status.error_code() == grpc::StatusCode::NOT_FOUND;
       // The hierarchy and the identity providers carry the reason under each refusal. The
       // association line is added for two of the three, since NOT_FOUND there means that the
       // folder has none.
       std::vector<std::string> shown = {"Folder hierarchy: (hierarchy " + why + ")",
                                         " - Identity Providers: (identity providers " + why + ")"};
       if (!none) shown.push_back("Account Associations: (account associations " + why + ")");
       return Listing{.args = {"iam", "folders", "describe", w.team},
                  .records = {w.team},
                  .shown = shown,
                  .jsonHolds =
                      [=](const json& doc) {
                        EXPECT_EQ(doc["hierarchy_lookup_error"], why) << doc;
                        // value() returns "" when the key is absent, so under NOT_FOUND this
                        // accepts JSON without the error, and under the other refusals it demands
                        // the reason.
                        EXPECT_EQ(doc.value("account_associations_lookup_error", ""), none ? "" : why) << doc;
                        // The folder's own name is still known from the folder itself, so the
                        // hierarchy shrinks to "team" and does not become empty.
                        EXPECT_EQ(doc["hierarchy"], "team") << doc;
                      },
                  .lookups = [&w] { return w.access.state.Calls(AccountAssociationsMethod("GetAccountAssociation")).size(); },
                  .jsonLooksUp = true};
     }},
    {"repositories, a group's name unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string web = w.registry.state.AddRepo(w.team, "web").uid();
       std::string api = w.registry.state.AddRepo(w.team, "api").uid();
       // The folder's name cannot be read (it is asked first); the organization's can.
       w.groups.FailWith("GetGroup", status, 1);
       // Keeps what follows the last slash, so "a/b" gives "b". The table is expected to show this
       // segment of the id in the place of the folder's name.
       std::string folder = w.team.substr(w.team.rfind('/') + 1);
       return Listing{.args = {"images", "repos", "list", "--parent", "acme", "--recursive", "-o", "table"},
                  .records = {"web", "api"},
                  .shown = {"127.0.0.1/acme/" + folder + " (group " + why + ")"},
                  .jsonHolds =
                      [=](const json& doc) {
                        EXPECT_EQ(doc["items"].size(), 2u) << doc;
                        // Searches the whole document, so the check does not depend on which field
                        // holds the repository's uid.
                        EXPECT_TRUE(has(doc.dump(), web) && has(doc.dump(), api)) << doc;
                      },
                  .lookups = [&w] { return w.groups.Calls("GetGroup").size(); }};
     }},
    {"overlays, repository and group names unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string web = w.registry.state.AddRepo(w.acme, "web").uid();
       const rv2b::Overlay overlay = w.registry.state.AddOverlay(w.acme, "ca");
       std::string toRepo, toAll;
       {
         // The loop calls nextUID and writes the bindings map directly while the server is already
         // running on this state, so it takes the state's mutex itself. The enclosing block gives
         // the lock back before the FailWith calls that follow.
         std::lock_guard<std::mutex> held(w.registry.state.mu);
         // The first pass makes a binding for the one repository, the second a binding for all
         // repositories of the organization. Each uid is made below what the binding covers: web
         // or acme.
         for (bool all : {false, true}) {
           rv2b::OverlayBinding b;
           b.set_uid(w.registry.state.nextUID(all ? w.acme : web));
           if (!all) b.set_repo(web);
           b.set_all_repos(all);
           *b.mutable_overlay() = overlay;
           b.mutable_tag_selector()->set_kind(rv2b::TagSelector::KIND_ALL);
           (all ? toAll : toRepo) = b.uid();
           w.registry.state.bindings[b.uid()] = b;
         }
       }
       // The method names here carry "v1.", unlike the "ListRepos" of the policy decisions case.
       // The fake tells the two apart, so refusing the other one would leave this lookup working.
       w.registry.state.FailWith("v1.ListRepos", status, kAlways);
       w.registry.state.FailWith("v1.Groups.List", status, kAlways);
       // The expected lines include their indent and their line break, so extra text at the end of
       // a line makes the check fail.
       return Listing{.args = {"images", "overlays", "list", "--parent", "acme"},
                  .records = {overlay.uid(), toRepo, toAll, web},
                  .shown = {"    - repo: (repo " + why + ") (id: " + web + ")\n",
                            "    - repo: all repos under " + w.acme + " (group " + why + ")\n"},
                  .jsonHolds =
                      [=](const json& doc) {
                        const json& bindings = doc["overlays"][0]["bindings"];
                        // ASSERT returns from this lambda alone and not from the test. It stops
                        // the loop below from checking the wrong set of bindings.
                        ASSERT_EQ(bindings.size(), 2u) << doc;
                        for (const json& b : bindings) {
                          // A binding refers to its group under "scope" when it covers all
                          // repositories, and to its repository under "repo" otherwise. Choosing
                          // by all_repos keeps the check independent of the order of the bindings.
                          const json& ref = b["all_repos"] ? b["scope"] : b["repo"];
                          EXPECT_EQ(ref["lookup_error"], why) << b;
                          EXPECT_TRUE(ref.contains("id")) << b;
                        }
                      },
                  .lookups = [&w] { return w.registry.state.Calls("v1.ListRepos").size(); },
                  .jsonLooksUp = true};
     }},
    {"overlays, their bindings unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::vector<std::string> ids;
       for (const char* name : {"ca", "tools"}) ids.push_back(w.registry.state.AddOverlay(w.acme, name).uid());
       w.registry.state.FailWith("ListOverlayBindings", status, kAlways);
       // Both overlays have to show the reason, each right below its own heading, so one failed
       // listing must not hide the overlay that comes after it.
       return Listing{.args = {"images", "overlays", "list", "--parent", "acme"},
                  .records = ids,
                  .shown = {"overlay: ca (id: " + ids[0] + ")\n  bindings: (overlay bindings " + why + ")\n",
                            "overlay: tools (id: " + ids[1] + ")\n  bindings: (overlay bindings " + why + ")\n"},
                  .warned = {"listing overlay bindings failed (" + why + ")"},
                  .jsonHolds =
                      [=](const json& doc) {
                        ASSERT_EQ(doc["overlays"].size(), 2u) << doc;
                        for (const json& o : doc["overlays"]) {
                          EXPECT_EQ(o["bindings_lookup_error"], why) << o;
                          // An empty array and not a missing key: a reader can always walk the
                          // bindings, and the error beside it tells "could not be read" from "has
                          // none".
                          EXPECT_EQ(o["bindings"], json::array()) << o;
                        }
                      },
                  .lookups = [&w] { return w.registry.state.Calls("ListOverlayBindings").size(); },
                  .jsonLooksUp = true};
     }},
    {"policy bindings, the organization's policies unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       // No policy with this id is stored. The binding holds nothing but the reference, which is
       // what has to be printed.
       std::string policy = w.acme + "/00000000000000c1";
       pv1::Binding b;
       b.set_policy(policy);
       b.set_mode(pv1::POLICY_MODE_DRY_RUN);
       b.add_resource_types("registry.zolvane.dev/Repo");
       std::string binding = w.policies.state.PutBinding(w.acme, b).id();
       // Arms a single refusal, not a thousand. A second ListPolicies call in the same run would
       // not be covered by it.
       w.policies.state.FailNext(fake::policies::Method("Policies", "ListPolicies"), status);
       return Listing{.args = {"policy", "binding", "list", "--parent", "acme"},
                  .records = {binding},
                  .shown = {policy + " (policy " + why + ")", "UNKNOWN"},
                  .jsonHolds =
                      [=](const json& doc) {
                        ASSERT_EQ(doc["items"].size(), 1u) << doc;
                        // The JSON checks each binding against its policy, so this form needs the
                        // lookup as well. With the policy unreadable the result has to be
                        // "UNKNOWN" and not a verdict.
                        EXPECT_EQ(doc["validation"][0]["policy_lookup_error"], why) << doc;
                        EXPECT_EQ(doc["validation"][0]["status"], "UNKNOWN") << doc;
                      },
                  .lookups =
                      [&w] { return w.policies.state.Calls(fake::policies::Method("Policies", "ListPolicies")).size(); },
                  .jsonLooksUp = true};
     }},
    {"library policy bindings, the organization's policies unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string policy = w.acme + "/00000000000000b1";
       std::vector<std::string> ids;
       // Two bindings share one policy, so a single refused listing has to explain both rows.
       for (lib::Ecosystem e : {lib::PYTHON, lib::JAVASCRIPT}) {
         lib::LibraryPolicyBinding b;
         b.set_policy(policy);
         b.set_ecosystem(e);
         b.set_mode(lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED);
         ids.push_back(w.libraryPolicies.state.PutBinding(w.acme, b).id());
       }
       const std::string listPolicies = fake::librarypolicies::Method("LibraryPolicies", "ListPolicies");
       // The JSON form of this listing has no need of the policies, so in that run no call is made
       // and the armed refusal stays unused.
       w.libraryPolicies.state.FailNext(listPolicies, status);
       // The method name is a local of this setup, so the lookups closure below takes it by value;
       // a reference would dangle once the setup has returned.
       return Listing{.args = {"libraries", "policy", "binding", "list", "--parent", "acme"},
                  .records = ids,
                  .shown = {policy + " (policy " + why + ")", "PYTHON", "JAVASCRIPT"},
                  .jsonHolds = [=](const json& doc) { EXPECT_EQ(doc["items"].size(), 2u) << doc; },
                  .lookups = [&w, listPolicies] { return w.libraryPolicies.state.Calls(listPolicies).size(); }};
     }},
    {"skills by path, the groups above the skills folder unreadable",
     [](World& w, const grpc::Status& status, const std::string&) {
       // The tree is acme / skills / tools, with "lint" in tools and "review" directly in skills.
       // Names start below the skills folder, which gives "tools/lint" and "review".
       std::string skills = w.groups.AddFolder(w.acme, "skills").uid();
       std::string tools = w.groups.AddFolder(skills, "tools").uid();
       w.skillsEntitlements.Entitle(w.acme, skills);
       w.registry.state.AddRepo(tools, "lint");
       w.registry.state.AddRepo(skills, "review");
       // The names are relative to the skills folder: none shows a group
       // above it, so no reason is shown either.
       w.groups.FailWith("GetGroup", status, kAlways);
       // Nothing is expected in shown. The case proves that GetGroup is asked, and refused, in
       // both formats without a record or its path being lost.
       return Listing{.args = {"skills", "list", "-g", "acme", "--recursive"},
                  .records = {"tools/lint", "review"},
                  .jsonHolds = [](const json& doc) { EXPECT_EQ(doc.size(), 2u) << doc; },
                  .lookups = [&w] { return w.groups.Calls("GetGroup").size(); },
                  .jsonLooksUp = true};
     }},
    {"registry entitlements, one entitlement's catalog images unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::vector<std::string> ids = twoEntitlements(w, status);
       return Listing{.args = {"images", "entitlements", "list", "--parent", "acme", "-o", "wide"},
                  .records = ids,
                  .shown = {"(catalog images " + why + ")", "redis"},
                  .jsonHolds =
                      [=](const json& doc) {
                        ASSERT_EQ(doc.size(), 2u) << doc;
                        EXPECT_EQ(doc[0]["images_lookup_error"], why) << doc;
                        EXPECT_EQ(doc[0]["images"], json::array()) << doc;
                        // The second entitlement must not carry an error key: the refusal belongs
                        // to the one record whose lookup failed, and its neighbour keeps its
                        // image.
                        EXPECT_FALSE(doc[1].contains("images_lookup_error")) << doc;
                        EXPECT_EQ(doc[1]["images"][0]["name"], "redis") << doc;
                      },
                  .lookups = [&w] { return catalogImageListings(w); },
                  .jsonLooksUp = true};
     }},
    {"registry entitlements summary, one entitlement's catalog images unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::vector<std::string> ids = twoEntitlements(w, status);
       // These totals are for the whole organization, 2 used of 10. The "0/5" expected below
       // belongs to a single entitlement and uses the maximum of 5 set by twoEntitlements.
       rv1::GetEffectiveEntitlementsResponse eff;
       eff.set_plan(rv1::CATALOG);
       (*eff.mutable_quota())["BASE"].set_current(2);
       (*eff.mutable_quota())["BASE"].set_max(10);
       w.registryEntitlements.SetEffective(w.acme, eff);
       return Listing{.args = {"images", "entitlements", "summary", "--parent", "acme"},
                  .records = {"BASE"},
                  .shown = {"Per-Entitlement Usage:", ids[0] + " (catalog images " + why + ")", ids[1], "0/5"},
                  .lookups = [&w] { return catalogImageListings(w); }};
     }},
    {"image discovery, the group of the entitled copy unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       // AddCatalogImage and AddRepo return references, so the setters that follow change the
       // stored records themselves and not copies.
       rv2::Repo& published = w.registry.state.AddCatalogImage("nginx");
       published.set_catalog_tier(rv2::CATALOG_TIER_APPLICATION);
       published.add_aliases("nginx");
       published.add_active_tags("1.25");
       rv2::Repo& copy = w.registry.state.AddRepo(w.team, "nginx");
       // The copy gets the tier and the active tag of the published image, and below a stored tag
       // "1.25", so that it matches the "nginx:1.25" asked for.
       copy.set_catalog_tier(rv2::CATALOG_TIER_APPLICATION);
       copy.add_active_tags("1.25");
       w.registry.state.AddTag(copy.uid(), "1.25", "sha256:" + std::string(64, 'a'));
       w.groups.FailWith("GetGroup", status, kAlways);
       // Its pull path is made of group names: the copy is entitled but
       // not offered. The 80 columns of a pipe break the line after "(group ".
       return Listing{.args = {"images", "discover", "--image", "nginx:1.25", "--parent", "acme"},
                  .records = {"nginx:1.25"},
                  .shown = {"Zolvane image: " + w.team + " (group ", why + ") (entitled, not ready)"},
                  .jsonHolds =
                      [=, team = w.team](const json& doc) {
                        ASSERT_EQ(doc.size(), 1u) << doc;
                        EXPECT_EQ(doc[0]["status"], "entitled") << doc;
                        EXPECT_EQ(doc[0]["group"], team) << doc;
                        EXPECT_EQ(doc[0]["group_lookup_error"], why) << doc;
                        // Without the group's name there is no pull path to offer, so the key has
                        // to be absent; an entry with a broken path would fail here.
                        EXPECT_FALSE(doc[0].contains("suggestion")) << doc;
                        EXPECT_EQ(doc[0]["ready"], false) << doc;
                      },
                  .lookups = [&w] { return w.groups.Calls("GetGroup").size(); },
                  .jsonLooksUp = true};
     }},
    {"policy decisions, repository names unreadable",
     [](World& w, const grpc::Status& status, const std::string& why) {
       std::string app = w.registry.state.AddRepo(w.acme, "app").uid();
       pv1::Decision d;
       // The decision's id starts with the repository's uid. The JSON check looks for this whole
       // id, while the table check looks for the repository's uid with the reason after it.
       d.set_id(app + "/000000000000d001");
       d.set_repo_id(app);
       d.set_policy_name("cooldown");
       d.set_mode(pv1::POLICY_MODE_DRY_RUN);
       d.set_result(pv1::RESULT_DENIED);
       d.mutable_pulled_on()->set_year(2025);
       d.mutable_pulled_on()->set_month(3);
       d.mutable_pulled_on()->set_day(1);
       d.set_artifact_id("sha256:" + std::string(64, 'a'));
       w.policies.state.PutDecision(d);
       w.registry.state.FailWith("ListRepos", status, kAlways);
       return Listing{.args = {"policy", "decision", "list", "--parent", "acme"},
                  .records = {"cooldown"},
                  .shown = {app + " (repo " + why + ")"},
                  .jsonHolds = [=](const json& doc) { EXPECT_TRUE(has(doc.dump(), d.id())) << doc; },
                  .lookups = [&w] { return w.registry.state.Calls("ListRepos").size(); }};
     }},
};

// Pairs a status code with the words the program is expected to print for it. A new code needs the
// program's exact wording, since the cases compare it both inside longer lines and as a whole JSON
// value.
struct Refusal {
  grpc::StatusCode code;
  const char* why;
} const kRefusals[] = {
    {grpc::StatusCode::NOT_FOUND, "not found"},
    {grpc::StatusCode::PERMISSION_DENIED, "permission denied"},
    {grpc::StatusCode::UNAVAILABLE, "unavailable"},
};

// Each case under each refusal, in its default format and in JSON, each on
// a platform of its own.
TEST(ReferenceLookupsE2E, EveryRecordIsShownWhenTheLookupOfWhatItNamesFails) {
  // Each case makes 3 x 2 = 6 runs. None shares a World, because the records, the armed refusals
  // and the call counts would carry over from one run to the next.
  for (const Case& c : kCases) {
    for (const Refusal& refusal : kRefusals) {
      for (bool asJSON : {false, true}) {
        // Names the run in each failure message, for example "identities, role bindings unreadable
        // (not found, json)".
        const std::string label = fmt::format("{} ({}{})", c.name, refusal.why, asJSON ? ", json" : "");
        World w;
        ASSERT_TRUE(w.api && w.issuer);
        // The message in the status differs from the reason on purpose of the check: what the
        // cases look for is refusal.why, the words that belong to the code.
        Listing run = c.setup(w, grpc::Status(refusal.code, "refused by the platform"), refusal.why);
        std::vector<std::string> args = run.args;
        if (asJSON) {
          // Removes -o together with its value, so {"list", "-o", "table"} becomes {"list"} and
          // the format is not given twice. A case that uses -o must put a value after it, or the
          // erase would run past the end.
          if (auto o = std::find(args.begin(), args.end(), "-o"); o != args.end()) args.erase(o, o + 2);
          args.insert(args.end(), {"-o", "json"});
        }
        ProgramResult r = w.zolva(args);
        EXPECT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
        for (const std::string& record : run.records) EXPECT_TRUE(has(r.out, record)) << label << ": " << record << "\n" << r.out;
        if (asJSON) {
          // The last argument turns exceptions off: malformed output gives a discarded value,
          // which the next line reports together with the text.
          json doc = json::parse(r.out, nullptr, false);
          // Being fatal, this ends the whole test, so the remaining cases do not run.
          ASSERT_FALSE(doc.is_discarded()) << label << "\n" << r.out;
          run.jsonHolds(doc);
          // Guards against needless calls: where the JSON does not name the reference, asking for
          // it would cost a request for nothing.
          if (!run.jsonLooksUp) EXPECT_EQ(run.lookups(), 0u) << label << ": the JSON form names no reference";
          else EXPECT_GT(run.lookups(), 0u) << label;
          continue;
        }
        for (const std::string& part : run.shown) EXPECT_TRUE(has(r.out, part)) << label << ": " << part << "\n" << r.out;
        for (const std::string& part : run.warned) EXPECT_TRUE(has(r.err, part)) << label << ": " << part << "\n" << r.err;
        // Without this a case could pass although its refusal was never met, for instance when the
        // armed method is not the one the command calls.
        EXPECT_GT(run.lookups(), 0u) << label << ": the lookup was asked";
      }
    }
  }
}

// The pull-token table shows the columns it names, as its JSON does.
TEST(ReferenceLookupsE2E, ThePullTokenTableShowsEachTokensIdAndName) {
  World w;
  ASSERT_TRUE(w.api && w.issuer);
  std::string pull = w.role('p', "registry.pull");
  std::vector<std::string> ids;
  for (int n : {1, 2}) {
    v2::Identity i;
    i.set_uid(fmt::format("{}/{:016x}", w.acme, n));
    i.set_name(fmt::format("pull-token-{}", n));
    i.set_description(fmt::format("CI {}", n));
    i.mutable_static_keys()->set_issuer("https://iss");
    i.mutable_static_keys()->set_subject(i.name());
    i.mutable_static_keys()->mutable_expiration_time()->set_seconds(UnixSecondsIn(std::chrono::hours(48)));
    ids.push_back(w.access.state.PutIdentity(i).uid());
    // Bound at the organization, which is why each row is expected to read "acme: registry.pull",
    // the group's name before the role's.
    w.access.state.AddBinding(w.acme, ids.back(), pull);
  }
  ProgramResult table = w.zolva({"auth", "pull-token", "list", "--parent", "acme"});
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> rows;
  // Keeps the lines that name a token, which leaves out the header and anything else that is
  // printed.
  for (const std::string& line : Lines(table.out))
    if (has(line, "pull-token-")) rows.push_back(line);
  // Fatal because the loop below indexes rows 0 and 1.
  ASSERT_EQ(rows.size(), 2u) << table.out;
  // Row 0 has to be token 1 and row 1 token 2, so this also fixes the order: the rows come in the
  // order in which the tokens were added.
  for (int n : {0, 1}) {
    EXPECT_TRUE(has(rows[n], ids[n])) << rows[n];
    EXPECT_TRUE(has(rows[n], fmt::format("pull-token-{}", n + 1))) << rows[n];
    EXPECT_TRUE(has(rows[n], fmt::format("CI {}", n + 1))) << rows[n];
    EXPECT_TRUE(has(rows[n], "acme: registry.pull")) << rows[n];
  }
  ProgramResult asJSON = w.zolva({"auth", "pull-token", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(asJSON.status, 0) << asJSON.err;
  // The JSON is searched for the two ids alone, in no particular order.
  for (const std::string& id : ids) EXPECT_TRUE(has(asJSON.out, id)) << asJSON.out;
}

}  // namespace
}  // namespace zolva::testing
