// Runs the built probe over the fixtures: list works, roundtrip is exact.
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/test_paths.h"

namespace {

// status is what pclose() returned, a wait status and not a bare exit code: 0 means the probe
// exited with 0. It stays -1 when popen() failed.
struct ProbeRun {
  int status;
  std::string out;
};

// The shell splits args, so a path in it must hold no spaces. Only stdout is collected.
ProbeRun run(const std::string& args) {
  std::string cmd = std::string(PROBE_BINARY) + " " + args + " 2>/dev/null";
  ProbeRun r{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose() waits for the probe, so the pipe is read to its end first; closing it early could
  // stop a probe that is still writing.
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
    ProbeRun rt = run("roundtrip " + testdata(c.file));
    ASSERT_EQ(rt.status, 0);
    EXPECT_EQ(rt.out, *zolva::files::ReadFile(testdata(c.file), zolva::files::Confinement::OwnTemporary()));
    ProbeRun list = run("list " + testdata(c.file));
    ASSERT_EQ(list.status, 0);
    // JSON escapes a newline inside a string, so the newlines counted are exactly the line ends
    // that list printed.
    EXPECT_EQ(static_cast<size_t>(std::count(list.out.begin(), list.out.end(), '\n')), c.packages);
  }
}

TEST(PylockfileProbe, UpdateWritesTheEditedFile) {
  std::string edits = ::testing::TempDir() + "/pyprobe-edits.json";
  std::string digest(64, 'e');
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the probe opens it.
  std::ofstream(edits) << R"([{"name": "cfgv", "version": "3.4.0", "files": [{"filename": "cfgv-3.4.0.tar.gz",
      "hash": "sha256:)" << digest << R"(", "url": "https://files.pythonhosted.org/packages/11/74/539e56497d9bd1d484fd863dd69cbbfa653cd2aa27abfe35653494d85e94/cfgv-3.4.0.tar.gz", "size": 7114}]}])";
  ProbeRun r = run("update " + testdata("uv.lock") + " " + edits);
  ASSERT_EQ(r.status, 0);
  std::string want = *zolva::files::ReadFile(testdata("uv.lock"), zolva::files::Confinement::OwnTemporary());
  std::string old = "e52591d4c5f5dead8e0f673fb16db7949d2cfb3f7da4582893288f0ded8fe560";
  // The expected file differs from the fixture in this one digest, so a change to any other byte
  // fails the comparison. If the fixture loses the old digest, find() gives npos and replace()
  // throws.
  want.replace(want.find(old), old.size(), digest);
  EXPECT_EQ(r.out, want);
}

TEST(PylockfileProbe, BadUsageAndUnknownFormat) {
  EXPECT_NE(run("list").status, 0);
  EXPECT_NE(run("list " + std::string(ZOLVA_SOURCE_DIR) + "/CMakeLists.txt").status, 0);
}

}  // namespace
