// The session folder: which server ids may name it, the private parent, the
// tool records and the build-log names.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/session/folder.h"
#include "base/json.h"
#include "support/run_program.h"

namespace zolva::agent::session {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree, with TMPDIR and the working directory pointed into it.
// DiskWriter keeps its files below TMPDIR and its link below the working directory, so both must
// be redirected before any writer opens.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::zolva::testing::MakeTempDir("zolva-session-folder");
    fs::create_directories(dir_ + "/tmp");
    fs::create_directories(dir_ + "/work");
    // An empty oldTmp_ stands for an unset TMPDIR, and TearDown then unsets the variable instead
    // of setting it to an empty string.
    oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    oldCwd_ = fs::current_path();
    fs::current_path(dir_ + "/work");
  }
  void TearDown() override {
    // The process leaves the tree before remove_all deletes it; otherwise the next current_path()
    // call would fail in a directory that is gone.
    fs::current_path(oldCwd_);
    if (oldTmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string dir_, oldTmp_;
  fs::path oldCwd_;
};

TEST_F(FolderTest, OnlyOnePlainPathElementNamesAFolder) {
  struct Case {
    const char* id;
    bool safe;
  } cases[] = {{"s1", true},       {"a.b_c-D9", true}, {"", false},   {".", false},   {"..", false},
               {"../../x", false}, {"a/b", false},     {"a b", false}, {"a\\b", false}, {"x\n", false}};
  for (const auto& c : cases) EXPECT_EQ(isSafeSessionID(c.id), c.safe) << c.id;

  // Joined to the parent tmp/zolvane-tarpen, this id would resolve to dir_ + "/x", the first path
  // checked below. The second check shows that the refusal comes before the .zolvane folder is
  // made.
  DiskWriter bad("../../x");
  EXPECT_FALSE(bad.Open(Context::Background(), DiskWriter::Earlier::kCleared).ok());
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
  EXPECT_FALSE(fs::exists(dir_ + "/work/.zolvane"));
}

TEST_F(FolderTest, TheSharedParentIsPrivateAndNeverALink) {
  DiskWriter w("s1");
  ASSERT_TRUE(w.Open(Context::Background(), DiskWriter::Earlier::kCleared).ok());
  // lstat looks at the entry itself, so a link in the parent's place would not pass by showing its
  // target's mode.
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ + "/tmp/zolvane-tarpen").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(w.Path(), ".zolvane/session/s1");
  EXPECT_EQ(fs::read_symlink(".zolvane/session/s1"), dir_ + "/tmp/zolvane-tarpen/s1");

  // The parent is replaced by a link to a real, writable directory. Following it would work, so
  // only a check for links can make Open fail.
  fs::remove_all(dir_ + "/tmp/zolvane-tarpen");
  fs::create_directories(dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/tmp/zolvane-tarpen");
  DiskWriter redirected("s2");
  Status s = redirected.Open(Context::Background(), DiskWriter::Earlier::kCleared);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("symbolic link"), std::string::npos) << s.error().Message();
  // Nothing may be created through the link before the refusal.
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere/s2"));
}

// A later session with the same id starts empty unless it resumes: an
// earlier session's report must not pass as this one's.
TEST_F(FolderTest, AnEarlierSessionsFilesStayOnlyForTheSessionThatResumes) {
  const std::string report = dir_ + "/tmp/zolvane-tarpen/s1/build-report.md";
  {
    DiskWriter first("s1");
    ASSERT_TRUE(first.Open(Context::Background(), DiskWriter::Earlier::kCleared).ok());
    ASSERT_TRUE(first.WriteFile("build-report.md", "earlier report").ok());
    ASSERT_TRUE(first.StoreLog("b1", "earlier build").ok());
  }
  // kResumed keeps the folder as the first writer left it, while kCleared below empties it for the
  // same id.
  DiskWriter resumed("s1");
  ASSERT_TRUE(resumed.Open(Context::Background(), DiskWriter::Earlier::kResumed).ok());
  EXPECT_EQ(*resumed.ReadFile("build-report.md"), "earlier report");

  DiskWriter fresh("s1");
  ASSERT_TRUE(fresh.Open(Context::Background(), DiskWriter::Earlier::kCleared).ok());
  EXPECT_FALSE(fs::exists(report));
  EXPECT_FALSE(fresh.LoadLog("b1").ok());
  // Clearing removes the stored log but leaves the session with a logs directory. The link in the
  // working directory still exists from the earlier opens, and Open must cope with that.
  EXPECT_TRUE(fs::is_directory(dir_ + "/tmp/zolvane-tarpen/s1/logs"));
  EXPECT_EQ(fs::read_symlink(".zolvane/session/s1"), dir_ + "/tmp/zolvane-tarpen/s1");
}

TEST_F(FolderTest, ToolRecordsAndBuildLogs) {
  auto w = std::make_shared<DiskWriter>("s1");
  ASSERT_TRUE(w->Open(Context::Background(), DiskWriter::Earlier::kCleared).ok());
  ToolLogger log(w);
  auto now = std::chrono::system_clock::now();
  // Nine calls use up the numbers 001 to 009, so the next two records are 010 and 011. This pins
  // the padding to three digits.
  for (int i = 1; i <= 9; ++i) log.LogToolCall("r", "t", "{}", {}, "", "", now);
  log.LogToolCall("r10", "read_context_file", "not json", std::chrono::milliseconds(1500), R"({"a":1})", "", now);
  log.LogToolCall("r11", "boom", "", {}, "", "it broke", now);
  // The file name is built from the running number and the tool name; the request id "r10" plays
  // no part in it.
  auto rec = nlohmann::json::parse(*w->ReadFile("tools/010-read_context_file.json"));
  // Parameters that do not parse are kept as a JSON string, while a result that parses is nested
  // as an object. Of result and error, the empty one is left out.
  EXPECT_EQ(rec["parameters"], "not json");
  EXPECT_EQ(rec["result"]["a"], 1);
  EXPECT_FALSE(rec.contains("error"));
  EXPECT_EQ(rec["duration_ms"], 1500);
  auto failed = nlohmann::json::parse(*w->ReadFile("tools/011-boom.json"));
  EXPECT_EQ(failed["parameters"], "");
  EXPECT_EQ(failed["error"], "it broke");
  EXPECT_FALSE(failed.contains("result"));

  EXPECT_TRUE(w->StoreLog("sha256:0a1b", "log").ok());
  EXPECT_EQ(std::string(w->LoadLog("sha256:0a1b")->bytes()), "log");
  // The colon in "sha256:0a1b" was accepted above, so it is the slash that rules out "repo/app:1".
  for (const char* id : {"", "repo/app:1", "a b", "../x"}) {
    Status s = w->StoreLog(id, "x");
    ASSERT_FALSE(s.ok()) << id;
    // rfind with position 0 matches at the start only, which makes this a prefix test.
    EXPECT_EQ(s.error().Message().rfind("invalid log ID: \"", 0), 0u) << s.error().Message();
  }
}

TEST(NormalizeJSON, KeepsJSONAndQuotesTheRest) {
  EXPECT_EQ(normalizeJSON(R"({"a":[1]})"), R"({"a":[1]})");
  EXPECT_EQ(normalizeJSON(""), "\"\"");
  // The inner quote is escaped, so the output is itself valid JSON.
  EXPECT_EQ(normalizeJSON("a\"b"), R"("a\"b")");
}

}  // namespace
}  // namespace zolva::agent::session
