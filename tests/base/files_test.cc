#include "base/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/confined_dir.h"
#include "base/exithook.h"
#include "support/folder_exchanger.h"

namespace zolva::files {
namespace {

TEST(WriteFileAtomic, ReplacesAndKeepsMode) {
  auto dir = std::filesystem::temp_directory_path() / ("zolva-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string p = (dir / "lock.json").string();
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0600, Confinement::OwnTemporary()).ok());
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(p, "two", 0644, Confinement::OwnTemporary()).ok());
  EXPECT_EQ(*ReadFile(p, Confinement::OwnTemporary()), "two");
  struct stat st;
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_FALSE(WriteFileAtomic((dir / "missing" / "x").string(), "x", 0644, Confinement::OwnTemporary()).ok());
  std::filesystem::remove_all(dir);
}

TEST(WriteScratchFileOwnerOnly, ReplacesAndEndsOwnerOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("zolva-files-scratch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string p = (dir / "result.json").string();
  ASSERT_TRUE(WriteFileAtomic(p, "old", 0644, Confinement::OwnTemporary()).ok());
  ASSERT_TRUE(WriteScratchFileOwnerOnly(p, "new", Confinement::OwnTemporary()).ok());
  EXPECT_EQ(*ReadFile(p, Confinement::OwnTemporary()), "new");
  struct stat st;
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(WriteFileAtomicWith, LeavesTheTargetAloneWhenFillingFails) {
  auto dir = std::filesystem::temp_directory_path() / ("zolva-files-with-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string p = (dir / "layer.tar.gz").string();
  ASSERT_TRUE(WriteFileAtomic(p, "old", 0644, Confinement::OwnTemporary()).ok());
  Status failed = WriteFileAtomicWith(p, [](int fd, const std::string&) -> Status {
    if (::write(fd, "partial", 7) != 7) return NewError("write");
    return NewError("digest mismatch");
  }, 0644, Confinement::OwnTemporary());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(*ReadFile(p, Confinement::OwnTemporary()), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "the temporary file is removed";
  std::filesystem::remove_all(dir);
}

TEST(FileView, MapsRegularFilesReadsTheRestAndSurvivesMoves) {
  const std::string dir = ::testing::TempDir() + "/zolva-fileview-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string big(3 * 4096 + 17, 'b');
  ASSERT_TRUE(WriteFileAtomic(dir + "/big", big, 0644, Confinement::OwnTemporary()).ok());
  ASSERT_TRUE(WriteFileAtomic(dir + "/empty", "", 0644, Confinement::OwnTemporary()).ok());

  Result<FileView> mapped = FileView::Open(dir + "/big", Confinement::OwnTemporary());
  ASSERT_TRUE(mapped.ok());
  FileView moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes(), big);
  EXPECT_TRUE(mapped->bytes().empty());
  Result<FileView> empty = FileView::Open(dir + "/empty", Confinement::OwnTemporary());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bytes().empty());
  Result<FileView> device = FileView::Open("/dev/null", Confinement::OwnTemporary());  // not regular: read, not mapped
  ASSERT_TRUE(device.ok());
  EXPECT_TRUE(device->bytes().empty());
  EXPECT_FALSE(FileView::Open(dir + "/missing", Confinement::OwnTemporary()).ok());
  EXPECT_FALSE(FileView::Open(dir, Confinement::OwnTemporary()).ok());

  // Short bytes held in memory live inside the string: a move must not
  // leave the view pointing at the old one.
  FileView small(std::string("abc"));
  FileView taken(std::move(small));
  FileView assigned;
  assigned = std::move(taken);
  EXPECT_EQ(assigned.bytes(), "abc");
  std::filesystem::remove_all(dir);
}

// Files a checkout or a careless machine can hold in a file's place: each
// is refused at once (a pipe cannot block the open, a device cannot grow
// the read), naming the path and what it is, and a file one byte over its
// cap is refused with the cap named.
TEST(ReadBounded, TakesRegularFilesUpToTheirCapAndRefusesEverythingElse) {
  const std::string dir = ::testing::TempDir() + "/zolva-bounded-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/folder");
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  constexpr size_t kCap = 16;
  put("exact", std::string(kCap, 'e'));
  put("over", std::string(kCap + 1, 'o'));
  put("empty", "");
  std::filesystem::create_symlink(put("target", "through"), dir + "/link");
  std::filesystem::create_symlink("/dev/zero", dir + "/zero");
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/dangling");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir + "/fifo", dir + "/to-fifo");

  const Confinement own = Confinement::OwnTemporary(), noLink = own.NoFinalLink(), project = Confinement::Within(dir);
  struct Case {
    std::string name;
    const Confinement& confinement;
    std::optional<std::string> bytes;  // set: read whole
    std::string error;                 // else: the message
    int err = 0;                       // and its error number, when it has one
  } cases[] = {
      {"exact", own, std::string(kCap, 'e'), "", 0},
      {"empty", own, std::string(), "", 0},
      {"over", own, std::nullopt, "refusing to read " + dir + "/over: larger than 16 bytes", EFBIG},
      {"zero", own, std::nullopt, "refusing to read " + dir + "/zero: it is a character device, not a regular file", 0},
      {"fifo", own, std::nullopt, "refusing to read " + dir + "/fifo: it is a named pipe, not a regular file", 0},
      {"to-fifo", own, std::nullopt, "refusing to read " + dir + "/to-fifo: it is a named pipe, not a regular file", 0},
      {"folder", own, std::nullopt, "refusing to read " + dir + "/folder: it is a directory, not a regular file", EISDIR},
      {"dangling", own, std::nullopt, "open " + dir + "/dangling: No such file or directory", ENOENT},
      {"missing", own, std::nullopt, "open " + dir + "/missing: No such file or directory", ENOENT},
      {"link", own, std::string("through"), "", 0},
      {"link", noLink, std::nullopt, "refusing to read " + dir + "/link: it is a symbolic link", ELOOP},
      {"to-fifo", noLink, std::nullopt, "refusing to read " + dir + "/to-fifo: it is a symbolic link", ELOOP},
      // Read from a project, a link is followed only while it stays inside.
      {"link", project, std::string("through"), "", 0},
      {"zero", project, std::nullopt, "refusing to read " + dir + "/zero: it is a link that leaves the project", EXDEV},
      {"to-fifo", project, std::nullopt, "refusing to read " + dir + "/to-fifo: it is a named pipe, not a regular file", 0},
      {"dangling", project, std::nullopt, "open " + dir + "/dangling: No such file or directory", ENOENT},
      {"over", project, std::nullopt, "refusing to read " + dir + "/over: larger than 16 bytes", EFBIG},
  };
  for (const Case& c : cases) {
    std::string label = c.name + (&c.confinement == &noLink ? " (links refused)" : &c.confinement == &project ? " (project)" : "");
    Result<std::string> got = ReadBounded(dir + "/" + c.name, kCap, c.confinement);
    if (c.bytes) {
      ASSERT_TRUE(got.ok()) << label << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.bytes) << label;
      continue;
    }
    ASSERT_FALSE(got.ok()) << label;
    EXPECT_EQ(got.error().Message(), c.error) << label;
    EXPECT_EQ(ErrnoOf(got.error()), c.err) << label;
  }
  // A cap of SIZE_MAX reads the whole file; it does not wrap round to nothing.
  EXPECT_EQ(*ReadBounded(dir + "/exact", SIZE_MAX, Confinement::OwnTemporary()), std::string(kCap, 'e'));
  std::filesystem::remove_all(dir);
}

