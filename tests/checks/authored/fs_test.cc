// Reading a checkout: what the walk opens, and what it refuses to follow.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "checks/authored/authored.h"

namespace zolva::authored {
namespace {

namespace fs = std::filesystem;

// An in-memory tree that records every directory listed and file read.
class recordingFS : public FS {
 public:
  std::map<std::string, std::string> files;  // path -> bytes
  std::set<std::string> links, unreadable;
  std::vector<std::string> listed, read;

  zolva::Result<std::vector<Entry>> ReadDir(const std::string& dir) override {
    listed.push_back(dir);
    if (unreadable.count(dir)) return Errorf("reading directory {}: permission denied", dir);
    std::string prefix = dir == "." ? "" : dir + "/";
    std::map<std::string, EntryType> out;
    auto add = [&](const std::string& path, EntryType leaf) {
      if (path.rfind(prefix, 0) != 0) return;
      std::string rest = path.substr(prefix.size());
      size_t slash = rest.find('/');
      out[rest.substr(0, slash)] = slash == std::string::npos ? leaf : EntryType::kDir;
    };
    for (const auto& [p, b] : files) add(p, EntryType::kFile);
    for (const auto& p : links) add(p, EntryType::kLink);
    for (const auto& p : unreadable) add(p + "/x", EntryType::kFile);
    std::vector<Entry> entries;
    for (const auto& [name, type] : out) entries.push_back({name, type});
    return entries;
  }
  bool IsDir(const std::string& path) override {
    for (const auto& [p, b] : files)
      if (p.rfind(path + "/", 0) == 0) return true;
    return false;
  }
  zolva::Result<EntryType> TypeOf(const std::string& path) override {
    if (links.count(path)) return EntryType::kLink;
    if (files.count(path)) return EntryType::kFile;
    return EntryType::kDir;
  }
  zolva::Result<File> ReadFile(const std::string& path, int64_t limit) override {
    read.push_back(path);
    const std::string& b = files.at(path);
    return File{b.substr(0, static_cast<size_t>(limit) + 1), static_cast<int64_t>(b.size())};
  }
};

constexpr char kDefaultEnv[] = "version: 1\nenvironment: {}\n";

TEST(ParseFS, DirectoryLayoutReadsOnlyTheRootZolvaneAndNoLockFiles) {
  recordingFS tree;
  tree.files = {{".zolvane/ci/env/default.yaml", kDefaultEnv},
                {".zolvane/ci/env/default.lock", "pinned"},
                {".zolvane/ci/go.yaml", "version: 1\nchecks: {t: {cmd: [go]}}\n"},
                {".zolvane/develop.yaml", "version: 1\n"},
                {".zolvane/images/x.yaml", "x: 1\n"},
                {"sub/.zolvane/ci/other.yaml", "x: 1\n"},
                {"src/main.go", "package main\n"}};
  tree.links = {"node_modules/.bin/tool"};
  auto r = ParseFS(tree);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->Diagnostics.empty()) << r->Err().Message();
  EXPECT_TRUE(r->Environments.at("default").Locked);
  EXPECT_EQ(tree.listed, (std::vector<std::string>{".zolvane", ".zolvane/ci", ".zolvane/ci/env"}));
  EXPECT_EQ(tree.read, (std::vector<std::string>{".zolvane/ci/env/default.yaml", ".zolvane/ci/go.yaml",
                                                 ".zolvane/develop.yaml"}));
}

TEST(ParseFS, V1LayoutSearchesEveryFolderAndFailsOnOneItCannotList) {
  recordingFS tree;
  tree.files = {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"},
                {"sub/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [make]}}\n"},
                {".git/config", "x"}};
  tree.links = {"docs/link"};
  auto r = ParseFS(tree);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Checks.at("t").Subtree, "sub");
  for (const auto& dir : tree.listed) EXPECT_NE(dir, ".git");

  tree.unreadable = {"vendor"};
  auto failed = ParseFS(tree);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "reading directory vendor: permission denied");
}

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zolva-authored-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / ".zolvane/ci/env");
    write(".zolvane/ci/env/default.yaml", kDefaultEnv);
    write(".zolvane/ci/go.yaml", "version: 1\nchecks: {t: {cmd: [go], docs: a.md}}\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(root_ / rel) << text; }
  zolva::Result<Result> parse() {
    auto tree = OpenDirFS(root_.string());
    if (!tree) return tree.error();
    return ParseFS(**tree);
  }
  fs::path root_;
};

TEST_F(OnDisk, ALinkedPageIsRefusedAtOnceNamingIt) {
  fs::create_symlink("/dev/zero", root_ / ".zolvane/ci/a.md");
  auto r = parse();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            ".zolvane/ci/a.md is a symbolic link: the checks configuration holds regular files and directories only");
}

TEST_F(OnDisk, AnOversizedPageIsRefusedWithItsSize) {
  write(".zolvane/ci/a.md", std::string(kMaxDocsBytes + 1, 'x'));
  auto r = parse();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->Diagnostics.size(), 1u);
  EXPECT_EQ(r->Diagnostics[0].String(),
            ".zolvane/ci/go.yaml:2:31: check t: `docs:` names .zolvane/ci/a.md, which is 1048577 bytes, over the "
            "1048576 limit");
}

TEST_F(OnDisk, ALinkedDirectoryAndAFifoFailTheWalk) {
  fs::create_directory_symlink("/etc", root_ / ".zolvane/ci/env/more");
  auto linked = parse();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().Message().find(".zolvane/ci/env/more is a symbolic link"), std::string::npos);
  fs::remove(root_ / ".zolvane/ci/env/more");
  ASSERT_EQ(::mkfifo((root_ / ".zolvane/ci/a.md").c_str(), 0600), 0);
  auto fifo = parse();
  ASSERT_FALSE(fifo.ok());
  EXPECT_NE(fifo.error().Message().find(".zolvane/ci/a.md is not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace zolva::authored
