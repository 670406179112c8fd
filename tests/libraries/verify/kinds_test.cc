// The analyses by kind: remote references and their fetchers against a fake
// artifact repository on 127.0.0.1, Maven coordinates (a real Debian jar
// among them), npm identities, wheel names and metadata, and the tar and zip
// walks with their caps.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fake/libraries/fake_artifact_server.h"
#include "base/gotext.h"
#include "libraries/remote/remote.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/maven.h"
#include "libraries/verify/npm_identity.h"
#include "libraries/verify/wheel.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace zolva;
namespace fs = std::filesystem;
using zolva::analyzer::NewAnalyzer;

using zolva::testing::TempDir;

// One archive entry for archiveOf to write. The type defaults to a regular file, so most tests
// give just a name and data; for any other type the data is ignored and the entry has size zero.
struct Member {
  std::string name, data;
  mode_t type = AE_IFREG;
};

// A tar (gzip when `gzip`) or zip archive of `members`.
std::string archiveOf(const std::vector<Member>& members, const std::string& format, bool gzip = false) {
  // The write callback appends here through a raw pointer, so this string has to stay in place
  // until the archive is closed.
  std::string out;
  archive* a = archive_write_new();
  if (format == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    // Filters have to be added before the archive is opened. The zip branch never looks at `gzip`,
    // so the flag matters for tar alone.
    if (gzip) archive_write_add_filter_gzip(a);
  }
  // libarchive hands over its output in blocks. Returning `n` reports the whole block as taken; a
  // smaller count would make it offer the rest again.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* o, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(o)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    // The size goes into the header ahead of the data, so it must match what is written next: the
    // data length for regular files, zero for directories, links and pipes.
    archive_entry_set_size(e, m.type == AE_IFREG ? static_cast<la_int64_t>(m.data.size()) : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing flushes what is still pending, such as the zip central directory, the tar end blocks
  // or the gzip trailer. `out` is not a complete archive before this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Gives the path back if it exists and an empty string if not, so a test that depends on an
// installed system package can skip itself.
std::string real(const char* path) { return fs::exists(path) ? path : ""; }

TEST(RemoteReferences, ParseEachForm) {
  // The cloudsmith rows expect this host in their service URLs, so it is set before the first
  // reference is parsed.
  remote::SetCloudsmithDownloadHost("dl.example.test");
  struct {
    const char* ref;
    const char* type;
    const char* url;
    const char* path;  // or the error
  } cases[] = {
      {"jfrog:host/artifactory/libs-release/org/x/x-1.0.jar", "jfrog", "https://host",
       "/artifactory/libs-release/org/x/x-1.0.jar"},
      {"jfrog:http://host:8081/a/b.jar", "jfrog", "http://host:8081", "/a/b.jar"},
      {"jfrog:https://u:p@host/ui/repos/tree/General/libs-release/org/x/x-1.0.jar?q#f", "jfrog", "https://host",
       "/artifactory/libs-release/org/x/x-1.0.jar"},
      {"jfrog:host", "", "", "JFrog URL must include repository and artifact path"},
      {"jfrog:host/", "", "", "JFrog URL must include repository and artifact path"},
      {"jfrog:host/ui/repos/tree/x.jar", "", "", "invalid JFrog UI URL format, expected /ui/repos/tree/General/<repo>/<path>"},
      {"jfrog:host/ui/repos/tree/General/a/General/b", "", "",
       "invalid JFrog UI URL format, expected /ui/repos/tree/General/<repo>/<path>"},
      {"cloudsmith:acme/libs/maven/org/x/x-1.0.jar", "cloudsmith", "https://dl.example.test/public/acme/libs/maven",
       "org/x/x-1.0.jar"},
      {"cloudsmith:acme/maven-releases/org/x/x-1.0.jar", "cloudsmith",
       "https://dl.example.test/public/acme/maven-releases/maven", "org/x/x-1.0.jar"},
      {"cloudsmith:acme/libs", "cloudsmith", "https://dl.example.test/public/acme/libs", ""},
      {"cloudsmith:acme", "", "", "cloudsmith reference must be at least cloudsmith:<org>/<repo>"},
      {"cloudsmith:", "", "", "cloudsmith reference must be at least cloudsmith:<org>/<repo>"},
      {"remote:host/x.jar?v=1", "generic", "https://host", "/x.jar"},
      {"ftp:host/x.jar", "", "",
       "invalid remote URL format. Expected: remote:artifacts.example.com/path/to/artifact.jar, "
       "jfrog:artifacts.example.com/artifactory/repo/path.jar, or cloudsmith:org/repo/path.jar"},
  };
  for (const auto& c : cases) {
    auto got = remote::ParseRemoteArtifactURL(c.ref);
    // Tests the first character: an empty type is just the terminating zero and selects the error
    // branch.
    if (*c.type) {
      ASSERT_TRUE(got.ok()) << c.ref << ": " << got.error().Message();
      EXPECT_EQ(got->ServiceType, c.type) << c.ref;
      EXPECT_EQ(got->ServiceURL, c.url) << c.ref;
      EXPECT_EQ(got->ArtifactPath, c.path) << c.ref;
    } else {
      ASSERT_FALSE(got.ok()) << c.ref;
      EXPECT_EQ(got.error().Message(), c.path) << c.ref;
    }
  }
  // The joined URL has one slash at the seam whichever side brings it, and an empty path still
  // leaves a trailing slash, as the third case shows.
  EXPECT_EQ(fetcher::JoinURL("https://h/", "/a"), "https://h/a");
  EXPECT_EQ(fetcher::JoinURL("https://h", "a"), "https://h/a");
  EXPECT_EQ(fetcher::JoinURL("https://h/base", ""), "https://h/base/");
}

// Runs fetches against two local servers. Both are on the loopback host but listen separately, so
// they count as different origins, which the redirect test needs. Downloads go to a private
// directory and log lines collect in a string, so tests can examine both afterwards.
class RemoteFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string from Start means the server did not come up. A fatal failure in SetUp keeps
    // the test body from running against it.
    ASSERT_FALSE(repo_.Start().empty());
    ASSERT_FALSE(other_.Start().empty());
    ::unsetenv("ARTIFACT_API_KEY");
    ::setenv("JFROG_API_KEY", "jf-secret", 1);
  }
  // The environment belongs to the whole process, so the key is removed before another test can
  // pick it up.
  void TearDown() override { ::unsetenv("JFROG_API_KEY"); }
  // Fetches with verbose logging and a ten-second timeout. `log_` is appended to, so after several
  // calls it holds the lines of all of them, and a search for a leaked secret covers every fetch
  // of the test.
  zolva::Result<remote::Fetched> fetch(const std::string& ref) {
    remote::FetchOptions o;
    o.verbose = true;
    o.temp_dir = tmp_.path;
    o.timeout = std::chrono::seconds(10);
    o.log = [this](const std::string& l) { log_ += l; };
    return remote::FetchArtifact(Context::Background(), ref, o);
  }
  static std::string hostOf(const std::string& url) { return url.substr(7); }
  fake::FakeArtifactServer repo_, other_;
  TempDir tmp_;
  std::string log_;
};

