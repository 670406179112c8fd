// The chart-lock records: reading a statement, references under a prefix,
// the image iterations through subcharts, the template walk, derived
// digests, the images annotation, relocation overrides and the chart
// commands' arguments.
#include "images/helm/chartlock.h"

#include <gtest/gtest.h>

#include "images/helm/chart.h"
#include "images/helm/chartargs.h"
#include "images/helm/relocate.h"

namespace zolva::helm {
namespace {

using json = nlohmann::json;
// Two different digests, so a test can see which one ended up in a reference.
constexpr char kD1[] = "sha256:1111111111111111111111111111111111111111111111111111111111111111";
constexpr char kD2[] = "sha256:2222222222222222222222222222222222222222222222222222222222222222";

// Wraps a predicate in an in-toto statement. The type can be replaced, which lets the tests build
// statements that the chart-lock parser must pass over.
std::string statement(const json& predicate, std::string type = std::string(kChartLockPredicateType)) {
  return json{{"_type", "https://in-toto.io/Statement/v1"}, {"predicateType", type}, {"predicate", predicate}}.dump();
}

// A chart pinning app and a sidecar (optional in its template), and a
// subchart pinning app again plus its own cache, optional there.
json lockJSON() {
  // nlohmann turns a braced list into an object only if each element is a pair that starts with a
  // string; one element of another shape makes the list an array. The ghost entry is null and must
  // parse to an empty slot, not to an image. App is pinned at both levels, and cache has an empty
  // tag.
  return {{"chart", {{"package", "flux"}, {"ref", "localhost:5000/acme/charts/flux:1.10.0"}}},
          {"images",
           {{"refs",
             {{"app", {{"repoName", "app"}, {"tag", "1.0"}, {"digest", kD1}}},
              {"sidecar", {{"repoName", "side"}, {"tag", "2.0"}, {"digest", kD2}}},
              {"ghost", nullptr}}},
            {"template",
             {{"images",
               {{"app", {{"values", {{"image", {{"registry", "${registry}"}, {"repository", "${repo}"},
                                                 {"tag", "${pseudo_tag}"}}}}}}},
                {"sidecar", {{"values", {{"sidecar", {{"image", "${ref}"}, {"enabled", false}}}}},
                             {"requirement", "optional"}}}}}}},
            {"subcharts",
             {{"redis",
               {{"refs", {{"app", {{"repoName", "app"}, {"tag", "1.0"}, {"digest", kD1}}},
                          {"cache", {{"repoName", "cache"}, {"tag", ""}, {"digest", kD2}}}}},
                {"template", {{"images", {{"cache", {{"values", {{"cache", {{"repo", "${repo}"}}}}},
                                                     {"requirement", "optional"}}}}}}}}}}}}}};
}

Lock parsed() {
  Result<Lock> lock = ParseChartLockAttestationFromPayload(statement(lockJSON()));
  // gtest's ASSERT macros need a void function, so this records the failure with EXPECT and
  // returns an empty Lock. The error is read only when the check fails.
  EXPECT_TRUE(lock.ok()) << lock.error().Message();
  return lock.ok() ? *lock : Lock{};
}

std::vector<std::string> names(const std::vector<ChartImage>& images) {
  std::vector<std::string> out;
  for (const auto& i : images) out.push_back(i.RepoName);
  // Sorted so that the expectations do not hang on iteration order. Duplicates stay, which is how
  // the subchart's second app remains visible.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ChartLock, StatementsOfOtherTypesAreNotFoundAndBadJSONFailsWithTheDecoder) {
  Lock lock = parsed();
  // Chart and Images can both be absent, so they are checked before anything reaches through them.
  ASSERT_TRUE(lock.Chart && lock.Images);
  EXPECT_EQ(lock.Chart->Ref, "localhost:5000/acme/charts/flux:1.10.0");
  // Near misses must not pass: one adds a trailing slash, one replaces the first five characters
  // with HTTPS. The type is therefore compared exactly, with regard to case.
  for (std::string type : {std::string(kChartLockPredicateType) + "/", std::string("HTTPS") +
                                                                           std::string(kChartLockPredicateType).substr(5),
                           std::string("https://spdx.dev/Document")}) {
    Result<Lock> other = ParseChartLockAttestationFromPayload(statement(lockJSON(), type));
    ASSERT_FALSE(other.ok()) << type;
    // The error is wrapped before the test, so callers can recognise the not-found case through
    // added context.
    EXPECT_TRUE(Is(Wrap(other.error(), "outer"), ErrChartLockNotFound())) << type;
  }
  Result<Lock> broken = ParseChartLockAttestationFromPayload("{not json");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 is a starts-with test. The rest of the message comes from the JSON
  // decoder, so the next check asks only that it is not empty.
  EXPECT_EQ(broken.error().Message().rfind("parsing in-toto statement: ", 0), 0u);
  EXPECT_GT(broken.error().Message().size(), std::string("parsing in-toto statement: ").size());
  // Member names match regardless of case.
  Result<Lock> folded = ParseChartLockAttestationFromPayload(
      json{{"PredicateType", kChartLockPredicateType}, {"PREDICATE", {{"Chart", {{"Ref", "x/y:1"}}}}}}.dump());
  ASSERT_TRUE(folded.ok()) << folded.error().Message();
  EXPECT_EQ(folded->Chart->Ref, "x/y:1");

  Result<Lock> first = LockFromStatements({statement({}, "https://spdx.dev/Document"), statement(lockJSON())});
  EXPECT_TRUE(first.ok()) << "the first chart-lock among the statements";
  Result<Lock> none = LockFromStatements({statement({}, "https://spdx.dev/Document")});
  EXPECT_EQ(none.error().Message(), "parsing chart-lock attestation: chart-lock attestation not found");
  EXPECT_TRUE(Is(none.error(), ErrChartLockNotFound()));
  // An empty list gives the same not-found error as a list with no chart-lock in it.
  EXPECT_TRUE(Is(LockFromStatements({}).error(), ErrChartLockNotFound()));
}

TEST(ChartLock, ReferencesAndImageSelectionsThroughSubcharts) {
  // Prefix and tag bring their own separators: "p/q" gives p/q/app:1.0@ and the digest, while an
  // empty prefix and tag leave no stray slash or colon.
  EXPECT_EQ((ChartImage{"app", "1.0", kD1}.Reference("p/q")), std::string("p/q/app:1.0@") + kD1);
  EXPECT_EQ((ChartImage{"app", "", kD1}.Reference("")), std::string("app@") + kD1);

  Lock lock = parsed();
  // The empty selector takes all images of the chart and its subcharts, and the null ghost entry
  // is skipped. App has no requirement in either template and counts as required, so the two
  // narrower selections split the four images two and two.
  EXPECT_EQ(names(ChartLockImages(lock, "")), (std::vector<std::string>{"app", "app", "cache", "side"}));
  EXPECT_EQ(names(ChartLockImages(lock, "required")), (std::vector<std::string>{"app", "app"}));
  EXPECT_EQ(names(ChartLockImages(lock, "optional")), (std::vector<std::string>{"cache", "side"}));

  int seen = 0;
  // The callback returns false on its first call, because seen becomes 1 and 1 < 1 does not hold.
  // Images passes that on as its own false result.
  EXPECT_FALSE(lock.Images->Images([&](const ChartImage&) { return ++seen < 1; }));
  EXPECT_EQ(seen, 1) << "a stopped consumer ends the iteration";

  // A subchart's own template decides, whatever the parent says.
  ChartImages sub = *lock.Images->Subcharts.at("redis");
  EXPECT_TRUE(sub.IsOptionalImage("cache"));
  EXPECT_FALSE(sub.IsOptionalImage("app"));
  // The parent's template does not mention cache, so the optional mark must be looked up in the
  // subchart that owns the image.
  EXPECT_FALSE(lock.Images->IsOptionalImage("cache"));
}

TEST(ChartLock, WalkNestsSubchartsAndFailsOnUnpinnedImages) {
  Lock lock = parsed();
  // Answers with the repository name and the first token's field, which shows where each marker
  // landed. It reads tokens[0] as a field unchecked, so the templates walked with it must begin
  // with a marker.
  LockWalkFunc pinned = [](const std::string&, const ChartImage& img, const TokenList& t) -> Result<std::optional<Values>> {
    return std::optional<Values>(img.RepoName + "/" + std::string(FieldName(t.tokens[0].field)));
  };
  Result<std::optional<Values>> walked = Walk(lock.Images.get(), pinned);
  ASSERT_TRUE(walked.ok()) << walked.error().Message();
  // The first star opens the Result and the second the optional. Subchart values nest under the
  // subchart's name, and enabled stays false because values that are not strings bypass the
  // callback. The app pinned in redis yields nothing, as the redis template has no entry for it.
  EXPECT_EQ(**walked, (json{{"image", {{"registry", "app/registry"}, {"repository", "app/repo"}, {"tag", "app/pseudo_tag"}}},
                            {"sidecar", {{"image", "side/ref"}, {"enabled", false}}},
                            {"redis", {{"cache", {{"repo", "cache/repo"}}}}}}));

  // Without a template of its own the parent adds no values, but the walk still goes down into its
  // subcharts.
  ChartImages noTemplate;
  noTemplate.Subcharts["redis"] = lock.Images->Subcharts.at("redis");
  EXPECT_EQ(**Walk(&noTemplate, pinned), (json{{"redis", {{"cache", {{"repo", "cache/repo"}}}}}}));

  // The borrowed template names app and sidecar while only app is pinned, so the walk has to fail
  // on sidecar.
  ChartImages unpinned;
  unpinned.Template = lock.Images->Template;
  unpinned.Refs["app"] = ChartImage{"app", "1.0", kD1};
  Result<std::optional<Values>> failed = Walk(&unpinned, pinned);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "image \"sidecar\": image \"sidecar\": not found in refs");

