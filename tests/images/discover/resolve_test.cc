// The resolver over an in-process client: outcomes and notes, the choice
// among an organization's copies, digest-pinned suggestions, the candidate
// limit, and the slow recursive listing's single warning and fallback.
#include <atomic>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/discover/resolve.h"

namespace zolva::discover {
namespace {

namespace facade = platform::facade;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Catalog entries and the organization's copies share this type and differ in the tests by ID
// prefix, cat/ or org1/. The tier has a default so that a test names one only where the choice
// between copies is to depend on it.
facade::Repo repo(std::string id, std::string name, std::vector<std::string> aliases, std::vector<std::string> tags,
                  std::string tier = "APPLICATION") {
  facade::Repo r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.Aliases = std::move(aliases);
  r.ActiveTags = std::move(tags);
  r.CatalogTier = std::move(tier);
  return r;
}

// Answers from the public fields, which a test fills before it calls Resolve and must leave alone
// while that runs, since they are read without a lock. The call records are the exception:
// tagCalls is atomic and namedListings is appended to under mu_, so calls from several threads are
// recorded correctly.
class fakeClient : public Client {
 public:
  std::vector<facade::Repo> catalog, repos;
  std::map<std::string, std::string> groupNames;         // UIDP → name
  std::set<std::string> unreadableGroups;                // GetGroup fails for these
  // A missing key, an empty digest and a filled one are three different answers: no such tag, a
  // tag that cannot be pinned, and a tag that can.
  std::map<std::string, std::string> tagDigests;         // "repoUID:tag" → digest ("" found without digest)
  std::chrono::milliseconds recursiveDelay{0};
  std::atomic<int> tagCalls{0};
  std::vector<std::string> namedListings;