TEST(OpenDirectory, TakesAFolderAndNamesWhatElseIsThere) {
  const std::string dir = ::testing::TempDir() + "/zolva-opendir-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/real");
  std::filesystem::create_symlink(dir + "/real", dir + "/linked");
  std::ofstream(dir + "/file") << "x";
  EXPECT_TRUE(OpenDirectory(dir + "/real", Confinement::OwnTemporary()).ok());
  EXPECT_TRUE(OpenDirectory(dir + "/linked", Confinement::OwnTemporary()).ok());
  Result<UniqueFd> refused = OpenDirectory(dir + "/linked", Confinement::OwnTemporary().NoFinalLink());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(ErrnoOf(refused.error()), ELOOP);
  Result<UniqueFd> file = OpenDirectory(dir + "/file", Confinement::OwnTemporary());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().Message(), "refusing to read " + dir + "/file: it is a regular file, not a directory");
  EXPECT_EQ(ErrnoOf(file.error()), ENOTDIR);
  std::filesystem::remove_all(dir);
}

// A dotfile manager links config files: an atomic write replaces the
// link's target (beside it, where the rename cannot cross file systems),
// keeps its mode, and leaves the link a link.
TEST(WriteFileAtomic, WritesALinkThroughToItsTarget) {
  const std::string dir = ::testing::TempDir() + "/zolva-atomic-link-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/dotfiles");
  std::filesystem::create_directories(dir + "/home");
  ASSERT_TRUE(WriteFileAtomic(dir + "/dotfiles/lock.json", "old", 0640, Confinement::OwnTemporary()).ok());
  ::chmod((dir + "/dotfiles/lock.json").c_str(), 0640);
  // A relative link to a relative link: each counts from its own folder.
  std::filesystem::create_symlink("../dotfiles/lock.json", dir + "/home/middle");
  std::filesystem::create_symlink("middle", dir + "/home/lock.json");
  ASSERT_TRUE(WriteFileAtomic(dir + "/home/lock.json", "new", 0644, Confinement::OwnTemporary()).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/home/lock.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/home/middle"));
  EXPECT_EQ(*ReadFile(dir + "/dotfiles/lock.json", Confinement::OwnTemporary()), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/dotfiles/lock.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/dotfiles"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/home"), {}), 2);

  // A dangling link gets its target made; a loop of links is an error.
  std::filesystem::create_symlink("../dotfiles/new.json", dir + "/home/new.json");
  ASSERT_TRUE(WriteFileAtomicOwnerOnly(dir + "/home/new.json", "made", Confinement::OwnTemporary()).ok());
  EXPECT_EQ(*ReadFile(dir + "/dotfiles/new.json", Confinement::OwnTemporary()), "made");
  std::filesystem::create_symlink("loop-b", dir + "/home/loop-a");
  std::filesystem::create_symlink("loop-a", dir + "/home/loop-b");
  EXPECT_FALSE(WriteFileAtomic(dir + "/home/loop-a", "x", 0644, Confinement::OwnTemporary()).ok());
  std::filesystem::remove_all(dir);
}

