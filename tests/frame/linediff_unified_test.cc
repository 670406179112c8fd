// The unified diff against its peers: GNU diff writes the same text, and
// patch turns the old text into the new one with it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "frame/linediff.h"

namespace zolva::linediff {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class UnifiedDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zolva-unified-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Our diff equals diff -u's, and patch applies it.
  void checkAgainstPeers(const std::string& a, const std::string& b) {
    write("old", a);
    write("new", b);
    std::string ours = Unified(a, b, "a/lock", "b/lock");
    std::string theirs = run("cd " + dir_.string() + " && diff -u --label a/lock --label b/lock old new");
    EXPECT_EQ(ours, theirs);
    checkApplies(a, b, ours);
  }
  void checkApplies(const std::string& a, const std::string& b, const std::string& diff) {
    write("work", a);
    write("patch", diff);
    run("cd " + dir_.string() + " && patch -s work patch 2>&1");
    EXPECT_EQ(read("work"), b);
  }
  fs::path dir_;
};

TEST_F(UnifiedDiff, MatchesDiffAndPatch) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n"},
      {"1\n2\n3\n4\n5\n6\n7\n", "1\nx\n3\n4\n5\n6\ny\n"},  // changes 4 lines apart share a hunk
      {"a\nb\n", "a\nb\nc\n"},
      {"a\nb\nc\n", "b\nc\n"},
      {"a\nb", "a\nc"},  // no line feed at the end
      {"a\nb", "a\nb\n"},
      {"", "x\n"},
      {"x\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    checkAgainstPeers(c.a, c.b);
  }
}

TEST_F(UnifiedDiff, EqualTextsGiveNothing) { EXPECT_EQ(Unified("a\n", "a\n", "a/x", "b/x"), ""); }

// A lockfile where every entry changes: one pass, still what patch needs.
TEST_F(UnifiedDiff, EveryEntryChanged) {
  std::string a, b;
  for (int i = 0; i < 10000; ++i) {
    std::string name = "\"node_modules/p" + std::to_string(i) + "\": {\n";
    a += name + "  \"integrity\": \"sha512-old" + std::to_string(i) + "\"\n},\n";
    b += name + "  \"integrity\": \"sha512-old" + std::to_string(i) + " sha512-new\"\n},\n";
  }
  checkApplies(a, b, Unified(a, b, "a/lock", "b/lock"));
}

// A block whose lines moved cannot be re-synchronised nearby: Myers finds
// the script, and the result still applies.
TEST_F(UnifiedDiff, FallsBackToMyersFarFromResync) {
  std::string a, b;
  for (int i = 0; i < 40; ++i) a += "line " + std::to_string(i) + "\n";
  for (int i = 20; i < 40; ++i) b += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i) b += "line " + std::to_string(i) + "\n";
  checkApplies(a, b, Unified(a, b, "a/lock", "b/lock"));
}

}  // namespace
}  // namespace zolva::linediff
