// Reading a checkout: what the walk opens, and what it refuses to follow.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "checks/authored/authored.h"
#include "checks/authored/offline.h"
#include "diagnostic_lines.h"

namespace zolva::authored {
namespace {

namespace fs = std::filesystem;

// An in-memory tree that records every directory listed and file read.
class recordingFS : public FS {
 public:
  std::map<std::string, std::string> files;  // path -> bytes
  std::set<std::string> links, unreadable;
  int unreadableErr = EACCES;  // why an unreadable folder fails
  std::vector<std::string> listed, read;

  zolva::Result<std::vector<Entry>> ReadDir(const std::string& dir) override {
    listed.push_back(dir);
    if (unreadable.count(dir))
      return files::SystemError(fmt::format("reading directory {}: {}", dir, std::strerror(unreadableErr)),
                                unreadableErr);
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
    if (path == "." || IsDir(path)) return EntryType::kDir;
    return Errorf("examining {}: No such file or directory", path);
  }
  zolva::Result<File> ReadFile(const std::string& path, int64_t limit) override {
    read.push_back(path);
    const std::string& b = files.at(path);
    return File{b.substr(0, static_cast<size_t>(limit) + 1), static_cast<int64_t>(b.size())};
  }
};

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
  EXPECT_EQ(tree.read, (std::vector<std::string>{".zolvane/develop.yaml", ".zolvane/ci/go.yaml",
                                                 ".zolvane/ci/env/default.yaml"}))
      << "a level of folders at a time";
}

// A repository that ignores what lies under the prefixes it holds, by the
// rule it holds for each, tracks the files it lists, and records what it
// was asked.
class prefixRepository : public Repository {
 public:
  std::map<std::string, std::string> rules;  // prefix -> rule
  std::vector<std::vector<std::string>> asked;  // of rules
  std::vector<std::string> tracked;
  std::vector<std::vector<std::string>> askedTracked;

  bool Ignores(const std::string& path) override { return !ruleOf(path).empty(); }

  zolva::Result<std::vector<std::string>> RulesOf(const std::vector<std::string>& paths) override {
    asked.push_back(paths);
    std::vector<std::string> out;
    for (const std::string& path : paths) out.push_back(ruleOf(path));
    return out;
  }

  zolva::Result<std::vector<std::string>> TrackedIn(const std::vector<std::string>& folders) override {
    askedTracked.push_back(folders);
    std::vector<std::string> out;
    for (const std::string& path : tracked)
      for (const std::string& folder : folders)
        if (path.rfind(folder + "/", 0) == 0) out.push_back(path);
    return out;
  }

 private:
  std::string ruleOf(const std::string& path) const {
    std::string rule;
    for (const auto& [prefix, r] : rules)
      if (path == prefix || path.rfind(prefix + "/", 0) == 0) rule = r;
    return rule;
  }
};

// The v1 walk searches every folder. One it may not list (a database's
// volume, another account's build folder, a dead mount) is passed over, as
// git passes over it, unless it is the configuration's own, or the root,
// or git tracks configuration files in it, which it would hide; any other
// failure to list one fails the walk.
TEST(ParseFS, V1LayoutSearchesEveryFolderAndPassesOverOnesItMayNotList) {
  recordingFS tree;
  tree.files = {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"},
                {"sub/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [make]}}\n"},
                {"x/y/z/.zolvane/deep.yaml", "version: 1\nenvironment: {}\nchecks: {d: {cmd: [make]}}\n"},
                {"assets/logo.svg", "<svg/>\n"},
                {"db/data/base/1/PG_VERSION", "16\n"},
                {".git/config", "x"}};
  tree.links = {"docs/link"};
  prefixRepository git;
  git.tracked = {".zolvane/ci.yaml", "sub/.zolvane/build.yaml", "x/y/z/.zolvane/deep.yaml", "assets/logo.svg"};
  auto r = ParseFS(tree, {}, &git);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Checks.at("t").Subtree, "sub");
  for (const auto& dir : tree.listed) EXPECT_NE(dir, ".git");
  EXPECT_TRUE(git.askedTracked.empty()) << "the index is asked only of folders the walk could not list";

