/*
 * Covers the steps that turn a checkout into a tar: List parses git's output, Walk visits a
 * folder, WriteEntry adds one entry and tree::Root confines lookups to the folder. List runs
 * against canned git output, the rest against a temporary folder. The file status taken when a
 * path is listed is handed on to WriteEntry, which compares it with what it finds on opening.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "develop/localtree/localtree.h"
#include "skills/artifact/ustar.h"

namespace zolva::localtree {
namespace {

namespace fs = std::filesystem;

// Stands in for git. List's two calls are told apart by their third argument, so at least three
// are expected. The texts are captured by copy, because the function outlives this call.
Git scripted(std::string staged, std::string others) {
  return [=](const Context&, const std::string&, const std::vector<std::string>& args) -> Result<std::string> {
    return args[2] == "--stage" ? staged : others;
  };
}

// Ends every part with a NUL, the last one too. The NUL is built as a one-character string, since
// appending the literal "\0" would add nothing.
std::string nuls(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p + std::string(1, '\0');
  return out;
}

// The three conflict stages of one path collapse into one file. lib has gitlink mode 160000, so it
// is listed both as a file and as a submodule. The path is everything after the tab, which keeps
// the spaces around " spaced ". Both sources end up in one sorted list.
TEST(ListTest, ReadsStageRecordsAndUntrackedPaths) {
  std::string staged = nuls({"100644 aaa 1\tconflict.txt", "100644 bbb 2\tconflict.txt", "100644 ccc 3\tconflict.txt",
                             "160000 ddd 0\tlib", "100644 eee 0\t spaced "});
  std::string others = nuls({"vendor/x/", "new.txt"});
  auto l = List(Context::Background(), scripted(staged, others), ".");
  ASSERT_TRUE(l.ok()) << l.error().Message();
  EXPECT_EQ(l->Files, (std::vector<std::string>{" spaced ", "conflict.txt", "lib", "new.txt", "vendor/x/"}));
  EXPECT_EQ(l->Submodules, std::vector<std::string>{"lib"});

  // A space stands where the tab before the path belongs, so the record cannot be split and the
  // whole listing fails.
  auto bad = List(Context::Background(), scripted(nuls({"100644 aaa 0 a.txt"}), ""), ".");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "listing the checkout's files: \"100644 aaa 0 a.txt\" is not a stage record");

  auto empty = List(Context::Background(), scripted("", ""), ".");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Files.empty() && empty->Submodules.empty());
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-tree-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel) << data;
  }
  std::string dir_;
};

// Walk decides what is visited and WriteEntry what is stored. The config below .git/modules/a is
// left out because that folder has a HEAD, while src/config is an ordinary file and stays.
TEST_F(TreeTest, WalkLeavesOutGitConfigAndHooksAndWritesEntries) {
  write(".git/config", "[core]\n");
  write(".git/hooks/pre-commit", "#!/bin/sh\n");
  write(".git/HEAD", "ref: refs/heads/main\n");
  write(".git/modules/a/HEAD", "x\n");
  write(".git/modules/a/config", "x\n");
  write("src/config", "kept\n");
  fs::create_directories(dir_ + "/a/b");
  // bind() creates the socket file s.sock, which a tar cannot hold. It is there to be visited but
  // skipped.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir_ + "/s.sock";
  // addr starts zeroed and at most size - 1 bytes are copied, so the path always ends in a NUL.
  std::strncpy(addr.sun_path, sockPath.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  auto root = tree::Root::Open(dir_);
  ASSERT_TRUE(root.ok());
  std::string tar;
  tree::TarWriter w([&](std::string_view b) {
    tar.append(b);
    return OkStatus();
  });
  Stats stats;
  std::vector<std::string> seen;
  ASSERT_TRUE(Walk(*root, "", [&](const std::string& rel, const struct stat& info) {
                seen.push_back(rel);
                return WriteEntry(w, *root, rel, info, stats);
              }).ok());
  ASSERT_TRUE(w.Close().ok());
  ::close(sock);
  EXPECT_EQ(seen, (std::vector<std::string>{".git", ".git/HEAD", ".git/modules", ".git/modules/a",
                                            ".git/modules/a/HEAD", "a", "a/b", "s.sock", "src", "src/config"}));
  // Ten paths were visited: the socket is skipped and the other nine count as files, folders
  // included.
  EXPECT_EQ(stats.Skipped, 1);
  EXPECT_EQ(stats.Files, 9);
  skills::ustar::Reader r(tar);
  skills::ustar::Entry e;
  std::vector<std::string> names;
  while (*r.Next(&e)) names.push_back(e.header.name);
  // Walk reports a folder as "a", and the tar entry name gains the slash.
  EXPECT_EQ(names[5], "a/");
  EXPECT_EQ(names[6], "a/b/");
  // Owner fields are zero and unnamed: bytes 108..124 octal zeros, names empty.
  size_t hdr = tar.find("a/b/");
  // The name is the first field of a ustar header, so the place where it was found is the start of
  // that header. 108 is the owner id, and 265 the first byte of the owner name.
  EXPECT_EQ(tar.substr(hdr + 108, 7), "0000000");
  EXPECT_EQ(tar[hdr + 265], '\0');
}

// f.txt is listed once, then replaced in three ways, and the old status is used each time. The
// last replacement is a regular file too, so the file type alone cannot reveal it. The order
// matters: that case moves other.txt away, which the inner link points to.
TEST_F(TreeTest, AFileReplacedAfterListingFails) {
  write("f.txt", "listed\n");
  write("other.txt", "other\n");
  auto root = tree::Root::Open(dir_);
  ASSERT_TRUE(root.ok());
  auto listed = root->Lstat("f.txt");
  ASSERT_TRUE(listed.ok());
  struct Case {
    const char* name;
    std::function<void()> swap;
  } cases[] = {
      {"link", [&] { fs::remove(dir_ + "/f.txt"); fs::create_symlink("/etc/passwd", dir_ + "/f.txt"); }},
      {"inner link", [&] { fs::remove(dir_ + "/f.txt"); fs::create_symlink("other.txt", dir_ + "/f.txt"); }},
      {"another file", [&] { fs::rename(dir_ + "/other.txt", dir_ + "/f.txt"); }},
  };
  for (const Case& c : cases) {
    c.swap();
    tree::TarWriter w([](std::string_view) { return OkStatus(); });
    Stats stats;
    Status st = WriteEntry(w, *root, "f.txt", *listed, stats);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().Message(), "opening f.txt: replaced while the tree was being read") << c.name;
    EXPECT_EQ(stats.Files, 0);
  }
}

// A path is judged by where it leads and not only by its text: out/passwd has no ".." in it, but
// the link takes it to /etc. Stat and OpenRead must both refuse it.
TEST_F(TreeTest, RootRefusesNamesLeavingTheTree) {
  write("in.txt", "x\n");
  fs::create_symlink("/etc", dir_ + "/out");
  auto root = tree::Root::Open(dir_);
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(root->Stat("in.txt").ok());
  EXPECT_FALSE(root->Stat("out/passwd").ok());
  EXPECT_FALSE(root->Stat("../etc/passwd").ok());
  EXPECT_FALSE(root->OpenRead("out/passwd", true).ok());
}

}  // namespace
}  // namespace zolva::localtree
