/*
 * Checks the Python index client from the inside out: first parsing a simple page into files, then
 * matching file names to a version, then whole lookups over two fake indexes. A lookup normalizes
 * the name, reads its page from each configured index in order, keeps the files of the asked
 * version and asks for their sizes. The tests of whole lookups load the fakes first and compare
 * the files returned, and several also check the request counts, which show caching and retries.
 */
#include "libraries/pyregistry/client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake/librariesregistry/fake_registry.h"
#include "libraries/registry/status_error.h"

namespace zolva::pyregistry {
namespace {

TEST(SimplePage, KeepsHashedAnchorsWithAbsoluteURLs) {
  // The anchors differ in what they lack: the second has no text, so its name comes from the URL;
  // the third has no hash and the fourth no "=" in its fragment, so both are dropped, as are those
  // without an href. The last shows that text inside nested tags is joined into one name.
  const std::string page = R"(<!DOCTYPE html><html><body>
<a href="../../files/demo-1.0-py3-none-any.whl#sha256=aa" data-requires-python="&gt;=3.8">demo-1.0-py3-none-any.whl</a>
<a href="https://cdn.example/demo-1.0.tar.gz#sha256=bb"></a>
<a href="/nohash/demo-1.0.zip">demo-1.0.zip</a>
<a href="demo-0.9.tar.gz#md5">demo-0.9.tar.gz</a>
<a>no attributes</a><a/>
<a href="x#sha256=cc"><span>demo</span>-0.8.zip</a>
</body></html>)";
  // Links resolve against this URL, trailing slash included: from /python/simple/demo/ two steps
  // up lead to /python/, so the first file lies under /python/files/.
  auto files = ParseSimpleHTML(page, "https://idx.example/python/simple/demo/");
  ASSERT_TRUE(files.ok());
  // Parsing alone sends no request, so each size is 0 here; GetFiles fills sizes in later.
  std::vector<SimpleFile> want = {
      {"demo-1.0-py3-none-any.whl", "sha256:aa", "https://idx.example/python/files/demo-1.0-py3-none-any.whl", 0},
      {"demo-1.0.tar.gz", "sha256:bb", "https://cdn.example/demo-1.0.tar.gz", 0},
      {"demo-0.8.zip", "sha256:cc", "https://idx.example/python/simple/demo/x", 0},
  };
  EXPECT_EQ(*files, want);
}

// A fragment's hash is kept only as an index writes one: a hash name, "=",
// hexadecimal digits (none, for a link without a digest), which are kept in
// lower case.
TEST(SimplePage, KeepsOnlyDigestsInTheFormAnIndexWrites) {
  // Only a.whl and b.whl survive. The others fail in turn on a byte that is not a digit, a space,
  // an escaped quote, an upper-case hash name, no hash name, an odd number of digits and a second
  // "=".
  const std::string page = "<a href=\"a.whl#sha256=aB09\">a.whl</a><a href=\"b.whl#sha3_256=\">b.whl</a>"
                           "<a href=\"c.whl#sha256=aa\xff\">c.whl</a><a href=\"d.whl#sha256=aa bb\">d.whl</a>"
                           "<a href=\"e.whl#sha256=aa%22\">e.whl</a><a href=\"f.whl#SHA256=aa\">f.whl</a>"
                           "<a href=\"g.whl#=aa\">g.whl</a><a href=\"h.whl#sha256=a\">h.whl</a>"
                           "<a href=\"i.whl#sha256=aa=bb\">i.whl</a>";
  auto files = ParseSimpleHTML(page, "https://idx.example/simple/demo/");
  ASSERT_TRUE(files.ok());
  std::vector<SimpleFile> want = {
      {"a.whl", "sha256:ab09", "https://idx.example/simple/demo/a.whl", 0},  // in lower case, as installers compare it
      {"b.whl", "sha3_256:", "https://idx.example/simple/demo/b.whl", 0},
  };
  EXPECT_EQ(*files, want);
}

TEST(SimplePage, FileNamesMatchTheVersion) {
  // Names compare with case and the separators "-", "_" and "." made equal, but the version must
  // match in full: 1.0.1 and even 1.0.0 are not 1.0. A bare "demo_pkg-1.0" counts, while the
  // unknown ending .tar.lz does not. In demo-pkg-extra-1.0 the name is another project's.
  struct Case {
    const char* file;
    bool want;
  } cases[] = {
      {"Demo_Pkg-1.0-py3-none-any.whl", true}, {"demo-pkg-1.0.tar.gz", true},  // the name as older tools wrote it
      {"Demo-Pkg-1.0.tar.gz", true},           {"demo_pkg-1.0.1.tar.gz", false},
      {"demo_pkg-1.0.tar.gz", true},           {"demo-pkg-1.0.1-py3-none-any.whl", false},
      {"demo_pkg-1.0.tar.lz", false},          {"demo_pkg-1.0", true},
      {"demo.pkg-1.0.zip", true},              {"demopkg", false},
      {"demo-1.0.tar.gz", false},              {"demo-pkg-extra-1.0.tar.gz", false},
      {"demo-pkg-1.0.0.tar.gz", false},        {"demo-pkg-1.0-1.tar.gz", false},  // 1.0.post1
  };
  for (const auto& c : cases) EXPECT_EQ(fileMatchesVersion(c.file, "demo-pkg", "1.0"), c.want) << c.file;
  // A rebuild's wheel under a local version is one of the plain version's:
  // a wheel of that release alone, for a version that names no local one.
  struct Local {
    const char* file;
    const char* version;
    bool want;
  } local[] = {
      {"demo_pkg-1.0+zvr.1-py3-none-any.whl", "1.0", true},
      {"Demo.Pkg-1.0+ZVR-cp312-cp312-manylinux_2_28_x86_64.whl", "1.0", true},
      {"demo_pkg-1.0+zvr.1-py3-none-any.whl", "1.0rc1", false},
      {"demo_pkg-1.0+zvr.1-py3-none-any.whl", "1.0+zvr.2", false},
      {"demo_pkg-1.0.1+zvr-py3-none-any.whl", "1.0", false},
      {"demo_pkg-1.0+-py3-none-any.whl", "1.0", false},
      {"demo_pkg-1.0+zvr!-py3-none-any.whl", "1.0", false},
      {"demo_pkg-1.0+zvr.tar.gz", "1.0", false},
      {"other-1.0+zvr-py3-none-any.whl", "1.0", false},
  };
  // The refusals follow from the rule: another release, a version asked with a different local
  // part, an empty or malformed local part, a source archive instead of a wheel, and another
  // project.
  for (const auto& c : local) EXPECT_EQ(fileMatchesVersion(c.file, "demo-pkg", c.version), c.want) << c.file;
  // A version is matched in its normal form, on either side.
  EXPECT_TRUE(fileMatchesVersion("python-dateutil-2.9.0-1.tar.gz", "python-dateutil", "2.9.0.post1"));
  // Here the asked version is the odd spelling: 1.0-RC-1 normalizes to 1.0rc1, which the file name
  // already uses.
  EXPECT_TRUE(fileMatchesVersion("demo_pkg-1.0rc1.tar.gz", "demo-pkg", "1.0-RC-1"));
}

// Two fakes play the indexes of one client. A test sets their order by the order of the URLs it
// passes to client().
class PyIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(first_.Start().empty());
    ASSERT_FALSE(second_.Start().empty());
  }
  HTTPClient client(std::vector<std::string> urls, ClientOptions o = {}) {
    // Overrides the wait whatever options a test passes in, so retries take milliseconds; the
    // number of attempts stays as the options have it.
    o.retry.firstWait = std::chrono::milliseconds(10);
    return HTTPClient(std::make_shared<credentials::LiteralCredentialProvider>("tok"), std::move(urls), false, o);
  }
  Context ctx_ = Context::Background();
  fake::LibrariesRegistry first_, second_;
};