  struct Case {
    std::set<std::string> unreadable;
    int err;
    std::string failure;  // empty: the walk passes over it
  } cases[] = {
      {{"db/data"}, EACCES, ""},
      {{"db"}, EPERM, ""},
      {{"db/data", "docs"}, ENOENT, ""},  // gone meanwhile
      {{"db/data"}, EIO, ""},             // a dead FUSE mount
      {{"db/data"}, ENOTCONN, ""},
      {{"db/data"}, ESTALE, ""},          // a dead NFS mount
      {{"assets"}, EACCES, ""},           // tracked, but no configuration
      {{"db/data"}, EMFILE, "reading directory db/data: Too many open files"},
      {{"sub"}, EACCES,
       "reading directory sub: Permission denied; git tracks files of the checks configuration in it, which would be "
       "left out: sub/.zolvane/build.yaml"},
      {{"sub"}, EIO,
       "reading directory sub: Input/output error; git tracks files of the checks configuration in it, which would "
       "be left out: sub/.zolvane/build.yaml"},
      {{"x"}, EACCES,
       "reading directory x: Permission denied; git tracks files of the checks configuration in it, which would be "
       "left out: x/y/z/.zolvane/deep.yaml"},
      {{"x/y/z"}, EPERM,
       "reading directory x/y/z: Operation not permitted; git tracks files of the checks configuration in it, which "
       "would be left out: x/y/z/.zolvane/deep.yaml"},
      {{"sub/.zolvane"}, EACCES, "reading directory sub/.zolvane: Permission denied"},
      {{"sub/.zolvane/deep"}, EACCES, "reading directory sub/.zolvane/deep: Permission denied"},
      {{"."}, EACCES, "reading directory .: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", *c.unreadable.begin(), c.err));
    tree.unreadable = c.unreadable;
    tree.unreadableErr = c.err;
    auto walked = ParseFS(tree, {}, &git);
    if (c.failure.empty()) {
      ASSERT_TRUE(walked.ok()) << walked.error().Message();
      EXPECT_TRUE(walked->Diagnostics.empty()) << walked->Err().Message();
      EXPECT_EQ(walked->Checks.count("t"), 1u);
      EXPECT_EQ(walked->Checks.count("d"), 1u);
    } else {
      ASSERT_FALSE(walked.ok());
      EXPECT_EQ(walked.error().Message(), c.failure);
    }
  }

  // Gone from the working tree, its tracked files hide nothing: git has
  // them as deleted.
  tree.unreadable = {"sub"};
  tree.unreadableErr = ENOENT;
  auto gone = ParseFS(tree, {}, &git);
  ASSERT_TRUE(gone.ok()) << gone.error().Message();
  EXPECT_EQ(gone->Checks.count("t"), 0u);

  // Outside a checkout nothing is tracked: a folder that cannot be listed
  // is passed over.
  tree.unreadableErr = EACCES;
  auto alone = ParseFS(tree);
  ASSERT_TRUE(alone.ok()) << alone.error().Message();
  EXPECT_EQ(alone->Checks.count("d"), 1u);
}

