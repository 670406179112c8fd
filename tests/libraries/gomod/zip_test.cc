// The module zip: which files of a source tree go in, which refuse the
// tree, and agreement with the Go toolchain and unzip when installed.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/json.h"
#include "libraries/gomod/zip.h"
#include "support/run_program.h"

namespace zolva::gomod {
namespace {

namespace fs = std::filesystem;

// m.zip lies beside src_ rather than inside it, so a tree being packed never contains its own
// output. Removing dir_ after each test takes away both.
class ModuleZip : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-gomod");
    src_ = dir_ + "/src";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // src_ does not exist until the first write, which creates it along with the parent folders of
  // rel. Writing the same name again replaces the file.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(src_ + "/" + rel).parent_path());
    std::ofstream(src_ + "/" + rel) << text;
  }
  // O_TRUNC lets one test pack several times without a tail of a longer earlier archive. The
  // descriptor is closed here on success and on failure alike, so the zip is closed before
  // entries() or HashZip reads it by name.
  Result<ZipWritten> pack(const std::string& module, const std::string& version) {
    const int fd = ::open(zip().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto got = CreateFromDir(Context::Background(), fd, module, version, src_);
    ::close(fd);
    return got;
  }
  std::string zip() const { return dir_ + "/m.zip"; }
  // A set ignores the order of entries and would hide a repeated one, which is why the first test
  // also compares got->files. The loop ends at any status other than ARCHIVE_OK, the end of the
  // archive included.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    EXPECT_EQ(archive_read_open_filename(a, zip().c_str(), 65536), ARCHIVE_OK);
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.insert(archive_entry_pathname(e));
    archive_read_free(a);
    return names;
  }
  std::string dir_, src_;
};

TEST_F(ModuleZip, LeavesOutWhatAModuleZipNeverHolds) {
  write("go.mod", "module example.com/m\n");
  write("a.go", "package m\n");
  write("dir/b.go", "package dir\n");
  write(".git/config", "[core]\n");
  write("dir/.svn/entries", "x\n");
  write("nested/go.mod", "module example.com/m/nested\n");
  write("nested/x.go", "package nested\n");
  write("vendor/modules.txt", "# vendored\n");
  write("vendor/x/y.go", "package x\n");
  write(".hg_archival.txt", "repo: x\n");
  // The link points at a regular file that is packed under its own name, so following it would
  // show up as an extra link.go entry.
  fs::create_symlink("a.go", src_ + "/link.go");
  ::mkfifo((src_ + "/pipe").c_str(), 0600);
  auto got = pack("example.com/m", "v1.4.0");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const std::string p = "example.com/m@v1.4.0/";
  // The go.mod in nested/ takes nested/x.go out along with itself, since that folder is a module
  // of its own. Under vendor/ the list modules.txt stays while the vendored package file goes.
  EXPECT_EQ(entries(), (std::set<std::string>{p + "a.go", p + "dir/b.go", p + "go.mod", p + "vendor/modules.txt"}));
  EXPECT_EQ(got->files, 4);
  // HashZip reads the finished archive back, so the hash computed while writing is checked against
  // what is on disk.
  auto rehashed = HashZip(zip());
  ASSERT_TRUE(rehashed.ok()) << rehashed.error().Message();
  EXPECT_EQ(got->hash, *rehashed);
  EXPECT_EQ(got->hash.rfind("h1:", 0), 0u);
}

TEST_F(ModuleZip, RefusesTreesAModuleCannotHold) {
  struct Case {
    std::vector<std::string> files;
    const char* why;
  };
  const Case cases[] = {
      {{"go.mod", "A.go", "a.go"}, "a.go: case-insensitive file name collision: \"A.go\" and \"a.go\""},
      {{"go.mod", "Dir/x.go", "dir/y.go"}, "case-insensitive file name collision: \"Dir\" and \"dir\""},
      {{"go.mod", "bad:name.go"}, "bad:name.go: malformed file path \"bad:name.go\": invalid char ':'"},
      {{"GO.MOD"}, "GO.MOD: go.mod files must have lowercase names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case needs an empty tree: A.go left over from the first case would collide again and
    // hide the reason expected of a later one. The collision cases also need a file system that
    // keeps A.go and a.go apart.
    fs::remove_all(src_);
    for (const std::string& f : c.files) write(f, "x\n");
    auto got = pack("example.com/m", "v1.0.0");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find(c.why), std::string::npos) << got.error().Message();
  }
  fs::remove_all(src_);
  write("go.mod", "module example.com/m\n");
  std::ofstream(src_ + "/big.bin").close();
  // The file alone is one byte past kMaxZipFile, before go.mod is counted. The limit in the
  // message is 500 * 1024 * 1024 = 524288000 bytes.
  fs::resize_file(src_ + "/big.bin", kMaxZipFile + 1);  // sparse: no disk used
  auto large = pack("example.com/m", "v1.0.0");
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().Message(), "module source tree too large (max size is 524288000 bytes)");
  auto mismatch = pack("example.com/m/v2", "v1.0.0");
  ASSERT_FALSE(mismatch.ok());
}