TEST_F(PyIndexes, FirstIndexWinsAndSizesComeOnlyFromConfiguredHosts) {
  // A host that a page links to but that is not configured as an index. It is started and would
  // answer, so an empty request log proves that the client chose not to ask.
  fake::LibrariesRegistry elsewhere;
  ASSERT_FALSE(elsewhere.Start().empty());
  // The first link has no host and so resolves to second_ itself; the other points at elsewhere.
  second_.SetSimplePage("/simple", "my-pkg",
                        "<a href=\"/f/my_pkg-2.0-py3-none-any.whl#sha256=11\">my_pkg-2.0-py3-none-any.whl</a>"
                        "<a href=\"" + elsewhere.url() + "/f/my_pkg-2.0.tar.gz#sha256=22\">my_pkg-2.0.tar.gz</a>");
  second_.SetFileSize("/f/my_pkg-2.0-py3-none-any.whl", 1234);
  elsewhere.SetFileSize("/f/my_pkg-2.0.tar.gz", 99);
  // One URL ends in a slash and one does not; both must lead to /simple/my-pkg/, as the counts
  // below confirm.
  HTTPClient c = client({first_.url() + "/simple/", second_.url() + "/simple"});
  auto files = c.GetFiles(ctx_, "My.Pkg", "2.0");
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].Size, 1234);
  // Each file names the index it was listed on, here the second, since the first has no such page.
  EXPECT_EQ((*files)[0].RegistryURL, second_.url() + "/simple");
  // 0 stands for a size that was not learned, though the page lists the file and its hash all the
  // same.
  EXPECT_EQ((*files)[1].Size, 0);
  EXPECT_TRUE(elsewhere.Requests().empty());
  EXPECT_EQ(first_.RequestCount("/simple/my-pkg/"), 1);  // its 404 counts as an empty page
  // Every page once per index and name, whatever the versions asked.
  ASSERT_TRUE(c.GetFiles(ctx_, "my_pkg", "1.0").ok());
  // Still 1 after asking under another spelling and version: the pages are kept under the
  // normalized name, and an index's 404 is remembered too.
  EXPECT_EQ(first_.RequestCount("/simple/my-pkg/"), 1);
  EXPECT_EQ(second_.RequestCount("/simple/my-pkg/"), 1);
}