TEST_F(RemoteFetch, JFrogKeyTravelsOnlyToItsOriginAndNeverInTheLog) {
  // Only the first server demands the key. The second accepts a request without it, so the
  // redirected download can succeed while its headers are checked.
  repo_.RequireBearer("jf-secret");
  repo_.SetFile("/artifactory/libs/a-1.0.jar", "jar bytes");
  repo_.SetRedirect("/artifactory/libs/moved.jar", other_.url() + "/store/moved.jar");
  other_.SetFile("/store/moved.jar", "moved bytes");
  auto got = fetch("jfrog:" + repo_.url() + "/artifactory/libs/a-1.0.jar");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::ifstream in(got->path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jar bytes");
  // One request shows that the key goes out with the first attempt, not after a refused one.
  ASSERT_EQ(repo_.Requests().size(), 1u);
  EXPECT_EQ(repo_.Requests()[0].Header("authorization"), "Bearer jf-secret");
  EXPECT_EQ(repo_.Requests()[0].Header("user-agent"), "zolva-libraries-analyzer/1.0");
  EXPECT_EQ(repo_.Requests()[0].Header("accept"), "*/*");

  auto moved = fetch("jfrog:" + repo_.url() + "/artifactory/libs/moved.jar");
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  ASSERT_EQ(other_.Requests().size(), 1u);
  EXPECT_EQ(other_.Requests()[0].Header("authorization"), "") << "the key does not follow a redirect to another origin";
  EXPECT_EQ(log_.find("jf-secret"), std::string::npos) << log_;
  // The logged length covers the whole header value: `Bearer ` is 7 characters and `jf-secret` 9,
  // which makes 16.
  EXPECT_NE(log_.find("  Authorization: <redacted> (length: 16)\n"), std::string::npos) << log_;
}

TEST_F(RemoteFetch, KeysRefusedOverPlainHTTPOffLoopback) {
  // Nothing is sent: the refusal comes before any connection.
  auto got = fetch("jfrog:http://artifacts.invalid/artifactory/a.jar");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("refusing to send the jfrog API key to http://artifacts.invalid/artifactory/a.jar"),
            std::string::npos)
      << got.error().Message();
  EXPECT_TRUE(tmp_.names().empty());
}

