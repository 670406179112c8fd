// The six generators against loopback Artifactory, Cloudsmith and web
// directory fakes: what each request carried, where a key may go, and the
// records read from the answers.
#include <cstdlib>

#include <gtest/gtest.h>

#include "fake/inventory/artifact_services.h"
#include "libraries/inventory/inventory.h"

namespace zolva::inventory {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test talks to its own loopback server, sets up its answers, runs a generator and then reads
// back what the server recorded. The API keys reach the generators through the process
// environment, so the tests share that state.
class Generators : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key set in the shell that runs the tests would otherwise change which credential is sent,
    // and could make the tests that expect none fail.
    for (const char* k : {"ARTIFACT_API_KEY", "JFROG_API_KEY", "CLOUDSMITH_API_KEY"}) ::unsetenv(k);
    ASSERT_FALSE(services_.Start().empty());
    // The call names no generator, so the address has to be set before one runs, and again in each
    // test because every fake is started anew.
    ASSERT_TRUE(SetCloudsmithAPIURL(services_.url()).ok());
  }
  // Tests set these variables and do not unset them, so they are cleared here even when an
  // assertion ended the test early.
  void TearDown() override {
    for (const char* k : {"ARTIFACT_API_KEY", "JFROG_API_KEY", "CLOUDSMITH_API_KEY"}) ::unsetenv(k);
  }
  // A constructor error and a Generate error come out in the same way, so the caller cannot tell
  // which step failed. The last test calls the constructors directly for that reason.
  Result<std::vector<Record>> run(Result<std::unique_ptr<Generator>> g) {
    if (!g.ok()) return g.error();
    return (*g)->Generate(Context::Background());
  }
  fake::ArtifactServices services_;
};

TEST_F(Generators, JFrogJavaSearchesTheRepositoryPath) {
  services_.SetAQLAnswer(R"({"results":[
      {"repo":"libs-release","path":"org/apache/commons/commons-lang3/3.12.0","name":"commons-lang3-3.12.0.jar"},
      {"repo":"libs-release","path":"lib/1.0","name":"lib-1.0.jar"}]})");
  // In this URL /artifactory is the service prefix, libs-release the repository and org/apache the
  // path, which the query below wraps as "*org/apache*".
  auto got = run(NewJFrogGenerator("jfrog:" + services_.url() + "/artifactory/libs-release/org/apache", "java", false));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);  // the short path is skipped
  EXPECT_EQ((*got)[0], (Record{{"groupId", "org.apache.commons"},
                               {"artifactId", "commons-lang3"},
                               {"version", "3.12.0"},
                               {"extension", "jar"},
                               {"path", "org/apache/commons/commons-lang3/3.12.0/commons-lang3-3.12.0.jar"},
                               {"repo", "libs-release"}}));
  const auto reqs = services_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // The query is compared byte for byte, so the order of its members and its spacing are part of
  // the expectation.
  EXPECT_EQ(reqs[0].body,
            R"(items.find({"repo":"libs-release", "path":{"$match":"*org/apache*"}, "name":{"$match":"*.jar"}}).)"
            R"(include("repo", "path", "name", "type").limit(100000))");
  EXPECT_EQ(reqs[0].Header("content-type"), "text/plain");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("user-agent"), "zolva-libraries-inventory/1.0");
  // SetUp has cleared the three key variables, so the request must carry no credential at all.
  EXPECT_EQ(reqs[0].Header("authorization"), "");
}

TEST_F(Generators, JFrogPythonWithKeyAndWithAWrongOne) {
  services_.RequireJFrogKey("k1");
  // README.txt is not a Python distribution and is dropped without failing the run. Foo_Bar
  // becomes foo-bar in the name, while the path keeps the spelling of the repository. The
  // ecosystem is accepted as "Python" here and as "python" below.
  services_.SetAQLAnswer(R"({"results":[{"repo":"py","path":"a","name":"Foo_Bar-1.0-py3-none-any.whl"},
      {"repo":"py","path":"a","name":"README.txt"}]})");
  ::setenv("JFROG_API_KEY", "k1", 1);
  auto got = run(NewJFrogGenerator("jfrog:" + services_.url() + "/py", "Python", false));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (Record{{"name", "foo-bar"},
                               {"version", "1.0"},
                               {"type", "wheel"},
                               {"path", "a/Foo_Bar-1.0-py3-none-any.whl"},
                               {"repo", "py"}}));
  EXPECT_EQ(services_.Requests()[0].Header("authorization"), "Bearer k1");
  // The URL ends at the repository, so no path clause stands between "repo" and "$or"; compare the
  // "path" member in the Java query above.
  EXPECT_TRUE(has(services_.Requests()[0].body, R"(items.find({"repo":"py", "$or":[)")) << services_.Requests()[0].body;

  ::setenv("ARTIFACT_API_KEY", "other", 1);  // chosen before JFROG_API_KEY
  // JFROG_API_KEY still holds the accepted k1, but "other" is sent and the 401 is final: the
  // second variable is not tried after a refusal.
  auto refused = run(NewJFrogGenerator("jfrog:" + services_.url() + "/py/x", "python", false));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(has(refused.error().Message(),
                  "failed to execute AQL query: JFrog AQL API request failed with status 401: {\"errors\""))
      << refused.error().Message();
}