// The one link rule, by who could have made the link. Inside a project a
// link is followed only while it stays inside; one that leads out is
// refused by name with nothing touched at its far end; the user's own
// links are followed wherever they lead. Each writer of the rule (the
// atomic write, the rewrite in place, the folder maker) keeps it.
TEST(Confinement, ALinkIsFollowedOnlyAsFarAsWhoeverMadeItMayReach) {
  namespace fs = std::filesystem;
  const std::string dir = ::testing::TempDir() + "/zolva-confinement-" + std::to_string(::getpid());
  const std::string project = dir + "/project", outside = dir + "/outside";
  enum Writer { kAtomic, kInPlace, kMkdir };
  struct Case {
    std::string label;
    std::string link, target;  // made a link in the project (empty: none)
    std::string write;         // the path written, below the project
    bool userOwn;
    std::string lands;  // the file (or folder) that gets the data; empty when refused
    std::string why;    // the refusal's reason
  } cases[] = {
      {"inner relative link", "lock.json", "inner.json", "lock.json", false, project + "/inner.json", ""},
      {"inner absolute link", "lock.json", project + "/inner.json", "lock.json", false, project + "/inner.json", ""},
      {"inner folder link", "sub-in", "sub", "sub-in/new.json", false, project + "/sub/new.json", ""},
      {"link out", "lock.json", "../outside/theirs.json", "lock.json", false, "", "it is a link that leaves the project"},
      {"absolute link out", "lock.json", outside + "/theirs.json", "lock.json", false, "",
       "it is a link that leaves the project"},
      {"dangling link out", "lock.json", "../outside/new.json", "lock.json", false, "",
       "it is a link that leaves the project"},
      {"climbing inner path", "lock.json", "sub/../../outside/theirs.json", "lock.json", false, "",
       "it is a link that leaves the project"},
      {"chain out", "lock.json", "hop.json", "lock.json", false, "", "it is a link that leaves the project"},
      {"folder link out", "sub-out", "../outside", "sub-out/new.json", false, "", "it is a link that leaves the project"},
      {"path out", "", "", "../outside/theirs.json", false, "", "it lies outside the project"},
      {"the user's own link", "lock.json", "../outside/theirs.json", "lock.json", true, outside + "/theirs.json", ""},
      {"the user's own folder link", "sub-out", "../outside", "sub-out/new.json", true, outside + "/new.json", ""},
  };
  for (Writer w : {kAtomic, kInPlace, kMkdir}) {
    for (const Case& c : cases) {
      std::string label = c.label + (w == kAtomic ? " (atomic)" : w == kInPlace ? " (in place)" : " (mkdir)");
      fs::remove_all(dir);
      fs::create_directories(project + "/sub");
      fs::create_directories(outside);
      ASSERT_TRUE(WriteFileAtomic(project + "/inner.json", "inner", 0640, Confinement::OwnTemporary()).ok());
      ASSERT_TRUE(WriteFileAtomic(outside + "/theirs.json", "theirs", 0640, Confinement::OwnTemporary()).ok());
      fs::create_symlink("../outside/theirs.json", project + "/hop.json");
      if (!c.link.empty()) fs::create_symlink(c.target, project + "/" + c.link);
      if (w == kMkdir && c.lands.ends_with(".json") && c.write.find('/') == std::string::npos) continue;

      Confinement conf = c.userOwn ? Confinement::UserOwn() : Confinement::Within(project);
      std::string path = project + "/" + c.write;
      Status s = w == kAtomic    ? WriteFileAtomic(path, "ours", 0644, conf)
                 : w == kInPlace ? RewriteInPlace(path, "ours", 0600, 1 << 20, conf)
                                 : MkdirAllConfined(path, 0755, conf);
      if (c.lands.empty()) {
        ASSERT_FALSE(s.ok()) << label;
        EXPECT_EQ(s.error().Message(), "refusing to write " + path + ": " + c.why) << label;
        EXPECT_EQ(ErrnoOf(s.error()), EXDEV) << label;
        EXPECT_EQ(*ReadFile(outside + "/theirs.json", Confinement::OwnTemporary()), "theirs") << label;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1) << label << ": nothing made outside";
        struct stat st;
        ASSERT_EQ(::stat((outside + "/theirs.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << label;
        continue;
      }
      ASSERT_TRUE(s.ok()) << label << ": " << s.error().Message();
      if (w == kMkdir) {
        EXPECT_TRUE(fs::is_directory(c.lands)) << label;
      } else {
        EXPECT_EQ(*ReadFile(c.lands, Confinement::OwnTemporary()), "ours") << label;
      }
      if (!c.link.empty()) {
        EXPECT_TRUE(fs::is_symlink(project + "/" + c.link)) << label << ": the link stays a link";
      }
    }
  }
  fs::remove_all(dir);
}

// The configuration file's way of writing: in place, so the mode stays
// and a hard link sees the new text; a pipe in its place is refused
// without blocking.
TEST(RewriteInPlace, KeepsModeAndIdentityAndRefusesWhatIsNoRegularFile) {
  const std::string dir = ::testing::TempDir() + "/zolva-in-place-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string p = dir + "/config.yaml", hard = dir + "/hard.yaml";
  ASSERT_TRUE(RewriteInPlace(p, "first", 0600, 1 << 20, Confinement::OwnTemporary()).ok());
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(p.c_str(), 0644);
  ASSERT_EQ(::link(p.c_str(), hard.c_str()), 0);
  ASSERT_TRUE(RewriteInPlace(p, "second", 0600, 1 << 20, Confinement::OwnTemporary()).ok());
  EXPECT_EQ(*ReadFile(hard, Confinement::OwnTemporary()), "second");
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_nlink, 2u);
  Status big = RewriteInPlace(p, "x", 0600, 3, Confinement::OwnTemporary());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(ErrnoOf(big.error()), EFBIG);
  EXPECT_EQ(*ReadFile(p, Confinement::OwnTemporary()), "second");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Status pipe = RewriteInPlace(fifo, "x", 0600, 1 << 20, Confinement::OwnTemporary());
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().Message(), "refusing to write " + fifo + ": it is a named pipe");
  std::filesystem::remove_all(dir);
}