// Each row pins the complete message. The same 401 reads differently by service: the jfrog
// reference names the variable to set, while the generic one speaks of credentials in general.
// `gone.jar` is never registered with the server, which gives the 404, and the 204 row shows that
// a success status without content still counts as a failed download.
TEST_F(RemoteFetch, FailuresTellWhatToDoAndLeaveNoFile) {
  repo_.SetStatus("/a/denied.jar", 401);
  repo_.SetStatus("/a/forbidden.jar", 403);
  repo_.SetStatus("/a/empty.jar", 204);
  struct {
    std::string ref, error;
  } cases[] = {
      {"jfrog:" + repo_.url() + "/a/denied.jar", "authentication failed for JFrog: Set JFROG_API_KEY environment variable"},
      {"remote:" + repo_.url() + "/a/denied.jar", "authentication failed (401 Unauthorized): Check API credentials"},
      {"remote:" + repo_.url() + "/a/forbidden.jar",
       "failed to download artifact: access denied (403 Forbidden): Verify API key permissions for the repository"},
      {"remote:" + repo_.url() + "/a/gone.jar", "failed to download artifact: artifact not found (404): Check the URL and artifact path"},
      {"remote:" + repo_.url() + "/a/empty.jar", "failed to download artifact: failed to download artifact, status: 204 No Content"},
      {"remote:http://127.0.0.1:1/x.jar", "connection refused to http://127.0.0.1:1: Service may be down or URL incorrect"},
  };
  for (const auto& c : cases) {
    auto got = fetch(c.ref);
    ASSERT_FALSE(got.ok()) << c.ref;
    EXPECT_EQ(got.error().Message(), c.error) << c.ref;
  }
  // Covers all the rows at once: a temporary file left by any of the failed fetches would still be
  // in the directory here.
  EXPECT_TRUE(tmp_.names().empty()) << "no remote-artifact-* is left";
}