// The index's own server is one however its name is spelt.
TEST_F(PyIndexes, SizesComeFromTheIndexsServerUnderAnySpellingOfItsName) {
  // Keeps the colon, so the port can be put straight after a host name.
  const std::string port = second_.url().substr(second_.url().rfind(':'));
  second_.SetSimplePage("/simple", "p",
                        "<a href=\"http://LocalHost" + port + "/f/p-1-py3-none-any.whl#sha256=11\">p-1-py3-none-any.whl</a>");
  second_.SetFileSize("/f/p-1-py3-none-any.whl", 1234);
  // The page says LocalHost and the index URL localhost. Host names ignore case, so the file is on
  // the index's own server and its size may be asked for.
  auto files = client({"http://localhost" + port + "/simple"}).GetFiles(ctx_, "p", "1");
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Size, 1234);
}

// Each version asked of one page gets its own files, in the page's order,
// under every spelling the page and the lockfile may use: a version in its
// normal form or not, a source archive of an older name, a local build's
// wheel, a version that is no version at all.
TEST_F(PyIndexes, EachVersionOfAPageGetsItsOwnFiles) {
  // The order is mixed on purpose, so that files grouped by version can still be seen to keep the
  // page's order.
  const char* names[] = {"demo_pkg-1.0.tar.gz",           "demo_pkg-1.0+zvr.1-py3-none-any.whl",
                         "Demo-Pkg-1.0.1.tar.gz",         "demo_pkg-1.0-py3-none-any.whl",
                         "demo-pkg-2.0-RC-1.tar.gz",      "demo_pkg-2.0rc1-py3-none-any.whl",
                         "demo_pkg-nightly.tar.gz",       "other-1.0.tar.gz",
                         "demo_pkg-1.0.0-py3-none-any.whl"};
  std::string page;
  for (const char* n : names) page += fmt::format("<a href=\"/f/{0}#sha256=aa\">{0}</a>", n);
  first_.SetSimplePage("/s", "demo-pkg", page);
  HTTPClient c = client({first_.url() + "/s"});
  // The local build's wheel appears under both 1.0 and 1.0+ZVR.1, but asking for the local version
  // does not bring in the plain files. An unlisted version such as 3.0 gives an empty list, not an
  // error.
  struct {
    const char* version;
    std::vector<std::string> want;
  } cases[] = {
      {"1.0", {"demo_pkg-1.0.tar.gz", "demo_pkg-1.0+zvr.1-py3-none-any.whl", "demo_pkg-1.0-py3-none-any.whl"}},
      {"1.0.0", {"demo_pkg-1.0.0-py3-none-any.whl"}},
      {"1.0+ZVR.1", {"demo_pkg-1.0+zvr.1-py3-none-any.whl"}},
      {"1.0.1", {"Demo-Pkg-1.0.1.tar.gz"}},
      {"2.0rc1", {"demo-pkg-2.0-RC-1.tar.gz", "demo_pkg-2.0rc1-py3-none-any.whl"}},
      {"nightly", {"demo_pkg-nightly.tar.gz"}},
      {"3.0", {}},
  };
  for (const auto& k : cases) {
    auto files = c.GetFiles(ctx_, "Demo.Pkg", k.version);
    ASSERT_TRUE(files.ok()) << files.error().Message();
    std::vector<std::string> got;
    for (const auto& f : *files) got.push_back(f.Filename);
    EXPECT_EQ(got, k.want) << k.version;
  }
  // Seven versions asked, one page request: files are picked from the kept page for each version.
  EXPECT_EQ(first_.RequestCount("/s/demo-pkg/"), 1);
}