TEST_F(Generators, AJFrogKeyNeverTravelsInTheClearOrToAnotherHost) {
  ::setenv("JFROG_API_KEY", "secret", 1);
  // The key went out to the loopback fake in the test above. For a named host over plain http the
  // run fails with a message that shows the address and not the key.
  auto plain = run(NewJFrogGenerator("jfrog:http://example.test/artifactory/libs/x", "java", false));
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(has(plain.error().Message(), "refusing to send the JFrog API key to http://example.test/artifactory"))
      << plain.error().Message();

  fake::ArtifactServices elsewhere;
  // The second server has to be running, since only a live one could record a request that
  // followed the redirect. Its port is whatever follows the last colon of its URL.
  ASSERT_FALSE(elsewhere.Start().empty());
  // Another origin: the same address under another name and port.
  services_.RedirectAQL("http://localhost:" + elsewhere.url().substr(elsewhere.url().rfind(':') + 1) +
                        "/artifactory/api/search/aql");
  // A 307 asks the client to repeat the same POST at the new address. The generator reports the
  // status instead, and the empty request list of the other server shows that neither the query
  // nor the key went there.
  auto redirected = run(NewJFrogGenerator("jfrog:" + services_.url() + "/artifactory/libs/x", "java", false));
  ASSERT_FALSE(redirected.ok());
  EXPECT_TRUE(has(redirected.error().Message(), "status 307")) << redirected.error().Message();
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(Generators, CloudsmithListsOneRepository) {
  // The identifier name wins where it is not empty, so "x" is listed as requests, and Django keeps
  // its own name because its identifier is empty. A maven package without a group_id has no
  // coordinates and is left out, as is the npm package in both runs.
  services_.SetCloudsmithPackages("acme", "mixed", R"([
      {"name":"Django","version":"4.2","format":"python","identifiers":{"name":""}},
      {"name":"x","version":"1","format":"python","identifiers":{"name":"requests"}},
      {"name":"lib","version":"2.0","format":"maven","identifiers":{"name":"lib","group_id":"org.acme"}},
      {"name":"nogroup","version":"1","format":"maven","identifiers":{"name":"n","group_id":""}},
      {"name":"left-pad","version":"1","format":"npm"}])");
  // The fake accepts only the value in ARTIFACT_API_KEY, so the runs below succeed only if that
  // variable is chosen before CLOUDSMITH_API_KEY.
  services_.RequireCloudsmithKey("first");
  ::setenv("ARTIFACT_API_KEY", "first", 1);
  ::setenv("CLOUDSMITH_API_KEY", "second", 1);
  // The segments after the repository are not sent: the request path checked below ends at
  // acme/mixed/.
  auto python = run(NewCloudsmithGenerator("cloudsmith:acme/mixed/some/path", "python", false));
  ASSERT_TRUE(python.ok()) << python.error().Message();
  EXPECT_EQ(*python, (std::vector<Record>{{{"name", "Django"}, {"version", "4.2"}},
                                          {{"name", "requests"}, {"version", "1"}}}));
  auto java = run(NewCloudsmithGenerator("cloudsmith:acme/mixed", "java", false));
  ASSERT_TRUE(java.ok()) << java.error().Message();
  EXPECT_EQ(*java, (std::vector<Record>{
                       {{"groupId", "org.acme"}, {"artifactId", "lib"}, {"version", "2.0"}, {"extension", "jar"}}}));
  const auto reqs = services_.Requests();
  // One request for each run: the list is fetched afresh and filtered by ecosystem after it
  // arrives.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/packages/acme/mixed/");
  EXPECT_EQ(reqs[0].Header("x-api-key"), "first");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");
}

TEST_F(Generators, CloudsmithNamesStayOnePathSegment) {
  // A segment of "." or ".." disappears when a URL is normalised, so the request would address
  // another resource. Both are refused before anything is sent, which the empty request list
  // confirms.
  auto dotdot = run(NewCloudsmithGenerator("cloudsmith:acme/..", "python", false));
  ASSERT_FALSE(dotdot.ok());
  EXPECT_TRUE(has(dotdot.error().Message(), "repository \"..\" is not a usable name")) << dotdot.error().Message();
  EXPECT_FALSE(run(NewCloudsmithGenerator("cloudsmith:./repo", "python", false)).ok());
  EXPECT_TRUE(services_.Requests().empty());

  // The "?" and "#" must arrive inside the path segment instead of starting a query or a fragment.
  // The 404 then names the repository exactly as it was given.
  auto query = run(NewCloudsmithGenerator("cloudsmith:acme/repo?x=1#y", "python", false));
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().Message(),
            "repository not found: organization \"acme\" or repository \"repo?x=1#y\" does not exist or is not "
            "accessible (status 404)");
  ASSERT_EQ(services_.Requests().size(), 1u);
  EXPECT_EQ(services_.Requests()[0].path, "/v1/packages/acme/repo?x=1#y/");
}

