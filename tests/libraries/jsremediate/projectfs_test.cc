// The confined project file system against links, FIFOs and folders
// planted in the project, once with the kernel's confined resolution and
// once with the component walk used where the kernel lacks it.
#include "libraries/jsremediate/projectfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

// Builds a project folder beside an outside folder holding a secret, then reads, writes, removes
// and lists through the file system object. Paths go in as absolute strings made by the helper,
// and checks on the disk itself use the standard library, so a wrong answer from the object cannot
// hide a wrong effect. The test parameter picks the way paths are resolved, and every
// parameterised test must give the same results in both.
class ProjectFS : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The switch is global to the process, so it is set before any project is opened and put back
    // in TearDown; otherwise the walk would leak into later tests.
    files::ForceUserspaceResolveForTest(GetParam());
    base_ = fs::temp_directory_path() / ("zolva-projectfs-" + std::to_string(::getpid()) + (GetParam() ? "-walk" : ""));
    fs::remove_all(base_);
    root_ = base_ / "project";
    fs::create_directories(root_ / "packages/x");
    fs::create_directories(base_ / "outside");
    write(base_ / "outside/secret", "secret");
    write(root_ / "package.json", "{}");
  }
  void TearDown() override {
    files::ForceUserspaceResolveForTest(false);
    fs::remove_all(base_);
  }
  static void write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  projectFS open() {
    auto pfs = projectFS::open(root_.string());
    // A non-fatal check, since the fatal ASSERT forms only work in functions that return void.
    EXPECT_TRUE(pfs.ok()) << pfs.error().Message();
    return std::move(*pfs);
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path base_, root_;
};

TEST_P(ProjectFS, RelativeStaysInsideTheRoot) {
  projectFS pfs = open();
  EXPECT_EQ(*pfs.relative(root_.string()), ".");
  // The folder sub does not exist, so this path is reduced by its text alone, without asking the
  // disk.
  EXPECT_EQ(*pfs.relative(root_.string() + "/sub/../package.json"), "package.json");
  auto sibling = pfs.relative((base_ / "outside").string());
  ASSERT_FALSE(sibling.ok());
  EXPECT_EQ(sibling.error().Message(), "apply javascript remediation: path " + (base_ / "outside").string() +
                                           " is outside root " + root_.string());
}