// The agent's session folder is the agent's: whatever it holds (a link to
// a session's temporary folder, a folder it may not list, nothing), the
// walk leaves it alone, at the root and in a subtree, in both layouts.
TEST(ParseFS, TheAgentsSessionFolderIsLeftAlone) {
  recordingFS tree;
  tree.files = {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [go]}}\n"},
                {"sub/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks: {s: {cmd: [make]}}\n"},
                {"sub/.zolvane/session/s-2/stream.jsonl", "{}\n"}};
  tree.links = {".zolvane/session/s-1234"};
  tree.unreadable = {"sub/.zolvane/session"};
  auto v1 = ParseFS(tree);
  ASSERT_TRUE(v1.ok()) << v1.error().Message();
  EXPECT_TRUE(v1->Diagnostics.empty()) << v1->Err().Message();
  EXPECT_EQ(v1->Checks.size(), 2u);
  for (const auto& dir : tree.listed) EXPECT_EQ(dir.find("session"), std::string::npos) << dir;

  tree.files.erase(".zolvane/ci.yaml");
  tree.files[".zolvane/ci/go.yaml"] = "version: 1\nchecks: {t: {cmd: [go]}}\n";
  tree.files[".zolvane/ci/env/default.yaml"] = kDefaultEnv;
  tree.links = {".zolvane/session"};
  auto directory = ParseFS(tree);
  ASSERT_TRUE(directory.ok()) << directory.error().Message();
  EXPECT_TRUE(directory->Diagnostics.empty()) << directory->Err().Message();
  EXPECT_EQ(directory->Checks.size(), 1u);
}

// The identities file beside a v1 gate file switches no layout: every
// subtree is still read. Any other file of .zolvane/ci/ beside the gate
// file is a mixed layout, read as the directory layout: refused, and each
// subtree file whose checks it would leave out is named.
TEST(ParseFS, OnlyADirectoryLayoutFileSwitchesTheLayout) {
  recordingFS tree;
  tree.files = {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [make]}}\n"},
                {"sub/.zolvane/go.yaml", "version: 1\nenvironment: {}\nchecks: {s: {cmd: [go]}}\n"},
                {"sub/.zolvane/notes.yaml", "title: not a check file\n"},
                {".zolvane/ci/identities.yaml", "version: 1\nidentities: {}\n"}};
  auto v1 = ParseFS(tree);
  ASSERT_TRUE(v1.ok()) << v1.error().Message();
  EXPECT_TRUE(v1->Diagnostics.empty()) << v1->Err().Message();
  EXPECT_EQ(v1->Checks.size(), 2u);
  EXPECT_EQ(v1->Checks.at("s").Subtree, "sub");

  tree.files[".zolvane/ci/lint.yaml"] = "version: 1\nchecks: {l: {cmd: [lint]}}\n";
  tree.files[".zolvane/ci/env/default.yaml"] = kDefaultEnv;
  auto mixed = ParseFS(tree);
  ASSERT_TRUE(mixed.ok()) << mixed.error().Message();
  const std::vector<std::string> refusals = lines(*mixed);
  ASSERT_EQ(refusals.size(), 2u) << mixed->Err().Message();
  EXPECT_EQ(refusals[0].rfind(".zolvane/ci.yaml: ci.yaml beside .zolvane/ci/: the two layouts do not mix", 0), 0u)
      << refusals[0];
  EXPECT_EQ(refusals[1],
            "sub/.zolvane/go.yaml: a v1 subtree file beside .zolvane/ci/: the directory layout reads only the root's "
            ".zolvane/ci/, so its checks would be left out; move them to a check file under .zolvane/ci/, then "
            "delete it");

  // Without the gate file the directory layout reads the root's .zolvane/
  // alone, as ever.
  tree.files.erase(".zolvane/ci.yaml");
  tree.listed.clear();
  auto directory = ParseFS(tree);
  ASSERT_TRUE(directory.ok()) << directory.error().Message();
  EXPECT_TRUE(directory->Diagnostics.empty()) << directory->Err().Message();
  EXPECT_EQ(tree.listed, (std::vector<std::string>{".zolvane", ".zolvane/ci", ".zolvane/ci/env"}));
}


