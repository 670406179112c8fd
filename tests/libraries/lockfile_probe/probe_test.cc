/*
 * Tests the lockfile driver both in process and as a built program. The in-process tests pass
 * contents straight to the Run functions, while the others start the probe through a shell and
 * check its exit status and output. Fixtures come from the source tree, and tests that need
 * changed files write them into a fresh temporary folder. One list of writable lockfiles serves
 * both the roundtrip test and the seeds of the mutation test.
 */
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "fuzz_entries.h"
#include "probe.h"
#include "support/test_paths.h"

namespace zolva::lockfileprobe {
namespace {

namespace fs = std::filesystem;

std::string testdata(const std::string& rel) {
  return std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/lockfile/testdata/" + rel;
}

// Opened in binary mode so that line breaks arrive unchanged. A file that cannot be opened yields
// an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ProbeRun {
  int status;
  std::string out;
};

// The arguments pass through the shell unquoted, so paths must hold no spaces or special
// characters. The status is -1 when the pipe could not be opened or the probe did not exit
// normally, for instance when a signal ended it.
ProbeRun probe(const std::string& args) {
  std::string cmd = std::string(LOCKFILE_PROBE_BIN) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ProbeRun r{-1, {}};
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into its argument, hence a local array and not a literal.
    char tmpl[] = "/tmp/zolva-probe-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& data) {
    // The name may hold a subfolder, as in "a/package-lock.json", so its parents are created
    // first.
    fs::create_directories(fs::path(dir_ / fs::path(name)).parent_path());
    std::string path = (fs::path(dir_) / name).string();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // probe reads it.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  fs::path dir_;
};

const char* kWritable[] = {"npm-v3/package-lock.json", "npm-v2/package-lock.json", "npm-v1/package-lock.json",
                           "npm-v1-noresolved/package-lock.json", "npm-shrinkwrap/npm-shrinkwrap.json",
                           "bun/bun.lock", "pnpm-v6/pnpm-lock.yaml", "pnpm-v7/pnpm-lock.yaml",
                           "pnpm-v8/pnpm-lock.yaml", "pnpm-v9/pnpm-lock.yaml", "yarn-berry/yarn.lock",
                           "yarn-berry-v6-workspaces/yarn.lock"};

TEST(Probe, ListsPackagesAsJSONLines) {
  // The first argument is only a name for choosing the codec and for messages; the contents are
  // already in the second.
  auto out = RunList("package-lock.json", readFile(testdata("npm-v3/package-lock.json")));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The package is installed under the alias "ms-old", so name and key carry the alias while
  // registryName carries "ms". The newline after the object pins it as a complete line.
  EXPECT_NE(out->find(R"({"name":"ms-old","version":"2.0.0","integrity":"sha512-Tpp60P6IUJDTuOq/5Z8cdskzJujfwqfOTkrwIwj7IRISpnkJnT6SyJ4PCPnGMoFjC9ddhal5KVIYtAt97ix05A==","resolved":"","key":"ms-old","registryName":"ms"})"
                      "\n"),
            std::string::npos)
      << *out;
  auto deno = RunList("x/deno.lock", readFile(testdata("deno/deno.lock")));
  ASSERT_TRUE(deno.ok());
  // Each package is one line, so counting newlines counts packages.
  EXPECT_EQ(std::count(deno->begin(), deno->end(), '\n'), 15);
  // A workspace member imported by another member has no specifier: noted.
  std::vector<std::string> notes;
  auto ws = RunList("x/deno.lock", readFile(testdata("deno-workspace/deno.lock")), &notes);
  ASSERT_TRUE(ws.ok()) << ws.error().Message();
  EXPECT_EQ(std::count(ws->begin(), ws->end(), '\n'), 3);
  EXPECT_EQ(notes, (std::vector<std::string>{"skipped workspace dependency \"jsr:@s/b@1\": no specifier resolves it "
                                             "(a workspace member, or an import never resolved)"}));
}

TEST_F(TempDir, RoundtripIsByteIdentical) {
  for (const char* rel : kWritable) {
    std::string data = readFile(testdata(rel));
    std::string crlf;
    for (char c : data) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Drops every trailing newline: for "a\n\n" the last other character is at 0, so the first 1
    // character is kept.
    std::string bare = data.substr(0, data.find_last_not_of('\n') + 1);
    int i = 0;
    for (const std::string& variant : {data, crlf, bare}) {
      // Each variant gets its own numbered folder, because the file name has to stay as it is for
      // the codec to recognize it.
      std::string path = write(std::to_string(i++) + "/" + fs::path(rel).filename().string(), variant);
      ProbeRun r = probe("roundtrip " + path);
      EXPECT_EQ(r.status, 0) << rel;
      // Comparing inside EXPECT_TRUE keeps whole lockfiles out of the failure text. The index was
      // already advanced, so variants are reported from 1.
      EXPECT_TRUE(r.out == variant) << rel << " variant " << i;
    }
  }
}

TEST_F(TempDir, UpdateChangesOnlyTheEditedValues) {
  // npm 6 wrote tarball URLs, which newer npm leaves out for the registry.
  std::string data = readFile(testdata("npm-v1/package-lock.json"));
  std::string lock = write("package-lock.json", data);
  // Has the length of a real SHA-512 value: 64 bytes take 88 base64 characters, 86 plus two of
  // padding.
  const std::string sri = "sha512-" + std::string(86, 'Q') + "==";
  // The third edit matches no package. That gives a note, not a failure, so the status below is
  // still 0.
  std::string edits = write("edits.json", R"([{"name": "debug", "version": "2.6.9", "integrity": ")" + sri +
                                              R"("}, {"name": "@isaacs/string-locale-compare", "version": "1.1.0", "resolved": "https://m/s.tgz"}, {"name": "nothing", "version": "0.0.0", "integrity": "x"}])");
  ProbeRun r = probe("update " + lock + " " + edits);
  ASSERT_EQ(r.status, 0);
  // Mask the new values and the old ones: what remains is identical.
  std::string oldDebug = "sha512-bC7ElrdJaJnPbAP+1EotYvqZsb3ecl5wi6Bfi6BJTUcNowp6cvspg0jXznRTKDjm/E7AdgFBVeAPVMNcKGsHMA==";
  std::string oldURL = "https://registry.npmjs.org/@isaacs/string-locale-compare/-/string-locale-compare-1.1.0.tgz";
  // Replaces each occurrence with "#" and checks how many there were. Searching on from the same
  // position still ends, since each replacement removes one match.
  auto mask = [](std::string s, const std::string& what, int want) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
      s.replace(at, what.size(), "#");
      ++n;
    }
    EXPECT_EQ(n, want) << what;
    return s;
  };
  // The hash counts are 2 because the old hash stands twice in the fixture, and one edit has to
  // reach both places.
  EXPECT_EQ(mask(mask(r.out, sri, 2), "https://m/s.tgz", 1), mask(mask(data, oldDebug, 2), oldURL, 1));
}