  // The failing set is checked first, so a group listed there fails even if it also has a name. A
  // group in neither field is read successfully with an empty name; tests that set no groupNames
  // then see the ID's own segment in the path, as org1/d gives acme/d.
  Result<facade::Group> GetGroup(const Context&, const std::string& uidp) override {
    if (unreadableGroups.count(uidp)) return NewError("permission denied by the fake");
    facade::Group g;
    g.ID = uidp;
    g.Name = groupNames.count(uidp) ? groupNames[uidp] : "";
    return g;
  }
  Result<facade::CatalogPage> ListCatalogImages(const Context&, const facade::CatalogListOptions& o) override {
    EXPECT_EQ(o.PageSize, 1000);
    return facade::CatalogPage{catalog, "", static_cast<std::int64_t>(catalog.size())};
  }
  // An empty name asks for the recursive listing of everything, a filled one for the exact-name
  // lookup. Only the second kind is recorded, so namedListings shows what the fallback asked for.
  Result<std::vector<facade::Repo>> ListRepos(const Context& ctx, const facade::RepoListOptions& o) override {
    if (o.Name.empty()) {
      auto until = Clock::now() + recursiveDelay;
      // Waits in steps of 5 ms so that a finished context ends the call early: with a delay of
      // 2000 ms and a timeout of 50 ms it returns an error after about 50 ms, not after two
      // seconds.
      while (Clock::now() < until) {
        if (ctx.Done()) return ctx.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return repos;
    }
    std::lock_guard<std::mutex> held(mu_);
    namedListings.push_back(o.Name);
    std::vector<facade::Repo> out;
    for (const auto& r : repos)
      if (r.Name == o.Name) out.push_back(r);
    return out;
  }
  Result<std::vector<facade::Tag>> ListTags(const Context&, const facade::TagListOptions& o) override {
    tagCalls++;
    // The key joins the repository's UIDP and the tag, as in org1/f1/nginx:1.25, so the request
    // must carry a UIDP. An unknown pair gives an empty list and no error: the resolver sees a
    // missing tag, not a failed call.
    auto it = tagDigests.find(o.UIDP->ChildrenOf + ":" + o.Name);
    if (it == tagDigests.end()) return std::vector<facade::Tag>{};
    facade::Tag t;
    t.Name = o.Name;
    t.Digest = it->second;
    return std::vector<facade::Tag>{t};
  }

 private:
  std::mutex mu_;
};

Ref ref(std::string image) {
  Ref r;
  r.Image = std::move(image);
  r.File = "--image";
  return r;
}

// Sets just the registry host, which Resolve requires. A test that needs more, such as a short
// listing timeout, changes its own copy.
Options opts() {
  Options o;
  o.Registry = "zr.example.com";
  return o;
}

TEST(DiscoverResolve, OutcomesAndSuggestions) {
  auto c = std::make_shared<fakeClient>();
  c->catalog = {repo("cat/nginx", "nginx", {"nginx"}, {"1.25", "latest"}),
                repo("cat/python", "python", {"python"}, {"3.12"}), repo("cat/redis", "redis", {"redis"}, {"8"})};
  // The nginx copy lists no tags, so nginx:1.25 can match only through the catalog's. The redis
  // copy lists 7 while the catalog has only 8, so redis:7 can match only through the copy's own.
  c->repos = {repo("org1/f1/nginx", "nginx", {}, {}), repo("org1/f1/redis", "redis", {}, {"7"})};
  c->groupNames = {{"org1/f1", "team"}};
  // redis:7 has no entry, so it is active in the listing yet absent when asked for, which gives
  // the note about syncing. The two tag calls counted at the end are org1/f1/nginx:1.25, shared by
  // the plain and the pinned reference, and org1/f1/redis:7.
  c->tagDigests = {{"org1/f1/nginx:1.25", "sha256:abc"}};
  // This digest differs from the client's sha256:abc, so the check on f[4] shows that the
  // suggestion carries the digest of the organization's copy and not the one in the reference.
  std::string pinned = "nginx:1.25@sha256:" + std::string(64, 'e');
  Result<Resolution> r = NewResolver(c).Resolve(
      Context::Background(), {ref("nginx:1.25"), ref("python:3.12"), ref("quay.io/x/y:1"), ref("zr.example.com/acme/a:1"),
                              ref(pinned), ref("redis:7"), ref("python:2.7")},
      Scope{"org1", "acme"}, opts());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const auto& f = r->Findings;
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0].Outcome, "candidates");
  EXPECT_EQ(f[0].Candidates[0].Suggestion, "zr.example.com/acme/team/nginx:1.25");
  EXPECT_TRUE(f[0].Candidates[0].Ready);
  EXPECT_EQ(f[0].Candidates[0].State, "entitled");
  // The organization has no copy of python, so the suggested path has no group folder and the
  // candidate is not ready.
  EXPECT_EQ(f[1].Candidates[0].Suggestion, "zr.example.com/acme/python:3.12");
  EXPECT_EQ(f[1].Candidates[0].State, "available-to-add");
  EXPECT_FALSE(f[1].Candidates[0].Ready);
  EXPECT_EQ(f[2].Outcome, "no-match");
  EXPECT_EQ(f[3].Outcome, "already-zolvane");
  EXPECT_EQ(f[4].Candidates[0].Suggestion, "zr.example.com/acme/team/nginx:1.25@sha256:abc");
  EXPECT_EQ(f[5].Outcome, "tag-not-ready");
  EXPECT_EQ(f[5].Note, "tag is not synced to your repository yet");
  // Same outcome as redis:7 but an earlier stop: the catalog has only 3.12, so no tag fits 2.7 and
  // none is looked up.
  EXPECT_EQ(f[6].Outcome, "tag-not-ready");
  EXPECT_EQ(f[6].Note, "no maintained tag matches the requested version");
  // The entitled image without tags of its own took the catalog's; each
  // (repository, tag) pair was asked once.
  EXPECT_EQ(c->tagCalls.load(), 2);
  EXPECT_TRUE(r->Warnings.empty());
}

TEST(DiscoverResolve, TheOrganizationsPlainShallowCopyIsChosen) {
  auto c = std::make_shared<fakeClient>();
  c->catalog = {repo("cat/nginx", "nginx", {"nginx"}, {"1.25"})};
  // Each rival of org1/d/nginx has a visible drawback: one lies in a charts folder, one is a level
  // deeper, one has the tier UNKNOWN, and org1/c/nginx differs only in its ID and in lacking 1.26.
  c->repos = {repo("org1/charts/nginx", "nginx", {}, {"1.25"}), repo("org1/a/b/nginx", "nginx", {}, {"1.25"}),
              repo("org1/c/nginx", "nginx", {}, {"1.25"}), repo("org1/d/nginx", "nginx", {}, {"1.25", "1.26"}),
              repo("org1/e/nginx", "nginx", {}, {"1.25"}, "UNKNOWN")};
  // Only the expected winner has the tag, so a lookup in any other copy would come back empty.
  c->tagDigests = {{"org1/d/nginx:1.25", "sha256:1"}};
  Result<Resolution> r = NewResolver(c).Resolve(Context::Background(), {ref("nginx:1.25")}, Scope{"org1", "acme"}, opts());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Findings[0].Candidates[0].Suggestion, "zr.example.com/acme/d/nginx:1.25");
}