// Another repository in the tree (a folder holding .git, a file for a
// worktree or a submodule) is not walked, and with a repository's say
// only its own files are read: a folder it ignores is not opened, and no
// rule is asked for where nothing authored was left out.
TEST(ParseFS, ReadsOnlyTheRepositorysOwnFiles) {
  recordingFS tree;
  const std::string gate = "version: 1\nenvironment: {}\n";
  tree.files = {{".zolvane/ci.yaml", gate},
                {"sub/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [make]}}\n"},
                {"clone/.git/HEAD", "ref: refs/heads/main\n"},
                {"clone/.zolvane/ci.yaml", gate},
                {"feat/.git", "gitdir: ../.git/worktrees/feat\n"},
                {"feat/.zolvane/ci.yaml", gate},
                {"node_modules/pkg/.zolvane/ci.yaml", gate}};
  auto walked = ParseFS(tree);
  ASSERT_TRUE(walked.ok()) << walked.error().Message();
  ASSERT_EQ(walked->Diagnostics.size(), 1u) << walked->Err().Message();
  EXPECT_EQ(walked->Diagnostics[0].File, "node_modules/pkg/.zolvane/ci.yaml") << "without a repository nothing is ignored";
  for (const auto& path : tree.read)
    EXPECT_FALSE(path.rfind("clone/", 0) == 0 || path.rfind("feat/", 0) == 0) << path;

  // An ignored folder is not opened at all: a link in it refuses nothing.
  tree.links = {"node_modules/pkg/.zolvane/link.yaml"};
  tree.read.clear();
  tree.listed.clear();
  prefixRepository git;
  git.rules = {{"node_modules", ".gitignore:1: node_modules/"}};
  auto own = ParseFS(tree, {}, &git);
  ASSERT_TRUE(own.ok()) << own.error().Message();
  EXPECT_TRUE(own->Diagnostics.empty()) << own->Err().Message();
  EXPECT_EQ(own->Checks.at("t").Subtree, "sub");
  EXPECT_EQ(tree.read, (std::vector<std::string>{".zolvane/ci.yaml", "sub/.zolvane/build.yaml"}));
  EXPECT_EQ(tree.listed, (std::vector<std::string>{".", ".zolvane", "clone", "feat", "sub", "sub/.zolvane"}));
  EXPECT_TRUE(git.asked.empty());
}

// A repository that listed folders as it looked (the walk beside git's
// read) hands them to the walk, which reads none of them again; listings
// read with other rights are not taken.
TEST(ParseFS, FoldersTheRepositoryListedAreNotReadAgain) {
  recordingFS tree;
  tree.files = {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"},
                {"sub/.zolvane/build.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [make]}}\n"}};
  class listingRepository : public prefixRepository {
   public:
    files::Listings listed;
    files::Listings* Listed() override { return &listed; }
  } git;
  for (const char* folder : {".", "sub"}) git.listed.Keep(folder, *tree.ReadDir(folder), files::Identity());
  tree.listed.clear();
  auto r = ParseFS(tree, {}, &git);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Checks.at("t").Subtree, "sub");
  EXPECT_EQ(tree.listed, (std::vector<std::string>{".zolvane", "sub/.zolvane"}));

  EXPECT_FALSE(git.listed.Take("sub", files::Identity()).has_value()) << "each folder is taken once";
}

