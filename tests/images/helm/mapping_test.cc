// The chart image mapping: template lexing, the walk and merge of values,
// reference parts, template resolution and writing resolved values into a
// commented values document.
#include "images/helm/mapping.h"

#include <sstream>

#include <gtest/gtest.h>

namespace zolva::helm {
namespace {

using json = nlohmann::json;
// The 64 hex digits give the digest the length a sha256 reference needs to parse.
constexpr char kDigest[] = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A literal has isField false, so kRegistry merely fills the slot; fld is the reverse and leaves
// the text empty.
Token lit(std::string s) { return {false, RefField::kRegistry, std::move(s)}; }
Token fld(RefField f) { return {true, f, ""}; }

TEST(HelmTemplates, LexTokensAndRefusals) {
  // A dollar sign opens a marker only together with a brace, so "$${digest}x" gives a literal "$",
  // the field and "x". Adjacent markers have no empty literal between them, and empty text gives
  // no tokens. Field names must match exactly, so neither spaces nor capitals are accepted.
  struct Case {
    const char* text;
    std::vector<Token> want;
    const char* error;
  } cases[] = {
      {"${registry}/${repo}:${tag}",
       {fld(RefField::kRegistry), lit("/"), fld(RefField::kRepo), lit(":"), fld(RefField::kTag)}, nullptr},
      {"plain text", {lit("plain text")}, nullptr},
      {"", {}, nullptr},
      {"$${digest}x", {lit("$"), fld(RefField::kDigest), lit("x")}, nullptr},
      {"${registry_repo_prefix}${pseudo_tag}", {fld(RefField::kRegistryRepoPrefix), fld(RefField::kPseudoTag)}, nullptr},
      {"${registry", {}, "unclosed variable marker"},
      {"${ registry }", {}, "unknown field \" registry \""},
      {"${Registry}", {}, "unknown field \"Registry\""},
  };
  for (const Case& c : cases) {
    Result<TokenList> got = Lex(c.text);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->tokens, c.want) << c.text;
  }
}

Mapping mappingOf(const json& j) {
  // A failed parse fails the test and then returns an empty Mapping, so the caller never opens an
  // error result.
  Result<Mapping> m = MappingFromJSON(j);
  EXPECT_TRUE(m.ok()) << m.error().Message();
  return m.ok() ? *m : Mapping{};
}

TEST(HelmTemplates, WalkKeepsShapeDropsNothingAndFailsWithTheImage) {
  // The values mix nested objects, a list, a null and plain scalars, because the walk must treat
  // each kind differently.
  Mapping m = mappingOf({{"images",
                          {{"app", {{"values", {{"image", {{"registry", "${registry}"}, {"tag", "${tag}"}}},
                                                {"keep", nullptr},
                                                {"list", {"${repo}", 3, true}},
                                                {"literal", "no marker"}}}}},
                           {"gone", nullptr}}}});
  // Gives each outcome a callback can have: a lone literal comes back unchanged, ${tag} is dropped
  // through an empty optional, and other fields become image:field. It reads the first token
  // unchecked, so the mapping must not hold an empty string.
  WalkFunc echo = [](const std::string& image, const TokenList& t) -> Result<std::optional<Values>> {
    if (t.tokens.size() == 1 && !t.tokens[0].isField) return std::optional<Values>(t.tokens[0].literal);
    if (t.tokens[0].field == RefField::kTag) return std::optional<Values>();
    return std::optional<Values>(image + ":" + std::string(FieldName(t.tokens[0].field)));
  };
  Result<std::optional<ImageValues>> walked = Walk(&m, echo);
  ASSERT_TRUE(walked.ok()) << walked.error().Message();
  ASSERT_TRUE(*walked);
  EXPECT_EQ((*walked)->size(), 1u) << "the null image is skipped";
  // The tag key is gone while its sibling registry stays. The null, 3 and true pass through
  // untouched.
  EXPECT_EQ((**walked)["app"], (json{{"image", {{"registry", "app:registry"}}},
                                     {"keep", nullptr},
                                     {"list", {"app:repo", 3, true}},
                                     {"literal", "no marker"}}));

  WalkFunc nothing = [](const std::string&, const TokenList&) -> Result<std::optional<Values>> {
    return std::optional<Values>();
  };
  Result<std::optional<ImageValues>> emptied = Walk(&m, nothing);
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ((**emptied)["app"]["image"], json::object()) << "an emptied mapping stays";
  // A dropped list element leaves null in its place, so 3 and true keep their positions.
  EXPECT_EQ((**emptied)["app"]["list"], (json{nullptr, 3, true}));

  // Templates are lexed during the walk, which is why an unknown field surfaces here and not when
  // the mapping is read.
  Mapping bad = mappingOf({{"images", {{"web", {{"values", {{"a", "${nope}"}}}}}}}});
  Result<std::optional<ImageValues>> failed = Walk(&bad, echo);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "image \"web\": unknown field \"nope\"");
  // A missing callback is an error, while a missing mapping, checked next, is a success with no
  // value.
  EXPECT_EQ(Walk(&m, nullptr).error().Message(), "callback function is nil");
  EXPECT_FALSE(*Walk(nullptr, echo)) << "an absent mapping walks to nothing";
}

