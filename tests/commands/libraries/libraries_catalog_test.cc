// The flag readers and comparisons of the libraries catalogue commands.
#include <gtest/gtest.h>

#include "commands/libraries/libraries_entitlements.h"
#include "commands/libraries/libraries_packages.h"
#include "commands/package_versions.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/malware.libraries.platform.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::commands::libraries {
namespace {

namespace lib = ::zolvane::platform::libraries;

// Checks the flag parsers, sorting and cell texts of the libraries commands, together with the
// end-of-life dates of package versions. Parsed sort keys are handed on to sortMalwareEntries,
// whose version order rests on the same kind of comparison that the first test pins down. The
// sign() helper reduces a comparison to -1, 0 or 1, so the cases fix its direction and not its
// size. Parsers return either a value or an error with the exact text a user would see.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(MalwareVersion, LenientSemverThenCanonicalTextThenRawText) {
  struct Case {
    const char *a, *b;
    int want;
  };
  // Numbers and pre-releases compare by semver rules, so 1.10.0 follows 1.9.0. Build metadata has
  // no rank in semver, so "+a" and "+b" are decided by their text. Anything that is not a version,
  // the empty string included, sorts after every real version, and two such texts compare as plain
  // strings.
  for (const Case& c : std::vector<Case>{{"v1.2", "1.2.0", 0},
                                         {"1.3", "1.3.0", 0},
                                         {"1.2.0+a", "1.2.0+b", -1},
                                         {"1.10.0", "1.9.0", 1},
                                         {"1.0.0-alpha", "1.0.0", -1},
                                         {"1.0.0-alpha.10", "1.0.0-alpha.9", 1},
                                         {"9.9.9", "", -1},
                                         {"not-semver", "0.0.1", 1},
                                         {"abc", "abd", -1}})
    EXPECT_EQ(sign(compareMalwareVersion(c.a, c.b)), c.want) << c.a << " vs " << c.b;
}

TEST(MalwareSort, KeysAreTrimmedAndLowerCasedAndUnknownOnesQuotedAsTyped) {
  // Empty parts are skipped, but order and duplicates are kept, since the order of the keys sets
  // their priority.
  auto keys = parseMalwareSort(" package, Version ,,blocked,package");
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, (std::vector<std::string>{"package", "version", "blocked", "package"}));
  EXPECT_TRUE(parseMalwareSort(",,,")->empty());
  EXPECT_EQ(parseMalwareSort("size").error().Message(),
            "invalid --sort key \"size\": must be one of blocked, package, version");

  std::vector<platform::facade::MalwareBlockListEntry> entries(4);
  entries[0].PackageName = "b";
  entries[0].Version = "2.0.0";
  entries[1].PackageName = "a";
  entries[1].Version = "10.0.0";
  entries[2].PackageName = "a";
  entries[2].Version = "9.0.0";
  entries[3].PackageName = "a";
  entries[3].Version = "garbage";
  // Package decides first, which puts b last in spite of its low version. Within a, 9 comes before
  // 10 by number and garbage comes after both.
  sortMalwareEntries(entries, {"package", "version"});
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.PackageName + "@" + e.Version);
  EXPECT_EQ(order, (std::vector<std::string>{"a@9.0.0", "a@10.0.0", "a@garbage", "b@2.0.0"}));
  sortMalwareEntries(entries, {"version"});
  EXPECT_EQ(entries.back().Version, "garbage");
  EXPECT_EQ(entries.front().Version, "2.0.0");
}

