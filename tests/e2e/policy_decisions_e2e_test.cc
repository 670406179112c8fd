// `zolva policy decision list` against the stateful decisions fake: pages
// asked only for what is missing, the filters that reached the fake, the
// repository names, and the views of one result set.
#include <chrono>

#include "policy_program_fixture.h"

namespace zolva::testing {
namespace {

// The fixture extends the shared policy platform with one repository, whose uid in app_ ties each
// decision to it. Tests store decisions straight into the fake with decide(), run the built
// program, then compare what it printed with the requests the fakes recorded.
class PolicyDecisionsE2E : public PolicyProgramTest {
 protected:
  // The base runs first because it fills acme_, the parent under which the repository is added.
  void SetUp() override {
    PolicyProgramTest::SetUp();
    app_ = registry_.state.AddRepo(acme_, "app").uid();
  }
  // A decision of `app` pulled on 2025-03-<day>.
  void decide(int n, const std::string& policy, const std::string& result, int day, const std::string& reason = {}) {
    pv1::Decision d;
    // The counter starts at 0xd000 and moves with the number of stored decisions, so the first id
    // ends in 000000000000d000 and the second in d001.
    d.set_id(fmt::format("{}/{:016x}", app_, 0xd000 + policies_.state.decisions.size()));
    d.set_repo_id(app_);
    d.set_policy_name(policy);
    d.set_mode(pv1::POLICY_MODE_DRY_RUN);
    pv1::Result r = pv1::RESULT_UNSPECIFIED;
    // Result_Parse wants the full enum name, such as RESULT_DENIED. A misspelt name fails the
    // test, but the decision is still stored as RESULT_UNSPECIFIED.
    EXPECT_TRUE(pv1::Result_Parse(result, &r));
    d.set_result(r);
    d.mutable_pulled_on()->set_year(2025);
    d.mutable_pulled_on()->set_month(3);
    d.mutable_pulled_on()->set_day(day);
    // One hex digit repeated 64 times makes a well-formed digest. Calls share an artifact when n
    // is equal modulo 16, so 1 and 17 give the same one.
    d.set_artifact_id("sha256:" + std::string(64, "0123456789abcdef"[n % 16]));
    d.set_reason(reason);
    policies_.state.PutDecision(d);
  }
  std::string app_;
};

TEST_F(PolicyDecisionsE2E, PagesAskOnlyForWhatIsMissing) {
  // The modulo keeps days within 1 to 28: i = 27 gives day 28, and i = 28 starts again at day 1.
  for (int i = 0; i < 30; ++i) decide(i, "cooldown", "RESULT_DENIED", 1 + i % 28);
  policies_.state.SetDecisionPageCap(8);
  auto r = zolva({"policy", "decision", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Without --limit the listing stops at 20 of the 30 stored decisions. The total counts what is
  // shown and is a JSON string.
  EXPECT_EQ(doc["totalCount"], "20");
  EXPECT_EQ(doc["items"].size(), 20u);
  auto pages = policies_.state.Calls(fake::policies::Method("Decisions", "ListDecisions"));
  ASSERT_EQ(pages.size(), 3u);
  std::vector<int> sizes;
  for (const auto& p : pages) sizes.push_back(requestOf(p)["pageSize"]);
  // Each request asks for the rest of the 20: 20 - 8 = 12, then 12 - 8 = 4, which the last page
  // fills.
  EXPECT_EQ(sizes, (std::vector<int>{20, 12, 4}));
  EXPECT_EQ(requestOf(pages[0])["orderBy"], "pulled_on desc");
  EXPECT_EQ(requestOf(pages[0])["uidp"]["descendantsOf"], acme_);
  EXPECT_EQ(requestOf(pages[2])["pageToken"], "p16");
  EXPECT_TRUE(registry_.state.Calls("ListRepos").empty()) << "JSON needs no repository names";

  auto zero = zolva({"policy", "decision", "list", "--parent", "acme", "--limit", "0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_TRUE(has(zero.err, "invalid --limit 0: must be between 1 and 100")) << zero.err;
  // The count is unchanged from the first run, so a bad limit is refused before any call to the
  // policies fake.
  EXPECT_EQ(policies_.state.Calls().size(), 3u);
}

TEST_F(PolicyDecisionsE2E, FiltersReachTheFakeAndAnEmptyResultHints) {
  // The day before today in UTC, as the command counts it.
  const std::chrono::year_month_day since{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                                          std::chrono::days(1)};
  // No decision is stored in this test, so the run shows both the translated filters and the hint
  // for an empty result.
  auto r = zolva({"policy", "decision", "list", "--parent", "acme", "--since", "1d", "--result", "deny", "--mode",
                  "DRY_RUN", "--repo", "zvr.zolvane.dev/acme/app:latest", "--artifact-id", "pkg:npm/a@1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  // The hint repeats the values as typed, in its own order rather than that of the command line,
  // and leaves out --parent.
  EXPECT_EQ(r.err,
            "No policy decisions matched the supplied filters (--mode=DRY_RUN, --result=deny, --since=1d, "
            "--repo=zvr.zolvane.dev/acme/app:latest, --artifact-id=pkg:npm/a@1).\n\nTry broadening or removing a "
            "filter, or run without filters to see all recorded decisions.\n");
  auto sent = lastRequest("Decisions", "ListDecisions");
  // The repository reference is resolved to its uid, which takes the place of the organization as
  // the scope.
  EXPECT_EQ(sent["uidp"]["descendantsOf"], app_);
  EXPECT_EQ(sent["result"], "RESULT_DENIED");
  EXPECT_EQ(sent["mode"], "POLICY_MODE_DRY_RUN");
  EXPECT_EQ(sent["artifactId"], "pkg:npm/a@1");
  EXPECT_EQ(sent["since"], (nlohmann::json{{"year", static_cast<int>(since.year())},
                                           {"month", static_cast<unsigned>(since.month())},
                                           {"day", static_cast<unsigned>(since.day())}}));

  auto none = zolva({"policy", "decision", "list", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(none.status, 0);
  // An empty result writes nothing to stdout even with -o json, so a caller must not expect an
  // empty document.
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(has(none.err, "No policy decisions recorded.\n")) << none.err;
  auto repo = zolva({"policy", "decision", "list", "--parent", "acme", "--repo", "UPPER//x", "-o", "json"});
  EXPECT_EQ(repo.status, 1);
  // With -o json the error itself is a JSON object on stderr; its code field is separate from the
  // exit status of 1.
  EXPECT_EQ(nlohmann::json::parse(repo.err)["code"], 6) << repo.err;
}

TEST_F(PolicyDecisionsE2E, TableBlocksAndIdsShowOneResultSetCleaned) {
  decide(1, "no-eol", "RESULT_DENIED", 2, "too old\nno support\n\x1b[31mred");
  decide(1, "cooldown", "RESULT_ALLOWED", 2);
  // The bell is written \a because a hex escape would swallow the d of "down" as another digit.
  decide(2, "cool\x1b]0;x\adown", "RESULT_DENIED", 1);
  auto r = zolva({"policy", "decision", "list", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;  // header, rule, three rows
  // The two decisions of 2 March appear with cooldown first, although no-eol was stored first. A
  // missing reason shows as a dash, and the digest is cut to 12 digits.
  EXPECT_TRUE(has(lines[2], "app") && has(lines[2], "sha256:111111111111...") && has(lines[2], "| - ") &&
              has(lines[2], "2025-03-02"))
      << lines[2];
  // Three reason lines become the first one plus a count of the other two.
  EXPECT_TRUE(has(lines[3], "too old, + 2 more")) << lines[3];
  EXPECT_FALSE(has(r.out, "\x1b"));
  EXPECT_FALSE(has(r.out, app_)) << "names come from one repository listing";
  auto names = registry_.state.Calls("ListRepos");
  ASSERT_EQ(names.size(), 1u);
  // Three rows of one repository lead to a single lookup that names its id once.
  EXPECT_EQ(requestOf(names[0])["uidp"]["ids"], nlohmann::json::array({app_}));

  auto both = zolva({"policy", "decision", "list", "--parent", "acme", "--show-artifact-ids", "--show-decision-details"});
  ASSERT_EQ(both.status, 0) << both.err;
  const std::string one = "sha256:" + std::string(64, '1'), two = "sha256:" + std::string(64, '2');
  // Everything before the first details block is the id list: three decisions, but two distinct
  // artifacts.
  EXPECT_EQ(both.out.substr(0, both.out.find("Repository:")), one + "\n" + two + "\n\n");
  // Decisions with the same repository, artifact and day share one heading. The expected text
  // stops before the third reason, which held the escape sequence.
  EXPECT_TRUE(has(both.out, "Repository:  app\nArtifact ID: " + one + "\nPulled on:   2025-03-02\n\n"
                                 "Policy: cooldown (DRY_RUN)  \u2192  ALLOWED\n  Reasons:\n    - None.\n\n"
                                 "Policy: no-eol (DRY_RUN)  \u2192  DENIED\n  Reasons:\n    - too old\n    - no support\n"))
      << both.out;
  EXPECT_FALSE(has(both.out, "\x1b") || has(both.out, "\a"));
}

}  // namespace
}  // namespace zolva::testing
