// Runs the built probe over the fixtures: list works, roundtrip is exact.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"

namespace {

struct Run {
  int status;
  std::string out;
};

Run run(const std::string& args) {
  std::string cmd = std::string(PROBE_BINARY) + " " + args + " 2>/dev/null";
  Run r{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

std::string testdata(const std::string& name) {
  return std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/pylockfile/testdata/" + name;
}

TEST(PylockfileProbe, RoundtripIsExactAndListGivesOneLinePerPackage) {
  struct Case {
    const char* file;
    size_t packages;
  } cases[] = {{"uv.lock", 27}, {"poetry.lock", 78}, {"pdm.lock", 10}, {"pylock-pdm.toml", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Run rt = run("roundtrip " + testdata(c.file));
    ASSERT_EQ(rt.status, 0);
    EXPECT_EQ(rt.out, *zolva::files::ReadFile(testdata(c.file)));
    Run list = run("list " + testdata(c.file));
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(static_cast<size_t>(std::count(list.out.begin(), list.out.end(), '\n')), c.packages);
  }
}

TEST(PylockfileProbe, BadUsageAndUnknownFormat) {
  EXPECT_NE(run("list").status, 0);
  EXPECT_NE(run("list " + std::string(ZOLVA_SOURCE_DIR) + "/CMakeLists.txt").status, 0);
}

}  // namespace
