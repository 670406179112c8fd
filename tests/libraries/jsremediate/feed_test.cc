// The OpenVEX feed client against the loopback registry, and its index and
// document readers on their refusals.
#include "libraries/jsvex/feed.h"

#include <gtest/gtest.h>

#include "fake/librariesregistry/fake_registry.h"
#include "libraries/registry/status_error.h"

namespace zolva::jsvex {
namespace {

// Drives an HTTP feed client against a registry served from the test, and passes raw bodies
// straight to the index and document decoders. A feed test stores an index and the documents it
// points to, then calls Fixes, which reads the index, follows it to the documents of the requested
// names and returns the fixes keyed by those names. The JSON builders nest: statement() makes one
// statement and document() wraps a comma-joined list of them. Error texts are compared literally,
// so rewording a message breaks these tests.
const std::string kContext = "\"@context\":\"https://openvex.dev/ns/v0.2.0\"";

// The statements are spliced in as raw JSON, and the caller supplies the commas between them.
std::string document(const std::string& statements) { return "{" + kContext + ",\"statements\":[" + statements + "]}"; }

// aliases is raw JSON with its own brackets, while the other arguments are plain text placed
// inside quotes. By default the vulnerability has a GHSA name and a CVE alias, so the choice of ID
// is exercised.
std::string statement(const std::string& status, const std::string& purl, const std::string& name = "GHSA-xxxx",
                      const std::string& aliases = "[\"CVE-2024-1\"]") {
  return "{\"vulnerability\":{\"name\":\"" + name + "\",\"aliases\":" + aliases +
         "},\"products\":[{\"identifiers\":{\"purl\":\"" + purl + "\"}}],\"status\":\"" + status + "\"}";
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(reg_.Start().empty()); }
  // An empty base means the loopback registry, and null credentials mean none are configured. The
  // retry interval of a few milliseconds keeps tests that meet failures short.
  HTTPFeed feed(const std::string& base = "", std::shared_ptr<credentials::CredentialProvider> creds = nullptr) {
    return HTTPFeed(std::move(creds), base.empty() ? reg_.url() + "/" : base, false,
                    regerr::RetryPolicy{3, std::chrono::milliseconds(5)});
  }
  Context ctx_ = Context::Background();
  fake::LibrariesRegistry reg_;
};

TEST_F(Feed, AnswersTheFixedStatementsOfEachRequestedName) {
  // The scoped id is percent-encoded while its location is not. The pypi location lacks the
  // .openvex.json ending demanded of npm entries, so entries of other ecosystems have to be passed
  // over before that check, or the whole index would fail.
  reg_.SetFeedIndex(R"({"version":1,"packages":[
    {"id":"pkg:npm/lodash","location":"npm/lodash.openvex.json"},
    {"id":"pkg:npm/%40scope/tool","location":"npm/@scope/tool.openvex.json"},
    {"id":"pkg:pypi/requests","location":"pypi/requests.json"}]})");
  // Four statements must come down to one fix: the affected one does not count, the repeated one
  // collapses, and the last concerns another package.
  reg_.SetFeedDocument("npm/lodash.openvex.json",
                       document(statement("affected", "pkg:npm/lodash@4.17.20", "CVE-2024-9", "[]") + "," +
                                statement("fixed", "pkg:npm/lodash@4.17.21-zvr.2") + "," +
                                statement("fixed", "pkg:npm/lodash@4.17.21-zvr.2") + "," +
                                statement("fixed", "pkg:npm/other@1.0.0")));
  reg_.SetFeedDocument("npm/@scope/tool.openvex.json", document(statement("not_affected", "pkg:npm/%40scope/tool@1.0.0")));
  HTTPFeed f = feed();
  // Names match without regard to case, and the result keeps the caller's spelling as its key. A
  // name that is absent from the index is no error.
  auto got = f.Fixes(ctx_, {"LODASH", "@scope/tool", "unknown"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // @scope/tool has a document but no fixed statement, so it gets no key, not even one with an
  // empty list.
  ASSERT_EQ(got->size(), 1u);
  const std::vector<Fix>& fixes = got->at("LODASH");
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0].PackageName, "lodash");
  EXPECT_EQ(fixes[0].FixedVersion, "4.17.21-zvr.2");
  // The CVE alias is preferred to the GHSA name as the ID, and Aliases still lists both.
  EXPECT_EQ(fixes[0].Vulnerability.ID, "CVE-2024-1");
  EXPECT_EQ(fixes[0].Vulnerability.Aliases, (std::vector<std::string>{"CVE-2024-1", "GHSA-xxxx"}));
  // Index and documents are read once per feed.
  ASSERT_TRUE(f.Fixes(ctx_, {"LODASH", "@scope/tool"}).ok());
  EXPECT_EQ(reg_.RequestCount("/openvex/v1/index.json"), 1);
  EXPECT_EQ(reg_.RequestCount("/openvex/v1/npm/lodash.openvex.json"), 1);
  EXPECT_EQ(reg_.RequestCount("/openvex/v1/npm/@scope/tool.openvex.json"), 1);
}

