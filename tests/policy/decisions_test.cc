// The decision filters as typed, the day --since sends, and the texts and
// order the decision listing shows; the artifact checks of overrides.
#include "policy/decisions.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "policy/overrides.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {
namespace {

// Checks the pieces behind listing decisions and creating overrides: day arithmetic in UTC, the
// parsing of typed filters, the texts of table cells, the sort order, and the local checks on an
// artifact before it is used. Most cases pair an input with an exact text, using one column for
// both the result and the error. Dates go through a Decision because the formatter takes the whole
// message. The last test changes the time zone of the whole process and puts it back at the end.
std::string dateText(const google::type::Date& d) {
  pv1::Decision x;
  *x.mutable_pulled_on() = d;
  return pulledOnText(x);
}

TEST(PolicyDecisionsTest, SinceIsCountedInCalendarDaysBackFromTodayUTC) {
  // Both starts are midnight UTC on 1 March. Seven days back lands on 22 February when that month
  // has 28 days and on 23 February when it has 29.
  EXPECT_EQ(dateText(daysBefore(utcDate(1740787200), 7)), "2025-02-22");  // 2025-03-01
  EXPECT_EQ(dateText(daysBefore(utcDate(1709251200), 7)), "2024-02-23");  // 2024-03-01, a leap year
  // One second before midnight still belongs to the earlier day, so seconds are cut down to a day,
  // not rounded.
  EXPECT_EQ(dateText(utcDate(1740787199)), "2025-02-28");                 // the last second of February
  struct Case {
    std::string text;
    std::string result;  // the days, or the error
  };
  const std::string suffix = "must be a number of days with a 'd' suffix, e.g. 7d";
  const std::string positive = "must be a positive number of days, e.g. 7d";
  // Two errors are told apart. Without a lower-case d at the end, the suffix is blamed; once the d
  // is there, whatever precedes it must be a positive whole number, so a bare "d" gets the second
  // message.
  for (const Case& c : std::vector<Case>{{"7d", "7"},
                                         {"+7d", "7"},
                                         {"7", "invalid --since \"7\": " + suffix},
                                         {"7D", "invalid --since \"7D\": " + suffix},
                                         {"0d", "invalid --since \"0d\": " + positive},
                                         {"-3d", "invalid --since \"-3d\": " + positive},
                                         {"d", "invalid --since \"d\": " + positive},
                                         {"1.5d", "invalid --since \"1.5d\": " + positive}}) {
    auto got = parseDays(c.text);
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.error().Message(), c.result) << c.text;
  }
}

TEST(PolicyDecisionsTest, ResultsAndLimits) {
  for (const char* denied : {"deny", "Denied", "RESULT_DENIED"}) EXPECT_EQ(*parsePolicyResult(denied), pv1::RESULT_DENIED);
  EXPECT_EQ(*parsePolicyResult("allow"), pv1::RESULT_ALLOWED);
  EXPECT_EQ(parsePolicyResult("blocked").error().Message(), "invalid result \"blocked\": must be ALLOWED, DENIED, or ERROR");
  // Both ends of the range are allowed: 100 passes while 0 and 101 fail.
  EXPECT_EQ(validateDecisionLimit(0).error().Message(), "invalid --limit 0: must be between 1 and 100");
  EXPECT_FALSE(validateDecisionLimit(101).ok());
  EXPECT_TRUE(validateDecisionLimit(100).ok());
}