// Readers of a folder's file share its lock, a writer holds it alone; one
// that cannot take it in time is refused naming the file, the folder and
// why, and takes it once it is given back.
TEST(LockFolder, ReadersShareAWriterWaitsAndIsRefusedInTime) {
  const std::string dir = ::testing::TempDir() + "/zolva-lock-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/config.yaml";
  const auto wait = std::chrono::milliseconds(100);
  auto lock = [&](FolderLock how) { return LockFolder(dir, file, how, wait, Confinement::OwnTemporary()); };
  {
    Result<UniqueFd> one = lock(FolderLock::kShared), two = lock(FolderLock::kShared);
    ASSERT_TRUE(one.ok() && two.ok());
    Result<UniqueFd> writer = lock(FolderLock::kExclusive);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(ErrnoOf(writer.error()), ETIMEDOUT);
    EXPECT_EQ(writer.error().Message(),
              "unable to change " + file + ": its folder " + dir + " is locked by another process (waited 100ms)");
  }
  {
    Result<UniqueFd> writer = lock(FolderLock::kExclusive);
    ASSERT_TRUE(writer.ok()) << writer.error().Message();
    Result<UniqueFd> reader = lock(FolderLock::kShared);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().Message(),
              "unable to read " + file + ": its folder " + dir + " is locked by another process (waited 100ms)");
  }
  EXPECT_TRUE(lock(FolderLock::kExclusive).ok());
  Result<UniqueFd> missing = LockFolder(dir + "/gone", dir + "/gone/config.yaml", FolderLock::kExclusive, wait,
                                        Confinement::OwnTemporary());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(ErrnoOf(missing.error()), ENOENT);
  EXPECT_NE(missing.error().Message().find("locking " + dir + "/gone to change " + dir + "/gone/config.yaml: "),
            std::string::npos)
      << missing.error().Message();
  std::filesystem::remove_all(dir);
}

// A rewrite in place never empties the file first: under a file-size
// limit (ulimit -f) that the new contents, or the old ones, pass, the
// write fails with every old byte where it was; under one they fit, the
// file holds the new contents exactly, grown or cut.
TEST(RewriteInPlace, AFileSizeLimitLeavesTheOldContentsWhole) {
  const std::string dir = ::testing::TempDir() + "/zolva-in-place-limit-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string p = dir + "/config.yaml";
  struct Case {
    const char* what;
    size_t before, after;
    bool written;
  } cases[] = {
      {"the new contents pass the limit", 3, 4096, false},
      {"the old contents pass it, the new grow", 2048, 3000, false},
      {"the old contents pass it, the new are short", 2048, 10, false},
      {"both fit, growing", 100, 1000, true},
      {"both fit, shrinking", 1000, 100, true},
      {"a new file that does not fit", 0, 4096, false},
  };
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before(c.before, 'o'), after(c.after, 'n');
    std::filesystem::remove(p);
    if (c.before > 0) std::ofstream(p, std::ios::binary) << before;
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Status s = RewriteInPlace(p, after, 0600, 1 << 20, Confinement::OwnTemporary());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(*ReadFile(p, Confinement::OwnTemporary()), c.written ? after : before);
    if (c.written) {
      EXPECT_TRUE(s.ok()) << s.error().Message();
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(ErrnoOf(s.error()), EFBIG);
    EXPECT_EQ(s.error().Message(), "write " + p + ": " + std::strerror(EFBIG) + " (the previous contents were restored)");
  }
  ::signal(SIGXFSZ, oldHandler);
  std::filesystem::remove_all(dir);
}