// One stored file "a" whose central directory entry claims a 19-byte
// comment that is not there: libarchive refuses it and gives no reason
// (a null message once ended the program).
TEST_F(ModuleZip, HashZipReportsAZipRefusedWithoutAReason) {
  // The literal is split before "ax" and before "a" because a hex escape takes in every hex digit
  // after it: \x00a would be read as one escape and lose a byte.
  static const char kZip[] =
      "PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\x83\x16\xdc\x8c\x01\x00\x00\x00\x01\x00\x00\x00"
      "\x01\x00\x00\x00" "ax"
      "PK\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\x83\x16\xdc\x8c\x01\x00\x00\x00\x01\x00"
      "\x00\x00\x01\x00\x00\x00\x13\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00" "a"
      "PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x2f\x00\x00\x00\x20\x00\x00\x00\x00\x00";
  // The length comes from sizeof, less the terminating NUL, because the bytes contain zeros that
  // would end a C string early.
  std::ofstream(zip(), std::ios::binary).write(kZip, sizeof kZip - 1);
  auto got = HashZip(zip());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "reading " + zip() + ": libarchive failed");
}

// The Go toolchain downloads our zip from a file:// proxy and reports the
// same go.sum hash; unzip lists the same entries.
TEST_F(ModuleZip, GoAndUnzipAgree) {
  if (::access("/usr/bin/go", X_OK) != 0 || ::access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Debian's golang-go and unzip are not installed";
  }
  write("go.mod", "module example.com/Peer\n\ngo 1.19\n");
  write("peer.go", "package peer\n\nfunc Hello() string { return \"hi\" }\n");
  write("internal/x/x.go", "package x\n");
  write("LICENSE", "MIT\n");
  write("vendor/modules.txt", "# none\n");
  auto got = pack("example.com/Peer", "v1.4.0");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The module proxy protocol writes an upper-case letter as "!" and its lower-case form, so Peer
  // becomes !peer. Under @v the go command looks for the list, .info, .mod and .zip files made
  // below.
  const std::string at = dir_ + "/proxy/example.com/!peer/@v";
  fs::create_directories(at);
  fs::copy_file(zip(), at + "/v1.4.0.zip");
  fs::copy_file(src_ + "/go.mod", at + "/v1.4.0.mod");
  std::ofstream(at + "/v1.4.0.info") << R"({"Version":"v1.4.0","Time":"2024-01-01T00:00:00Z"})";
  std::ofstream(at + "/list") << "v1.4.0\n";
  testing::ProgramOptions o;
  o.path = "/usr/bin/go";
  o.args = {"mod", "download", "-json", "example.com/Peer@v1.4.0"};
  // The only proxy is the directory above, and GOSUMDB is off because no checksum database knows
  // this module. The caches lie under dir_, and -modcacherw keeps the module cache writable so
  // that TearDown can delete it.
  o.env = {{"HOME", dir_},           {"GOPATH", dir_ + "/gopath"}, {"GOCACHE", dir_ + "/gocache"},
           {"GOPROXY", "file://" + dir_ + "/proxy"}, {"GOSUMDB", "off"}, {"GOFLAGS", "-modcacherw"},
           {"GO111MODULE", "on"},    {"PATH", "/usr/bin:/bin"}};
  o.cwd = dir_;
  auto run = testing::RunProgram(o);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so the
  // next assertion fails and prints the output.
  const nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << run.out;
  EXPECT_EQ(j.value("Sum", ""), got->hash);
  EXPECT_EQ(j.value("Error", ""), "");

  testing::ProgramOptions u;
  u.path = "/usr/bin/unzip";
  u.args = {"-Z1", zip()};
  u.env = {{"PATH", "/usr/bin:/bin"}};
  auto listed = testing::RunProgram(u);
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> names;
  for (const std::string& l : testing::Lines(listed.out)) {
    if (!l.empty()) names.insert(l);
  }
  EXPECT_EQ(names, entries());
  fs::permissions(dir_ + "/gopath", fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace
}  // namespace zolva::gomod
