// Resource types, row keys and the resolution of a `--policy` argument.
#include "policy/resolve.h"

#include <gtest/gtest.h>

#include "base/warnings.h"
#include "policy/resource_types.h"
#include "policy/rowkeys.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {
namespace {

// Covers how a policy is named and found: short and full resource types are mapped to each other,
// rows are sorted and filtered by keys built from policies or bindings, and a typed argument is
// resolved to one policy. The last step tries the argument as an id or a name, narrows by the
// requested types, and otherwise explains how to choose. Policies come from one small builder, and
// errors are compared in full because they tell the user which flag to add.
const std::string kRepo = RepoResourceType();
const std::string kNpm = "libraries.zolvane.dev/NPMPackage@v1";

// Fills the singular resource type and leaves the deprecated list empty; an empty type makes a
// policy that supports none.
pv1::Policy policy(std::string id, std::string name, std::string type,
                   pv1::PolicyType kind = pv1::POLICY_TYPE_SYSTEM) {
  pv1::Policy p;
  p.set_id(std::move(id));
  p.set_name(std::move(name));
  p.set_supported_resource_type(std::move(type));
  p.set_policy_type(kind);
  return p;
}

TEST(PolicyResourceTypesTest, ShorthandsAndExpansion) {
  struct Case {
    std::string identifier, want;
  };
  // The last path segment counts, without its version and without a "Package" ending, so
  // x.dev/RubyPackage@v1 gives Ruby. NPMPackage is the exception and reads Javascript. A bare
  // "Package" leaves nothing.
  for (const Case& c : std::vector<Case>{{kRepo, "Repo"},
                                         {"registry.zolvane.dev/Repo@v2", "Repo"},
                                         {"registry.zolvane.dev/Repo", "Repo"},
                                         {kNpm, "Javascript"},
                                         {"x.dev/RubyPackage@v1", "Ruby"},
                                         {"a/b/Foo", "Foo"},
                                         {"Package", ""},
                                         {"", ""}})
    EXPECT_EQ(resourceTypeShorthand(c.identifier), c.want) << c.identifier;

  std::string found;
  // Shorthands are case-sensitive: "Python" is listed in the error below, but "python" is not
  // found.
  EXPECT_FALSE(lookupPolicyResourceTypeShorthand("python", &found));
  // Normalizing expands a shorthand and drops the version, so both spellings compare equal; text
  // it does not recognize comes back unchanged.
  EXPECT_EQ(normalizePolicyResourceType("Repo"), "registry.zolvane.dev/Repo");
  EXPECT_EQ(normalizePolicyResourceType("registry.zolvane.dev/Repo@v2"), "registry.zolvane.dev/Repo");
  EXPECT_EQ(normalizePolicyResourceType("repo"), "repo");
  // Text with a slash is taken as already complete and is not checked against the known types.
  EXPECT_EQ(*expandResourceTypeShorthand("a/anything"), "a/anything");
  EXPECT_EQ(expandResourceTypeShorthand("python").error().Message(),
            "--resource-type \"python\" is not a recognized shorthand; expected one of: DotNet, Go, Java, "
            "Javascript, Python, Repo — or a fully-qualified type such as registry.zolvane.dev/Repo@v1");
  EXPECT_EQ(policyResourceTypeHelpTable().substr(0, 24), "  - Repo       -> regist");
}

TEST(PolicyRowKeysTest, SortAndFilter) {
  // The resource type leads the order, so the Java row comes before the Repo rows although its
  // name sorts after b. Policies 3 and 4 share type and name, and the custom one goes first.
  std::vector<pv1::Policy> rows = {policy("1", "cooldown", kRepo), policy("2", "cooldown", "libraries.zolvane.dev/JavaPackage@v1"),
                                   policy("3", "b", kRepo, pv1::POLICY_TYPE_SYSTEM),
                                   policy("4", "b", kRepo, pv1::POLICY_TYPE_CUSTOM)};
  pv1::Policy listOnly = policy("5", "old", "");
  // This row has its type in the deprecated list alone and must still get a usable key.
  ZOLVA_DEPRECATED_FIELD(listOnly.add_supported_resource_types("registry.zolvane.dev/Repo@v3");)
  rows.push_back(listOnly);
  auto sorted = sortByPolicy(rows, policyRowKeyFor);
  std::vector<std::string> ids;
  for (const auto& p : sorted) ids.push_back(p.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "4", "3", "1", "5"}));

  auto repo = filterByResourceType(rows, "Repo", policyRowKeyFor);
  ASSERT_TRUE(repo.ok());
  // Rows 1, 3, 4 and 5 match; the last counts although it names version v3, because the version is
  // ignored.
  EXPECT_EQ(repo->size(), 4u);
  // An unknown shorthand is an error, so a typing mistake does not look like an empty result.
  EXPECT_FALSE(filterByResourceType(rows, "repo", policyRowKeyFor).ok());
  EXPECT_EQ(filterByResourceType(rows, "", policyRowKeyFor)->size(), rows.size());

  pv1::Binding b;
  b.set_policy("gone");
  // When the policy of a binding was not found, the row falls back to the stored id and leaves the
  // policy type empty.
  policyRowKey unknown = bindingRowKeyFor(b, nullptr);
  EXPECT_EQ(unknown.policy, "gone");
  EXPECT_EQ(unknown.policyType, "");
}

