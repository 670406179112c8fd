// The tables behind "Required Capabilities": which remote methods each
// command calls, and the services whose definitions the help reads. Built on
// first use, so that start-up pays nothing for them.
#include <algorithm>
#include <set>

#include "commands/help/help.h"

namespace zolva::help {

namespace {

using Methods = std::vector<std::string>;

// Gives the full path form of a gRPC method: "iam.Groups" and "List" become
// "/zolvane.platform.iam.Groups/List". The service must already carry its package, and its version
// if it has one.
std::string method(std::string_view service, std::string_view name) {
  return "/zolvane.platform." + std::string(service) + "/" + std::string(name);
}

using Calls = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The methods of `calls` (service, method) of one API package.
Methods methodsOf(std::string_view package, Calls calls) {
  // The pairs are views into a list that lives only for the call, so each is turned into a string
  // of its own. Package "iam" with {"Groups", "List"} yields "/zolvane.platform.iam.Groups/List".
  Methods out;
  for (auto [service, name] : calls) out.push_back(method(std::string(package) + "." + std::string(service), name));
  return out;
}

Methods iam(Calls calls) { return methodsOf("iam", calls); }
Methods libraryPolicies(Calls calls) { return methodsOf("libraries", calls); }

// Takes `a` by value, so shared bases such as `groups` and `policies` stay unchanged when they are
// extended. Order is kept and repeats are not removed: the entry for "iam folders update" names
// Groups/List twice.
Methods concat(Methods a, const Methods& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The methods of the commands of one group family (organizations, folders,
// the deprecated groups).
void addGroupFamily(std::map<std::string, Methods>& t, const std::string& family, bool takesParent) {
  // A family that takes a parent also calls Groups/List to find it. So "iam folders create" has
  // Groups/List and Groups/Create, while "iam organizations create" has Groups/Create alone.
  const Methods list = takesParent ? iam({{"Groups", "List"}}) : Methods{};
  // Keys are the words of a command separated by single spaces, such as "iam folders list". They
  // must follow the command tree: a renamed command needs its key renamed too, or a lookup by the
  // new path finds nothing.
  t[family + " list"] = iam({{"Groups", "List"}});
  t[family + " create"] = concat(list, iam({{"Groups", "Create"}}));
  t[family + " update"] = concat(list, iam({{"Groups", "List"}, {"Groups", "Update"}}));
  t[family + " delete"] = concat(list, iam({{"Groups", "List"}, {"Groups", "Delete"}}));
  // Describe gathers from three services, so it needs the right to list in each of them.
  t[family + " describe"] = iam({{"Groups", "List"}, {"IdentityProviders", "List"}, {"GroupAccountAssociations", "List"}});
}

std::map<std::string, Methods> buildCommandMethods() {
  std::map<std::string, Methods> t;
  // The common base of most entries below: Groups/List, put in front of the methods that belong to
  // the command itself.
  const Methods groups = iam({{"Groups", "List"}});
  addGroupFamily(t, "iam organizations", false);
  addGroupFamily(t, "iam folders", true);
  addGroupFamily(t, "iam groups", true);
  for (std::string_view word : {"set", "unset", "check", "describe"}) {
    // Maps the command's word to the method: set to Create, unset to Delete, check to Check. List
    // is the fallback, meant here for describe, so a word added to the loop without a case of its
    // own would be listed with List.
    std::string_view call = word == "set" ? "Create" : word == "unset" ? "Delete" : word == "check" ? "Check" : "List";
    const Methods m = concat(groups, iam({{"GroupAccountAssociations", call}}));
    t["iam account-associations " + std::string(word)] = m;
  }

  t["iam invites create"] = concat(groups, iam({{"GroupInvites", "Create"}, {"Roles", "List"}, {"RoleBindings", "List"}}));
  // Unlike the plain create above, this entry does not start from `groups`, so it names no
  // Groups/List.
  t["iam invites create-with-group"] = iam({{"GroupInvites", "CreateWithGroup"}, {"Roles", "List"}});
  t["iam invites list"] = concat(groups, iam({{"GroupInvites", "List"}, {"Roles", "List"}}));
  t["iam invites delete"] = concat(groups, iam({{"GroupInvites", "List"}, {"GroupInvites", "Delete"}}));

  // Creating an identity can touch more than the identity: the entry also names the listing of
  // roles and account associations and the creation of a role binding.
  t["iam identities create"] =
      concat(groups, iam({{"Identities", "Create"}, {"Roles", "List"}, {"RoleBindings", "Create"},
                          {"GroupAccountAssociations", "List"}}));
  t["iam identities list"] = concat(groups, iam({{"Identities", "List"}, {"RoleBindings", "List"}}));
  t["iam identities describe"] = concat(groups, iam({{"Identities", "List"}, {"RoleBindings", "List"}}));
  t["iam identities update"] = concat(groups, iam({{"Identities", "List"}, {"Identities", "Update"}}));
  t["iam identities delete"] = concat(groups, iam({{"Identities", "List"}, {"Identities", "Delete"}}));

  // The verb is used unchanged as the method's name, and its lower-case form ends the key. Each
  // turn fills three entries, twelve in all.
  for (std::string_view verb : {"Create", "List", "Update", "Delete"}) {
    std::string word = verb == "Create" ? "create" : verb == "List" ? "list" : verb == "Update" ? "update" : "delete";
    t["iam identity-providers " + word] = concat(groups, iam({{"IdentityProviders", verb}, {"Roles", "List"}}));
    t["iam roles " + word] = concat(groups, iam({{"Roles", verb}}));
    // For "create" the list is Groups/List, RoleBindings/Create, Identities/List and Roles/List.
    t["iam role-bindings " + word] =
        concat(groups, iam({{"RoleBindings", verb}, {"Identities", "List"}, {"Roles", "List"}}));
  }
  // The base of the scim commands, which work on an identity provider: Groups/List followed by
  // IdentityProviders/List.
  const Methods idps = concat(groups, iam({{"IdentityProviders", "List"}}));
  // Enable and disable name the same method, since a single call sets the state either way.
  t["iam identity-providers scim enable"] = concat(idps, iam({{"IdentityProviders", "SetScimEnabled"}}));
  t["iam identity-providers scim disable"] = concat(idps, iam({{"IdentityProviders", "SetScimEnabled"}}));
  t["iam identity-providers scim token generate"] = concat(idps, iam({{"IdentityProviders", "GenerateScimToken"}}));
  t["iam identity-providers scim token regenerate"] = concat(idps, iam({{"IdentityProviders", "RegenerateScimToken"}}));
  t["iam identity-providers scim token revoke"] = concat(idps, iam({{"IdentityProviders", "RevokeScimToken"}}));
  t["iam identity-providers scim users list"] = concat(idps, iam({{"ScimUsers", "List"}}));
  t["iam identity-providers scim groups list"] = concat(idps, iam({{"ScimGroups", "List"}}));
  // There is no Update among these verbs, so neither family gets an "update" entry.
  for (std::string_view verb : {"Create", "List", "Delete"}) {
    std::string word = verb == "Create" ? "create" : verb == "List" ? "list" : "delete";
    Methods m = concat(groups, iam({{"ExternalGroupRoleMappings", verb}}));
    // Only create names a role to map to, so only it adds Roles/List; the addition comes before
    // both entries are written, so both get it.
    if (verb == "Create") m = concat(m, iam({{"Roles", "List"}}));
    t["iam external-group-role-mappings " + word] = m;
    // The same mappings under a second path. This one is reached through an identity provider and
    // so adds the listing of providers.
    t["iam identity-providers group-mappings " + word] = concat(m, iam({{"IdentityProviders", "List"}}));
  }

  for (std::string_view verb : {"Create", "List", "Delete"}) {
    std::string word = verb == "Create" ? "create" : verb == "List" ? "list" : "delete";
    // The events package has no helper like iam(), so the path is built directly, giving for
    // instance "/zolvane.platform.events.Subscriptions/Create".
    t["events subscriptions " + word] = concat(groups, {method("events.Subscriptions", verb)});
  }

  // All of these share the one list of pull token methods, so a change in pullTokenMethods reaches
  // each of them. Every entry holds its own copy.
  for (const char* path : {"auth configure-npm", "auth configure npm", "auth configure nuget", "auth configure bundler",
                           "auth pull-token", "auth pull-token create"})
    t[path] = pullTokenMethods();
  t["auth pull-token list"] = concat(groups, iam({{"Identities", "List"}, {"RoleBindings", "List"}}));
  t["auth token"] = iam({{"Roles", "List"}});

  // The version is part of the package name here, so it is written into the service text.
  t["libraries storage list"] = concat(groups, {method("libraries.v2beta1.StorageUsageService", "GetStorageUsage")});
  // The base for commands that have to find an existing policy: Groups/List, then
  // LibraryPolicies/ListPolicies.
  const Methods policies = concat(groups, libraryPolicies({{"LibraryPolicies", "ListPolicies"}}));
  t["libraries policy list"] = policies;
  t["libraries policy describe"] = policies;
  // Starts from `groups` and not from `policies`, as a new policy is not looked up first; update
  // and delete do include the listing.
  t["libraries policy create"] = concat(groups, libraryPolicies({{"LibraryPolicies", "CreatePolicy"}}));
  t["libraries policy update"] = concat(policies, libraryPolicies({{"LibraryPolicies", "UpdatePolicy"}}));
  t["libraries policy delete"] = concat(policies, libraryPolicies({{"LibraryPolicies", "DeletePolicy"}}));
  // Enabling a policy works through its bindings. Create and update are both named, next to the
  // listing that shows which bindings exist.
  t["libraries policy enable"] = concat(
      policies, libraryPolicies({{"LibraryPolicyBindings", "CreateBinding"}, {"LibraryPolicyBindings", "ListBindings"},
                                 {"LibraryPolicyBindings", "UpdateBinding"}}));
  // Disabling lists the bindings and deletes, leaving the policy itself in place: DeletePolicy is
  // not among its methods.
  t["libraries policy disable"] = concat(
      policies, libraryPolicies({{"LibraryPolicyBindings", "ListBindings"}, {"LibraryPolicyBindings", "DeleteBinding"}}));
  t["libraries policy binding list"] = concat(policies, libraryPolicies({{"LibraryPolicyBindings", "ListBindings"}}));
  t["libraries policy binding create"] =
      concat(policies, libraryPolicies({{"LibraryPolicyBindings", "CreateBinding"}}));
  // Binding update and delete carry their own method alone, with neither Groups/List nor
  // ListPolicies in front.
  t["libraries policy binding update"] = libraryPolicies({{"LibraryPolicyBindings", "UpdateBinding"}});
  t["libraries policy binding delete"] = libraryPolicies({{"LibraryPolicyBindings", "DeleteBinding"}});
  t["images advisories list"] = {method("vulnerabilities.v1.Advisories", "List")};
  t["images diff"] = iam({{"Identities", "List"}});
  // Both init commands need the same three group methods: to list groups, to create one and to
  // check eligibility.
  for (const char* path : {"starter init", "develop init"})
    t[path] = iam({{"Groups", "List"}, {"Groups", "Create"}, {"Groups", "CheckEligibility"}});
  t["starter request-access"] = iam({{"Groups", "LookupGroup"}, {"Groups", "RequestGroupAccess"}});
  return t;
}

}  // namespace

// Built once, at the first call, and returned by reference to a static that lasts as long as the
// program; the language makes that first construction safe across threads. It holds five methods,
// the libraries entitlement listing first and then the four of iam. The table builder calls this
// function, so the list must not in turn depend on commandMethods.
const std::vector<std::string>& pullTokenMethods() {
  static const Methods methods = [] {
    const Methods base = iam({{"Groups", "List"}, {"Roles", "List"}, {"Identities", "Create"}, {"RoleBindings", "Create"}});
    return concat({method("libraries.Entitlements", "List")}, base);
  }();
  return methods;
}

// The map is built whole on the first call and never altered afterwards, so callers may keep the
// reference. Being const, it has to be searched with find or at, as operator[] would insert.
const std::map<std::string, std::vector<std::string>>& commandMethods() {
  static const auto table = buildCommandMethods();
  return table;
}

// Expects a service's full name without a leading slash or a method: "zolvane.platform.iam.Groups"
// is known, "/zolvane.platform.iam.Groups/List" is not. The match is exact in case and version,
// and an unlisted name simply gives false. A version is a separate service here, so "iam.Groups"
// and "iam.v2.GroupsService" each need an entry of their own.
bool KnownService(const std::string& full_name) {
  static const std::set<std::string, std::less<>> services = {
      "zolvane.platform.entitlements.v2beta1.EntitlementsService",
      "zolvane.platform.actions.v1alpha1.Actions",
      "zolvane.platform.entitlements.v1alpha1.Features",
      "zolvane.platform.hollager.v1alpha1.GitHubAssociations",
      "zolvane.platform.hollager.v1alpha1.Hollager",
      "zolvane.platform.orrinth.OrrinthDocuments",
      "zolvane.platform.orrinth.OrrinthOSV",
      "zolvane.platform.orrinth.OrrinthVEX",
      "zolvane.platform.orrinth.OrrinthVulns",
      "zolvane.platform.events.Subscriptions",
      "zolvane.platform.iam.GroupAccountAssociations",
      "zolvane.platform.iam.Groups",
      "zolvane.platform.iam.GroupInvites",
      "zolvane.platform.iam.IdentityProviders",
      "zolvane.platform.iam.Identities",
      "zolvane.platform.iam.Roles",
      "zolvane.platform.iam.RoleBindings",
      "zolvane.platform.iam.ExternalGroupRoleMappings",
      "zolvane.platform.iam.Terms",
      "zolvane.platform.iam.v2.TermsService",
      "zolvane.platform.iam.v2.GroupsService",
      "zolvane.platform.iam.v2.IdentitiesService",
      "zolvane.platform.iam.v2.RoleBindingsService",
      "zolvane.platform.iam.v2.AccountAssociationsService",
      "zolvane.platform.iam.v2.ExternalGroupRoleMappingsService",
      "zolvane.platform.iam.v2.IdentityProvidersService",
      "zolvane.platform.iam.v2beta1.ScimUsersService",
      "zolvane.platform.iam.v2beta1.ScimGroupsService",
      "zolvane.platform.registry.v2.TagsService",
      "zolvane.platform.registry.v2.ReposService",
      "zolvane.platform.registry.v2beta1.OverlaysService",
      "zolvane.platform.registry.v2beta1.OverlayBindingsService",
      "zolvane.platform.libraries.v2beta1.StorageUsageService",
      "zolvane.platform.libraries.Artifacts",
      "zolvane.platform.libraries.Entitlements",
      "zolvane.platform.libraries.LibraryPolicies",
      "zolvane.platform.libraries.LibraryPolicyBindings",
      "zolvane.platform.libraries.LibraryPolicyBlockEvents",
      "zolvane.platform.libraries.Malware",
      "zolvane.platform.libraries.ResolutionCache",
      "zolvane.platform.skills.Entitlements",
      "zolvane.platform.skills.v1alpha1.SkillsHarden",
      "zolvane.platform.registry.Kestil",
      "zolvane.platform.registry.Entitlements",
      "zolvane.platform.registry.Registry",
      "zolvane.platform.registry.Charts",
      "zolvane.platform.registry.Policies",
      "zolvane.platform.vulnerabilities.v1.Advisories",
      "zolvane.platform.policies.v1.Policies",
      "zolvane.platform.policies.v1.Bindings",
      "zolvane.platform.policies.v1.Decisions",
      "zolvane.platform.policies.v1.Overrides",
  };
  return services.count(full_name) > 0;
}

}  // namespace zolva::help