TEST_F(RemoteFetch, UserInformationIsRedactedInTheLog) {
  repo_.SetFile("/x.jar", "x");
  // Credentials in the URL must not stop the fetch; they are hidden in the log only, where
  // `tok:pw` turns into `xxxxx` as a whole, so not even the user name shows.
  auto got = fetch("remote:http://tok:pw@" + hostOf(repo_.url()) + "/x.jar");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // A successful fetch leaves its file in place for the caller, who has to remove it.
  fs::remove(got->path);
  EXPECT_EQ(log_.find("tok"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("pw@"), std::string::npos) << log_;
  EXPECT_NE(log_.find("reference: remote:http://xxxxx@127.0.0.1"), std::string::npos) << log_;
}

TEST(MavenCoordinates, NamesGroupsAndManifestLines) {
  // The name has to carry a hyphen followed by a digit and end in lower-case `.jar`. `1.0-app.jar`
  // fails since a letter follows its hyphen, and `APP-1.0.JAR` fails on its upper-case extension.
  for (auto [name, want] : std::vector<std::pair<std::string, bool>>{{"commons-lang3-3.12.0.jar", true},
                                                                      {"guava-32.1.2-jre.jar", true},
                                                                      {"app.jar", false},
                                                                      {"1.0-app.jar", false},
                                                                      {"my-library.jar", false},
                                                                      {"APP-1.0.JAR", false}}) {
    EXPECT_EQ(maven::looksLikeMavenArtifact(name), want) << name;
  }
  // The split falls at the first hyphen that has a digit after it, so `foo-2-bar-3` gives artifact
  // `foo` and version `2-bar-3`, while the 5 in `httpclient5-5.2` stays with the artifact. Without
  // a known group, a hyphenated artifact gets one made from its first word (`my-lib` gives
  // `org.my`) and a single word gets `unknown`. The last row shows that a name without an
  // extension is parsed as well.
  struct {
    const char* file;
    const char* coords;  // "" when the name gives nothing
  } names[] = {{"commons-lang3-3.12.0.jar", "org.apache.commons:commons-lang3:3.12.0"},
               {"guava-32.1.2-jre.jar", "com.google.guava:guava:32.1.2-jre"},
               {"foo-2-bar-3.jar", "unknown:foo:2-bar-3"},
               {"foo-1.0.RELEASE.jar", ""},
               {"foo-1.0.war", ""},
               {"httpclient5-5.2.jar", "org.apache.httpcomponents:httpclient5:5.2"},
               {"my-lib-1.0.jar", "org.my:my-lib:1.0"},
               {"remote-artifact-4242", "org.remote:remote-artifact:4242"}};
  for (const auto& c : names) {
    auto got = maven::extractFromFilename(std::string("/x/") + c.file);
    EXPECT_EQ(got ? got->String() : "", c.coords) << c.file;
  }
  // The more specific prefix has to win: `spring-boot-starter-web` and `spring-rabbit` get their
  // own groups and only the remaining `spring-` names get the general one. Case is ignored, as
  // `Log4J-core` shows, and `junitx` shows that merely starting with a known name is not enough.
  for (auto [id, group] : std::vector<std::pair<std::string, std::string>>{
           {"spring-boot-starter-web", "org.springframework.boot"}, {"spring-rabbit", "org.springframework.amqp"},
           {"spring-foo", "org.springframework"}, {"jakarta.servlet-api", "jakarta.servlet"},
           {"Log4J-core", "org.apache.logging.log4j"}, {"junitx", "unknown"}}) {
    EXPECT_EQ(maven::inferGroupID(id), group) << id;
  }
  // Everything from the semicolon on is dropped, then the last dot separates group from artifact:
  // `org.example.util` gives `org.example` and `util`. The version is unknown and stays empty,
  // hence the trailing colon.
  EXPECT_EQ(maven::parseManifest("Bundle-SymbolicName: org.example.util;singleton:=true\r\n").String(), "org.example:util:");
  EXPECT_EQ(maven::parseManifest("Implementation-Title: com.acme#widget;2.0\n").String(), "com.acme:widget:2.0");
  // A title with a space in it is prose, not an identifier, so it sets none of the three fields.
  EXPECT_EQ(maven::parseManifest("Implementation-Title: My Widget\n").String(), "::");
  EXPECT_EQ(maven::sanitizeGroupID("The Apache Software Foundation"), "The.Apache.Software.Foundation");
  // Run together and trimmed, the foundation's name maps to its real group; with spaces, as in the
  // line above, it merely gets dots in their place.
  EXPECT_EQ(maven::sanitizeGroupID(" TheApacheSoftwareFoundation "), "org.apache");
  // Spaces and characters outside ASCII are removed from a version, not replaced.
  EXPECT_EQ(maven::sanitizeVersion("1.0 beta é"), "1.0beta");
  // A manifest line past 64 KiB ends the reading, keeping what came first.
  EXPECT_EQ(maven::parseManifest("Bundle-Version: 1\n" + std::string(70000, 'x') + "\nImplementation-Vendor-Id: g\n").String(),
            "::1");
  // An overlong line is an error here, unlike in the manifest, where the fields read before it are
  // kept.
  EXPECT_FALSE(maven::readPomProperties("version=" + std::string(70000, '1')).ok());
}

// Elements are matched by local name, so the `p:` prefix makes no difference. Group and version
// are missing from the project itself and come from its parent, while the project's own artifactId
// wins over the parent's.
TEST(MavenCoordinates, PomByLocalNamesWithItsParent) {
  auto pom = maven::readPomXML(
      "<p:project xmlns:p='http://maven.apache.org/POM/4.0.0'><p:parent><p:groupId>org.acme</p:groupId>"
      "<p:artifactId>parent</p:artifactId><p:version>7</p:version></p:parent><p:artifactId>lib</p:artifactId>"
      "</p:project>");
  ASSERT_TRUE(pom.ok()) << pom.error().Message();
  EXPECT_EQ(pom->String(), "org.acme:lib:7");
  // The root element has to be `project`, and a document that ends before its closing tag is
  // refused.
  EXPECT_FALSE(maven::readPomXML("<parent/>").ok());
  EXPECT_FALSE(maven::readPomXML("<project>").ok());
  // Property placeholders are returned as written; nothing is substituted.
  EXPECT_EQ(maven::readPomXML("<project><artifactId>a</artifactId><version>${revision}</version></project>")->Version,
            "${revision}");
  // What XML allows at the start: a byte-order mark and a declaration.
  auto marked = maven::readPomXML("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project><groupId>g</groupId>"
                                  "<artifactId>a</artifactId><version>1</version></project>");
  ASSERT_TRUE(marked.ok()) << marked.error().Message();
  EXPECT_EQ(marked->String(), "g:a:1");
}

TEST(MavenCoordinates, DebianJarAndTheLocalRepository) {
  const std::string jar = real("/usr/share/java/commons-lang3-3.12.0.jar");
  if (jar.empty()) GTEST_SKIP() << "libcommons-lang3-java is not installed (scripts/deps.sh installs it)";
  TempDir t;
  // Renamed, the metadata inside still names it.
  const std::string renamed = t.path + "/app.jar";
  fs::copy_file(jar, renamed);
  std::string log;
  maven::Found found = maven::ExtractMavenCoordinates(renamed, [&](const std::string& l) { log += l; });
  // The outcome carries coordinates and an error side by side, so the error is checked before the
  // coordinates are dereferenced.
  ASSERT_FALSE(found.err) << found.err.Message();
  EXPECT_EQ(found.coords->String(), "org.apache.commons:commons-lang3:3.12.0");
  EXPECT_NE(log.find("Successfully extracted metadata from renamed JAR using internal files"), std::string::npos);

  // A WAR without metadata is found in MAVEN_REPO_LOCAL; a JAR whose name
  // parses is not looked up there.
  const std::string war = archiveOf({{"index.html", "<p>"}}, "zip");
  // Laid out as a Maven repository, with group directories, then artifact, version and file. That
  // is how `com/acme/shop/2.1` is read back as `com.acme:shop:2.1`.
  t.file("repo/com/acme/shop/2.1/shop-2.1.war", war);
  // A decoy with the same file name but too few directories above it to give coordinates. The
  // lookup must pass over it and still find the proper one.
  t.file("repo/bad/shop-2.1.war", war);
  ::setenv("MAVEN_REPO_LOCAL", (t.path + "/repo").c_str(), 1);
  found = maven::ExtractMavenCoordinates(t.file("in/shop-2.1.war", war));
  EXPECT_FALSE(found.err) << found.err.Message();
  EXPECT_EQ(found.coords->String(), "com.acme:shop:2.1");
  // Looking this up would give `org.x:lib:1.0`. The `unknown` group expected below proves that the
  // file name was used instead.
  t.file("repo/org/x/lib/1.0/lib-1.0.jar", war);
  found = maven::ExtractMavenCoordinates(t.file("in/lib-1.0.jar", war));
  EXPECT_EQ(found.coords->String(), "unknown:lib:1.0");
  // Neither the name nor the content helps here, so the error lists what went wrong with each
  // metadata source in turn: properties, POM, manifest.
  found = maven::ExtractMavenCoordinates(t.file("in/plain.jar", war));
  ASSERT_TRUE(found.err);
  EXPECT_EQ(found.err.Message(),
            "could not extract complete Maven coordinates from JAR: pom.properties error: could not extract Maven "
            "coordinates from pom.properties; pom.xml error: could not extract Maven coordinates from pom.xml; "
            "manifest error: MANIFEST.MF not found in JAR");
  ::unsetenv("MAVEN_REPO_LOCAL");
  // Below the repository root the last three parts are version directory, file and, before them,
  // the artifact directory; whatever precedes these is joined with dots to form the group.
  EXPECT_EQ(maven::extractCoordinatesFromMavenPath(
                "/r/org/apache/commons/commons-lang3/3.12.0/commons-lang3-3.12.0.jar", "/r")
                ->String(),
            "org.apache.commons:commons-lang3:3.12.0");
  // Only artifact, version and file lie below the root here. With no directory left for the group
  // there are no coordinates.
  EXPECT_FALSE(maven::extractCoordinatesFromMavenPath("/r/a/1/a-1.jar", "/r"));
}

TEST(NpmIdentity, NamesVersionsAndFileNames) {
  // Version errors are wrapped in the same package-name error as name errors. The control
  // character is reported at position 5, counted from zero, because `1.0.0` fills positions 0 to
  // 4. The name of 215 characters is one more than npm permits, and a range such as `^1.0.0` is
  // not a version.
  struct {
    std::string name, version, error;  // error empty: accepted
  } cases[] = {
      {"@scope/pkg", "1.0.0", ""},
      {"Foo Bar", "1.0.0", "invalid npm package name: name \"Foo Bar\" is not a valid npm package name"},
      {"pkg", "1.0.0\n", "invalid npm package name: invalid version: control character at position 5"},
      {"pkg", "", "invalid npm package name: invalid version: empty string"},
      {"pkg", "^1.0.0", "invalid npm package name: version \"^1.0.0\" is not a valid npm version"},
      {"pkg", "1.0.0-rc.1+build.5", ""},
      {std::string(215, 'a'), "1.0.0", "invalid npm package name: name \"" + std::string(215, 'a') + "\" is not a valid npm package name"},
      {"@scope/..", "1.0.0", "invalid npm package name: name \"@scope/..\" is not a valid npm package name"},
  };
  for (const auto& c : cases) {
    auto got = analyzer::parseNpmPackageName(c.name, c.version);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      // The message has text added around it, so callers should test for this sentinel and not
      // compare strings. It matches for bad versions as well.
      EXPECT_TRUE(Is(got.error(), analyzer::ErrInvalidNpmPackageName()));
    }
  }
  // The version is the shortest tail after a hyphen that is a full three-number version:
  // `pkg-1.0.0-2.0.0` splits before `2.0.0`, but `my-lib-2.1.0-beta.1` keeps `2.1.0-beta.1`
  // together since `beta.1` alone is no version. An empty name, one made of hyphens, or an
  // upper-case extension gives nothing.
  struct {
    const char* file;
    const char* name;  // "" gives nothing
    const char* version;
  } files[] = {{"lodash-4.17.21.tgz", "lodash", "4.17.21"}, {"my-lib-2.1.0-beta.1.tgz", "my-lib", "2.1.0-beta.1"},
               {"pkg-1.0.0-2.0.0.tgz", "pkg-1.0.0", "2.0.0"},  {"lodash-4.17.tgz", "", ""},
               {"lodash.tgz", "", ""},                          {"-1.0.0.tgz", "", ""},
               {"LODASH-4.17.21.TGZ", "", ""},                  {"---1.0.0.tgz", "", ""}};
  for (const auto& c : files) {
    auto got = analyzer::ExtractNpmPackageInfoFromFilename(c.file);
    EXPECT_EQ(got ? got->Name : "", c.name) << c.file;
    if (got) { EXPECT_EQ(got->Version, c.version) << c.file; }
  }
  // Keys match whatever their case, so `Name` fills the name field.
  EXPECT_EQ(analyzer::parseNpmPackageJSON("{\"Name\":\"x\",\"version\":\"1.0.0\"}")->Name, "x");
  EXPECT_EQ(analyzer::parseNpmPackageJSON("{\"name\":\"x\"}").error().Message(), "package.json missing version field");
  std::string big = "{\"name\":\"x\",\"version\":\"1.0.0\",\"d\":\"";
  // The 2 leaves room for the closing quote and brace, which brings the document to exactly the
  // limit. That size is accepted, and one added space is refused although the JSON would still be
  // valid.
  big += std::string(analyzer::kPackageJSONLimit - big.size() - 2, 'a') + "\"}";
  EXPECT_TRUE(analyzer::parseNpmPackageJSON(big).ok());
  EXPECT_EQ(analyzer::parseNpmPackageJSON(big + " ").error().Message(), "package.json exceeds maximum size of 1048576 bytes");

  auto scoped = analyzer::ExtractNpmPackageInfo(std::string(TESTDATA) + "/scope-pkg-1.0.0.tgz");
  ASSERT_TRUE(scoped.ok()) << scoped.error().Message();
  // By the file-name rule this package would be `scope-pkg`, so the scope has to come from inside
  // the archive.
  EXPECT_EQ(scoped->Coordinates(), "@scope/pkg@1.0.0");
  EXPECT_EQ(scoped->Scope, "scope");
  TempDir t;
  EXPECT_EQ(analyzer::ExtractNpmPackageInfo(t.file("plain-1.0.0.tgz", "not gzip")).error().Message(),
            "create gzip reader: gzip: invalid header");
  // An empty file is no error; it has the well-known SHA-512 digest of zero bytes, in lower-case
  // hex.
  EXPECT_EQ(*analyzer::computeFileSha512(t.file("empty", "")),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Wheels, NamesAndMetadata) {
  // Underscores in the project name become hyphens. A sixth field between version and Python tag
  // is a build number and is joined to the version, so `foo-1.0-1-py3-none-any.whl` gives `1.0-1`.
  // For a URL, the leading path and the query are removed first.
  struct {
    const char* file;
    const char* name;
    const char* version;
  } cases[] = {{"foo_bar-2.0-cp312-cp312-manylinux_2_17_x86_64.whl", "foo-bar", "2.0"},
               {"foo-1.0-1-py3-none-any.whl", "foo", "1.0-1"},
               {"https://h/p/foo_bar-2.0-py3-none-any.whl?x=1", "foo-bar", "2.0"},
               {"foo.whl", "", ""}};
  for (const auto& c : cases) {
    auto [n, v] = analyzer::extractPythonPackageInfo(c.file);
    EXPECT_EQ(n, c.name) << c.file;
    EXPECT_EQ(v, c.version) << c.file;
  }
  // The headers end at the first blank line, so the later `Name: other` is body text. The next
  // case has its Version below the blank line, where it is not seen.
  EXPECT_EQ(analyzer::parseMetadataFile("Metadata-Version: 2.1\nName: pip\nVersion: 23.0.1\n\nName: other\n")->first, "pip");
  EXPECT_EQ(analyzer::parseMetadataFile("Name: pip\n\nVersion: 1\n").error().Message(), "missing Name or Version in METADATA");
  const std::string pip = real("/usr/share/python-wheels/pip-23.0.1-py3-none-any.whl");
  // The skip comes after the checks that need no installed package, so those run on every machine.
  if (pip.empty()) GTEST_SKIP() << "python3-pip-whl is not installed (scripts/deps.sh installs it)";
  auto meta = analyzer::extractPythonPackageInfoFromWheel(pip);
  ASSERT_TRUE(meta.ok()) << meta.error().Message();
  EXPECT_EQ(meta->first + "==" + meta->second, "pip==23.0.1");
  // A wheel without an embedded SBOM is a success with an empty string, not an error.
  EXPECT_EQ(*analyzer::extractEmbeddedWheelSBOM(pip), "");
  // Without a registry client or signatures: 0 % and its name.
  auto got = NewAnalyzer()->Analyze(Context::Background(), pip);
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->Details, "No verification detected in Python wheel\nPython package: pip==23.0.1");
}

