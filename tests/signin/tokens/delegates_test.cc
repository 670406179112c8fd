/*
 * Tests how a delegate is named, recognised, found or created, and how a grant request is resolved
 * against it. An in-memory identities client stands in for the platform; tests fill its public
 * lists before a call and read them afterwards. It applies no filter of its own, so picking the
 * right identity is left to the functions under test. The resolver test comes last and joins the
 * steps: delegate lookup, roles, capabilities and scopes.
 */
#include "signin/tokens/delegates.h"

#include <gtest/gtest.h>

#include "signin/tokens/grant_resolver.h"
#include "tests/signin/tokens/delegate_ids.h"

namespace zolva::tokens {
namespace {

namespace facade = platform::facade;

using delegate_ids::kIssuer;
using delegate_ids::kMe;
using delegate_ids::kOrg;

// Identities in memory; created ones get ids from a queue so a test can make
// another process's delegate sort first.
class FakeIdentities : public facade::IdentitiesClient {
 public:
  std::vector<facade::Identity> all;
  // Needs one entry for each create a test expects, since CreateIdentity takes the front without
  // checking for an empty list.
  std::vector<std::string> nextIDs;
  std::vector<std::string> deleted;
  // Empty when the listing came without options or without a UIDP filter.
  std::string lastChildrenOf;
  std::vector<facade::Identity> sneakIn;  // added right after the next create

  // Notes the requested parent but returns everything, so identities outside that parent reach the
  // caller and must be sorted out there.
  Result<std::vector<facade::Identity>> ListIdentities(const Context&, const facade::IdentityListOptions* o) override {
    lastChildrenOf = o && o->UIDP ? o->UIDP->ChildrenOf : "";
    return all;
  }
  Result<facade::Identity> CreateIdentity(const Context&, const facade::CreateIdentityRequest* r) override {
    facade::Identity made = *r->Identity;
    made.ID = nextIDs.front();
    nextIDs.erase(nextIDs.begin());
    all.push_back(made);
    // The racer's identity appears after the create, so a listing made before it cannot show it
    // and one made afterwards does.
    all.insert(all.end(), sneakIn.begin(), sneakIn.end());
    return made;
  }
  Result<facade::Identity> UpdateIdentity(const Context&, const facade::Identity* i,
                                          const std::vector<std::string>&) override {
    return *i;
  }
  // Succeeds for an unknown id too; the id is recorded either way.
  Status DeleteIdentity(const Context&, const std::string& id) override {
    deleted.push_back(id);
    std::erase_if(all, [&](const facade::Identity& i) { return i.ID == id; });
    return OkStatus();
  }
};

// The defaults give a delegate that belongs to kMe at kIssuer, so a test changes only the field it
// is about.
facade::Identity delegate(std::string id, std::string name, std::string subject = kMe,
                          std::string issuer = kIssuer) {
  facade::Identity d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.DelegationOnly = true;
  d.ClaimMatch = facade::ClaimMatch{};
  // The issuer is copied here, not moved, because the audience below is built from it as well.
  d.ClaimMatch->Issuer = issuer;
  d.ClaimMatch->Subject = std::move(subject);
  d.ClaimMatch->Audience = DelegationAudience(issuer, "0123456789abcdef0123456789abcdef");
  return d;
}

TEST(DelegationAudience, FormAndRecognition) {
  // The slash that ends the issuer is not doubled in the audience.
  EXPECT_EQ(DelegationAudience("https://i.test/", "n"), "https://i.test/delegation/n");
  EXPECT_TRUE(IsDelegationAudience("https://i.test/", "https://i.test/delegation/n"));
  EXPECT_FALSE(IsDelegationAudience("https://i.test", "https://i.test/delegation/"));
  EXPECT_FALSE(IsDelegationAudience("https://i.test", "https://i.test/delegation/a,b"));
  EXPECT_FALSE(IsDelegationAudience("https://i.test", "https://other/delegation/a"));

  auto a = NewDelegationName(), b = NewDelegationName();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // Names are 32 lowercase hex digits, which also keeps out the comma and the slash that would
  // change how an audience is read.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);

  auto d = NewDelegate("n", "desc", "https://i.test/", kMe);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->DelegationOnly);
  // The issuer is stored exactly as given, final slash included, while the audience has a single
  // slash at that place.
  EXPECT_EQ(d->ClaimMatch->Issuer, "https://i.test/");
  EXPECT_EQ(d->ClaimMatch->Audience.rfind("https://i.test/delegation/", 0), 0u);
}

TEST(DelegateAudience, RefusesWhatIsNotTheCallersDelegate) {
  facade::Identity plain;
  plain.Name = "p";
  struct Case {
    facade::Identity id;
    // The subject is the caller's, not the delegate's. In the last case it is empty, and an empty
    // caller must not pass as the owner.
    std::string subject, error;
  } cases[] = {
      {plain, kMe, R"(identity "p" is not a delegate)"},
      {delegate("x", "d", kMe, "https://elsewhere"), kMe,
       R"(delegate "d" trusts issuer "https://elsewhere", not https://issuer.test: a grant from this environment cannot reach it)"},
      {delegate("x", "d", "someone"), kMe, "delegate \"d\" is a delegate of \"someone\", not of you (" + kMe +
                                               "): only its subject can mint grants for it"},
      {delegate("x", "d"), "", "delegate \"d\" is a delegate of \"" + kMe + "\", not of you (): only its subject can mint grants for it"},
  };
  for (const auto& c : cases) {
    auto r = DelegateAudience(kIssuer, c.subject, &c.id);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().Message(), c.error);
  }
  // Issuer and subject are right here, so just the audience can fail. With no name to show, the
  // message falls back to the ID "x".
  auto bad = delegate("x", "");
  bad.ClaimMatch->Audience = "https://issuer.test/other";
  auto r = DelegateAudience(kIssuer, kMe, &bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), R"(delegate "x" does not pin a delegation audience of https://issuer.test)");
  auto good = delegate("x", "d");
  EXPECT_EQ(*DelegateAudience(kIssuer, kMe, &good), good.ClaimMatch->Audience);
}