TEST(HelmTemplates, MergeLetsTheLastImageWinAndRefusesMapAgainstScalar) {
  // Maps merge key by key at each depth, so m keeps x from a and gains y from b. For the scalar k
  // the later image, b, wins.
  Result<Values> merged = Merge({{"a", {{"k", "from a"}, {"m", {{"x", 1}}}}}, {"b", {{"k", "from b"}, {"m", {{"y", 2}}}}}});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(*merged, (json{{"k", "from b"}, {"m", {{"x", 1}, {"y", 2}}}}));

  // The error names y, the image whose value could not be merged, and not x, which set the map
  // first.
  Result<Values> clash = Merge({{"x", {{"a", {{"b", 1}}}}}, {"y", {{"a", 5}}}});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().Message(), "image \"y\": conflict at key \"a\": cannot merge map with non-map");
}

TEST(HelmTemplates, ReferencePartsAndFieldValues) {
  std::string tagged = std::string("localhost:5000/org/team/app:1.2@") + kDigest;
  Result<OCIRef> r = NewRef(tagged);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The port belongs to the registry and is not read as a tag. Repo leaves the registry out,
  // ImageName is the last segment, and RegistryRepoPrefix is everything before that segment.
  EXPECT_EQ(r->Registry, "localhost:5000");
  EXPECT_EQ(r->Repo, "org/team/app");
  EXPECT_EQ(r->ImageName, "app");
  EXPECT_EQ(r->RegistryRepoPrefix, "localhost:5000/org/team");
  EXPECT_EQ(r->Tag, "1.2");
  EXPECT_EQ(r->FullRef, tagged);

  Result<OCIRef> hub = NewRef("nginx");
  ASSERT_TRUE(hub.ok());
  // A short name is completed with the default registry, the library namespace and the tag latest.
  EXPECT_EQ(hub->RegistryRepo, "index.docker.io/library/nginx");
  EXPECT_EQ(hub->FullRef, "index.docker.io/library/nginx:latest");

  // These two differ in what they lack: digestOnly has no tag, and no latest is put in for it,
  // while bare gets latest but has no digest.
  OCIRef digestOnly = *NewRef(std::string("localhost:5000/app@") + kDigest);
  OCIRef bare = *NewRef("localhost:5000/app");
  EXPECT_EQ(bare.RegistryRepoPrefix, "localhost:5000");
  // ${pseudo_tag} normally yields a tag with the digest attached, and for a digest-only reference
  // the tag part is the word unused. When digests are omitted it yields the plain tag, so a
  // reference that has just a digest is left with nothing and fails.
  struct Case {
    const char* what;
    const OCIRef* ref;
    RefField field;
    bool omitDigests;
    std::string want;  // or the error
    bool fails;
  } cases[] = {
      {"digest only: no tag", &digestOnly, RefField::kTag, false,
       "empty value for field \"tag\": use ${pseudo_tag} for digest-only refs", true},
      {"digest only: pseudo tag", &digestOnly, RefField::kPseudoTag, false, std::string("unused@") + kDigest, false},
      {"no digest: pseudo tag", &bare, RefField::kPseudoTag, false,
       "cannot resolve ${pseudo_tag} for image \"app\": no digest available", true},
      {"no digest: pseudo tag without digests", &bare, RefField::kPseudoTag, true, "latest", false},
      {"digest only: pseudo tag without digests", &digestOnly, RefField::kPseudoTag, true,
       "cannot resolve ${pseudo_tag} for image \"app\": no tag available", true},
      {"no digest: ref", &bare, RefField::kRef, false, "localhost:5000/app:latest", false},
  };
  for (const Case& c : cases) {
    ResolveConfig config{.omitDigests = c.omitDigests};
    Result<std::string> got = FieldValue(c.field, *c.ref, "app", config);
    EXPECT_EQ(got.ok() ? *got : got.error().Message(), c.want) << c.what;
    // Values and error messages share the want column, so this check makes sure the text came from
    // the expected side.
    EXPECT_EQ(!got.ok(), c.fails) << c.what;
  }
  // This overload turns references into a callback for Walk; the later test uses the one that
  // edits a document.
  WalkFunc resolve = Resolve({{"app", bare}});
  EXPECT_EQ(resolve("other", *Lex("${repo}")).error().Message(), "no ref found for image \"other\"");
  EXPECT_EQ(**resolve("app", *Lex("${registry}/x/${image_name}")), "localhost:5000/x/app");
}