TEST_F(Feed, FailsWithTheStatusOfAMissingDocument) {
  // The index points to a document that is never stored, so the 404 comes from the second fetch.
  reg_.SetFeedIndex(R"({"version":1,"packages":[{"id":"pkg:npm/gone","location":"npm/gone.openvex.json"}]})");
  HTTPFeed f = feed();
  auto got = f.Fixes(ctx_, {"gone"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "fetch OpenVEX document for gone: unexpected status 404 for openvex/v1/npm/gone.openvex.json: not found");
  const regerr::StatusError* status = regerr::AsStatusError(got.error());
  ASSERT_NE(status, nullptr);
  // The target is the path without host or leading slash, as it appears in the message.
  EXPECT_EQ(status->Target, "openvex/v1/npm/gone.openvex.json");
}

TEST_F(Feed, WithholdsTheBodyAndTheQueryOfAQueryCarryingBase) {
  // The status is keyed by the target with its query, and the response body repeats the query's
  // value, so the test can tell whether either leaks into the error or the log.
  reg_.SetStatus("/openvex/v1/index.json?sig=s3cret", 403, -1, "signature mismatch for s3cret");
  HTTPFeed f(nullptr, reg_.url() + "/?sig=s3cret", true, regerr::RetryPolicy{1, std::chrono::milliseconds(1)});
  ::testing::internal::CaptureStderr();
  // The index is fetched even when no names are asked for.
  auto got = f.Fixes(ctx_, {});
  // The capture ends before the first assertion, since a fatal one returns early and would leave
  // stderr captured.
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "fetch OpenVEX feed index: unexpected status 403 for openvex/v1/index.json: " + std::string(kWithheldBody));
  // Full equality proves there is a single log line and that it carries no query.
  EXPECT_EQ(logged, "Fetching OpenVEX: " + reg_.url() + "/openvex/v1/index.json\n");
  ASSERT_EQ(reg_.Requests().size(), 1u);
  // The feed path goes in front of the base URL's query, which is still sent to the server.
  EXPECT_EQ(reg_.Requests()[0].target, "/openvex/v1/index.json?sig=s3cret");
}

TEST_F(Feed, SendsNoCredentialsOverPlainHTTP) {
  reg_.RequireBasicAuth("token-user", "t0ken");
  // The client does hold a credential here, but the registry URL is plain http, so it has to be
  // withheld and the request ends in an authentication error.
  HTTPFeed f = feed("", std::make_shared<credentials::LiteralCredentialProvider>("t0ken"));
  auto got = f.Fixes(ctx_, {"a"});
  ASSERT_FALSE(got.ok());
  const regerr::StatusError* status = regerr::AsStatusError(got.error());
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->IsAuth());
  // Checking the recorded requests matters because the error alone would not show whether a header
  // had been sent.
  for (const auto& r : reg_.Requests()) EXPECT_EQ(r.authorization, "");
}

TEST_F(Feed, RunsAtMostSixteenDocumentFetchesAtOnce) {
  std::string index = R"({"version":1,"packages":[)";
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = "p" + std::to_string(i);
    names.push_back(name);
    index += (i ? "," : "") + std::string(R"({"id":"pkg:npm/)") + name + R"(","location":"npm/)" + name + R"(.openvex.json"})";
    reg_.SetFeedDocument("npm/" + name + ".openvex.json", document(statement("fixed", "pkg:npm/" + name + "@1.0.0-zvr.1")));
  }
  reg_.SetFeedIndex(index + "]}");
  // The delay makes fetches overlap. Without it each could finish before the next began, and the
  // in-flight maximum would say little.
  reg_.SetDelayMillis(40);
  HTTPFeed f = feed();
  auto got = f.Fixes(ctx_, names);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->size(), 40u);
  // 40 documents are well above the cap of 16. The lower bound only asks for some overlap, as the
  // exact peak depends on timing.
  EXPECT_LE(reg_.MaxInFlight(), 16);
  EXPECT_GT(reg_.MaxInFlight(), 1);
}