TEST(FindDelegate, ByIDThenByNamePreferringDelegates) {
  FakeIdentities ids;
  facade::Identity ordinary;
  ordinary.ID = kOrg + "/2222222222222222";
  ordinary.Name = "bot";
  ids.all = {ordinary, delegate(kOrg + "/3333333333333333", "bot"), delegate(kOrg + "/4444444444444444", "twin"),
             delegate(kOrg + "/5555555555555555", "twin")};
  // An ordinary identity has the same name and comes first in the list, yet the delegate is
  // chosen.
  EXPECT_EQ(FindDelegate({}, ids, "bot")->ID, kOrg + "/3333333333333333");
  // An ID is matched as it stands, even for an identity that is not a delegate; DelegateAudience
  // is what refuses those.
  EXPECT_EQ(FindDelegate({}, ids, kOrg + "/2222222222222222")->Name, "bot");

  auto twins = FindDelegate({}, ids, "twin");
  ASSERT_FALSE(twins.ok());
  // Two delegates with one name are an error, not a pick of the first, and the message lists both
  // IDs so the user can choose.
  EXPECT_EQ(twins.error().Message(), "2 delegates are named \"twin\" (" + kOrg + "/4444444444444444, " + kOrg +
                                         "/5555555555555555): pass --delegate with the ID of the one you mean");
  auto none = FindDelegate({}, ids, "ghost");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().Message().find("no delegate found for \"ghost\""), std::string::npos);
}

TEST(FindOrCreateDelegate, ReusesCreatesAndResolvesRaces) {
  FakeIdentities ids;
  // Another subject's develop delegate and one in a sub-folder are not reused.
  ids.all = {delegate(kOrg + "/0000000000000001", kDevelopDelegateName, "someone"),
             delegate(kOrg + "/0000000000000002/0000000000000003", kDevelopDelegateName)};
  // A single ID is queued, so the second call below has to reuse the delegate made by the first.
  ids.nextIDs = {kOrg + "/0000000000000009"};
  auto made = FindOrCreateDelegate({}, ids, kIssuer, kMe, kOrg, "seat");
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->identity.ID, kOrg + "/0000000000000009");
  // The listing was asked for children of the organization only. The fake returned the
  // sub-folder's delegate all the same, so the check on the ID is what skipped it.
  EXPECT_EQ(ids.lastChildrenOf, kOrg);

  auto again = FindOrCreateDelegate({}, ids, kIssuer, kMe, kOrg, "seat");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->identity.ID, kOrg + "/0000000000000009");

  // A racer's delegate with a lower id wins; ours is deleted.
  FakeIdentities race;
  race.nextIDs = {kOrg + "/00000000000000ff"};
  race.sneakIn = {delegate(kOrg + "/0000000000000005", kDevelopDelegateName)};
  // The first listing is empty, so a delegate ending in ff is created. The racer's, ending in 05,
  // appears with it; it is the one returned, and ff is deleted.
  auto raced = FindOrCreateDelegate({}, race, kIssuer, kMe, kOrg, "seat");
  ASSERT_TRUE(raced.ok());
  // False although a create did take place, because the identity returned is not the one this call
  // made.
  EXPECT_FALSE(raced->created);
  EXPECT_EQ(raced->identity.ID, kOrg + "/0000000000000005");
  EXPECT_EQ(race.deleted, std::vector<std::string>{kOrg + "/00000000000000ff"});
}

