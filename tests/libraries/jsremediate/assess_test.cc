// Assessment of candidates against the feed's fixes.
#include "libraries/jsremediate/assess.h"

#include <gtest/gtest.h>

namespace zolva::jsremediate {
namespace {

jsvex::Fix fix(const std::string& name, const std::string& version, const std::string& id) {
  return {name, version, jsvex::newVulnerability(id, {})};
}

// Leave registryName empty for a package installed under its own name. Set it only for an alias,
// whose lockfile name differs from the name looked up in the feed.
jslockfile::Package pkg(const std::string& name, const std::string& version, const std::string& registryName = "") {
  jslockfile::Package p;
  p.Name = name;
  p.RegistryName = registryName;
  p.Version = version;
  return p;
}

// The values are positional and must follow Candidate's field order. The base is fixed at 1.2.3,
// so this helper only suits packages at 1.2.3 or one of its rebuilds.
Candidate candidate(const jslockfile::Package& p, const std::string& remediated) {
  return {p.Name, p.RegistryQueryName(), p.Version, "", "1.2.3", remediated, "", "", false};
}

TEST(Assess, DecidesBackportsFromTheRebuildsOfTheCurrentBase) {
  struct Case {
    const char* name;
    std::string current;
    std::string remediated;  // empty: no candidate
    // Order must not matter: "roll forward" lists 1.4.0 before 1.3.1 and still expects 1.3.1, the
    // lowest later release. A fix on a later base alone, such as 2.0.0 for 1.2.3, yields no
    // finding.
    std::vector<jsvex::Fix> fixes;
    std::vector<std::string> want;  // "ID fixed recommendation [roll-forward]"
    // IDs expected on the candidate itself. A finding that ends as backport-unavailable is not
    // attached: with candidate zvr.1 and a fix in zvr.2, this list stays empty.
    std::vector<std::string> candidateVulns;
  } cases[] = {
      {"backport", "1.2.3", "1.2.3-zvr.3", {fix("a", "1.2.3-zvr.2", "CVE-A")}, {"CVE-A 1.2.3-zvr.2 backport"}, {"CVE-A"}},
      {"rebuild too old", "1.2.3", "1.2.3-zvr.1", {fix("a", "1.2.3-zvr.2", "CVE-A")},
       {"CVE-A 1.2.3-zvr.2 backport-unavailable"}, {}},
      {"no candidate", "1.2.3", "", {fix("a", "1.2.3-zvr.2", "CVE-A")}, {"CVE-A 1.2.3-zvr.2 backport-unavailable"}, {}},
      {"already fixed", "1.2.3-zvr.2", "", {fix("a", "1.2.3-zvr.2", "CVE-A")}, {}, {}},
      {"lowest rebuild", "1.2.3", "1.2.3-zvr.4",
       {fix("a", "1.2.3-zvr.4", "CVE-A"), fix("a", "1.2.3-zvr.2", "CVE-A")}, {"CVE-A 1.2.3-zvr.2 backport"}, {"CVE-A"}},
      {"roll forward", "1.2.3", "1.2.3-zvr.2",
       {fix("a", "1.2.3-zvr.2", "CVE-A"), fix("a", "1.4.0", "CVE-A"), fix("a", "1.3.1", "CVE-A")},
       {"CVE-A 1.2.3-zvr.2 backport 1.3.1"}, {"CVE-A"}},
      {"later base only", "1.2.3", "1.2.3-zvr.2", {fix("a", "2.0.0", "CVE-B"), fix("a", "1.2.3", "CVE-C")}, {}, {}},
      {"ordered by id", "1.2.3", "1.2.3-zvr.5",
       {fix("a", "1.2.3-zvr.1", "CVE-Z"), fix("a", "1.2.3-zvr.1", "CVE-M")},
       {"CVE-M 1.2.3-zvr.1 backport", "CVE-Z 1.2.3-zvr.1 backport"}, {"CVE-M", "CVE-Z"}},
  };
  for (const Case& c : cases) {
    jslockfile::Package p = pkg("a", c.current);
    std::vector<Candidate> cands;
    if (!c.remediated.empty()) cands.push_back(candidate(p, c.remediated));
    // The same package is passed twice, yet each case wants its findings once, so duplicate
    // lockfile entries must collapse.
    Assessment got = Assess(cands, {}, {p, p}, {{"a", c.fixes}});
    std::vector<std::string> findings;
    for (const Finding& f : got.Findings) {
      std::string s = f.Vulnerability.ID + " " + f.FixedVersion + " " + std::string(RecommendationText(f.Recommendation));
      if (!f.RollForwardVersion.empty()) s += " " + f.RollForwardVersion;
      findings.push_back(s);
    }
    EXPECT_EQ(findings, c.want) << c.name;
    // Fatal on mismatch, because the code below indexes the first candidate whenever one was
    // supplied.
    ASSERT_EQ(got.Candidates.size(), cands.size()) << c.name;
    std::vector<std::string> vulns;
    if (!cands.empty())
      for (const auto& v : got.Candidates[0].Vulnerabilities) vulns.push_back(v.ID);
    EXPECT_EQ(vulns, c.candidateVulns) << c.name;
  }
}

TEST(Assess, LooksAliasesUpByRegistryNameAndSortsFindings) {
  jslockfile::Package alias = pkg("my-lodash", "1.2.3", "lodash");
  jslockfile::Package b = pkg("b", "1.2.3");
  // The feed also holds an entry under the alias's local name. CVE-WRONG would surface if the
  // lookup used that name instead of lodash.
  Assessment got = Assess({candidate(alias, "1.2.3-zvr.1")}, {}, {b, alias},
                          {{"lodash", {fix("lodash", "1.2.3-zvr.1", "CVE-L")}}, {"b", {fix("b", "1.2.3-zvr.1", "CVE-B")}},
                           {"my-lodash", {fix("my-lodash", "1.2.3-zvr.1", "CVE-WRONG")}}});
  // Stops the test here on a wrong count, since both elements are indexed next.
  ASSERT_EQ(got.Findings.size(), 2u);
  EXPECT_EQ(got.Findings[0].PackageName, "b");
  EXPECT_EQ(got.Findings[1].PackageName, "my-lodash");
  EXPECT_EQ(got.Findings[1].RegistryName, "lodash");
  EXPECT_EQ(got.Findings[1].Vulnerability.ID, "CVE-L");
  EXPECT_TRUE(got.Candidates[0].Vulnerable());
  // With an empty feed, a candidate alone produces no finding.
  EXPECT_TRUE(Assess({candidate(alias, "1.2.3-zvr.1")}, {}, {alias}, {}).Findings.empty());
}

}  // namespace
}  // namespace zolva::jsremediate