// Every change under a confinement: a project's link that leads out of it
// is refused by name before anything is made, removed, renamed, chmodded
// or written there; a link inside is followed; the last component of a
// removal is the entry itself.
TEST(ConfinedChanges, NothingOutsideTheRootIsTouched) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zolva-changes-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "project/inner");
  fs::create_directories(dir / "victim/keep");
  ::chmod((dir / "victim").c_str(), 0755);
  fs::create_directory_symlink("../victim", dir / "project/out");
  fs::create_directory_symlink("inner", dir / "project/in");
  const Confinement inside = Confinement::Within((dir / "project").string());
  const std::string out = (dir / "project/out").string(), in = (dir / "project/in").string();
  auto statusOf = [](const auto& r) -> Status { return r.ok() ? OkStatus() : Status(r.error()); };
  const std::vector<std::pair<std::string, Status>> refused = {
      {"mkdir", MkdirAllConfined(out + "/a/b", 0700, inside)},
      {"mkdir one", MkdirConfined(out + "/a", 0700, inside)},
      {"remove all", RemoveAllConfined(out + "/keep", inside)},
      {"remove", RemoveConfined(out + "/keep", inside)},
      {"rename", RenameConfined(in + "/x", out + "/x", inside)},
      {"chmod", ChmodConfined(out, 0700, inside)},
      {"symlink", SymlinkConfined("/etc", out + "/l", inside)},
      {"create", statusOf(CreateConfined(out + "/f", O_WRONLY, 0600, inside))},
      {"temporary folder", statusOf(MakeTempDirIn(out, "t-", inside))},
      {"temporary file", statusOf(MakeTempFileIn(out, "t-", "", inside))},
  };
  for (const auto& [what, s] : refused) {
    ASSERT_FALSE(s.ok()) << what;
    EXPECT_EQ(ErrnoOf(s.error()), EXDEV) << what << ": " << s.error().Message();
    EXPECT_NE(s.error().Message().find("it is a link that leaves the project"), std::string::npos) << what;
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "victim"), {}), 1);
  EXPECT_TRUE(fs::is_directory(dir / "victim/keep"));

  ASSERT_TRUE(MkdirAllConfined(in + "/a/b", 0700, inside).ok());
  Result<UniqueFd> made = CreateConfined(in + "/a/b/f", O_WRONLY | O_TRUNC, 0600, inside);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_TRUE(fs::exists(dir / "project/inner/a/b/f"));
  // Removing the link `out` removes the link, never what it leads to, under
  // the project's confinement too: the link is the entry removed.
  ASSERT_TRUE(RemoveAllConfined(out, Confinement::UserOwn()).ok());
  EXPECT_TRUE(fs::is_directory(dir / "victim/keep"));
  EXPECT_FALSE(fs::exists(dir / "project/out"));
  for (bool all : {false, true}) {
    fs::create_directory_symlink("../victim", dir / "project/out");
    Status removed = all ? RemoveAllConfined(out, inside) : RemoveConfined(out, inside);
    ASSERT_TRUE(removed.ok()) << removed.error().Message();
    EXPECT_FALSE(fs::is_symlink(dir / "project/out"));
    EXPECT_TRUE(fs::is_directory(dir / "victim/keep"));
  }
  fs::remove_all(dir);
}