TEST(MalwareFlags, TimesNeedAZoneAndLimitsArePositive) {
  auto t = parseRFC3339Flag("since", "2026-05-01T00:00:00+02:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->sec, 1777586400);  // 2026-04-30T22:00:00Z
  // An empty flag is a success that holds no time, so callers must test for a value as well as for
  // an error. That is why the result above is unwrapped twice.
  EXPECT_FALSE(parseRFC3339Flag("before", "")->has_value());
  EXPECT_EQ(parseRFC3339Flag("before", "2026-05-01T00:00:00").error().Message(),
            "invalid --before \"2026-05-01T00:00:00\": must be an RFC3339 timestamp (e.g. 2026-05-01T00:00:00Z)");
  EXPECT_FALSE(validateMalwareLimit(0).ok());
  EXPECT_TRUE(validateMalwareLimit(1).ok());
  // Here js becomes the text npm, whereas the entitlement parser below maps the same word to the
  // JAVASCRIPT enum value.
  EXPECT_EQ(*malwareEcosystem("js"), "npm");
  EXPECT_EQ(*malwareEcosystem(""), "");
}

TEST(MalwareCells, MalIDHiddenWhenItOnlyNamesTheSource) {
  platform::facade::MalwareBlockListEntry e;
  e.Source = "OSV";
  // The osv case matches the entry's source regardless of letter case. Zolvane is hidden too,
  // although the source here is OSV.
  for (const char* id : {"", "Zolvane", "osv"}) {
    e.Malid = id;
    EXPECT_EQ(malwareMalID(e), "-") << id;
  }
  e.Malid = "MAL-2024-1";
  EXPECT_EQ(malwareMalID(e), "MAL-2024-1");
  EXPECT_EQ(malwareReasons(e), "-");
  e.Reason.push_back("a\r\nb");
  e.Reason.push_back("c");
  // Line breaks inside a reason are removed, so a newline in the cell always separates two
  // reasons.
  EXPECT_EQ(malwareReasons(e), "ab\nc");
}

TEST(EntitlementFlags, EcosystemsPoliciesAndSources) {
  struct Eco {
    const char* name;
    bool resolves;
    int want;
  };
  for (const Eco& c : std::vector<Eco>{{"js", true, lib::JAVASCRIPT},
                                       {"PYTHON", true, lib::PYTHON},
                                       {"java_velmis", true, lib::JAVA_VELMIS},
                                       {"ruby", false, lib::UNKNOWN},
                                       {"RUBY_VELMIS", false, lib::UNKNOWN},
                                       {"unknown", false, lib::UNKNOWN}}) {
    int got = lib::UNKNOWN;
    EXPECT_EQ(resolveEntitlementEcosystem(c.name, &got), c.resolves) << c.name;
    // The output value is checked only on success; for refused names the want column is not read.
    if (c.resolves) { EXPECT_EQ(got, c.want) << c.name; }
  }
  // The short name, the full enum name and padded mixed case all lead to one policy.
  for (const char* p : {"zolvane", "POLICY_ZOLVANE", "  Zolvane "}) EXPECT_EQ(*parsePolicy(p), lib::POLICY_ZOLVANE) << p;
  EXPECT_EQ(*parsePolicy(""), lib::POLICY_UNKNOWN);
  EXPECT_EQ(*parsePolicy("zolvane_and_upstream"), lib::POLICY_ZOLVANE_AND_UPSTREAM);
  EXPECT_EQ(parsePolicy("strict").error().Message(),
            "invalid policy \"strict\": must be one of zolvane, zolvane_and_upstream");
  // Empty input differs by flag: a policy stays unknown, while a source falls back to trial.
  // Typing "unknown" as a source is refused.
  EXPECT_EQ(*parseSource(""), lib::SOURCE_TRIAL);
  EXPECT_EQ(*parseSource("aws_marketplace"), lib::SOURCE_AWS_MARKETPLACE);
  EXPECT_FALSE(parseSource("unknown").ok());
}

TEST(PackageVersionGrace, CalendarMonthsCarryMissingDays) {
  struct Case {
    const char* eol;
    int months;
    const char* want;
  };
  // Days beyond the end of a month carry into the next: January 31 plus one month is February 31,
  // which is March 2 in 2024 with its 29 February days and March 3 in 2023. Negative months carry
  // in the same way. Empty, unpadded or impossible dates give an empty string.
  for (const Case& c : std::vector<Case>{{"2024-01-31", 1, "2024-03-02"},
                                         {"2023-01-31", 1, "2023-03-03"},
                                         {"2024-05-10", 0, "2024-05-10"},
                                         {"2024-03-31", -1, "2024-03-02"},
                                         {"2024-11-15", 3, "2025-02-15"},
                                         {"", 1, ""},
                                         {"2024-1-31", 1, ""},
                                         {"2024-02-30", 1, ""}})
    EXPECT_EQ(commands::calculateGracePeriodEndDate(c.eol, c.months), c.want) << c.eol << " + " << c.months;
}

TEST(PackageVersionGrace, VersionsPastTheirGraceEndAreDropped) {
  using namespace std::chrono;
  std::vector<::zolvane::platform::registry::PackageVersion> versions(4);
  versions[0].set_version("no-eol");
  versions[1].set_version("ends-tomorrow");
  versions[1].set_eoldate("2025-01-11");
  versions[2].set_version("ended-yesterday");
  versions[2].set_eoldate("2025-01-09");
  versions[3].set_version("ends-today");
  versions[3].set_eoldate("2025-01-10");
  const auto midnight = sys_days(year(2025) / 1 / 10);
  auto names = [](const auto& kept) {
    std::vector<std::string> out;
    for (const auto& v : kept) out.push_back(v.version());
    return out;
  };
  // An end date stands for midnight at the start of that day. One hour later ends-today is already
  // dropped, while at midnight exactly it is kept, so the comparison is strict. A version without
  // a date is kept.
  EXPECT_EQ(names(commands::filterInactiveVersions(versions, 0, midnight + hours(1))),
            (std::vector<std::string>{"no-eol", "ends-tomorrow"}));
  EXPECT_EQ(names(commands::filterInactiveVersions(versions, 0, midnight)),
            (std::vector<std::string>{"no-eol", "ends-tomorrow", "ends-today"}));
}

}  // namespace
}  // namespace zolva::commands::libraries