TEST(Archives, TarTakesOnlyRegularArchiveMembers) {
  TempDir t;
  const std::string jar = archiveOf({{"a.txt", "x"}}, "zip");
  // Only `lib/app.jar` should be analysed. The other entries each test one reason to pass over a
  // member: a directory, a `._` companion file, a pipe and a link that merely have archive names,
  // and a regular file that is no archive.
  const std::string tgz = t.file("bundle.tar.gz", archiveOf({{"lib/", "", AE_IFDIR},
                                                              {"lib/app.jar", jar},
                                                              {"lib/._app.jar", jar},
                                                              {"x.jar", "", AE_IFIFO},
                                                              {"link.jar", "", AE_IFLNK},
                                                              {"notes.txt", "n"}},
                                                             "tar", true));
  // Extraction is pointed at a directory of its own through TMPDIR. The input lies beside it, not
  // in it, so the directory must be empty again at the end.
  const std::string scratch = t.path + "/scratch";
  fs::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  auto got = NewAnalyzer()->Analyze(Context::Background(), tgz);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(got.result) << got.err.Message();
  EXPECT_EQ(got.result->Details, "No verified artifacts found in TAR");
  ASSERT_EQ(got.result->NestedResults.size(), 1u);
  // Searching backwards from position 0 makes this a prefix test. The path in the result names the
  // extracted copy, which is already deleted by now.
  EXPECT_EQ(got.result->NestedResults[0].Path.rfind(scratch + "/zolva-libraries-extract-", 0), 0u);
  EXPECT_TRUE(gotext::HasSuffix(got.result->NestedResults[0].Path, "/app.jar")) << got.result->NestedResults[0].Path;
  EXPECT_TRUE(fs::is_empty(scratch)) << "the copies are removed";
  EXPECT_EQ(NewAnalyzer()->Analyze(Context::Background(), t.file("x.gz", "plain")).err.Message(),
            "corrupt TAR file: " + t.path + "/x.gz - Invalid gzip header");
  // The 5000 bytes that are kept end inside the 20000-byte member, so the header is read normally
  // and the failure comes while its data is being copied.
  const std::string cut = archiveOf({{"lib/app.jar", std::string(20000, 'j')}}, "tar");
  EXPECT_NE(NewAnalyzer()->Analyze(Context::Background(), t.file("cut.tar", cut.substr(0, 5000))).err.Message().find("error reading tar"),
            std::string::npos);
}