// A file the repository ignores is named so, with its rule, where a
// refusal would call it missing; so is each file a folder it ignores holds.
TEST(ParseFS, AnIgnoredFileIsNamedWithItsRuleNeverAsMissing) {
  recordingFS tree;
  tree.files = {{".zolvane/ci/main.yaml", "version: 1\nchecks:\n  test: {cmd: [pytest], docs: test.md}\n  lint: {cmd: [ruff], environment: py}\n"},
                {".zolvane/ci/test.md", "# test\n"},
                {".zolvane/ci/env/default.yaml", kDefaultEnv},
                {".zolvane/ci/env/py.yaml", kDefaultEnv}};
  prefixRepository git;
  git.rules = {{".zolvane/ci/env", ".gitignore:102: env/"}, {".zolvane/ci/test.md", ".git/info/exclude:7: *.md"}};
  auto r = ParseFS(tree, {}, &git);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Err().Message(),
            ".zolvane/ci/main.yaml:3:3: check test picks no environment and .zolvane/ci/env/default.yaml is ignored "
            "by .gitignore:102: env/, so it is not read: add it with `git add -f '.zolvane/ci/env/default.yaml'` or "
            "remove that pattern, or give the check or its file an `environment:` (a name from .zolvane/ci/env/, or "
            "an inline mapping)\n"
            ".zolvane/ci/main.yaml:4:23: check lint: environment py is not defined — .zolvane/ci/env/py.yaml is "
            "ignored by .gitignore:102: env/, so it is not read: add it with `git add -f '.zolvane/ci/env/py.yaml'` "
            "or remove that pattern\n"
            ".zolvane/ci/main.yaml:3:31: check test: `docs:` page .zolvane/ci/test.md is ignored by "
            ".git/info/exclude:7: *.md, so it is not read: add it with `git add -f '.zolvane/ci/test.md'` or remove "
            "that pattern");
  EXPECT_EQ(git.asked.size(), 1u) << "the rules are asked for once";

  // A file the user names that the walk left out is named with its rule.
  std::optional<Diagnostic> named = NotRead(*r, ".zolvane/ci/env/py.yaml");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->String(), ".zolvane/ci/env/py.yaml is ignored by .gitignore:102: env/, so it is not read: add it "
                             "with `git add -f '.zolvane/ci/env/py.yaml'` or remove that pattern");
  EXPECT_FALSE(NotRead(*r, ".zolvane/ci/main.yaml").has_value());

  // The whole configuration ignored (a user's global excludes): the layout
  // refusal names the folder.
  git.rules = {{".zolvane", "/home/u/.config/git/ignore:3: .zolvane/"}};
  auto all = ParseFS(tree, {}, &git);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(all->Err().Message(),
            "no .zolvane/ci/ and no .zolvane/ci.yaml: .zolvane/ci is ignored by /home/u/.config/git/ignore:3: "
            ".zolvane/, so it is not read: add it with `git add -f '.zolvane/ci'` or remove that pattern");
}

