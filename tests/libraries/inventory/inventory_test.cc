// The readers of what outside repositories answer: file names, directory
// pages, Maven metadata, repository paths and the two JSON answers.
#include <string>

#include <gtest/gtest.h>

#include "base/parse_budget.h"
#include "libraries/inventory/inventory.h"

namespace zolva::inventory {
namespace {

TEST(PythonFileNames, NameVersionAndType) {
  struct Case {
    const char* file;
    const char* name;  // nullptr: not parsable
    const char* version;
    const char* type;
  };
  const Case cases[] = {
      {"Foo.Bar-2.0.0rc1-py3-none-any.whl", "foo-bar", "2.0.0rc1", "wheel"},
      {"foo_bar-1.0.tar.gz", "foo-bar", "1.0", "sdist"},
      {"my-pkg-name-1.2.3.4.tar.gz", "my-pkg-name", "1.2.3.4", "sdist"},
      {"x-1.0rc10.tar.gz", "x", "1.0rc10", "sdist"},
      {"x-1.0.post1.tar.gz", "x", "1.0.post1", "sdist"},
      {"pkg-1.0-1-py3-none-any.whl", "pkg", "1.0", "wheel"},  // a build tag
      // A wheel's name holds no "-"; a build tag starts with a digit; a
      // version is one PEP 440 reads.
      {"--A--b--1.0-py3-none-any.whl", nullptr, nullptr, nullptr},
      {"pkg-1.0-x1-py3-none-any.whl", nullptr, nullptr, nullptr},
      {"pkg-latest.tar.gz", nullptr, nullptr, nullptr},
      {"pkg-1.whl", nullptr, nullptr, nullptr},
      {"pkg-1.0.zip", nullptr, nullptr, nullptr},
      {"../files/foo-1.0.tar.gz", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = extractPythonPackageInfo(c.file);
    // A null name marks a refusal, and version and type are then null too, so the loop must move
    // on before a Record is built from them. The error repeats the file name in full, "../files/"
    // included.
    if (c.name == nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), std::string("could not parse Python package info from filename: ") + c.file);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, (Record{{"name", c.name}, {"version", c.version}, {"type", c.type}}));
  }
}

TEST(DirectoryListing, JarLinksUnderThePath) {
  // maven-metadata.jar and tool.jar have no version to read and give nothing, and the link with a
  // fragment adds no second lib 1.0. The link sub/dir/x-2.jar counts by its last segment alone.
  const std::string page =
      "<a href=\"lib-1.0.jar\">a</a> <a href=\"lib-1.0-sources.jar\">b</a> <a href=\"maven-metadata.jar\">c</a>"
      "<a href=\"tool.jar\">d</a> <a href=\"lib-1.0.jar#sha256=ab\">e</a> <a href=\"sub/dir/x-2.jar\">f</a>";
  struct Case {
    const char* path;
    std::vector<Record> want;
  };
  auto jar = [](const char* g, const char* a, const char* v) {
    return Record{{"groupId", g}, {"artifactId", a}, {"version", v}, {"extension", "jar"}};
  };
  // Artifact and version come from the file name, split at its last dash: lib-1.0-sources gives
  // lib-1.0 and "sources". The group is the path without its last two segments. A trailing slash
  // adds an empty last segment, so only that and 1.0 are dropped and "lib" joins the group.
  const Case cases[] = {
      {"/org/example/lib/1.0",
       {jar("org.example", "lib", "1.0"), jar("org.example", "lib-1.0", "sources"), jar("org.example", "x", "2")}},
      {"/org/example/lib/1.0/",
       {jar("org.example.lib", "lib", "1.0"), jar("org.example.lib", "lib-1.0", "sources"),
        jar("org.example.lib", "x", "2")}},
      {"/lib/1.0", {jar("", "lib", "1.0"), jar("", "lib-1.0", "sources"), jar("", "x", "2")}},
      {"/lib", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extractArtifactsFromDirectoryListing(page, c.path), c.want);
  }
  // The first link is nothing but the suffix, so there is no file name in front of it. The second
  // never closes its quote, and the scan must end there with no link.
  EXPECT_TRUE(extractLinks("<a href=\".whl\"> <a href=\"x", ".whl").empty());
}

TEST(MavenMetadata, VersionFallbacks) {
  // The same record is passed to every call below, so a call that succeeds has to replace the
  // values left by the one before.
  Record r;
  ASSERT_TRUE(extractArtifactFromMetadata(
      "<metadata><groupId>g</groupId><artifactId>a</artifactId><versioning><versions><version>1.0</version>"
      "<version>2.0</version></versions></versioning></metadata>",
      r));
  EXPECT_EQ(r, (Record{{"groupId", "g"}, {"artifactId", "a"}, {"version", "1.0"}, {"extension", "jar"}}));
  // Without a versions list the release, 2, is taken before the latest, 3. The root element is
  // called "m" here, so its name is not checked.
  ASSERT_TRUE(extractArtifactFromMetadata(
      "<m><groupId>g</groupId><artifactId>a</artifactId><versioning><latest>3</latest><release>2</release>"
      "</versioning></m>",
      r));
  EXPECT_EQ(r["version"], "2");
  // Three refusals: no group, no version in any place, and a text that breaks off before its
  // closing tag.
  EXPECT_FALSE(extractArtifactFromMetadata("<metadata><artifactId>a</artifactId><version>1</version></metadata>", r));
  EXPECT_FALSE(extractArtifactFromMetadata("<metadata><groupId>g</groupId><artifactId>a</artifactId></metadata>", r));
  EXPECT_FALSE(extractArtifactFromMetadata("<metadata><groupId>g</groupId>", r));
  // What XML allows at the start: a byte-order mark and a declaration.
  ASSERT_TRUE(extractArtifactFromMetadata(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata><groupId>g</groupId><artifactId>a</artifactId>"
      "<version>4</version></metadata>",
      r));
  // This document has no versioning element, so the version directly under the root is used.
  EXPECT_EQ(r["version"], "4");
}

TEST(MavenPaths, CoordinatesFromItemPaths) {
  struct Case {
    const char *path, *name, *group, *artifact, *version, *extension;
  };
  // A leading repository name is dropped from the group when more segments follow, as with
  // libs-release-local/org/example, but kept when it is all there is. The version comes from the
  // folder, so a timestamped snapshot file still reads 1.0-SNAPSHOT, and 2.0-alpha-SNAPSHOT is
  // expected as 2.0-SNAPSHOT. An empty extension falls back to jar.
  const Case cases[] = {
      {"org/apache/commons/commons-lang3/3.12.0", "commons-lang3-3.12.0.jar", "org.apache.commons", "commons-lang3",
       "3.12.0", "jar"},
      {"libs-release-local/org/example/lib/1.0", "lib-1.0.pom", "org.example", "lib", "1.0", "pom"},
      {"libs-release/lib/1.0", "lib-1.0.jar", "libs-release", "lib", "1.0", "jar"},
      {"org/lib/1.0-SNAPSHOT", "lib-1.0-20240101.120000-3.jar", "org", "lib", "1.0-SNAPSHOT", "jar"},
      {"org/lib/2.0-alpha-SNAPSHOT", "lib-2.0-alpha-SNAPSHOT.jar", "org", "lib", "2.0-SNAPSHOT", "jar"},
      {"org/lib/1.0", "noext.", "org", "lib", "1.0", "jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = parseMavenCoordinatesFromPath(c.path, c.name);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The path is the folder and the file name joined as given, even where the repository name was
    // left out of the group.
    EXPECT_EQ(*got, (Record{{"groupId", c.group},
                            {"artifactId", c.artifact},
                            {"version", c.version},
                            {"extension", c.extension},
                            {"path", std::string(c.path) + "/" + c.name}}));
  }
  // Two folders and a file make three segments, one fewer than group, artifact, version and file
  // need.
  auto shortPath = parseMavenCoordinatesFromPath("lib/1.0", "lib-1.0.jar");
  ASSERT_FALSE(shortPath.ok());
  EXPECT_EQ(shortPath.error().Message(), "path is too short to contain Maven coordinates: lib/1.0/lib-1.0.jar");
}

TEST(JFrogPaths, RepositoryAndPath) {
  struct Case {
    const char *path, *repo, *rest;
  };
  // "artifactory" is skipped only when a repository follows it; alone it is the repository. A path
  // without its leading slash gives neither part.
  const Case cases[] = {
      {"/artifactory/libs-release/org/apache", "libs-release", "org/apache"},
      {"/libs-release", "libs-release", ""},
      {"/artifactory", "artifactory", ""},
      {"libs-release", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Path is set directly, so the split is tested without the URL parsing and checks of the
    // constructor.
    JFrogAQLGenerator g;
    g.Path = c.path;
    EXPECT_EQ(g.PreparePathAndRepo(), std::make_pair(std::string(c.repo), std::string(c.rest)));
  }
}

TEST(Answers, TypedFieldsOrNothing) {
  // The null element still counts and becomes a result with empty fields, hence the size of 2.
  // Members the parser does not know, such as "extra", are passed over whatever they hold.
  auto aql = parseAQLResponse(
      R"({"results":[{"repo":"r","path":"p","name":"n","size":3,"depth":1,"extra":[1]},null],"range":{"total":1}})");
  ASSERT_TRUE(aql.ok()) << aql.error().Message();
  ASSERT_EQ(aql->size(), 2u);
  EXPECT_EQ((*aql)[0].repo + (*aql)[0].path + (*aql)[0].name, "rpn");
  // Every text has one fault: a string for a number, an object for the list, a list at the top, a
  // number for a string, a fraction for an integer, and a text that breaks off.
  for (const char* bad : {R"({"results":[{"size":"3"}]})", R"({"results":{}})", R"([])", R"({"results":[{"repo":1}]})",
                          R"({"range":{"total":1.5}})", "{"}) {
    EXPECT_FALSE(parseAQLResponse(bad).ok()) << bad;
  }
  auto packages = parseCloudsmithPackages(R"([{"name":"N","format":"python","identifiers":{"name":""}}])");
  ASSERT_TRUE(packages.ok());
  EXPECT_EQ((*packages)[0].name, "N");
  // A null list element is allowed in the AQL answer above, but a number in place of a package is
  // refused, as are an object at the top, a list for identifiers and a number for a version.
  for (const char* bad : {R"({"results":[]})", R"([{"identifiers":[]}])", R"([{"version":2}])", "[1]"}) {
    EXPECT_FALSE(parseCloudsmithPackages(bad).ok()) << bad;
  }
}

// The results are kept under the read's memory budget: an answer of empty
// results, over a hundred bytes kept for each three of text, is refused by
// name, and one of real results of the same size reads. Each is read at
// 256 KiB under a budget of 1 MiB and 32 bytes a byte (the read's own is
// larger).
TEST(Answers, ResultsPastTheMemoryBudgetAreRefusedByName) {
  constexpr size_t kMiB = size_t{1} << 20, kSize = 256 << 10;
  // Copies of one result are added until the text reaches kSize, so both bodies are slightly over
  // 256 KiB. With "{}" that is about 87,000 results, with the long one about 900, which is why
  // only the first case runs out of budget.
  auto answer = [&](std::string_view result) {
    std::string text = R"({"results":[)";
    for (bool first = true; text.size() < kSize; first = false) (text += first ? "" : ",") += result;
    return text += R"(],"range":{"start_pos":0,"end_pos":1,"total":1}})";
  };
  const char* real =
      R"({"repo":"libs-release","path":"org/apache/commons/commons-lang3/3.12.0","name":"commons-lang3-3.12.0.jar",)"
      R"("type":"file","size":587402,"created":"2021-03-01T10:00:00.000Z","modified":"2021-03-01T10:00:00.000Z",)"
      R"("actual_sha1":"c6842c86792ff03b9f1d1fe2aab8dc23aa6c6f0e","depth":6})";
  struct Case {
    const char* name;
    std::string body;
    bool refused;
  } cases[] = {{"empty results", answer("{}"), true}, {"real results", answer(real), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The budget is not passed to the parser, so it has to be in scope around the call to take
    // effect. For a body of 256 KiB the limit is 1 MiB + 32 * 256 KiB = 9 MiB.
    ParseBudget budget(ParseBudget::Limit{kMiB + 32 * c.body.size()});
    auto got = parseAQLResponse(c.body);
    const std::string says = "the JSON text needs more memory than " + MemoryText(budget.LimitBytes()) + " to read";
    // Both outcomes meet in one comparison: an accepted body must give an empty message and a
    // refused one the exact text with the limit in it.
    EXPECT_EQ(got.ok() ? "" : got.error().Message(), c.refused ? says : "");
    // The peak may pass the limit by at most 1 MiB, so the refusal has to come while the results
    // are being built and not after all of them are kept.
    EXPECT_LE(budget.Peak(), budget.LimitBytes() + kMiB);
  }
}

// The answer is read as a stream, with the outcome of decoding it whole:
// the last of repeated members counts, the answer, `range` and then each
// result are checked in turn, and a syntax error wins over a type error.
TEST(Answers, StreamedAsIfDecodedWhole) {
  // A later null also counts as the last member: repo "b" followed by null ends up empty, and a
  // second "results" of null leaves no results. The largest unsigned 64-bit number is accepted as
  // a size and a negative depth is accepted too, while 1e2 is refused for an integer although its
  // value is whole.
  struct Case {
    const char* body;
    const char* want;  // the repositories of the results, or the error
  } cases[] = {
      {R"({"results":[{"repo":1,"repo":"a"},{"repo":"b","repo":null},null]})", "a,,"},
      {R"({"results":[{"repo":"a"}],"results":[{"repo":"b","depth":-3,"size":18446744073709551615}]})", "b"},
      {R"({"results":[{"repo":"a"}],"results":null})", ""},
      {"null", ""},
      {R"({"results":[{"repo":"a","repo":2}]})", "json: cannot unmarshal number into field repo of type string"},
      {R"({"results":[{"size":"x","repo":true}]})", "json: cannot unmarshal boolean into field repo of type string"},
      {R"({"results":[{"repo":1}],"range":[]})", "json: cannot unmarshal array into AQLResponse.range"},
      {R"({"results":[{"name":{}},[1]]})", "json: cannot unmarshal object into field name of type string"},
      {R"({"results":[1,{"name":true}]})", "json: cannot unmarshal number into AQLResult"},
      {R"({"results":[{"size":{"a":[1,{"b":2}]}}]})", "json: cannot unmarshal object into field size of type integer"},
      {R"({"results":[{"depth":1e2}]})", "json: cannot unmarshal number into field depth of type integer"},
      {R"({"results":[{"size":123456789012345678901234567890}]})",
       "json: cannot unmarshal number into field size of type integer"},
      {R"({"range":{"start_pos":"0"}})", "json: cannot unmarshal string into field start_pos of type integer"},
      {R"({"results":"x"})", "json: cannot unmarshal string into AQLResponse.results"},
      {R"("x")", "json: cannot unmarshal string into AQLResponse"},
      {R"({"results":[{"repo":1}],)", "invalid JSON"},
      {"{\"results\":[{\"repo\":\"\xff\"}]}", "invalid JSON"},
  };
  // Which error is reported does not follow the order of the text. A wrong "range" is named before
  // a wrong result that precedes it, and a wrong repo before a wrong size in the same result.
  // Where the text breaks off or holds a byte that is not UTF-8, the answer is plain "invalid
  // JSON", even after a type error.
  for (const Case& c : cases) {
    auto got = parseAQLResponse(c.body);
    std::string text;
    if (!got.ok()) {
      text = got.error().Message();
    } else {
      // The repositories are joined with commas, so the text also shows how many results there
      // are: "a,," means three, two of them without a repository.
      for (size_t i = 0; i < got->size(); ++i) text += (i ? "," : "") + (*got)[i].repo;
    }
    EXPECT_EQ(text, c.want) << c.body;
  }
}

}  // namespace
}  // namespace zolva::inventory