TEST(Archives, ZipSlipWritesNothingOutside) {
  TempDir t;
  const std::string inner = archiveOf({{"a.txt", "x"}}, "zip");
  const std::string zip = t.file("evil.zip", archiveOf({{"../../escaped.jar", inner}, {"ok/inner.zip", inner}}, "zip"));
  auto got = NewAnalyzer()->Analyze(Context::Background(), zip);
  ASSERT_TRUE(got.result) << got.err.Message();
  // The entry that climbs out is left out without failing the whole archive, so `ok/inner.zip` is
  // still analysed.
  EXPECT_EQ(got.result->NestedResults.size(), 1u);
  EXPECT_FALSE(fs::exists("/tmp/escaped.jar"));
  EXPECT_FALSE(fs::exists(t.path + "/../escaped.jar"));
}

TEST(Archives, NestingAndSizeBombsStopAtACap) {
  TempDir t;
  std::string doll = archiveOf({{"core.txt", "x"}}, "zip");
  // Thirteen wrappings put thirteen zips below the outermost one, more than the depth limit lets
  // through, so it is the limit that ends the descent and not the innermost file.
  for (int i = 0; i < 13; ++i) doll = archiveOf({{"inner" + std::to_string(i) + ".zip", doll}}, "zip");
  auto got = NewAnalyzer()->Analyze(Context::Background(), t.file("doll.zip", doll));
  ASSERT_TRUE(got.result) << got.err.Message();
  // `at` throws on an empty list, which the test framework reports as a failure.
  const analyzer::NestedResult* n = &got.result->NestedResults.at(0);
  int depth = 1;
  while (!n->NestedResults.empty()) {
    n = &n->NestedResults[0];
    ++depth;
  }
  // The count starts at 1 for the first nested result. The last one is the level that was refused:
  // it is still listed, with coverage 0 and the reason, which makes one more than the limit.
  EXPECT_EQ(depth, analyzer::Analyzer::kMaxArchiveDepth + 1);
  EXPECT_EQ(n->VerificationCoverage, 0);
  EXPECT_EQ(n->Details.rfind("analysis failed: archive nesting deeper than 10 levels: ", 0), 0u) << n->Details;

  // The input's byte cap is shared by the tar copies and the zip extractor.
  const std::string big = std::string(6000, 'b');
  const std::string tar = t.file("big.tar", archiveOf({{"a.zip", archiveOf({{"b.jar", big}, {"c.jar", big}}, "zip")}}, "tar"));
  // The smaller cap already stops the copy of `a.zip` out of the tar; the larger one lets that
  // through and stops the unpacking of its members. In both cases the outer analysis returns a
  // result, and the failure sits in the nested entry.
  for (auto [cap, why] : std::vector<std::pair<int64_t, std::string>>{
           {9000, "analysis failed: failed to copy archive data: the input expands to more than 9000 bytes"},
           {20000, "analysis failed: failed to extract zip file: "}}) {
    auto capped = NewAnalyzer({analyzer::WithArchiveByteCap(cap)})->Analyze(Context::Background(), tar);
    ASSERT_TRUE(capped.result) << capped.err.Message();
    ASSERT_EQ(capped.result->NestedResults.size(), 1u) << cap;
    EXPECT_EQ(capped.result->NestedResults[0].VerificationCoverage, 0);
    EXPECT_EQ(capped.result->NestedResults[0].Details.rfind(why, 0), 0u) << capped.result->NestedResults[0].Details;
  }
}


