// Which pool's cache a job mounts, the access text of a mount, a job's
// effective credentials and the explanation of a workflow's caches.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "checks/cachescope/cachescope.h"

namespace zolva::cachescope {
namespace {

using trustpolicy::CachePool;
using trustpolicy::RingRef;

// Parses a text-format message of type M. A parse failure is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value; the caller then goes on with whatever was
// parsed.
template <class M>
M textProto(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Builds a policy around the given pools in which the GitHub token and the identity "release" both
// belong to ring 1, subring "core". Any other identity, such as the "deploy" used below, is
// unlisted, and the cases depend on that difference.
trustpolicy::Policy policyOf(std::map<std::string, CachePool> pools) {
  trustpolicy::Policy p;
  p.GitHubToken = {1, "core"};
  p.Identities = {{"release", {1, "core"}}};
  p.Cache = std::move(pools);
  return p;
}

// With no subrings given, ring 1 makes a record that Select refuses, while rings 0 and 2 are
// complete without them.
workflowrunpb::TrustRecord record(int ring, std::vector<std::string> subrings = {}) {
  workflowrunpb::TrustRecord r;
  r.set_ring(ring);
  for (auto& s : subrings) r.add_subrings(s);
  return r;
}

// Flattens a selection to one line so that a table row can state its whole outcome: the reason
// when nothing is mounted, otherwise the pool followed by each mount's path and access text.
std::string describe(const Selection& sel) {
  if (sel.Mounts.empty()) return "no cache (" + sel.Reason + ")";
  std::string out = sel.Pool + ":";
  for (const Mount& m : sel.Mounts) out += " " + m.Path + " " + m.Access() + ";";
  return out;
}

TEST(Select, RulesInOrder) {
  auto ring2 = policyOf({{"main", {{{2, ""}}, "", 3}}});
  auto ring0 = policyOf({{"pr", {{{0, ""}}, "", 1}}});
  // Here pr seeds from main, but main holds ring 1.x, so the seed is not a ring-2 pool and the
  // selection fails even though pr itself holds the run's ring.
  auto badSeed = policyOf({{"main", {{{1, "x"}}, "", 1}}, {"pr", {{{0, ""}}, "main", 1}}});
  auto core = policyOf({{"core", {{{1, "core"}}, "", 1}}});
  auto gobuild = textProto<workflowpb::Caches>(R"(builtins: "gobuild")");
  auto both = textProto<workflowpb::Caches>(R"(builtins: "gobuild" builtins: "gomod")");
  auto unknown = textProto<workflowpb::Caches>(R"(builtins: "gobuild" builtins: "rust")");
  // The keyed entry is well formed, with a size of exactly 1Gi, but it keys "python" while the job
  // names only "gobuild".
  auto keyedStray = textProto<workflowpb::Caches>(
      R"(builtins: "gobuild" keyed { key: "python" value { key: "deps" size_bytes: 1073741824 } })");
  auto dirs = textProto<workflowpb::Caches>(R"(directories { path: "~/.cargo" })");
  auto empty = workflowpb::Caches();
  // r1 and r2sub are malformed on purpose: ring 1 needs a subring and ring 2 must have none.
  auto r0 = record(0), r1 = record(1), r2 = record(2), r1ab = record(1, {"a", "b"}), r2sub = record(2, {"a"}), r1core = record(1, {"core"});
  Error graphErr = NewError("job \"b\" reads unknown job \"gone\"");

  struct Case {
    const char* name;
    const workflowrunpb::TrustRecord* trust;
    const trustpolicy::Policy* policy;
    const workflowpb::Caches* caches;
    // An empty user counts as root: such rows get either the root refusal or the mount "viewed as
    // root".
    std::string user;
    std::vector<std::string> ids;
    bool token = false;
    // 0 stands for a run without a pull request, which a ring-0 pool refuses.
    int64_t pr = 7;
    bool disabled = false, skip = false;
    std::string repo = "repository";
    // A default Error means the job graph resolved; a set one makes Select refuse and quote its
    // message.
    Error err;
    std::string want;
  } cases[] = {
      {"disabled", &r2, &ring2, &gobuild, "", {}, false, 7, true, false, "repository", {}, "no cache (disabled)"},
      {"no caches", &r2, &ring2, nullptr, "", {}, false, 7, false, false, "repository", {},
       "no cache (the job names no cache)"},
      {"empty caches", &r2, &ring2, &empty, "", {}, false, 7, false, false, "repository", {},
       "no cache (the job names no cache)"},
      {"unknown type", &r2, &ring2, &unknown, "", {}, false, 7, false, false, "repository", {},
       "no cache (the job names an unknown cache type in [\"gobuild\" \"rust\"])"},
      {"other user", &r2, &ring2, &gobuild, "nonroot", {}, false, 7, false, false, "repository", {},
       "no cache (the job's steps run as \"nonroot\", neither root nor the cache user \"build\")"},
      {"keyed not named", &r2, &ring2, &keyedStray, "build", {}, false, 7, false, false, "repository", {},
       "no cache (the job's keyed caches are invalid: the job keys cache type \"python\", which it does not name)"},
      {"root beyond gobuild", &r2, &ring2, &both, "", {}, false, 7, false, false, "repository", {},
       "no cache (the job's steps run as root, which sees only a gobuild cache, through an idmapping; it names "
       "gobuild, gomod)"},
      {"root with a directory", &r2, &ring2, &dirs, "root", {}, false, 7, false, false, "repository", {},
       "no cache (the job's steps run as root, which sees only a gobuild cache, through an idmapping; it names "
       "directory)"},
      {"skipping rerun", &r2, &ring2, &gobuild, "", {}, false, 7, false, true, "repository", {},
       "no cache (a skip_cache_lookup rerun mounts nothing)"},
      {"no trust record", nullptr, &ring2, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "no cache (the run has no trust record)"},
      {"no policy", &r2, nullptr, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "no cache (the trust policy names no cache pool)"},
      {"no repository", &r2, &ring2, &gobuild, "", {}, false, 7, false, false, "", {},
       "no cache (the run has no repository ID)"},
      {"unresolved graph", &r2, &ring2, &gobuild, "", {}, false, 7, false, false, "repository", graphErr,
       "no cache (the job graph is unresolved: job \"b\" reads unknown job \"gone\")"},
      {"ring 1 without subrings", &r1, &ring2, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "no cache (the trust record's ring 1 is not 0, 1.<subring>, or 2)"},
      {"ring 2 with subrings", &r2sub, &ring2, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "no cache (the trust record's ring 2 is not 0, 1.<subring>, or 2)"},
      {"ring in no pool", &r1ab, &ring2, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "no cache (ring 1.a,1.b is in no pool)"},
      {"ring 0 without pull request", &r0, &ring0, &gobuild, "", {}, false, 0, false, false, "repository", {},
       "no cache (pool pr holds ring 0 and the run has no pull request)"},
      {"seed not ring 2", &r0, &badSeed, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "no cache (pool pr's seed main is not a ring-2 pool)"},
      {"unlisted identity in ring 0", &r0, &ring0, &gobuild, "", {"deploy"}, false, 7, false, false, "repository", {},
       "no cache (pool pr's writers do not hold every credential the job holds or feeds)"},
      {"gobuild as root", &r2, &ring2, &gobuild, "", {}, false, 7, false, false, "repository", {},
       "main: ~/.cache/go-build read-write, viewed as root;"},
      {"identity held by ring 2", &r2, &ring2, &both, "build", {"deploy"}, false, 7, false, false, "repository", {},
       "main: ~/.cache/go-build read-only; ~/go/pkg/mod read-only;"},
      {"token beyond the pool's subring", &r0, &ring0, &gobuild, "", {}, true, 7, false, false, "repository", {},
       "no cache (pool pr's writers do not hold every credential the job holds or feeds)"},
      {"token within the pool's subring", &r1core, &core, &gobuild, "build", {"release"}, true, 7, false, false,
       "repository", {}, "core: ~/.cache/go-build read-only;"},
  };
  // An unlisted identity gives different results by ring: "deploy" still mounts read-only from the
  // ring-2 pool, but gets nothing from the unseeded ring-0 pool. Likewise the token is refused in
  // ring 0 and mounts read-only in the 1.core pool, which matches its subring.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection sel = Select(c.trust, c.policy, "owner", c.repo, c.pr, c.caches, c.user, c.ids, c.token, c.err,
                           c.disabled, c.skip);
    EXPECT_EQ(describe(sel), c.want);
    // Exactly one of Pool and Reason is set: a selection either names its pool or explains why
    // there is none.
    EXPECT_EQ(sel.Pool.empty(), !sel.Reason.empty());
  }
}

TEST(Select, KeyedSeededRingZeroMount) {
  // The same unlisted "deploy" is refused by an unseeded ring-0 pool; the seed from main is what
  // lets this job mount anything. The generations differ, 4 for main and 2 for pr, so the checks
  // below can tell which pool a scope came from.
  auto policy = policyOf({{"main", {{{2, ""}}, "", 4}}, {"pr", {{{0, ""}}, "main", 2}}});
  auto caches = textProto<workflowpb::Caches>(
      R"(builtins: "python" keyed { key: "python" value { key: "deps" size_bytes: 34359738368 } }
         directories { path: "/opt/cache" keys: "go.sum" })");
  auto trust = record(0);
  Selection sel = Select(&trust, &policy, "owner", "repo", 12, &caches, "build", {"deploy"}, false, {}, false, false);
  // One directory plus two mounts for python, one per cache variable, makes three. The test must
  // stop here on a mismatch because the lines below index into Mounts.
  ASSERT_EQ(sel.Mounts.size(), 3u) << sel.Reason;
  EXPECT_EQ(sel.Pool, "pr");
  // Ordered by path: /opt/cache, ~/.cache/pip, ~/.cache/uv.
  const Mount& dir = sel.Mounts[0];
  EXPECT_EQ(dir.Path, "/opt/cache");
  EXPECT_EQ(dir.Type, "directory");
  EXPECT_EQ(dir.Key, std::vector<std::string>{"go.sum"});
  EXPECT_EQ(dir.Access(), "seed only, per pull request, seeded from main");
  const Mount& pip = sel.Mounts[1];
  EXPECT_EQ(pip.Var, "PIP_CACHE_DIR");
  // 34359738368 bytes is 32 * 1073741824, hence "32Gi".
  EXPECT_EQ(pip.Access(), "seed only, key deps up to 32Gi, per pull request, seeded from main's key deps, or its "
                          "default pool while that is empty");
  // The mount's own scope takes the pull request from the run and the generation and ring from
  // pool pr.
  EXPECT_EQ(pip.Scope.PullRequest, 12);
  EXPECT_EQ(pip.Scope.Generation, 2);
  EXPECT_EQ(pip.Scope.Rings, std::vector<std::string>{"0"});
  // A keyed mount carries two seeds: the one with the same key and the seed pool's unkeyed cache
  // as a fallback. Both must be present before they are dereferenced.
  ASSERT_TRUE(pip.Seed && pip.UnkeyedSeed);
  EXPECT_EQ(pip.Seed->CacheKey, "deps");
  // The seed is shared, not tied to a pull request, so it does not inherit the run's 12.
  EXPECT_EQ(pip.Seed->PullRequest, 0);
  EXPECT_EQ(pip.UnkeyedSeed->CacheKey, "");
  EXPECT_EQ(pip.UnkeyedSeed->Generation, 4);
  EXPECT_TRUE(pip.NoSUID && pip.NoDev && !pip.RootView);
  EXPECT_EQ(sel.Mounts[2].Path, "~/.cache/uv");

  // Works on a copy, since pip refers to a const mount. Setting Read alone turns "seed only" into
  // "read-only" and leaves the rest of the text unchanged.
  Mount m = pip;
  m.Read = true;
  EXPECT_EQ(m.Access(), "read-only, key deps up to 32Gi, per pull request, seeded from main's key deps, or its "
                        "default pool while that is empty");
}

TEST(JobCredentials, FollowsEveryJobDownstreamOfTheOutputs) {
  // build feeds test and publish, so it takes on their identities and publish's token. The trees
  // ".odd" and "nodot" name no job before a dot and add no edge; had they been read as job names,
  // the lookup would fail as it does for "vanished.out".
  auto wf = textProto<workflowpb::Workflow>(R"(
    jobs { key: "build" value { } }
    jobs { key: "test" value { identity: "tester" inputs { path: "out" tree: "build.bin" } } }
    jobs { key: "publish" value { identity: "release" github_token: GITHUB_TOKEN_ACCESS_READ
                                  inputs { path: "x" tree: "test.report" } inputs { path: "y" tree: "build.bin" } } }
    jobs { key: "lint" value { identity: "linter" inputs { path: "z" tree: ".odd" } inputs { path: "w" tree: "nodot" } } })");
  auto build = JobCredentials(wf, "build");
  ASSERT_TRUE(build.ok()) << build.error().Message();
  EXPECT_EQ(build->Identities, (std::vector<std::string>{"release", "tester"}));
  EXPECT_TRUE(build->GitHubToken);
  EXPECT_EQ(build->String(), "release, tester, github-token");
  // Keys sorts the token entry among the identities and includes its access level, whereas String
  // puts a plain "github-token" last.
  EXPECT_EQ(build->Keys(), (std::vector<std::string>{"github-token/read", "release", "tester"}));
  auto lint = JobCredentials(wf, "lint");
  ASSERT_TRUE(lint.ok());
  EXPECT_EQ(lint->String(), "linter");
  EXPECT_TRUE(Credentials{}.Empty());

  EXPECT_EQ(JobCredentials(wf, "gone").error().Message(), "job \"gone\" is not in the workflow");
  (*wf.mutable_jobs())["lint"].add_inputs()->set_tree("vanished.out");
  // The broken input belongs to lint, yet the query for build fails too: credentials cannot be
  // worked out while any job's input is unresolved.
  EXPECT_EQ(JobCredentials(wf, "build").error().Message(), "job \"lint\" reads unknown job \"vanished\"");
}

TEST(Explain, EveryJobWithCachesAgainstEveryPool) {
  auto wf = textProto<workflowpb::Workflow>(R"(
    jobs { key: "go" value { caches { builtins: "gobuild" } } }
    jobs { key: "deploy" value { identity: "deploy" user: "build" caches { builtins: "gomod" } } }
    jobs { key: "plain" value { } })");
  auto policy = policyOf({{"main", {{{2, ""}}, "", 3}}, {"pr", {{{0, ""}}, "main", 1}}});
  // Jobs come out in name order, and plain is left out because it names no cache. The go job holds
  // no credentials, so it has no credentials line, and its unset user gives the root view. For
  // deploy the same credentials give read-only in ring 2 and seed only in ring 0.
  EXPECT_EQ(Explain(&wf, &policy),
            "\ncache selection\n"
            "  pool main: rings [2], generation 3\n"
            "  pool pr: rings [0], seed main, generation 1\n"
            "  check deploy\n"
            "    effective credentials: deploy\n"
            "    in pool main: ~/go/pkg/mod read-only\n"
            "    in pool pr: ~/go/pkg/mod seed only, per pull request, seeded from main\n"
            "  check go\n"
            "    in pool main: ~/.cache/go-build read-write, viewed as root\n"
            "    in pool pr: ~/.cache/go-build read-write, per pull request, seeded from main, viewed as root\n");

  EXPECT_EQ(Explain(&wf, nullptr), "\ncache selection\n  the trust policy names no cache pool: no job mounts a cache\n");
  auto none = textProto<workflowpb::Workflow>(R"(jobs { key: "plain" value { } })");
  // With no caches in the workflow, or no workflow, the text is empty, without even the heading.
  EXPECT_EQ(Explain(&none, &policy), "");
  EXPECT_EQ(Explain(nullptr, &policy), "");

  (*wf.mutable_jobs())["plain"].add_inputs()->set_tree("gone.out");
  // plain names no cache and is not listed, but its dangling input still leaves the other jobs'
  // graph unresolved, so their mounts are replaced by the reason.
  std::string broken = Explain(&wf, &policy);
  EXPECT_EQ(broken.find("effective credentials"), std::string::npos) << broken;
  EXPECT_NE(broken.find("    in pool main: no cache (the job graph is unresolved: job \"plain\" reads unknown job "
                        "\"gone\")\n"),
            std::string::npos)
      << broken;
}

}  // namespace
}  // namespace zolva::cachescope