TEST_F(Generators, CloudsmithStatuses) {
  services_.RequireCloudsmithKey("k");
  ::setenv("CLOUDSMITH_API_KEY", "wrong", 1);
  // The repository exists and is empty, so the 401 below can come only from the key, and the same
  // repository gives an empty success at the end.
  services_.SetCloudsmithPackages("acme", "r", "[]");
  auto denied = run(NewCloudsmithGenerator("cloudsmith:acme/r", "java", false));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Message(), "authentication error: please check your CLOUDSMITH_API_KEY (status 401)");
  ::setenv("CLOUDSMITH_API_KEY", "k", 1);
  // A well-formed object where a list is expected counts as a parse failure, not as a repository
  // without packages.
  services_.SetCloudsmithPackages("acme", "obj", R"({"results":[]})");
  auto object = run(NewCloudsmithGenerator("cloudsmith:acme/obj", "java", false));
  ASSERT_FALSE(object.ok());
  EXPECT_TRUE(has(object.error().Message(), "failed to parse API response: ")) << object.error().Message();
  auto empty = run(NewCloudsmithGenerator("cloudsmith:acme/r", "java", false));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(Generators, GenericDirectories) {
  ::setenv("ARTIFACT_API_KEY", "never-sent", 1);
  const std::string base = "remote:" + services_.url();
  // The metadata lists two versions, and the result is a single record for the first one, 1.0.
  services_.SetPage("/m/org/lib/maven-metadata.xml",
                    "<metadata><groupId>org</groupId><artifactId>lib</artifactId><versioning><versions>"
                    "<version>1.0</version><version>2.0</version></versions></versioning></metadata>");
  auto meta = run(NewGenericGenerator(base + "/m/org/lib", "java", false));
  ASSERT_TRUE(meta.ok()) << meta.error().Message();
  EXPECT_EQ(*meta, (std::vector<Record>{
                       {{"groupId", "org"}, {"artifactId", "lib"}, {"version", "1.0"}, {"extension", "jar"}}}));

  // No metadata page is set under this path, so the coordinates come from the link. The group is
  // the URL path without its last two segments: d/org/lib/1.0 leaves d.org, so the leading folder
  // of the site counts too.
  services_.SetPage("/d/org/lib/1.0", "<a href=\"lib-1.0.jar\">lib</a>");
  auto listing = run(NewGenericGenerator(base + "/d/org/lib/1.0", "java", false));
  ASSERT_TRUE(listing.ok()) << listing.error().Message();
  EXPECT_EQ(*listing, (std::vector<Record>{
                          {{"groupId", "d.org"}, {"artifactId", "lib"}, {"version", "1.0"}, {"extension", "jar"}}}));

  // The link with "../" is not a plain file name and yields nothing. The wheel comes first in the
  // result although the page lists the sdist before it, and B is lowered to b in the name but not
  // in the path.
  services_.SetPage("/py/", "<a href=\"a-1.0.tar.gz\">s</a><a href=\"../b-2.0-py3-none-any.whl\">w</a>"
                            "<a href=\"B-2.0-py3-none-any.whl\">w</a>");
  auto python = run(NewGenericGenerator(base + "/py/", "python", false));
  ASSERT_TRUE(python.ok()) << python.error().Message();
  EXPECT_EQ(*python, (std::vector<Record>{
                         {{"name", "b"}, {"version", "2.0"}, {"type", "wheel"}, {"path", "/py/B-2.0-py3-none-any.whl"}},
                         {{"name", "a"}, {"version", "1.0"}, {"type", "sdist"}, {"path", "/py/a-1.0.tar.gz"}}}));

  auto missing = run(NewGenericGenerator(base + "/none/a/b", "java", false));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "failed to extract artifacts: directory listing request failed with status 404");
  // Both headers are joined so that either one being set fails the check, and the loop covers
  // every request this test made.
  for (const auto& r : services_.Requests()) {
    EXPECT_EQ(r.Header("authorization") + r.Header("x-api-key"), "") << r.path;
  }
}

// The constructors are called without Generate, so the kind, the ecosystem and the form of the URL
// are judged before any connection is made. "cloudsmith:only" names an organization but no
// repository.
TEST_F(Generators, ConstructorsCheckKindAndEcosystem) {
  auto wrongKind = NewJFrogGenerator("cloudsmith:a/b", "java", false);
  ASSERT_FALSE(wrongKind.ok());
  EXPECT_EQ(wrongKind.error().Message(), "not a JFrog URL: cloudsmith:a/b");
  auto ecosystem = NewGenericGenerator("remote:https://example.test/x", "go", false);
  ASSERT_FALSE(ecosystem.ok());
  EXPECT_EQ(ecosystem.error().Message(), "unsupported ecosystem type for generic repository: go");
  auto parse = NewCloudsmithGenerator("cloudsmith:only", "java", false);
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(has(parse.error().Message(), "failed to parse Cloudsmith URL: ")) << parse.error().Message();
}

}  // namespace
}  // namespace zolva::inventory