// The bytes of every file below `dir`, now.
int64_t bytesBelow(const std::string& dir) {
  int64_t total = 0;
  // Files come and go while another thread extracts, so errors are collected instead of thrown. An
  // error in the walk ends it with the total so far, while a file whose size can't be read is
  // merely skipped. A directory that can't be opened gives 0.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeErr;
    if (it->is_regular_file(sizeErr)) {
      const auto n = it->file_size(sizeErr);
      if (!sizeErr) total += static_cast<int64_t>(n);
    }
  }
  return total;
}

// Sixteen siblings, each a zip carrying a 4 MiB run of zeros under an
// archive name: 64 KiB on disk that expands to 64 MiB.
std::string siblingBombs() {
  std::vector<Member> siblings;
  for (int i = 0; i < 16; ++i) {
    siblings.push_back({"s" + std::to_string(i) + ".zip", archiveOf({{"bomb.jar", std::string(4 << 20, '\0')}}, "zip")});
  }
  return archiveOf(siblings, "zip");
}

TEST(Archives, OneByteBudgetPerInputWhateverTheConcurrency) {
  TempDir t;
  const std::string input = t.file("bombs.zip", siblingBombs());
  const std::string scratch = t.path + "/scratch";
  fs::create_directories(scratch);
  // 8388608 bytes, the number the failure messages are searched for below.
  constexpr int64_t kCap = 8 << 20;
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{0};
  // Polls the disk use while the analysis runs. A peak shorter than the pause can be missed, so
  // this check can catch an overrun but not rule one out; the count of refused members below backs
  // it up.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<int64_t>(peak, bytesBelow(scratch));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ::setenv("TMPDIR", scratch.c_str(), 1);
  // One worker for each sibling lets all sixteen compete for the budget at the same time.
  auto got = NewAnalyzer({analyzer::WithArchiveByteCap(kCap), analyzer::WithMaxWorkers(16)})
                 ->Analyze(Context::Background(), input);
  ::unsetenv("TMPDIR");
  // The sampler loops until this is set, so it has to precede the join. Both come before the
  // assertion, because leaving the test with the thread still joinable would terminate the
  // process.
  done = true;
  sampler.join();
  ASSERT_TRUE(got.result) << got.err.Message();
  EXPECT_LE(peak.load(), kCap) << "bytes on disk at once";
  int overCap = 0;
  for (const analyzer::NestedResult& sibling : got.result->NestedResults) {
    // The budget may run out while a sibling is copied or while the member inside it is unpacked,
    // so both levels are searched.
    for (const analyzer::NestedResult& n : sibling.NestedResults) overCap += n.Details.find("more than 8388608 bytes") != std::string::npos;
    overCap += sibling.Details.find("more than 8388608 bytes") != std::string::npos;
  }
  EXPECT_GE(overCap, 14) << "at most two of the sixteen 4 MiB members fit in 8 MiB";
  EXPECT_TRUE(fs::is_empty(scratch)) << "nothing is left behind";
}