// A tree writer writes each path as the one-path helpers would, whatever
// the order the paths come in: folders made on the way (new ones with its
// mode, old ones kept), a link inside the project followed, a link that
// leads out refused by name, and paths that climb or are absolute refused.
TEST(Tree, WritesEachPathAsTheHelpersWould) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zolva-tree-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "project/inner");
  fs::create_directories(dir / "project/kept");
  fs::create_directories(dir / "victim");
  fs::create_directories(dir / "own");
  ::chmod((dir / "project/kept").c_str(), 0751);
  fs::create_directory_symlink("inner", dir / "project/in");
  fs::create_directory_symlink("../victim", dir / "project/out");
  fs::create_directory_symlink("../own", dir / "project/mine");
  std::ofstream(dir / "project/plain") << "x";
  std::ofstream(dir / "project/kept/old") << "old and longer";
  const std::string project = (dir / "project").string();
  auto write = [](Tree& tree, const std::string& rel) -> Status {
    Result<UniqueFd> fd = tree.Create(rel, O_WRONLY | O_TRUNC, 0640);
    if (!fd.ok()) return fd.error();
    return WriteAll(fd->get(), rel, rel);
  };
  struct Case {
    const char* rel;
    const char* landsIn;  // below dir; null: refused
    int err;
  };
  const Case inProject[] = {
      {"a/b/c/f1", "project/a/b/c/f1", 0}, {"a/b/f2", "project/a/b/f2", 0},  {"a/x/f3", "project/a/x/f3", 0},
      {"g/f4", "project/g/f4", 0},         {"a/b/c/f5", "project/a/b/c/f5", 0}, {"in/f6", "project/inner/f6", 0},
      {"f7", "project/f7", 0},             {"kept/old", "project/kept/old", 0}, {"in/d/f8", "project/inner/d/f8", 0},
      {"out/f9", nullptr, EXDEV},          {"out/d/f10", nullptr, EXDEV},       {"../f11", nullptr, EINVAL},
      {"/f12", nullptr, EINVAL},           {"plain/f13", nullptr, ENOTDIR},     {"a/b/c/f14", "project/a/b/c/f14", 0},
  };
  Result<Tree> tree = Tree::Make(project, 0700, Confinement::Within(project));
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  for (const Case& c : inProject) {
    Status s = write(*tree, c.rel);
    if (!c.landsIn) {
      ASSERT_FALSE(s.ok()) << c.rel;
      EXPECT_EQ(ErrnoOf(s.error()), c.err) << c.rel << ": " << s.error().Message();
      if (c.err == EXDEV) {
        EXPECT_EQ(s.error().Message(), "refusing to write " + (fs::path(project) / c.rel).parent_path().string() +
                                           ": it is a link that leaves the project");
      }
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.rel << ": " << s.error().Message();
    EXPECT_EQ(*ReadFile((dir / c.landsIn).string(), Confinement::OwnTemporary()), c.rel);
  }
  EXPECT_FALSE(tree->MkdirAll("out/made").ok());
  ASSERT_TRUE(tree->MkdirAll("a/b/c/d/e").ok());
  EXPECT_TRUE(fs::is_directory(dir / "project/a/b/c/d/e"));
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "project/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "project/kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  // The user's own tree follows a link wherever it leads, and a root that
  // is not there yet is made.
  Result<Tree> own = Tree::Make(project + "/mine/new", 0700, Confinement::UserOwn());
  ASSERT_TRUE(own.ok()) << own.error().Message();
  ASSERT_TRUE(write(*own, "x/f").ok());
  EXPECT_EQ(*ReadFile((dir / "own/new/x/f").string(), Confinement::OwnTemporary()), "x/f");
  EXPECT_FALSE(Tree::Make(project + "/out/new", 0700, Confinement::Within(project)).ok());
  EXPECT_TRUE(fs::is_empty(dir / "victim"));

  // Read back as OpenRegular reads: a final link refused where the
  // confinement says so, anything but a regular file refused.
  std::ofstream(dir / "victim/secret") << "theirs";
  fs::create_symlink("f7", dir / "project/final");
  ASSERT_EQ(::mkfifo((dir / "project/pipe").c_str(), 0600), 0);
  Result<Tree> reader = Tree::Open(project, Confinement::Within(project).NoFinalLink());
  ASSERT_TRUE(reader.ok()) << reader.error().Message();
  const Case readBack[] = {
      {"a/b/c/f1", "", 0}, {"in/f6", "", 0},       {"g/f4", "", 0},           {"in/d/f8", "", 0},
      {"a/x/f3", "", 0},   {"out/secret", nullptr, EXDEV}, {"final", nullptr, ELOOP}, {"pipe", nullptr, 0},
      {"a", nullptr, EISDIR},
  };
  for (const Case& c : readBack) {
    Result<UniqueFd> fd = reader->OpenRegular(c.rel);
    if (!c.landsIn) {
      ASSERT_FALSE(fd.ok()) << c.rel;
      EXPECT_EQ(ErrnoOf(fd.error()), c.err) << c.rel << ": " << fd.error().Message();
      continue;
    }
    ASSERT_TRUE(fd.ok()) << c.rel << ": " << fd.error().Message();
    EXPECT_EQ(*ReadBoundedFrom(fd->get(), c.rel, 100), c.rel);
  }

  // Past the 64 folders a tree holds open, a path goes by path under the
  // same confinement: written and read back alike, a link out refused.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "d/";
  ASSERT_TRUE(write(*tree, deep + "f").ok());
  Result<UniqueFd> back = reader->OpenRegular(deep + "f");
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*ReadBoundedFrom(back->get(), deep + "f", 1000), deep + "f");
  fs::create_directory_symlink(dir / "victim", dir / "project" / deep / "away");
  Status away = write(*tree, deep + "away/f");
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(ErrnoOf(away.error()), EXDEV) << away.error().Message();
  EXPECT_FALSE(fs::exists(dir / "victim/f"));
  fs::remove_all(dir);
}