// A commented values file, changed only where the mapping's values land.
constexpr char kChartValues[] =
    "# Default values.\n"
    "image:\n"
    "  registry: docker.io   # upstream registry\n"
    "  repository: \"bitnami/nginx\"\n"
    "\n"
    "  tag: 1.25.0\n"
    "replicas: 2\n";

TEST(HelmTemplates, ResolvedValuesAreWrittenIntoTheDocumentInPlace) {
  // The mapping covers registry and repository but not tag, so tag 1.25.0 must survive even though
  // the reference says 1.26.
  Mapping m = mappingOf({{"images",
                          {{"nginx", {{"values", {{"image", {{"registry", "${registry}"}, {"repository", "${repo}"}}}}}}}}}});
  std::map<std::string, std::string> refs = {{"nginx", "r.example/o/nginx:1.26"}};
  // Quotes, spacing and comments around a replaced value stay. Missing keys are an error unless
  // additions are allowed. In the merge row the keys exist through "<<", so no option is needed,
  // and the new values go under image so that the shared anchor d stays as it is. With no
  // references at all the document comes back unchanged instead of failing for nginx.
  struct Case {
    const char* what;
    std::string doc;
    const Mapping* mapping;
    std::map<std::string, std::string> refs;
    std::vector<ResolveOption> options;
    std::string want;  // or the error
  } cases[] = {
      {"replaces only the values' bytes", kChartValues, &m, refs, {},
       "# Default values.\nimage:\n  registry: r.example   # upstream registry\n  repository: \"o/nginx\"\n\n"
       "  tag: 1.25.0\nreplicas: 2\n"},
      {"a missing key fails without additions", "replicas: 2\n", &m, refs, {},
       "path /image does not exist in values"},
      {"a missing nested key fails", "image:\n  tag: x\n", &m, refs, {},
       "path /image/registry does not exist in values"},
      {"added with additions allowed", "image:\n  registry: x  # keep\n", &m, refs, {WithAddMissing()},
       "image:\n  registry: r.example  # keep\n  repository: o/nginx\n"},
      {"an empty document becomes {} with the additions", "", &m, refs, {WithAddMissing()},
       "image:\n  registry: r.example\n  repository: o/nginx\n"},
      {"no refs: byte for byte", kChartValues, &m, {}, {}, kChartValues},
      {"no mapping: byte for byte", "a: [1,\n 2]\n", nullptr, refs, {}, "a: [1,\n 2]\n"},
      {"a bad reference names its image", kChartValues, &m, {{"nginx", "UPPER/Case:tag"}}, {}, "image \"nginx\": "},
      {"merged keys are there, and gain keys of the mapping's own",
       "d: &d {registry: docker.io, repository: bitnami/nginx}\nimage:\n  <<: *d\n", &m, refs, {},
       "d: &d {registry: docker.io, repository: bitnami/nginx}\nimage:\n  <<: *d\n  registry: r.example\n"
       "  repository: o/nginx\n"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.doc);
    Result<std::string> got = Resolve(c.mapping, c.refs, in, c.options);
    std::string text = got.ok() ? *got : got.error().Message();
    // This row is matched by prefix because the reference parser's wording follows. It is found by
    // its description, so renaming the row would send it to the full comparison.
    if (std::string(c.what).rfind("a bad reference", 0) == 0) {
      EXPECT_EQ(text.rfind(c.want, 0), 0u) << c.what << ": " << text;
      continue;
    }
    EXPECT_EQ(text, c.want) << c.what;
  }
}

}  // namespace
}  // namespace zolva::helm