TEST(Archives, AnInterruptStopsExtractionBetweenChunks) {
  TempDir t;
  const std::string scratch = t.path + "/scratch";
  fs::create_directories(scratch);
  constexpr int64_t kMember = 64 << 20;
  const std::string zip = t.file("big.zip", archiveOf({{"a.jar", std::string(kMember, '\0')}}, "zip"));
  const std::string tar = t.file("big.tar", archiveOf({{"a.jar", std::string(kMember, '\0')}}, "tar"));
  // Zip and tar inputs are unpacked by different code, so each has to notice the interrupt by
  // itself.
  for (const std::string& input : {zip, tar}) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<bool> done{false};
    int64_t peak = 0;
    // The first bytes of the copy cancel the run, as a Ctrl-C midway does;
    // the copy never completes after it.
    std::thread watcher([&, cancel = cancel] {
      while (!done) {
        const int64_t now = bytesBelow(scratch);
        // A plain integer is enough: only the watcher writes it, and it is read after the join.
        peak = std::max(peak, now);
        if (now > 0 && !ctx.Done()) cancel();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    ::setenv("TMPDIR", scratch.c_str(), 1);
    auto got = NewAnalyzer()->Analyze(ctx, input);
    ::unsetenv("TMPDIR");
    done = true;
    watcher.join();
    // Proves that copying had begun. Without it, an analysis that wrote nothing would pass the
    // next check as well.
    EXPECT_GT(peak, 0) << input;
    EXPECT_LT(peak, kMember) << input << ": the member was copied whole after the interrupt";
    EXPECT_TRUE(fs::is_empty(scratch)) << input;
  }
}

}  // namespace
