// The pure steps the skills browsing commands share: ages, relative skill
// names, the allowed-tools display and the explicit-tag test of delete.
#include <chrono>

#include <gtest/gtest.h>

#include "commands/skills/skills.h"
#include "commands/skills/skills_lookups.h"
#include "skills/ref.h"

namespace zolva::commands::skills {
namespace {

// Counts are rounded down: 29 days make 4 whole weeks, 30 days are the first month, and 400 days
// give 400 / 30 = 13 months. The last row lies an hour in the future and still reads as just now.
TEST(SkillsLookups, HumanizeTime) {
  using namespace std::chrono;
  const Time now = TimeFromUnix(1'800'000'000);
  struct Case {
    seconds ago;
    const char* want;
  } cases[] = {
      {seconds(59), "just now"},
      {seconds(60), "1 minute ago"},
      {seconds(119), "1 minute ago"},
      {minutes(2), "2 minutes ago"},
      {hours(1), "1 hour ago"},
      {hours(24), "1 day ago"},
      {hours(24 * 6 + 23), "6 days ago"},
      {hours(24 * 7), "1 week ago"},
      {hours(24 * 29), "4 weeks ago"},
      {hours(24 * 30), "1 month ago"},
      {hours(24 * 400), "13 months ago"},
      {seconds(-3600), "just now"},
  };
  for (const Case& c : cases) {
    // Each table entry has been converted to seconds, so a negative value gives a time after now.
    EXPECT_EQ(humanizeTime(TimeFromUnix(now.sec - c.ago.count()), now), c.want) << c.ago.count();
  }
}

TEST(SkillsLookups, SkillRelNameIsRelativeToTheSourceFolder) {
  // acme/skills/github/ci holds lint; acme/skills holds lint too.
  ::zolva::images::NameMap names = {{"o1", "acme"},
                                    {"o1/s1", "skills"},
                                    {"o1/s1/g1", "github"},
                                    {"o1/s1/g1/c1", "ci"}};
  // The second argument is a path of ids ending in the skill's own, r1, which has no entry in
  // names; its name is the third argument. Each folder is keyed by its whole id path, not by its
  // last id.
  EXPECT_EQ(skillRelName("acme/skills", "o1/s1/g1/c1/r1", "lint", names), "github/ci/lint");
  EXPECT_EQ(skillRelName("acme/skills", "o1/s1/r2", "lint", names), "lint");
}

TEST(SkillsLookups, PrettyAllowedTools) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Read,Write,  Bash(git status,git log)", "Read, Write, Bash(git status, git log)"},
      {"  Bash(npm test)  ", "Bash(npm test)"},
      {"Read,,Write,", "Read, Write"},
      {"", ""},
  };
  // Spacing is made uniform inside the parentheses as well, and empty entries drop out, so
  // "Read,,Write," shows two tools.
  for (const Case& c : cases) EXPECT_EQ(prettyAllowedTools(c.in), c.want) << c.in;
}

TEST(SkillsLookups, HasExplicitTag) {
  // The rows are built on whatever Host() returns, so a full reference is covered whichever host
  // is in use.
  std::string host = ::zolva::skills::Host();
  struct Case {
    std::string arg;
    bool want;
  } cases[] = {
      {"acme/tools/lint:1.2", true},
      {"acme/tools/lint", false},
      {host + "/acme/tools/lint:latest", true},
      {host + "/acme/tools/lint", false},
      // A port in a host that is not the skills host is no tag.
      {"localhost:5000/acme", false},
      {"acme", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasExplicitTag(c.arg), c.want) << c.arg;
}

}  // namespace
}  // namespace zolva::commands::skills