// A group whose name cannot be read ends nothing. The copy below it ranks
// as if the group were no charts folder, so a guess never rules it out: when
// it still loses, the suggestion stands; when it wins, its pull path is
// unknown, so it is entitled, not offered, with the group and why.
TEST(DiscoverResolve, ACopyBelowAGroupWhoseNameCannotBeReadIsEntitledButNotOffered) {
  auto c = std::make_shared<fakeClient>();
  c->catalog = {repo("cat/nginx", "nginx", {"nginx"}, {"1.25"}), repo("cat/python", "python", {"python"}, {"3.12"}),
                repo("cat/redis", "redis", {"redis"}, {"7"})};
  // Three cases: nginx has a single copy, below an unreadable group; python has one in a readable
  // charts folder and one below an unreadable group, which wins; redis has a shallow readable copy
  // that beats the deeper unreadable one.
  c->repos = {repo("org1/f1/nginx", "nginx", {}, {"1.25"}),
              repo("org1/charts/python", "python", {}, {"3.12"}), repo("org1/u/python", "python", {}, {"3.12"}),
              repo("org1/r/redis", "redis", {}, {"7"}), repo("org1/x/y/redis", "redis", {}, {"7"})};
  c->groupNames = {{"org1/r", "team"}, {"org1/charts", "charts"}};
  c->unreadableGroups = {"org1/f1", "org1/u", "org1/x/y"};
  // The nginx entry would satisfy a lookup, yet none may be made: the one tag call expected below
  // is for org1/r/redis:7.
  c->tagDigests = {{"org1/r/redis:7", "sha256:7"}, {"org1/f1/nginx:1.25", "sha256:1"}};
  Result<Resolution> r = NewResolver(c).Resolve(Context::Background(), {ref("nginx:1.25"), ref("python:3.12"), ref("redis:7")},
                                                Scope{"org1", "acme"}, opts());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  for (int i : {0, 1}) {
    const Finding& f = r->Findings[i];
    EXPECT_EQ(f.Outcome, "tag-not-ready") << i;
    // Stops the test here if either is unset, because the next lines dereference both.
    ASSERT_TRUE(f.Blocking && f.UnreadPath) << i;
    EXPECT_EQ(f.Blocking->Status, "entitled") << i;
    EXPECT_EQ(f.Note, "could not read the group path of your repository") << i;
    EXPECT_EQ(f.UnreadPath->Why.Message(), "permission denied by the fake") << i;
  }
  EXPECT_EQ(r->Findings[0].UnreadPath->ID, "org1/f1");
  EXPECT_EQ(r->Findings[1].UnreadPath->ID, "org1/u") << "the plain copy is not ruled out for a charts folder's";
  ASSERT_EQ(r->Findings[2].Outcome, "candidates");
  EXPECT_EQ(r->Findings[2].Candidates[0].Suggestion, "zr.example.com/acme/team/redis:7");
  EXPECT_TRUE(r->Findings[2].Candidates[0].Ready);
  EXPECT_FALSE(r->Findings[2].UnreadPath);
  EXPECT_EQ(c->tagCalls.load(), 1) << "no tag is checked in a repository that cannot be offered";

  // Unreadable groups are tolerated, a cancelled context is not. With no delay set, the fake does
  // not look at the context, so the error has to come from the resolver's own check.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(NewResolver(c).Resolve(ctx, {ref("nginx:1.25")}, Scope{"org1", "acme"}, opts()).ok())
      << "an interrupt ends the walk";
}