TEST(FeedIndex, RefusesWhatTheFeedMustNotHold) {
  // A missing version reads as 0, and a null packages field counts as missing. Ids are compared
  // without regard to case, so pkg:npm/A repeats pkg:npm/a. A null error marks the case whose
  // message ends in the JSON parser's own words.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"version":2,"packages":[]})", "index has version 2, want 1"},
      {R"({"packages":[]})", "index has version 0, want 1"},
      {R"({"version":1})", "index has no packages field"},
      {R"({"version":1,"packages":null})", "index has no packages field"},
      {R"({"version":1,"packages":[{"id":"","location":"npm/a.openvex.json"}]})", "index entry 0 identifies no package"},
      {R"({"version":1,"packages":[{"id":"pkg:npm/a@1.0.0","location":"npm/a.openvex.json"}]})",
       "index entry \"pkg:npm/a@1.0.0\" names a version"},
      {R"({"version":1,"packages":[{"id":"pkg:npm/a","location":"npm/../x.openvex.json"}]})",
       "index entry \"pkg:npm/a\" has invalid location \"npm/../x.openvex.json\""},
      {R"({"version":1,"packages":[{"id":"pkg:npm/a","location":"npm/a%2Fb.openvex.json"}]})",
       "index entry \"pkg:npm/a\" has invalid location \"npm/a%2Fb.openvex.json\""},
      {R"({"version":1,"packages":[{"id":"pkg:npm/a","location":"/npm/a.openvex.json"}]})",
       "index entry \"pkg:npm/a\" has invalid location \"/npm/a.openvex.json\""},
      {R"({"version":1,"packages":[{"id":"pkg:npm/a","location":"npm/a.json"}]})",
       "index entry \"pkg:npm/a\" has invalid location \"npm/a.json\""},
      {R"({"version":1,"packages":[{"id":"pkg:npm/a","location":"npm/a.openvex.json"},{"id":"pkg:npm/A","location":"npm/b.openvex.json"}]})",
       "index lists \"pkg:npm/A\" more than once"},
      {R"({"version":1,"packages":[],"version":1})", nullptr},
  };
  for (const Case& c : cases) {
    auto got = decodeIndex(c.body);
    ASSERT_FALSE(got.ok()) << c.body;
    // With no fixed text to compare, the check is that the message starts with "parse response: ".
    if (c.error) EXPECT_EQ(got.error().Message(), c.error);
    else EXPECT_EQ(got.error().Message().rfind("parse response: ", 0), 0u) << got.error().Message();
  }
  // An empty list is valid, unlike a missing or null one.
  auto empty = decodeIndex(R"({"version":1,"packages":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // One byte over the limit, 32 * 1024 * 1024 = 33554432. The body is all spaces, so getting the
  // size message and not a parse error shows that the length is checked first.
  EXPECT_EQ(decodeIndex(std::string(kIndexLimit + 1, ' ')).error().Message(), "response exceeds 33554432 bytes");
}

TEST(FeedDocument, RefusesWhatTheFeedMustNotHold) {
  // Statuses are case-sensitive, so "Fixed" is unknown. A blank name with no aliases counts as
  // naming no vulnerability, and 1.2.3-zvr.0 as well as the two-part 1.2 are unusable versions.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {R"({"@context":"https://example.com/ns/","statements":[]})",
       "document has @context \"https://example.com/ns/\", want one under https://openvex.dev/ns/"},
      {"{" + kContext + "}", "document has no statements"},
      {document(statement("Fixed", "pkg:npm/a@1.0.0")), "statement 0 has unrecognized status \"Fixed\""},
      {document(statement("fixed", "pkg:npm/a@1.0.0", " ", "[]")), "fixed statement 0 names no vulnerability"},
      {document(R"({"vulnerability":{"name":"CVE-1"},"products":[],"status":"fixed"})"),
       "fixed statement 0 for \"CVE-1\" has no products"},
      {document(R"({"vulnerability":{"name":"CVE-1"},"products":[{}],"status":"fixed"})"),
       "fixed statement 0 for \"CVE-1\" has a product identifying no package"},
      {document(statement("fixed", "pkg:npm/a")), "fixed statement 0 for \"CVE-2024-1\" names \"a\" with no version"},
      {document(statement("fixed", "pkg:npm/a@1.2.3-zvr.0")),
       "fixed statement 0 for \"CVE-2024-1\" names \"a\" with unusable version: "},
      {document(statement("fixed", "pkg:npm/a@1.2")), "fixed statement 0 for \"CVE-2024-1\" names \"a\" with unusable version: "},
  };
  for (const Case& c : cases) {
    auto got = decodeDocument(c.body, "a");
    ASSERT_FALSE(got.ok()) << c.body;
    // Only the start is compared, because the unusable-version messages go on with a detail that
    // the table leaves out.
    EXPECT_EQ(got.error().Message().substr(0, std::string(c.error).size()), c.error) << got.error().Message();
  }
  // Statements about other packages are dropped without error. The maven version "1" would not
  // pass as an npm version, so the package has to be matched before the version is judged.
  auto other = decodeDocument(document(statement("fixed", "pkg:npm/b@1.0.0") + "," + statement("fixed", "pkg:maven/g/a@1")), "a");
  ASSERT_TRUE(other.ok()) << other.error().Message();
  EXPECT_TRUE(other->empty());
}

}  // namespace
}  // namespace zolva::jsvex