TEST(ExcessCapabilities, CountsWhatTheScopeAndItsAncestorsHold) {
  std::map<std::string, capabilities::Set> held;
  // Only the organization has an entry. The folder below it inherits groups.list, while the other
  // scope lies outside and holds nothing.
  held[kOrg].values = {capabilities::Parse("groups.list")};
  std::string folder = kOrg + "/0123456789abcdef";
  std::string other(40, 'b');
  auto excess = ExcessCapabilities(held, {"groups.list", "groups.delete", "nosuch"}, {folder, other, "by-name"});
  // Counted before the lookup, because operator[] on a map would add the missing key.
  EXPECT_EQ(excess.count(folder), 1u);
  EXPECT_EQ(excess[folder], std::vector<std::string>{"groups.delete"});
  // Nothing is held here, so both known capabilities are in excess, in the order requested. The
  // unknown "nosuch" is left out.
  EXPECT_EQ(excess[other], (std::vector<std::string>{"groups.list", "groups.delete"}));
  // A scope that is not an ID cannot be compared with what is held, so it gets no entry.
  EXPECT_EQ(excess.count("by-name"), 0u);
  // A scope with nothing in excess gets no entry, so an empty map means that everything is
  // covered.
  EXPECT_TRUE(ExcessCapabilities(held, {"groups.list"}, {folder}).empty());
}

TEST(GrantResolver, ResolvesDelegateRolesAndScopes) {
  FakeIdentities ids;
  auto mine = delegate(kOrg + "/3333333333333333", "helper");
  ids.all = {mine};
  GrantResolver r;
  r.issuer = kIssuer;
  r.subject = kMe;
  // The resolver keeps a plain pointer, so the identities must outlive it.
  r.identities = &ids;
  r.roles = [](const Context&, const std::string& name) -> Result<GrantRole> {
    if (name != "viewer") return NewError("no such role");
    return GrantRole{"r1", "viewer", {"groups.list", "clusters.list", "repo.list"}};
  };
  r.groups = [](const Context&, const std::string& name) -> Result<std::string> {
    if (name == "my-org") return kOrg;
    return NewError("not found");
  };
  r.flags.delegate = "helper";
  r.flags.roles = {"viewer"};
  r.flags.caps = {"repo.list", "groups.create"};
  // The first scope is a name and goes through the group lookup. The second is already an ID and
  // must bypass it, since the lookup knows only "my-org".
  r.flags.scopes = {"my-org", kOrg + "/0123456789abcdef"};
  auto spec = r.resolve({});
  ASSERT_TRUE(spec.ok()) << spec.error().Message();
  EXPECT_EQ(spec->audience, mine.ClaimMatch->Audience);
  // The role's capabilities come first, then the extra ones. repo.list is in both and appears
  // once, at its first place.
  EXPECT_EQ(spec->caps, (std::vector<std::string>{"groups.list", "repo.list", "groups.create"}));
  // A capability of the role that cannot be granted is reported here and does not fail the
  // request.
  EXPECT_EQ(spec->skipped, std::vector<std::string>{"clusters.list"});
  EXPECT_EQ(spec->scopes, (std::vector<std::string>{kOrg, kOrg + "/0123456789abcdef"}));

  // The other flags stay as they were, so the scope is the sole cause of the failure, and the
  // message names both the flag and its value.
  r.flags.scopes = {"missing"};
  auto failed = r.resolve({});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), R"(resolving --scope "missing": not found)");
}

}  // namespace
}  // namespace zolva::tokens