// A staged folder ends in its destination by one rename, or not at all:
// placed, it replaces what stood there (a folder whole, a link itself,
// never what the link leads to), and only an empty folder without
// replacing; dropped or ended by the exit hooks, it leaves nothing.
TEST(Staging, EndsInItsDestinationOrLeavesNothing) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zolva-staging-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "at");
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "elsewhere/keep") << "theirs";
  const std::string at = (dir / "at").string();
  auto stage = [&](const std::string& name, const std::string& text) -> Result<Staging> {
    ZOLVA_ASSIGN_OR_RETURN(UniqueFd folder, OpenFolderForChanges(at, Confinement::Within(at + "/..")));
    ZOLVA_ASSIGN_OR_RETURN(Staging staged, Staging::In(std::move(folder), at, name));
    ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, staged.tree().Create("sub/f", O_WRONLY | O_TRUNC, 0644));
    ZOLVA_RETURN_IF_ERROR(WriteAll(fd.get(), text, "f"));
    return staged;
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "at")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto full = [&] {
    fs::create_directories(dir / "at/skill/deeper");
    std::ofstream(dir / "at/skill/deeper/old") << "old";
  };
  struct Case {
    const char* label;
    std::function<void()> before;  // what stands at at/skill
    bool replace;
    bool placed;
  } cases[] = {
      {"nothing there", [] {}, false, true},
      {"an empty folder", [&] { fs::create_directories(dir / "at/skill"); }, false, true},
      {"a full folder, not replaced", [&] { full(); }, false, false},
      {"a full folder", [&] { full(); }, true, true},
      {"a link", [&] { fs::create_directory_symlink(dir / "elsewhere", dir / "at/skill"); }, true, true},
      {"a file", [&] { std::ofstream(dir / "at/skill") << "file"; }, true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "at/skill");
    c.before();
    Result<Staging> staged = stage("skill", c.label);
    ASSERT_TRUE(staged.ok()) << c.label << ": " << staged.error().Message();
    EXPECT_EQ(staged->destination(), at + "/skill");
    Status placed = staged->Place(c.replace);
    EXPECT_EQ(placed.ok(), c.placed) << c.label << ": " << (placed.ok() ? "" : placed.error().Message());
    if (c.placed) {
      EXPECT_EQ(*ReadFile(at + "/skill/sub/f", Confinement::OwnTemporary()), c.label);
    }
    staged = Result<Staging>(NewError("dropped"));
    EXPECT_EQ(names(), std::vector<std::string>{"skill"}) << c.label;
    EXPECT_EQ(*ReadFile((dir / "elsewhere/keep").string(), Confinement::OwnTemporary()), "theirs") << c.label;
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "at/skill").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask) << "owner-only while staged, a folder's mode once placed";

  fs::remove_all(dir / "at/skill");
  {
    Result<Staging> dropped = stage("skill", "dropped");
    ASSERT_TRUE(dropped.ok());
  }
  EXPECT_EQ(names(), std::vector<std::string>{});
  Result<Staging> interrupted = stage("skill", "interrupted");
  ASSERT_TRUE(interrupted.ok());
  exithook::Run();
  EXPECT_EQ(names(), std::vector<std::string>{});
  fs::remove_all(dir);
}

using zolva::testing::FolderExchanger;