TEST_F(TempDir, Refusals) {
  std::string dupl = write("a/package-lock.json", R"({"lockfileVersion": 3, "packages": {"a": {}, "a": {}}})");
  // The byte C3 opens a two-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
  std::string utf8 = write("b/package-lock.json", "{\"lockfileVersion\": 3, \"packages\": {\"\xc3\": {}}}");
  std::string deno = write("c/deno.lock", R"({"version": "4"})");
  // In this raw string the JSON holds `a\/b`, which parses to "a/b". The parsed hash therefore
  // differs from the bytes in the file, and the in-place edit is refused.
  std::string bun = write("d/bun.lock", R"({"lockfileVersion": 1, "packages": {"a": ["a@1.0.0", "", {}, "sha512-a\/b"]}})");
  std::string edit = write("edits.json", R"([{"name": "a", "version": "1.0.0", "integrity": "sha512-c"}])");
  struct Case {
    std::string cmd, want;
  } cases[] = {
      {"roundtrip " + dupl, "failed to parse package-lock.json: duplicate member name \"a\""},
      {"roundtrip " + utf8, "failed to parse package-lock.json: "},
      {"list " + deno, "unsupported deno.lock version \"4\": only version 5 is supported"},
      {"update " + bun + " " + edit, "bun package \"a\" integrity bytes no longer match parsed value"},
  };
  for (const auto& c : cases) {
    // The order of redirections matters: stderr is pointed at the pipe first, then stdout alone is
    // discarded. Swapped, both would be lost.
    std::string cmd = std::string(LOCKFILE_PROBE_BIN) + " " + c.cmd + " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::string err;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
    int st = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(st), 1) << c.cmd;
    // Only a prefix is compared, so a case may leave the tail of its message open, as the UTF-8
    // one does.
    EXPECT_EQ(err.substr(0, std::string("lockfile-probe: ").size() + c.want.size()), "lockfile-probe: " + c.want)
        << err;
  }
  EXPECT_NE(RunList("x/package-lock.json", "{\"lockfileVersion\": 3, \"packages\": {\"\xc3\": {}}}")
                .error()
                .Message()
                .find("UTF-8"),
            std::string::npos);
}

