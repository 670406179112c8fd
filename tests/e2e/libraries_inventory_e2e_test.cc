// `zolva libraries inventory` as a user meets it: the built program against
// loopback Artifactory, Cloudsmith and web-directory fakes, with what
// reached them and the file it wrote.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "fake/inventory/artifact_services.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;


// Each test gets its own scratch directory and its own fake, because gtest builds a fresh fixture
// object per test. A test first loads an answer into services_, then runs the program through
// zolva(), and last reads the recorded requests and the file under work. Runs within one test
// share both the directory and the request log.
class LibrariesInventoryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-inventory-e2e");
    // The program runs in work rather than in dir_ itself, so a test can count what a run leaves
    // in its working directory.
    fs::create_directories(dir_ + "/work");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // listening fake.
    ASSERT_FALSE(services_.Start().empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"libraries", "inventory"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_CLOUDSMITH_API_URL"] = services_.url();
    // The caller's variables are written last and so win over the two defaults above.
    // RefusalsBeforeAnyRequest depends on this order to replace the Cloudsmith address with a host
    // that is not loopback.
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  std::string dir_;
  fake::ArtifactServices services_;
};

TEST_F(LibrariesInventoryE2E, JFrogJavaWritesTheInventoryFile) {
  // The last two segments of path are the artifact and the version, and the rest is the group:
  // org/apache/commons/commons-lang3/3.12.0 gives org.apache.commons, commons-lang3 and 3.12.0.
  services_.SetAQLAnswer(R"({"results":[{"repo":"libs-release","path":"org/apache/commons/commons-lang3/3.12.0",
      "name":"commons-lang3-3.12.0.jar","type":"file","size":1}],"range":{"start_pos":0,"end_pos":1,"total":1}})");
  const std::string ref = "jfrog:" + services_.url() + "/artifactory/libs-release/org/apache";
  auto r = zolva({ref, "-e", "java"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Inventory written to inventory.json\n");
  // The comparison covers the whole file, so it also fixes the sorted keys, the two-space indent
  // and the missing final newline. The type and size of the answer are not carried over.
  EXPECT_EQ(ReadText(dir_ + "/work/inventory.json"),
            "{\n  \"artifacts\": [\n    {\n      \"artifactId\": \"commons-lang3\",\n      \"extension\": \"jar\",\n"
            "      \"groupId\": \"org.apache.commons\",\n      \"path\": "
            "\"org/apache/commons/commons-lang3/3.12.0/commons-lang3-3.12.0.jar\",\n      \"repo\": \"libs-release\",\n"
            "      \"version\": \"3.12.0\"\n    }\n  ],\n  \"ecosystem\": \"java\",\n  \"source\": \"" +
                ref + "\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/work/inventory.json").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, which leaves the permissions: read and write for
  // the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto reqs = services_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // The first segment after /artifactory/ becomes the repo and the remainder, org/apache, becomes
  // a pattern with a star on both sides.
  EXPECT_TRUE(has(reqs[0].body, R"("repo":"libs-release", "path":{"$match":"*org/apache*"})")) << reqs[0].body;
  // This run sets no JFrog key, so the request must carry no credentials.
  EXPECT_EQ(reqs[0].Header("authorization"), "");
  // Only the file and nothing beside it: the write went through a renamed
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/work"), fs::directory_iterator()), 1);
}

TEST_F(LibrariesInventoryE2E, RefusalsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // Java fails only by its capital letter, since java is accepted elsewhere in these tests. The
  // two example.test cases pair plain http with a host that is not loopback, once in the reference
  // with a key set and once in the API address.
  const Case cases[] = {
      {{"jfrog:" + services_.url() + "/artifactory/libs/x", "-e", "Java"},
       {},
       "unsupported ecosystem type: Java (supported: java, python)"},
      {{"jfrog:http://example.test/artifactory/libs/x", "-e", "java"},
       {{"JFROG_API_KEY", "secret-key"}},
       "refusing to send the JFrog API key to http://example.test/artifactory/api/search/aql: keys travel only over "
       "https or to the loopback interface"},
      {{"cloudsmith:acme/..", "-e", "python"}, {}, "repository \"..\" is not a usable name"},
      {{"cloudsmith:acme/x", "-e", "python"},
       {{"ZOLVA_CLOUDSMITH_API_URL", "http://example.test"}},
       "the Cloudsmith API must be https, or plain http to the loopback interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = zolva(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    // Both streams are searched, since a refusal about the key could quote it. Only the case that
    // sets JFROG_API_KEY can trip this check.
    EXPECT_FALSE(has(r.err + r.out, "secret-key"));
  }
  // The cases share one fake and nothing clears its log, so a single check after the loop covers
  // them all.
  EXPECT_TRUE(services_.Requests().empty());
  EXPECT_FALSE(fs::exists(dir_ + "/work/inventory.json"));
}

TEST_F(LibrariesInventoryE2E, CloudsmithPythonAndAMissingRepository) {
  // The three packages differ in one respect each: the first is complete, the second has no
  // identifiers and is still listed under its plain name, and the third is maven and drops out of
  // a python inventory. That leaves the two artifacts reported below.
  services_.SetCloudsmithPackages("acme", "python-packages", R"([
      {"name":"requests","version":"2.31.0","format":"python","identifiers":{"name":"requests"}},
      {"name":"<b>&","version":"1","format":"python"},
      {"name":"lib","version":"1","format":"maven","identifiers":{"group_id":"g","name":"lib"}}])");
  // Nothing has created out/nested, so the run has to make the directories itself. The address and
  // the count checked below are asked for with --verbose.
  auto r = zolva({"cloudsmith:acme/python-packages", "-e", "python", "-o", "out/nested/inv.json", "--verbose"},
                 {{"CLOUDSMITH_API_KEY", "ck-secret-1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Accessing Cloudsmith API: " + services_.url() + "/v1/packages/acme/python-packages/\n"));
  EXPECT_TRUE(has(r.out, "Found 2 artifacts\nInventory written to out/nested/inv.json\n")) << r.out;
  EXPECT_FALSE(has(r.out, "ck-secret-1"));
  EXPECT_EQ(ReadText(dir_ + "/work/out/nested/inv.json"),
            "{\n  \"artifacts\": [\n    {\n      \"name\": \"requests\",\n      \"version\": \"2.31.0\"\n    },\n"
            "    {\n      \"name\": \"\\u003cb\\u003e\\u0026\",\n      \"version\": \"1\"\n    }\n  ],\n"
            "  \"ecosystem\": \"python\",\n  \"source\": \"cloudsmith:acme/python-packages\"\n}");
  EXPECT_EQ(services_.Requests()[0].Header("x-api-key"), "ck-secret-1");

  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the program starts. The failing run has no -o and would therefore write to this very
  // file, which must keep its content.
  std::ofstream(dir_ + "/work/inventory.json") << "keep";
  auto missing = zolva({"cloudsmith:acme/gone", "-e", "java"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err,
                  "failed to generate inventory: repository not found: organization \"acme\" or repository \"gone\" "
                  "does not exist or is not accessible (status 404)"))
      << missing.err;
  EXPECT_EQ(ReadText(dir_ + "/work/inventory.json"), "keep");
}

TEST_F(LibrariesInventoryE2E, PlainURLsGoToTheGenericGenerator) {
  // The metadata lists 1.0 and 2.0, and the inventory expected below holds one record, for 1.0. It
  // has neither repo nor path, unlike the JFrog records.
  services_.SetPage("/maven2/org/lib/maven-metadata.xml",
                    "<metadata><groupId>org</groupId><artifactId>lib</artifactId><versioning><versions>"
                    "<version>1.0</version><version>2.0</version></versions></versioning></metadata>");
  // This is the counterpart of the "keep" check: a run that succeeds replaces the file already
  // there.
  std::ofstream(dir_ + "/work/inventory.json") << "old";
  const std::string ref = services_.url() + "/maven2/org/lib";
  auto r = zolva({ref, "-e", "java"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadText(dir_ + "/work/inventory.json"),
            "{\n  \"artifacts\": [\n    {\n      \"artifactId\": \"lib\",\n      \"extension\": \"jar\",\n"
            "      \"groupId\": \"org\",\n      \"version\": \"1.0\"\n    }\n  ],\n  \"ecosystem\": \"java\",\n"
            "  \"source\": \"" + ref + "\"\n}");
  auto empty = zolva({"remote:" + services_.url() + "/maven2/org/none", "-e", "python"});
  EXPECT_EQ(empty.status, 1);  // the directory page is a 404
  // A page that exists but has no links is a success with an empty list, while the missing page
  // above is an error.
  services_.SetPage("/simple/", "<html>no links</html>");
  auto none = zolva({"remote:" + services_.url() + "/simple/", "-e", "python"});
  ASSERT_EQ(none.status, 0) << none.err;
  // The file still held the java inventory from the first run, so finding an empty list proves
  // that the last run replaced it.
  EXPECT_TRUE(has(ReadText(dir_ + "/work/inventory.json"), "\"artifacts\": [],"));
}

// Real distribution names on a directory page: each record names the
// version its file holds (a version without a dot, post and date releases,
// a local version, a build tag), and a name no specification writes is
// skipped.
TEST_F(LibrariesInventoryE2E, PythonRecordsNameTheVersionsOfTheirFiles) {
  // The name is the normalized one, with underscores and dots turned into hyphens: zope.interface
  // becomes zope-interface. In pkg-1.0-1-py3-none-any.whl the second 1 is the build tag, so the
  // version stays 1.0.
  struct Case {
    const char* file;
    const char* name;  // nullptr: skipped
    const char* version;
  } cases[] = {
      {"pywin32-312-cp312-cp312-win_amd64.whl", "pywin32", "312"},
      {"pywin32-312-cp39-cp39-win32.whl", "pywin32", "312"},
      {"python_dateutil-2.9.0.post0-py2.py3-none-any.whl", "python-dateutil", "2.9.0.post0"},
      {"types_requests-2.33.0.20260712-py3-none-any.whl", "types-requests", "2.33.0.20260712"},
      {"pytz-2026.1.post1-py2.py3-none-any.whl", "pytz", "2026.1.post1"},
      {"torch-2.4.0+cu124-cp312-cp312-linux_x86_64.whl", "torch", "2.4.0+cu124"},
      {"numpy-2.1.0-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl", "numpy", "2.1.0"},
      {"pkg-1.0-1-py3-none-any.whl", "pkg", "1.0"},
      {"not-a-wheel.whl", nullptr, nullptr},
      {"python-dateutil-2.9.0.post0.tar.gz", "python-dateutil", "2.9.0.post0"},
      {"pytz-2026.1.post1.tar.gz", "pytz", "2026.1.post1"},
      {"zope.interface-7.0.3.tar.gz", "zope-interface", "7.0.3"},
      {"pkg-latest.tar.gz", nullptr, nullptr},
  };
  std::string page = "<html><body>\n";
  // Links are built from the same table that is checked below, so a new case needs only a new row.
  for (const Case& c : cases) page += std::string("<a href=\"") + c.file + "\">" + c.file + "</a>\n";
  services_.SetPage("/pypi/files/", page + "</body></html>\n");
  const std::string ref = "remote:" + services_.url() + "/pypi/files/";
  auto r = zolva({ref, "-e", "python", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  nlohmann::json doc = nlohmann::json::parse(ReadText(dir_ + "/work/inventory.json"));
  // Records are keyed by file name and not by project, because pywin32, pytz and python-dateutil
  // each occur twice and would overwrite one another.
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& a : doc["artifacts"])
    got[fs::path(a["path"].get<std::string>()).filename().string()] = {a["name"], a["version"]};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A skipped file must be absent from the inventory and also be named in the output, which is
    // why the run above is verbose.
    if (c.name == nullptr) {
      EXPECT_EQ(got.count(c.file), 0u);
      EXPECT_TRUE(has(r.out, std::string("Could not parse Python package info for ") + c.file)) << r.out;
      // The comparison below would build a std::string from the null name, which is undefined, so
      // skipped cases must leave the loop body here.
      continue;
    }
    // The count has to be checked before the lookup, since operator[] on a missing key would
    // insert an empty pair.
    ASSERT_EQ(got.count(c.file), 1u) << ReadText(dir_ + "/work/inventory.json");
    EXPECT_EQ(got[c.file], (std::pair<std::string, std::string>{c.name, c.version}));
  }
}

}  // namespace
}  // namespace zolva::testing