// Every kind of change inside a project acts through a descriptor of the
// project's root: a folder exchanged with a link mid-change either is the
// folder the change lands in, wherever it now stands inside, or is refused
// by name. Nothing outside is ever written, created or left behind.
TEST(ConfinedChanges, AFolderExchangedWithALinkMidChangeNeverSendsItOutside) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zolva-exchange-" + std::to_string(::getpid()));
  const std::string project = (dir / "project").string(), outside = (dir / "outside").string();
  const Confinement inside = Confinement::Within(project);
  enum Kind { kRewriteInPlace, kReplace, kFolderCreation, kRead, kTree, kStaging, kRemoval };
  for (Kind kind : {kRewriteInPlace, kReplace, kFolderCreation, kRead, kTree, kStaging, kRemoval}) {
    const char* label = kind == kRewriteInPlace   ? "rewrite in place"
                        : kind == kReplace        ? "replace"
                        : kind == kRead           ? "read"
                        : kind == kFolderCreation ? "folder creation"
                        : kind == kStaging        ? "staged folder"
                        : kind == kRemoval        ? "removal beneath the root"
                                                  : "tree of files";
    fs::remove_all(dir);
    fs::create_directories(project + "/sub");
    fs::create_directories(outside);
    ASSERT_TRUE(WriteFileAtomic(project + "/sub/config.yaml", "ours", 0600, Confinement::OwnTemporary()).ok());
    ASSERT_TRUE(WriteFileAtomic(outside + "/config.yaml", "theirs", 0600, Confinement::OwnTemporary()).ok());
    fs::create_directory_symlink("../outside", project + "/swap");
    {
      FolderExchanger exchanger(project + "/sub", project + "/swap");
      while (exchanger.exchanges() < 2) std::this_thread::yield();
      // One writer for every run, so the folders it holds open outlive
      // many exchanges; the paths take turns, so it also walks again.
      Result<Tree> tree = Tree::Make(project, 0700, inside);
      ASSERT_TRUE(tree.ok()) << tree.error().Message();
      auto treeWrite = [&](int run) -> Status {
        static const char* const kPaths[] = {"sub/config.yaml", "sub/made/deeper/f", "top/f", "sub/made/g"};
        Result<UniqueFd> fd = tree->Create(kPaths[run % 4], O_WRONLY | O_TRUNC, 0600);
        if (!fd.ok()) return fd.error();
        return WriteAll(fd->get(), "changed", kPaths[run % 4]);
      };
      // A folder staged beside its destination, filled and placed, every
      // step beneath the folder held open once it was reached.
      auto stage = [&]() -> Status {
        Result<UniqueFd> folder = OpenFolderForChanges(project + "/sub", inside);
        if (!folder.ok()) return folder.error();
        Result<Staging> staged = Staging::In(std::move(*folder), project + "/sub", "made");
        if (!staged.ok()) return staged.error();
        Result<UniqueFd> fd = staged->tree().Create("deeper/f", O_WRONLY | O_TRUNC, 0600);
        if (!fd.ok()) return fd.error();
        ZOLVA_RETURN_IF_ERROR(WriteAll(fd->get(), "changed", "deeper/f"));
        return staged->Place(true);
      };
      // The removals an uninstall makes, beneath a handle of the root.
      Result<ConfinedDir> root = ConfinedDir::OpenFollowingInnerLinks(project);
      ASSERT_TRUE(root.ok());
      auto remove = [&]() -> Status {
        ZOLVA_RETURN_IF_ERROR(root->MkdirAll("sub/gone/deeper", 0700));
        return root->RemoveAll("sub/gone");
      };
      for (int run = 0; run < 300; ++run) {
        const std::string target = project + "/sub/config.yaml";
        // A read resolves the path for its messages first, as the
        // configuration's does, then reads beneath the root.
        auto read = [&]() -> Status {
          Result<std::string> resolved = ResolveConfined(target, inside, "read");
          if (!resolved.ok()) return resolved.error();
          Result<std::string> got = ReadBounded(target, 1 << 20, inside);
          if (!got.ok()) return got.error();
          EXPECT_NE(*got, "theirs") << "read outside";
          return OkStatus();
        };
        Status s = kind == kRewriteInPlace   ? RewriteInPlace(target, "changed", 0600, 1 << 20, inside)
                   : kind == kReplace        ? WriteFileAtomic(target, "changed", 0600, inside)
                   : kind == kRead           ? read()
                   : kind == kFolderCreation ? MkdirAllConfined(project + "/sub/made/deeper", 0700, inside)
                   : kind == kStaging        ? stage()
                   : kind == kRemoval        ? remove()
                                             : treeWrite(run);
        if (s.ok()) continue;
        EXPECT_EQ(ErrnoOf(s.error()), EXDEV) << label << ": " << s.error().Message();
        EXPECT_NE(s.error().Message().find(": it is a link that leaves the project"), std::string::npos)
            << label << ": " << s.error().Message();
      }
      EXPECT_GT(exchanger.exchanges(), 0) << label;
    }
    EXPECT_EQ(*ReadFile(outside + "/config.yaml", Confinement::OwnTemporary()), "theirs") << label;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1) << label << ": nothing made outside";
  }
  fs::remove_all(dir);
}

// The user's cache folder as Go finds it: a relative $XDG_CACHE_HOME is an
// error, never a folder below wherever the command runs.
TEST(UserCacheDir, IsAnAbsoluteXdgCacheHomeElseHomesCache) {
  struct Case {
    const char *xdg, *home, *want, *error;
  } cases[] = {
      {"/x/cache", "/h", "/x/cache", nullptr},
      {nullptr, "/h", "/h/.cache", nullptr},
      {"", "/h", "/h/.cache", nullptr},
      {"cache", "/h", nullptr, "path in $XDG_CACHE_HOME is relative"},
      {"./cache", "/h", nullptr, "path in $XDG_CACHE_HOME is relative"},
      {nullptr, nullptr, nullptr, "neither $XDG_CACHE_HOME nor $HOME are defined"},
  };
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  const std::optional<std::string> xdg = saved("XDG_CACHE_HOME"), home = saved("HOME");
  for (const Case& c : cases) {
    put("XDG_CACHE_HOME", c.xdg);
    put("HOME", c.home);
    Result<std::string> got = UserCacheDir();
    const std::string label = std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)");
    if (c.want) {
      ASSERT_TRUE(got.ok()) << label << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << label;
    } else {
      ASSERT_FALSE(got.ok()) << label << ": " << *got;
      EXPECT_EQ(got.error().Message(), c.error) << label;
    }
  }
  put("XDG_CACHE_HOME", xdg ? xdg->c_str() : nullptr);
  put("HOME", home ? home->c_str() : nullptr);
}

TEST(WithinDirectory, LexicalCases) {
  struct Case {
    const char *path, *dir;
    bool within;
  } cases[] = {
      {"/work/a/b", "/work", true},     {"/work", "/work", true},        {"/work/../etc/x", "/work", false},
      {"/workshop/x", "/work", false},  {"/etc/x", "/work", false},      {"a/b", ".", true},
      {"../x", ".", false},             {"a/../../x", ".", false},       {"..x", ".", false},
      {"/work/a", "work", false},       {"a", "/work", false},           {"../../x", "..", false},
      {"../x", "..", true},             {"/work/./a//b", "/work/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WithinDirectory(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}

}  // namespace
}  // namespace zolva::files