TEST_F(PyIndexes, DuplicateFileNamesKeepTheFirstIndex) {
  // Both pages use the same file name with different hashes, so the hash shows which index the
  // file was taken from.
  first_.SetSimplePage("/s", "p", "<a href=\"/p-1.whl#sha256=aa\">p-1-py3-none-any.whl</a>");
  second_.SetSimplePage("/s", "p", "<a href=\"/p-1.whl#sha256=bb\">p-1-py3-none-any.whl</a>");
  auto files = client({first_.url() + "/s", second_.url() + "/s"}).GetFiles(ctx_, "p", "1");
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Hash, "sha256:aa");
}

TEST_F(PyIndexes, FailuresEndTheCall) {
  // The second index could serve this name, but a refusal from the first must end the call. Only a
  // missing page lets the lookup go on; otherwise a failing index would silently be replaced by a
  // later one.
  first_.SetStatus("/s/denied/", 401, -1, "go away");
  second_.SetSimplePage("/s", "denied", "<a href=\"/d-1.whl#sha256=aa\">denied-1-py3-none-any.whl</a>");
  // Two 503 answers and then the page, which is the most that three attempts can get past; the
  // count of 3 below confirms it.
  first_.SetStatus("/s/flaky/", 503, 2);
  first_.SetSimplePage("/s", "flaky", "<a href=\"/f.whl#sha256=aa\">flaky-1-py3-none-any.whl</a>");
  first_.SetSimplePage("/s", "huge", std::string(2048, 'x'));
  ClientOptions small;
  // Twice as small as the 2048-byte page, while the short pages of the other names still fit.
  small.pageLimit = 1024;
  HTTPClient c = client({first_.url() + "/s", second_.url() + "/s"}, small);

  auto denied = c.GetFiles(ctx_, "denied", "1");
  ASSERT_FALSE(denied.ok());
  ASSERT_NE(regerr::AsStatusError(denied.error()), nullptr);
  EXPECT_EQ(denied.error().Message(), "unexpected status 401 for denied: go away");

  EXPECT_TRUE(c.GetFiles(ctx_, "flaky", "1").ok());
  EXPECT_EQ(first_.RequestCount("/s/flaky/"), 3);

  // A page over the limit is refused, never read in part.
  auto huge = c.GetFiles(ctx_, "huge", "1");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().Message(), "failed to read response for huge: the simple page is larger than 1024 bytes");

  // The name is refused by its form, with the name quoted in the message: it starts and ends with
  // a separator.
  EXPECT_EQ(c.GetFiles(ctx_, "-bad-", "1").error().Message(), "invalid Python package name: \"-bad-\"");
}

TEST_F(PyIndexes, PersistentOutageFailsAfterThreeAttempts) {
  // The 503 never runs out, so the count of three below is the client giving up.
  first_.SetStatus("/s/down/", 503, -1);
  auto got = client({first_.url() + "/s"}).GetFiles(ctx_, "down", "1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "failed to fetch simple page for down: transient HTTP 503");
  EXPECT_EQ(first_.RequestCount("/s/down/"), 3);
}

}  // namespace
}  // namespace zolva::pyregistry