TEST(DiscoverResolve, PinnedTagWithoutDigestAndTheLimit) {
  auto c = std::make_shared<fakeClient>();
  // Four entries share the alias x/app, one more than the three candidates a finding holds.
  c->catalog = {repo("cat/a", "app", {"x/app"}, {"1"}), repo("cat/b", "app-b", {"x/app"}, {"1"}),
                repo("cat/c", "app-c", {"x/app"}, {"1"}), repo("cat/d", "app-d", {"x/app"}, {"1"})};
  c->repos = {repo("org1/app", "app", {}, {"1"})};
  c->tagDigests = {{"org1/app:1", ""}};
  Result<Resolution> r = NewResolver(c).Resolve(
      Context::Background(), {ref("x/app:1"), ref("x/app:1@sha256:" + std::string(64, 'a'))}, Scope{"org1", "acme"},
      opts());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Findings[0].Candidates.size(), 3u);
  EXPECT_EQ(r->Findings[1].Outcome, "candidates");
  // The pinned reference loses the entitled copy and still has three candidates, app-b to app-d.
  // Had the limit been applied before that copy was dropped, only two would be left.
  ASSERT_EQ(r->Findings[1].Candidates.size(), 3u);
  EXPECT_EQ(r->Findings[1].Candidates[0].match.Image, "app-b");  // the entitled copy has no digest
}

TEST(DiscoverResolve, ASlowRecursiveListingFallsBackToExactNames) {
  auto c = std::make_shared<fakeClient>();
  c->catalog = {repo("cat/nginx", "nginx", {"nginx"}, {"1.25"}), repo("cat/redis", "redis", {"redis"}, {"7"})};
  c->repos = {repo("org1/nginx", "nginx", {}, {"1.25"})};
  c->tagDigests = {{"org1/nginx:1.25", "sha256:1"}};
  c->recursiveDelay = std::chrono::milliseconds(2000);
  Options o = opts();
  // Far below the delay of 2000 ms, so the recursive listing cannot finish in time.
  o.EntitlementListTimeout = std::chrono::milliseconds(50);
  Result<Resolution> r = NewResolver(c).Resolve(Context::Background(), {ref("nginx:1.25"), ref("redis:7"), ref("nginx:1")},
                                                Scope{"org1", "acme"}, o);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->Warnings.size(), 1u);
  EXPECT_THAT(r->Warnings[0].Message(), HasSubstr("recursive repository listing exceeded 50ms;"));
  // Three references give two lookups, since nginx:1.25 and nginx:1 share a name. The order of the
  // lookups is left open.
  EXPECT_THAT(c->namedListings, ::testing::UnorderedElementsAre("nginx", "redis"));
  EXPECT_EQ(r->Findings[0].Candidates[0].State, "entitled");
}

TEST(DiscoverResolve, ScopeAndOptionErrors) {
  // Each call below has one thing wrong and passes no references, so the checks must run even when
  // there is nothing to resolve.
  auto c = std::make_shared<fakeClient>();
  EXPECT_EQ(NewResolver(nullptr).Resolve(Context::Background(), {}, Scope{"o", "n"}, opts()).error().Message(),
            "platform clients are required");
  EXPECT_EQ(NewResolver(c).Resolve(Context::Background(), {}, Scope{"", "n"}, opts()).error().Message(),
            "customer organization UIDP is required");
  EXPECT_EQ(NewResolver(c).Resolve(Context::Background(), {}, Scope{"org1", ""}, opts()).error().Message(),
            "customer organization \"org1\" has no name");
  EXPECT_EQ(NewResolver(c).Resolve(Context::Background(), {}, Scope{"org1", "n"}, Options{}).error().Message(),
            "registry host is required");
}

}  // namespace
}  // namespace zolva::discover