// A file the user names that the walk did not read is named with why:
// the layout reads no file there, a folder on its way was not entered, or
// it is a service's helper. One parse of no walk names none.
TEST(ParseFS, ANamedFileTheWalkDidNotReadIsNamedWithWhy) {
  recordingFS tree;
  tree.files = {{".zolvane/ci/go.yaml", "version: 1\nchecks: {t: {cmd: [go]}}\n"},
                {".zolvane/ci/env/default.yaml", kDefaultEnv},
                {".zolvane/ci/services/pg/pg.yaml", "version: 1\n"},
                {".zolvane/ci/services/pg/init.sql", "select 1;\n"},
                {".zolvane/other/x.yaml", "version: 1\nchecks: {go: {cmd: [go], colour: red}}\n"},
                {".zolvane/workflows/x.yaml", "version: 1\n"},
                {"sub/.zolvane/x.yaml", "version: 1\n"}};
  auto directory = ParseFS(tree);
  ASSERT_TRUE(directory.ok()) << directory.error().Message();
  const std::string otherFolder =
      "the directory layout reads .zolvane/ci/ and the files directly in .zolvane/, and no other folder of "
      ".zolvane/ ({}/); check files live directly in .zolvane/ci/, environments in .zolvane/ci/env/";
  struct Case {
    std::string path, why;  // why empty: read
  } cases[] = {
      {".zolvane/ci/go.yaml", ""},
      {".zolvane/other/x.yaml", fmt::format(fmt::runtime(otherFolder), ".zolvane/other")},
      {".zolvane/workflows/x.yaml", fmt::format(fmt::runtime(otherFolder), ".zolvane/workflows")},
      {"sub/.zolvane/x.yaml",
       "the directory layout reads only the root's .zolvane/ci/, not sub/.zolvane/; move its checks to a check file "
       "under .zolvane/ci/"},
      {".zolvane/ci/services/pg/init.sql",
       "it is a helper of the service folder .zolvane/ci/services/pg, which the service reads, not the checks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<Diagnostic> named = NotRead(*directory, c.path);
    if (c.why.empty()) {
      EXPECT_FALSE(named.has_value()) << named->String();
      continue;
    }
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->String(), c.path + " is not read: " + c.why);
  }

  tree.files = {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"},
                {"clone/.git/HEAD", "ref: refs/heads/main\n"},
                {"clone/.zolvane/ci.yaml", "version: 1\nenvironment: {}\n"},
                {"db/.zolvane/db.yaml", "version: 1\nenvironment: {}\n"}};
  tree.links = {".zolvane/session/s-1"};
  tree.unreadable = {"db"};
  auto v1 = ParseFS(tree);
  ASSERT_TRUE(v1.ok()) << v1.error().Message();
  EXPECT_EQ(NotRead(*v1, "clone/.zolvane/ci.yaml")->String(),
            "clone/.zolvane/ci.yaml is not read: clone is another repository (it holds .git), whose files are its own");
  EXPECT_EQ(NotRead(*v1, "db/.zolvane/db.yaml")->String(),
            "db/.zolvane/db.yaml is not read: reading directory db: Permission denied");
  EXPECT_EQ(NotRead(*v1, ".zolvane/session/s-1/result.json")->String(),
            ".zolvane/session/s-1/result.json is not read: .zolvane/session is the agent's session folder, which "
            "holds no checks");
  EXPECT_FALSE(NotRead(Parse({{".zolvane/ci.yaml", "version: 1\n"}}), ".zolvane/other/x.yaml").has_value());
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

// The tree hands out each folder as a tree of its own, opened from its
// parent's descriptor: links are still refused, and messages name paths
// from the root the user opened.
TEST_F(OnDisk, FoldersOpenedFromTheirParentRefuseLinksAndNameTheirPath) {
  fs::create_directory_symlink("env", root_ / ".zolvane/ci/linked");
  auto tree = OpenDirFS(root_.string());
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  auto zolvane = (*tree)->Sub(".zolvane");
  ASSERT_TRUE(zolvane.ok()) << zolvane.error().Message();
  auto ci = (*zolvane)->Sub("ci");
  ASSERT_TRUE(ci.ok()) << ci.error().Message();
  auto go = (*ci)->ReadFile("go.yaml", 1024);
  ASSERT_TRUE(go.ok()) << go.error().Message();
  EXPECT_EQ(go->Bytes.rfind("version: 1\n", 0), 0u);
  auto first = (*ci)->ReadDir(".");
  auto again = (*ci)->ReadDir(".");
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(first->size(), 3u) << "env, go.yaml and the link";
  EXPECT_EQ(again->size(), first->size()) << "a second listing starts from the top again";
  auto linked = (*ci)->Sub("linked");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().Message().rfind("opening directory .zolvane/ci/linked: ", 0), 0u) << linked.error().Message();
  auto missing = (*ci)->ReadFile("none.yaml", 1024);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "opening .zolvane/ci/none.yaml: No such file or directory");
}

// In the v1 layout every folder is searched, however deep, with a bounded
// number of descriptors held: under a limit of 100 more than are open, a
// checkout 150 folders deep is walked and its bottom sub-tree file read.
TEST_F(OnDisk, TheV1WalkReachesAFolderDeeperThanTheDescriptorsItHolds) {
  fs::remove_all(root_ / ".zolvane");
  fs::create_directories(root_ / ".zolvane");
  write(".zolvane/ci.yaml", "version: 1\nenvironment: {}\n");
  std::string deep;
  for (int i = 0; i < 150; ++i) deep += (deep.empty() ? "" : "/") + std::string("d");
  fs::create_directories(root_ / deep / ".zolvane");
  write(deep + "/.zolvane/t.yaml", "version: 1\nenvironment: {}\nchecks: {deep: {cmd: [make]}}\n");
  fs::create_directory_symlink("/etc", root_ / deep / "etc");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  auto open = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  tight.rlim_cur = static_cast<rlim_t>(open + 100);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto r = parse();
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->Diagnostics.empty()) << r->Err().Message();
  ASSERT_EQ(r->Checks.count("deep"), 1u);
  EXPECT_EQ(r->Checks.at("deep").Subtree, deep);
}

}  // namespace
}  // namespace zolva::authored