  ChartImages parent;
  parent.Subcharts["redis"] = std::make_shared<ChartImages>(unpinned);
  // Context is added from the inside out: the image's error comes first and the subchart's name is
  // then put in front of it.
  EXPECT_EQ(Walk(&parent, pinned).error().Message(),
            "subchart \"redis\": image \"sidecar\": image \"sidecar\": not found in refs");
  // A null callback comes back as an ordinary error result.
  EXPECT_EQ(Walk(&parent, nullptr).error().Message(), "callback function is nil");
}

TEST(ChartLock, WithChartDigestsReplacesOnlyWhatItIsGiven) {
  Lock lock = parsed();
  // The digests follow the chart's shape: images of this level first, then subcharts by name with
  // the same two parts. Each given digest differs from the locked one, app going from the first to
  // the second and cache the other way, so a missed replacement shows up.
  ChartDigests digests{{{"app", kD2}}, {{"redis", {{{"cache", kD1}}, {}}}}};
  Lock derived = lock.WithChartDigests("other/chart:2", &digests);
  EXPECT_EQ(derived.Chart->Package, "flux");
  EXPECT_EQ(derived.Chart->Ref, "other/chart:2");
  EXPECT_EQ(derived.Images->Refs.at("app")->Digest, kD2);
  // Sidecar is not among the given digests, so it keeps the one it was locked with.
  EXPECT_EQ(derived.Images->Refs.at("sidecar")->Digest, kD2);
  // The null entry is carried over as null; deriving must not read through it.
  EXPECT_FALSE(derived.Images->Refs.at("ghost"));
  EXPECT_EQ(derived.Images->Subcharts.at("redis")->Refs.at("cache")->Digest, kD1);
  EXPECT_EQ(derived.Images->Template, lock.Images->Template) << "templates are shared";
  EXPECT_EQ(lock.Images->Refs.at("app")->Digest, kD1) << "the old lock is unchanged";

  // With no digests given, the chart reference changes and the image digests stay as locked.
  Lock same = lock.WithChartDigests("x:1", nullptr);
  EXPECT_EQ(same.Images->Subcharts.at("redis")->Refs.at("cache")->Digest, kD2);
}

TEST(ChartImagesAnnotation, EntriesNamesTagsAndRefusals) {
  // Nine entries become six: the repeat, the empty image and the "///" that names nothing are
  // dropped. An entry without a name takes the last repository segment, so
  // localhost:5000/team/notag becomes notag, and the port is not mistaken for a tag. The escape
  // sequence in the quoted name is stripped, leaving evil.
  Result<std::vector<ChartImage>> got = ParseHelmImagesAnnotation(
      "- name: web\n  image: ghcr.io/acme/web:2.0\n"
      "- image: localhost:5000/team/app:1.2\n"
      "- image: localhost:5000/team/app:1.2\n"  // a repeat
      "- image: localhost:5000/team/notag\n"
      "- name: \"evil\\e[2J\"\n  image: x/y:1\n"
      "- name: skipped\n  image: \"\"\n"
      "- image: \"///\"\n"
      // Pinned by digest, by tag and digest, through a registry port: the
      // digest is no tag, and the tag is kept only where written.
      "- image: localhost:5000/team/side@sha256:" + std::string(64, 'a') + "\n"
      "- image: localhost:5000/team/app:1.2@sha256:" + std::string(64, 'b') + "\n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The result is ordered by name, not by position in the annotation. The two app entries differ
  // in digest and so are not a repeat of each other.
  EXPECT_EQ(*got, (std::vector<ChartImage>{{"app", "1.2", ""},
                                           {"app", "1.2", "sha256:" + std::string(64, 'b')},
                                           {"evil", "1", ""},
                                           {"notag", "", ""},
                                           {"side", "", "sha256:" + std::string(64, 'a')},
                                           {"web", "2.0", ""}}));

  // The only entry is unusable, and a list left with nothing is reported as if the annotation were
  // absent.
  EXPECT_TRUE(Is(ParseHelmImagesAnnotation("- name: a\n  image: \"\"\n").error(), ErrNoHelmImagesAnnotation()));
  EXPECT_EQ(ErrNoHelmImagesAnnotation().Message(), std::string("chart has no ") + std::string(kHelmImagesAnnotation) +
                                                       " annotation");
  // Broken YAML gets an error of its own, so it cannot be mistaken for a chart without images.
  Result<std::vector<ChartImage>> bad = ParseHelmImagesAnnotation("- [unclosed");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("parsing " + std::string(kHelmImagesAnnotation) + " YAML: ", 0), 0u);
}

TEST(ChartTags, TheHighestReleaseIsChosen) {
  // Version parts compare as numbers, so 1.10.0 beats 1.9.0. The release candidate is passed over
  // although its number is higher, and latest is no version at all.
  EXPECT_EQ(HighestReleaseTag({"1.9.0", "1.10.0", "2.0.0-rc.1", "latest"}), "1.10.0");
  // A leading v is ignored and missing parts count as zero, so v2 and 2.0.0 rank the same.
  EXPECT_EQ(HighestReleaseTag({"v2", "2.0.0", "1.0"}), "v2") << "equal precedence: the first listed";
  EXPECT_EQ(HighestReleaseTag({"2.0.0-rc.1", "latest"}), std::nullopt);
  // The prefix is what remains after the chart name and the charts segment above it are removed,
  // with the port kept.
  EXPECT_EQ(*PrefixFromChartRef("localhost:5000/acme/charts/flux:1"), "localhost:5000/acme");
  EXPECT_EQ(PrefixFromChartRef("").error().Message(), "chart-lock is missing its chart reference");
  EXPECT_EQ(PrefixFromChartRef("Bad Ref").error().Message().rfind("invalid chart reference \"Bad Ref\" in chart-lock: ", 0),
            0u);
}

TEST(ChartRelocation, WhichTemplatesMoveAndWhatTheyBecome) {
  ChartImage app{"nginx", "1.25", kD1};
  // A lone ${registry} needs a registry and a lone ${repo} needs an org; without it the value is
  // left out. Templates that hold both parts, such as ${ref} or ${registry}/${repo}, fail if
  // either is missing, since half a relocation would mix old and new locations. A template with
  // just a tag does not move. The org is tidied first, so "o/" and "./o" both give o/nginx.
  struct Case {
    const char* tmpl;
    std::string registry, org;
    std::optional<std::string> want;  // nothing: left out
    // When this is set the row expects a failure and want is not looked at.
    const char* error = nullptr;
  } cases[] = {
      {"${registry}", "r", "o", "r"},
      {"${registry}", "", "o", std::nullopt},
      {"${repo}", "r", "o", "o/nginx"},
      {"${repo}", "r", "", std::nullopt},
      {"${repo}", "", "o/", "o/nginx"},
      {"${repo}", "", "./o", "o/nginx"},
      {"${pseudo_tag}", "r", "o", std::nullopt},
      {"${ref}", "r", "o", std::string("r/o/nginx:1.25@") + kD1},
      {"${ref}", "r", "", {}, "both --registry and --org are required"},
      {"${registry}/${repo}", "", "o", {}, "both --registry and --org are required"},
      // The whole template is rendered, not its first relocated field.
      {"${registry}/${repo}", "r", "o", "r/o/nginx"},
      {"docker://${registry_repo}:${tag}", "r", "o", "docker://r/o/nginx:1.25"},
      {"${repo}@${digest}", "", "o", std::string("o/nginx@") + kD1},
  };
  for (const Case& c : cases) {
    LockWalkFunc fn = RelocateWalkFunc({c.registry, c.org});
    // The lexer's result is opened unchecked, so each template in the table has to be valid.
    Result<std::optional<Values>> got = fn("nginx", app, *Lex(c.tmpl));
    std::string what = std::string(c.tmpl) + " registry=" + c.registry + " org=" + c.org;
    if (c.error) {
      ASSERT_FALSE(got.ok()) << what;
      EXPECT_EQ(got.error().Message(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(got.ok()) << what << ": " << got.error().Message();
    // Success with an empty optional means that the value is left out of the overrides, which is
    // different from an error.
    if (!c.want) {
      EXPECT_FALSE(*got) << what;
      continue;
    }
    ASSERT_TRUE(*got) << what;
    EXPECT_EQ(**got, *c.want) << what;
  }
  // With an org but no repository name the result would be just "o/", so the relocation is
  // refused.
  Result<std::optional<Values>> noName = RelocateWalkFunc({"r", "o"})("x", ChartImage{"", "1", ""}, *Lex("${repo}"));
  EXPECT_EQ(noName.error().Message(), "chart-lock has no repoName, cannot use --org");
}

TEST(ChartArguments, HistoryArgumentForms) {
  // A bare name such as flux takes its group path from the parent, while a full reference brings
  // its own and ignores the parent; the registry is dropped from it. noTag is true exactly in the
  // rows where the tag is empty. A digest is refused even when it is as short as sha256:abc, with
  // the same message as a complete one.
  struct Case {
    const char* arg;
    const char* parent;
    HistoryArg want;
    const char* error = nullptr;
  } cases[] = {
      {"flux", "my-org/charts", {"my-org/charts", "flux", "", true}},
      {"flux:v2.18.4", "", {"", "flux", "v2.18.4", false}},
      {"localhost:5000/my-org/charts/flux:v2.18.4", "ignored", {"my-org/charts", "flux", "v2.18.4", false}},
      {"localhost:5000/my-org/charts/flux", "ignored", {"my-org/charts", "flux", "", true}},
      {":v1", "", {}, "chart name cannot be empty"},
      {"flux@sha256:abc", "", {}, "chart reference \"flux@sha256:abc\" must include a tag; digests have no history"},
      {"localhost:5000/o/flux@sha256:1111111111111111111111111111111111111111111111111111111111111111", "", {},
       "chart reference \"localhost:5000/o/flux@sha256:1111111111111111111111111111111111111111111111111111111111111111\" "
       "must include a tag; digests have no history"},
      {"localhost:5000/flux:1", "", {},
       "chart reference \"localhost:5000/flux:1\" must be of the form <registry>/<org>/.../<chart>[:tag]"},
  };
  for (const Case& c : cases) {
    Result<HistoryArg> got = ParseHelmHistoryArg(c.arg, c.parent);
    // The message is compared in full, and the loop moves on because a failed Result has no fields
    // to check.
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.arg;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.arg << ": " << got.error().Message();
    EXPECT_EQ(got->groupPath, c.want.groupPath) << c.arg;
    EXPECT_EQ(got->chart, c.want.chart) << c.arg;
    EXPECT_EQ(got->tag, c.want.tag) << c.arg;
    EXPECT_EQ(got->noTag, c.want.noTag) << c.arg;
  }
  // Upper case is not allowed in a repository, so the reference parser refuses this; its own
  // wording follows the prefix and is not fixed here.
  EXPECT_EQ(ParseHelmHistoryArg("Bad/Ref:1", "").error().Message().rfind("invalid chart reference: ", 0), 0u);
}

TEST(ChartArguments, CatalogsAndTheAudience) {
  // The tessorin-charts/ prefix selects the catalog and is cut from the name. A name without it
  // belongs to the community catalog.
  EXPECT_EQ(CatalogChartFor("tessorin-charts/redis").catalog, ChartCatalog::kTessorin);
  EXPECT_EQ(CatalogChartFor("tessorin-charts/redis").name, "redis");
  EXPECT_EQ(CatalogChartFor("argo-cd").catalog, ChartCatalog::kCommunity);
  EXPECT_EQ(CatalogChartFor("argo-cd").name, "argo-cd");

  // The added host loses its scheme and joins the list after a comma. One that is already listed
  // is not added twice, and an empty one leaves the audience as it was.
  EXPECT_EQ(AddChartAudience("https://api.example", "https://cgr.example"), "https://api.example,cgr.example");
  EXPECT_EQ(AddChartAudience("https://api.example,cgr.example", "https://cgr.example"), "https://api.example,cgr.example");
  EXPECT_EQ(AddChartAudience("https://api.example", ""), "https://api.example");
  EXPECT_EQ(AddChartAudience("https://api.example", "cgr.example"), "https://api.example,cgr.example");
}

}  // namespace
}  // namespace zolva::helm