TEST(PolicyResolveTest, MessagesTellHowToChoose) {
  pv1::PolicyList list;
  *list.add_items() = policy("org/1", "cooldown", kRepo);
  *list.add_items() = policy("org/2", "cooldown", kNpm);
  *list.add_items() = policy("org/3", "no-eol", kRepo);
  *list.add_items() = policy("org/4", "twin", kRepo, pv1::POLICY_TYPE_SYSTEM);
  *list.add_items() = policy("org/5", "twin", kRepo, pv1::POLICY_TYPE_CUSTOM);
  *list.add_items() = policy("org/6", "bare", "");
  // Requested types are passed as keys, so each is prepared with the same function before the
  // comparison.
  const std::string repoKey = ResourceTypeKey(kRepo);
  const std::string npmKey = ResourceTypeKey(kNpm);
  struct Case {
    std::string argument;
    std::vector<std::string> requested;
    std::string want;  // the id found, or the error
  };
  // An exact id wins even if the requested type differs, as org/2 shows. A name must be unique
  // after narrowing: cooldown is settled by its type, but both twins support Repo and need an id.
  // The hint about --resource-type is given when no type was passed. Several requested types must
  // all be supported by one policy, so asking for both keys finds none.
  const std::vector<Case> cases = {
      {"org/2", {repoKey}, "org/2"},
      {"cooldown", {npmKey}, "org/2"},
      {"no-eol", {}, "org/3"},
      {"bare", {}, "org/6"},
      {"missing", {}, "policy \"missing\" not found under group org"},
      {"no-eol", {npmKey}, "policy \"no-eol\" does not support resource type " + npmKey},
      {"bare", {repoKey}, "policy \"bare\" does not support resource type " + repoKey},
      {"cooldown", {},
       "multiple policies are named \"cooldown\"; select one by UIDP with --policy or pass --resource-type:\n"
       "  - cooldown (org/1) supports " + kRepo + "\n  - cooldown (org/2) supports " + kNpm},
      {"twin", {repoKey},
       "multiple policies are named \"twin\"; select one by UIDP with --policy:\n"
       "  - twin (org/4) supports " + kRepo + "\n  - twin (org/5) supports " + kRepo},
      {"cooldown", {"x"},
       "no policy named \"cooldown\" supports resource type x; select one by UIDP with --policy:\n"
       "  - cooldown (org/1) supports " + kRepo + "\n  - cooldown (org/2) supports " + kNpm},
      {"cooldown", {repoKey, npmKey},
       "no policy named \"cooldown\" supports resource type " + repoKey + ", " + npmKey +
           "; select one by UIDP with --policy:\n  - cooldown (org/1) supports " + kRepo +
           "\n  - cooldown (org/2) supports " + kNpm},
  };
  for (const Case& c : cases) {
    // The group is passed separately and appears in the message when nothing matches.
    auto got = resolvePolicyAmong(list, "org", c.argument, c.requested);
    EXPECT_EQ(got.ok() ? got->id() : got.error().Message(), c.want) << c.argument;
  }
}

}  // namespace
}  // namespace zolva::policy