// bun.lockb is read through bun; without bun on the search path the probe
// says so.
TEST(Probe, BunLockbNeedsBun) {
  std::string lockb = testdata("bun-lockb/bun.lockb");
  // The changed PATH applies to this one command. With stderr merged into the pipe, the exact
  // comparison below also shows that nothing was printed to stdout.
  std::string cmd = "PATH=/nonexistent " + std::string(LOCKFILE_PROBE_BIN) + " list " + lockb + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(out, "lockfile-probe: convert \"" + lockb +
                     "\" with bun: resolve bun executable: executable \"bun\" did not resolve to an absolute path\n");
}

// The fuzz entry points over seeded mutations of the fixtures: no crash, no
// hang, no broken property.
TEST(Probe, FuzzEntriesOnSeededMutations) {
  // A fixed seed and plain remainders, not library distributions, give the same mutations with
  // every standard library.
  std::mt19937 rng(20240611);
  std::vector<std::string> seeds;
  for (const char* rel : kWritable) seeds.push_back(readFile(testdata(rel)));
  seeds.push_back(readFile(testdata("deno/deno.lock")));
  const char tokens[] = "{}[]\",:\\ \n/*0-9aeu@";
  for (int i = 0; i < 3000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    int mutations = 1 + static_cast<int>(rng() % 4);
    // Stops once the string is empty, since the remainder by a size of 0 is undefined.
    for (int m = 0; m < mutations && !s.empty(); ++m) {
      size_t at = rng() % s.size();
      switch (rng() % 4) {
        // Subtracting 1 leaves out the terminating zero of the token array.
        case 0: s[at] = tokens[rng() % (sizeof tokens - 1)]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        case 2: s.insert(at, 1, tokens[rng() % (sizeof tokens - 1)]); break;
        // Truncates at the chosen position; position 0 empties the string.
        case 3: s.resize(at); break;
      }
    }
    auto* d = reinterpret_cast<const uint8_t*>(s.data());
    FuzzStrictJSON(d, s.size());
    FuzzNpmLockfile(d, s.size());
    FuzzBunLockfile(d, s.size());
  }
  for (const auto& s : seeds) {  // unmutated seeds exercise the full rewrite path
    auto* d = reinterpret_cast<const uint8_t*>(s.data());
    // Every seed goes to every entry point, so each also meets formats it has to refuse cleanly.
    FuzzStrictJSON(d, s.size());
    FuzzNpmLockfile(d, s.size());
    FuzzBunLockfile(d, s.size());
  }
}

TEST(Probe, CodecsRegisterByPriority) {
  auto codecs = Codecs();
  ASSERT_GE(codecs.size(), 2u);
  EXPECT_EQ(codecs.front().name, "deno");
  // No codec accepts this name, so Open has to return an error.
  EXPECT_FALSE(Open("notes.txt", "hello").ok());
}

}  // namespace
}  // namespace zolva::lockfileprobe