TEST_P(ProjectFS, SnapshotsFollowOnlyInnerLinks) {
  fs::create_directory_symlink("packages", root_ / "inner");        // relative, stays inside
  fs::create_directory_symlink("../outside", root_ / "outward");   // relative, climbs out
  fs::create_directory_symlink(base_ / "outside", root_ / "absolute");
  fs::create_symlink("package.json", root_ / "link.json");
  fs::create_symlink("../outside/secret", root_ / "out.json");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // snapshot must refuse it without waiting.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  write(root_ / "packages/x/package.json", "{\"name\":\"x\"}");
  projectFS pfs = open();

  auto inner = pfs.snapshot(at("inner/x/package.json"));
  ASSERT_TRUE(inner.ok()) << inner.error().Message();
  EXPECT_TRUE(inner->exists);
  EXPECT_EQ(inner->data, "{\"name\":\"x\"}");
  // Here the link is a folder in the middle of the path, unlike out.json below, where the last
  // component is the link. Only the failure is checked, not its wording.
  for (const char* rel : {"outward/secret", "absolute/secret"}) {
    auto got = pfs.snapshot(at(rel));
    EXPECT_FALSE(got.ok()) << rel << " was read: " << (got.ok() ? got->data : "");
  }
  struct Refusal {
    const char* rel;
    const char* text;
  } refusals[] = {{"out.json", ": it is a link that leaves the project"},
                  {"fifo", " is not a regular file"},
                  {"packages", " is not a regular file"}};
  for (const Refusal& r : refusals) {
    auto got = pfs.snapshot(at(r.rel));
    ASSERT_FALSE(got.ok()) << r.rel;
    // Only the link that leads out has this extra wording. The std::string forces a comparison of
    // text, as two char pointers would be compared by address.
    std::string refusing = r.rel == std::string("out.json") ? "refusing to write " : "";
    EXPECT_EQ(got.error().Message(), "apply javascript remediation: " + refusing + at(r.rel) + r.text);
  }
  // A lockfile linked within the project is read, and written, through
  // the link, which stays a link.
  auto linked = pfs.snapshot(at("link.json"));
  ASSERT_TRUE(linked.ok()) << linked.error().Message();
  EXPECT_EQ(linked->data, "{}");
  ASSERT_TRUE(pfs.writeFileAtomic(at("link.json"), "{\"via\":\"link\"}", 0644).ok());
  EXPECT_TRUE(fs::is_symlink(root_ / "link.json"));
  EXPECT_EQ(pfs.snapshot(at("package.json"))->data, "{\"via\":\"link\"}");
  EXPECT_FALSE(pfs.writeFileAtomic(at("out.json"), "x", 0644).ok());
  // Read directly from the disk to show that the failed write through out.json left the outside
  // file unchanged.
  std::ifstream secret(base_ / "outside/secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
  // A missing file is a result, not an error, even when its parent folders are missing too. The
  // snapshot keeps the path as given and has mode 0.
  for (const char* rel : {"missing.json", "nope/deeper/package.json"}) {
    auto got = pfs.snapshot(at(rel));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE(got->exists);
    EXPECT_EQ(got->path, at(rel));
    EXPECT_EQ(got->mode, 0u);
  }
}

TEST_P(ProjectFS, WritesReplaceAtomicallyAndLeaveNoTemporaryFile) {
  projectFS pfs = open();
  ASSERT_TRUE(pfs.writeFileAtomic(at("package.json"), "{\"new\":true}", 0644).ok());
  auto snap = pfs.snapshot(at("package.json"));
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->data, "{\"new\":true}");
  EXPECT_EQ(snap->mode, 0644u);
  ASSERT_TRUE(pfs.writeFile(at("a/b/package.json"), "{}", 0600).ok());
  // Missing parent folders are created with 0755, although the file itself was asked for with
  // 0600.
  EXPECT_EQ(fs::status(root_ / "a").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(root_ / "a/b").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // A write through a link that leads out fails and leaves nothing outside.
  fs::create_directory_symlink("../outside", root_ / "outward");
  EXPECT_FALSE(pfs.writeFileAtomic(at("outward/planted"), "x", 0644).ok());
  EXPECT_FALSE(fs::exists(base_ / "outside/planted"));
  // A target that cannot be replaced (a folder) keeps no temporary file.
  EXPECT_FALSE(pfs.writeFileAtomic(at("packages"), "x", 0644).ok());
  // A result of 0 from rfind with start 0 means the name begins with the prefix. The iterator does
  // not descend, so each folder written to is listed by itself.
  for (const auto& dir : {root_, root_ / "a/b", root_ / "packages"})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string().rfind(std::string(kTempFilePrefix), 0), 0u) << e.path();
  auto gone = pfs.remove(at("missing.json"));
  // Unlike a snapshot, removing a missing file is an error, and callers can tell it apart with
  // isNotExist.
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(isNotExist(gone.error()));
}

TEST_P(ProjectFS, ManifestPathsSkipDependencyAndVersionControlFolders) {
  // Vendor with a capital is there to show that the folder names are matched by exact case: its
  // manifest is listed and the one below vendor is not.
  for (const char* dir : {"packages/x", "node_modules/y", "vendor/z", ".git/h", "Vendor"})
    fs::create_directories(root_ / dir), write(root_ / dir / "package.json", "{}");
  fs::create_directory_symlink("packages", root_ / "linked");  // links are not walked into
  projectFS pfs = open();
  auto got = pfs.manifestPaths();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The order is by byte: the capital V comes before p, and in package.json the dot comes before
  // the s of packages.
  EXPECT_EQ(*got, (std::vector<std::string>{at("Vendor/package.json"), at("package.json"),
                                            at("packages/x/package.json")}));
}

// The names depend on the parameter, so a failure says which way of resolving paths broke.
INSTANTIATE_TEST_SUITE_P(Resolution, ProjectFS, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Kernel"; });

TEST(TempSuffix, IsBase32OfTwentySixCharacters) {
  auto a = randomTempSuffix(), b = randomTempSuffix();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 26u);
  // The set is the base32 alphabet without padding, which is also free of slashes and dots and so
  // fits in a file name.
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace zolva::jsremediate