TEST(PolicyDecisionsTest, CellsOfReasonsAndArtifacts) {
  // The part up to the colon is kept, then 12 characters, then dots. In the package case
  // "npm/left-pad" is exactly 12 long, so the version is cut; "npm/a@1" has 7 and stays whole.
  EXPECT_EQ(shortBareDigest("sha256:" + std::string(64, 'a')), "sha256:aaaaaaaaaaaa...");
  EXPECT_EQ(shortBareDigest("pkg:npm/left-pad@1.3.0"), "pkg:npm/left-pad...");
  EXPECT_EQ(shortBareDigest("pkg:npm/a@1"), "pkg:npm/a@1");
  // Three lines become the first one plus a count of the other two.
  EXPECT_EQ(formatDecisionReason("too new\nsecond\nthird", pv1::RESULT_DENIED), "too new, + 2 more");
  // An empty reason is normal for an allowed pull and gets a placeholder; for a denied one the
  // cell stays blank.
  EXPECT_EQ(formatDecisionReason("", pv1::RESULT_ALLOWED), "-");
  EXPECT_EQ(formatDecisionReason("", pv1::RESULT_DENIED), "");
  // An escape byte in a reason must not reach the terminal, where it could change colours or move
  // the cursor.
  EXPECT_EQ(formatDecisionReason("\x1b[31mred\x1b[0m", pv1::RESULT_DENIED).find('\x1b'), std::string::npos);
  // The blank middle line survives as an empty entry, so the paragraphs of a reason stay apart.
  EXPECT_EQ(reasonLines("a\n\nb", pv1::RESULT_DENIED), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(reasonLines("", pv1::RESULT_ALLOWED), (std::vector<std::string>{"None."}));
  EXPECT_TRUE(reasonLines("", pv1::RESULT_ERROR).empty());
  EXPECT_EQ(resultDisplay(static_cast<pv1::Result>(0)), "RESULT_UNSPECIFIED");
  EXPECT_EQ(pulledOnText(pv1::Decision()), "0000-00-00");
}

TEST(PolicyDecisionsTest, DisplayOrderIsNewestDayThenRepositoryArtifactAndPolicy) {
  auto decision = [](std::string repo, std::string artifact, std::string policy, int day) {
    pv1::Decision d;
    d.set_repo_id(std::move(repo));
    d.set_artifact_id(std::move(artifact));
    d.set_policy_name(std::move(policy));
    d.mutable_pulled_on()->set_year(2025);
    d.mutable_pulled_on()->set_month(3);
    d.mutable_pulled_on()->set_day(day);
    return d;
  };
  // Day 2 puts r9 first, even though it has no name in the map below. On day 1, r2 precedes r1
  // because the names compared are alpha and zeta, not the ids; within r1, artifact a precedes b,
  // then policy p precedes q.
  std::vector<pv1::Decision> ds = {decision("r2", "a", "p", 1), decision("r1", "b", "q", 1), decision("r1", "b", "p", 1),
                                   decision("r9", "a", "p", 2), decision("r1", "a", "p", 1)};
  sortDecisionsForDisplay(ds, {{"r1", "zeta"}, {"r2", "alpha"}});
  std::vector<std::string> order;
  for (const auto& d : ds) order.push_back(d.repo_id() + d.artifact_id() + d.policy_name());
  EXPECT_EQ(order, (std::vector<std::string>{"r9ap", "r2ap", "r1ap", "r1bp", "r1bq"}));
}

TEST(PolicyOverridesTest, ArtifactsAreCheckedLocally) {
  const std::string hex64(64, 'a');
  struct Case {
    std::string artifact;
    std::string error;  // empty: accepted
  };
  // The length and alphabet of the hex part are checked per algorithm, 64 digits for sha256 and
  // 128 for sha512, in lower case. A missing colon and an empty hash share one error, while md5 is
  // well formed but unsupported.
  for (const Case& c : std::vector<Case>{
           {"sha256:" + hex64, ""},
           {"sha512:" + std::string(128, '0'), ""},
           {"sha256:" + std::string(63, 'a'), "wrong number of hex digits for sha256: " + std::string(63, 'a')},
           {"sha256:" + std::string(64, 'A'), "found non-hex character in hash: A"},
           {"abc", "cannot parse hash: \"abc\""},
           {"sha256:", "cannot parse hash: \"sha256:\""},
           {"md5:abcd", "unsupported hash: \"md5\""},
       }) {
    Status st = parseImageDigest(c.artifact);
    EXPECT_EQ(st.ok() ? "" : st.error().Message(), c.error) << c.artifact;
  }
  const std::string repo = "registry.zolvane.dev/Repo@v1", npm = "libraries.zolvane.dev/NPMPackage@v1";
  EXPECT_TRUE(checkArtifactMatchesPolicy("sha256:" + hex64, repo).ok());
  EXPECT_TRUE(checkArtifactMatchesPolicy("pkg:npm/a@1", npm).ok());
  // Without a resource type there is nothing to compare with, so the artifact is accepted.
  EXPECT_TRUE(checkArtifactMatchesPolicy("sha256:" + hex64, "").ok());
  EXPECT_EQ(checkArtifactMatchesPolicy("pkg:npm/a@1", repo).error().Message(),
            "policy resource type Repo waives images, so the artifact must be an image digest, not the PURL "
            "\"pkg:npm/a@1\"");
  EXPECT_EQ(checkArtifactMatchesPolicy("sha256:" + hex64, npm).error().Message(),
            "policy resource type Javascript waives library packages, so the artifact must be a PURL such as "
            "pkg:npm/left-pad@1.3.0, not the image digest \"sha256:" + hex64 + "\"");
}

TEST(PolicyOverridesTest, CreatedAtIsLocalTimeWithTheZoneAbbreviation) {
  google::protobuf::Timestamp at;
  at.set_seconds(1740834309);  // 2025-03-01 13:05:09 UTC
  const char* old = std::getenv("TZ");
  // Copied because a later setenv may overwrite or free the text that getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Paris", 1);
  // Makes the C library read TZ again; needed after each change.
  tzset();
  EXPECT_EQ(formatOverrideCreatedAt(at), "2025-03-01 14:05:09 CET");
  // POSIX offsets count westwards, so -5:30 means five and a half hours ahead of UTC: 13:05:09
  // becomes 18:35:09.
  setenv("TZ", "<+0530>-5:30", 1);  // a zone without an abbreviation
  tzset();
  EXPECT_EQ(formatOverrideCreatedAt(at), "2025-03-01 18:35:09 +0530");
  // A variable that was not set is removed again instead of being left empty, since the two can
  // mean different zones.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace zolva::policy
