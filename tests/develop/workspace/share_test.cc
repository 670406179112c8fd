/*
 * Checks three layers of sharing local items with a session: packing files into a digest-named
 * tar, finding skills and instructions under a home folder, and sending an encoded share over an
 * attach stream. The discovery tests build a throwaway home on disk, plant links, owners and modes
 * in it, and read the verdict from the returned rows, where a refusal is a reason with no item.
 * The slot tests stand in for the stream with a callback that records requests, and a share then
 * blocks until a result with its id, a new stream or a deadline ends it. Two ownership tests need
 * root and are skipped otherwise.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "develop/share/share.h"
#include "develop/workspace/share_slot.h"
#include "develop/workspace/shareable.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

namespace fs = std::filesystem;

// The name is not checked here, so an invalid one such as "Bad Name" reaches share::Build and is
// refused there.
sv1::SharedItem::Key skillKey(const std::string& name) {
  sv1::SharedItem::Key k;
  k.set_kind(sv1::SharedItem::SKILL);
  k.set_name(name);
  return k;
}

// With a.md first, its header and padded data fill bytes 0 to 1023, the header for b/ follows at
// 1024, and the one for b/c.md starts at 1536. Without the directory header, offset 1536 would
// hold the data "c" instead of a name starting with "b/".
TEST(ShareBuildTest, SameFilesGiveOneDigestWhateverTheOrder) {
  std::vector<share::File> files{{"b/c.md", false, "c"}, {"a.md", true, "a"}, {"b/d.md", false, "d"}};
  auto one = share::Build(skillKey("x"), files);
  std::reverse(files.begin(), files.end());
  auto two = share::Build(skillKey("x"), files);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(one->Tar, two->Tar);
  EXPECT_EQ(one->Digest, two->Digest);
  EXPECT_EQ(one->Digest.substr(0, 7), "sha256:");
  // Size adds up the file contents, three files of one byte here, and not the padded length of the
  // tar.
  EXPECT_EQ(one->Size, 3);
  // A directory header before the first file below it, times and owners zero.
  EXPECT_EQ(one->Tar.substr(512 + 1024, 2), "b/");
  // Offset 136 is the modification time field of a ustar header. A real time there would change
  // the digest whenever the same files were packed again.
  EXPECT_EQ(one->Tar.substr(136, 11), "00000000000");
}

// Messages are compared whole, so rewording a refusal in the share code means changing it here
// too. The oversized file is one byte past the limit.
TEST(ShareBuildTest, Refusals) {
  struct {
    sv1::SharedItem::Key key;
    std::vector<share::File> files;
    std::string want;
  } cases[] = {
      {skillKey("Bad Name"), {{"a", false, ""}},
       "share: invalid item: skill name \"Bad Name\" does not match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {skillKey("s"), {}, "share: invalid item: no files"},
      {skillKey("s"), {{"a/../b", false, ""}}, "share: invalid item: \"a/../b\" is not a clean relative path"},
      {skillKey("s"), {{"-x", false, ""}}, "share: invalid item: \"-x\" has a component starting with \"-\""},
      {skillKey("s"), {{"a", false, ""}, {"a/b", false, ""}}, "share: invalid item: \"a\" is a file and a directory"},
      {skillKey("s"), {{"big", false, std::string(4194305, 'x')}}, "share: item too large: 4194305 bytes, over 4194304"},
  };
  for (const auto& c : cases) {
    auto item = share::Build(c.key, c.files);
    ASSERT_FALSE(item.ok()) << c.want;
    EXPECT_EQ(item.error().Message(), c.want);
  }
  // The limit is inclusive: exactly 4194304 bytes still pack.
  EXPECT_TRUE(share::Build(skillKey("s"), {{"big", false, std::string(4194304, 'x')}}).ok());
}

class ShareableTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X characters in place, so the template has to be a writable array and not
  // a string literal. A new home per test keeps planted links from leaking into the next one.
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home_); }
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(home_ + "/" + rel).parent_path());
    std::ofstream(home_ + "/" + rel, std::ios::binary) << data;
  }
  // Returns a pointer into the caller's vector, valid while that vector lives unchanged, or
  // nullptr when no row has the label. Callers assert on it before reading fields.
  const shareRow* row(const std::vector<shareRow>& rows, const std::string& label) {
    for (const shareRow& r : rows) {
      if (r.label == label) return &r;
    }
    return nullptr;
  }
  std::string home_;
};

TEST_F(ShareableTest, SkillsAreCheckedAndPacked) {
  write(".claude/skills/good/SKILL.md", "# good\n");
  // Git's own folder inside a skill is left out of the pack, so the file list checked below holds
  // SKILL.md alone.
  write(".claude/skills/good/.git/config", "x");
  write(".claude/skills/big/a", std::string(4194305, 'x'));
  write(".claude/skills/leaky/SKILL.md", "x");
  fs::create_symlink("/etc/hostname", home_ + "/.claude/skills/leaky/out");
  write(".claude/skills/dangling/SKILL.md", "x");
  fs::create_symlink("nothing", home_ + "/.claude/skills/dangling/l");
  fs::create_directories(home_ + "/.ssh");
  fs::create_symlink(home_ + "/.ssh", home_ + "/.claude/skills/ssh");
  // This folder sits beside the home, not in it, so TearDown does not remove it and the test has
  // to.
  std::string outside = home_ + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/SKILL.md") << "x";
  fs::create_symlink(outside, home_ + "/.claude/skills/ext");
  fs::create_symlink("/proc/self", home_ + "/.claude/skills/proc");

  auto rows = discoverSkills(home_);
  // Removed before the first assertion, because a failing ASSERT returns from the test at once.
  // The rows already hold their results, so nothing below needs the folder on disk.
  fs::remove_all(outside);
  ASSERT_NE(row(rows, "good"), nullptr);
  EXPECT_TRUE(row(rows, "good")->item.has_value()) << row(rows, "good")->why;
  EXPECT_EQ(row(rows, "good")->files, std::vector<std::string>{"good/SKILL.md"});
  EXPECT_EQ(row(rows, "good")->where, "~/.claude/skills");
  // A refused skill keeps its row, with the reason in why and no item, so a user can see what was
  // left out. The limit of 4194304 bytes reads as 4.2 MB because sizes are printed in decimal
  // units.
  struct {
    const char* label;
    const char* why;
  } refused[] = {{"big", "over 4.2 MB"},
                 {"leaky", "link leaves the skill"},
                 {"dangling", "a link in it names nothing"},
                 {"ssh", "links into ~/.ssh"},
                 {"proc", "links outside your home to a folder you do not own"}};
  for (const auto& c : refused) {
    const shareRow* r = row(rows, c.label);
    ASSERT_NE(r, nullptr) << c.label;
    EXPECT_EQ(r->why, c.why) << c.label;
    EXPECT_FALSE(r->item.has_value()) << c.label;
  }
  // A link out of the home is accepted when the folder passes the ownership check; real then names
  // the link's target.
  const shareRow* ext = row(rows, "ext");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->why, "");
  EXPECT_EQ(ext->real, outside);
}

// Root given another account's HOME (sudo -E) shares what that account
// keeps outside it, as the user's own; a third account's folder stays out.
TEST_F(ShareableTest, RootWithAnotherOwnersHomeSharesThatOwnersFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes another user's folders: needs root";
  constexpr uid_t kHomeOwner = 61234, kStranger = 65534;
  const char* before = std::getenv("HOME");
  // Copied because the setenv below may invalidate the string getenv returned. The pointer is used
  // afterwards just to tell an unset HOME from an empty one.
  const std::string saved = before ? before : "";
  ASSERT_EQ(::chown(home_.c_str(), kHomeOwner, kHomeOwner), 0);
  ::setenv("HOME", home_.c_str(), 1);
  std::vector<std::string> outside;
  for (const auto& [name, owner] : std::vector<std::pair<std::string, uid_t>>{{"theirs", kHomeOwner}, {"third", kStranger}}) {
    const std::string dir = home_ + "-" + name;
    fs::create_directories(dir);
    std::ofstream(dir + "/SKILL.md") << "x";
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    fs::create_directories(home_ + "/.claude/skills");
    fs::create_symlink(dir, home_ + "/.claude/skills/" + name);
    outside.push_back(dir);
  }
  auto rows = discoverSkills(home_);
  // HOME goes back before the assertions, so a failing one cannot leave later tests pointing at a
  // deleted folder.
  if (before) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  for (const std::string& dir : outside) fs::remove_all(dir);
  ASSERT_NE(row(rows, "theirs"), nullptr);
  EXPECT_EQ(row(rows, "theirs")->why, "");
  ASSERT_NE(row(rows, "third"), nullptr);
  EXPECT_EQ(row(rows, "third")->why, "links outside your home to a folder you do not own");
}

// A user who is not root shares a skill folder root keeps outside the
// home (a system's skills) as one of their own, and none that another
// account could change: outside the home a folder counts as every folder
// trusted as the user's does, owned by the user or root and writable by
// no one else.
TEST_F(ShareableTest, OutsideTheHomeAFolderSharesWhereNoOneElseCanChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as a second user: needs root";
  constexpr uid_t kUser = 61234, kStranger = 65534;
  struct Outside {
    std::string name;
    uid_t owner;
    mode_t mode;
    std::string why;
  };
  // One folder per outcome: root's and the user's own pass with an empty reason, a world-writable
  // one is refused though the user owns it, and a third account's is refused for its owner.
  const std::vector<Outside> outside = {
      {"system", 0, 0755, ""},
      {"theirs", kUser, 0755, ""},
      {"open", kUser, 0777, "links outside your home to a folder others can change"},
      {"third", kStranger, 0755, "links outside your home to a folder you do not own"}};
  for (const Outside& o : outside) {
    const std::string dir = home_ + "-" + o.name;
    fs::create_directories(dir);
    std::ofstream(dir + "/SKILL.md") << "x";
    ASSERT_EQ(::chown(dir.c_str(), o.owner, o.owner), 0);
    // Modes are set explicitly because the umask of the test run decides what creation gives, and
    // the 0777 case depends on the exact bits.
    ASSERT_EQ(::chmod(dir.c_str(), o.mode), 0);
    ASSERT_EQ(::chmod((dir + "/SKILL.md").c_str(), 0644), 0);
    fs::create_directories(home_ + "/.claude/skills");
    fs::create_symlink(dir, home_ + "/.claude/skills/" + o.name);
  }
  // mkdtemp leaves the home private to root, so the second user could not even enter it without
  // these changes.
  for (const char* d : {"", "/.claude", "/.claude/skills"}) ASSERT_EQ(::chown((home_ + d).c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  // The rows' reasons, found as the user, one line each.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // Dropping root is permanent for a process, so the lookup runs in a child and the test itself
  // stays root for the cleanup.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    // The order matters: groups go first, then the group id, then the user id, since a process
    // that has given up root may no longer change its groups. Exit code 2 makes a failed drop show
    // in the status check below.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
      ::_exit(2);
    ::setenv("HOME", home_.c_str(), 1);
    std::string out;
    for (const shareRow& r : discoverSkills(home_)) out += r.label + "=" + r.why + "\n";
    (void)!::write(pipe[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string found;
  char buf[4096];
  // The loop ends at end of file, which arrives once the child is gone because the parent has
  // closed its own write end. Reading before waitpid also keeps a child with much output from
  // blocking on a full pipe.
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) found.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const Outside& o : outside) {
    fs::remove_all(home_ + "-" + o.name);
    // The newline is part of the match, so an accepted folder has to appear as "system=" with
    // nothing after it.
    EXPECT_NE(found.find(o.name + "=" + o.why + "\n"), std::string::npos) << o.name << " in\n" << found;
  }
}

TEST_F(ShareableTest, InstructionsFollowImportsWithinClaude) {
  // Two imports count here. The one inside the fence, the one in backticks and the mail address
  // must not be followed, and none of them shows up as refused either.
  write(".claude/CLAUDE.md", "see @a.md and @~/.zshrc\n```\n@fenced.md\n```\n`@code.md` mail me@x.org\n");
  for (const char* f : {"a", "b", "c", "d"}) {
    // Builds a chain in which a.md imports b.md and so on up to d.md importing e.md. CLAUDE.md to
    // d.md is four hops; e.md would be the fifth and is left out.
    std::string next = std::string(1, static_cast<char>(f[0] + 1)) + ".md";
    write(std::string(".claude/") + f + ".md", "@" + next + "\n");
  }
  write(".claude/e.md", "never read\n");
  write(".claude/rules/skills/r.md", "rule\n");
  auto in = discoverInstructions(home_);
  ASSERT_TRUE(in.has_value());
  // The five more are a.md, b.md, c.md, d.md and the rule file, which is picked up without being
  // imported.
  EXPECT_EQ(in->label, "~/.claude/CLAUDE.md (+5 more)");
  EXPECT_EQ(in->files, (std::vector<std::string>{"~/.claude/CLAUDE.md", "~/.claude/a.md", "~/.claude/b.md",
                                                 "~/.claude/c.md", "~/.claude/d.md", "~/.claude/rules/skills/r.md"}));
  EXPECT_EQ(in->refused, std::vector<std::string>{"@~/.zshrc in ~/.claude/CLAUDE.md: outside ~/.claude"});

  sv1::Session session;
  auto* shared = session.add_shared_items();
  *shared->mutable_key() = in->key;
  // The state depends on the digest recorded for the same key: equal means in session, different
  // means the local copy has changed since.
  shared->set_digest(in->item->Digest);
  EXPECT_EQ(shareState(session, *in), "in session");
  shared->set_digest("sha256:old");
  EXPECT_EQ(shareState(session, *in), "changed on laptop");
}

TEST(ShareSlotTest, OneShareAtATimeInChunks) {
  shareSlot slot;
  Context ctx = Context::Background();
  sv1::Share share;
  share.add_adds()->set_tar(std::string(70000, 'x'));
  // With no stream opened the share fails at once. It uses up no id either, as the next share goes
  // out with id 1.
  EXPECT_EQ(slot.Do(ctx, share).error(), errNoShareStream());

  std::vector<sv1::AttachRequest> sent;
  // The sender callback and the answering thread both touch the list of sent requests, so each
  // takes this lock.
  std::mutex mu;
  slot.opened([&](const sv1::AttachRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(r);
    return OkStatus();
  });
  std::thread answer([&] {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        // The answer waits for the chunk marked last; the share has been sent whole by then.
        if (!sent.empty() && sent.back().share().last()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sv1::AttachResponse::ShareResult late;
    late.set_id(99);
    slot.result(late);  // not this share's: dropped
    sv1::AttachResponse::ShareResult r;
    r.set_id(1);
    r.set_reason("ok");
    slot.result(r);
  });
  auto got = slot.Do(ctx, share);
  answer.join();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->reason(), "ok");
  // The encoding is a little over 70000 bytes: two chunks of 32768 carry 65536 and a third carries
  // the rest.
  ASSERT_EQ(sent.size(), 3u);
  std::string joined;
  for (const auto& r : sent) {
    EXPECT_EQ(r.share().id(), 1u);
    EXPECT_LE(r.share().data().size(), kShareChunkBytes);
    joined += r.share().data();
  }
  EXPECT_EQ(joined, share.SerializeAsString());

  // A stream replaced mid-share ends the wait; a second share meanwhile is refused.
  std::thread reopen([&] {
    // Gives the share on the main thread time to get in flight; the refusal checked next depends
    // on that order.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slot.Do(ctx, share).error(), errShareInFlight());
    slot.opened([](const sv1::AttachRequest&) { return OkStatus(); });
  });
  auto ended = slot.Do(ctx, share);
  reopen.join();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), errShareStreamEnded());
  EXPECT_EQ(ended.error().Message(), "the attach stream ended before the share's result arrived");
}

TEST(ShareSlotTest, SizeLimitIsCheckedBeforeAnyChunk) {
  shareSlot slot;
  int chunks = 0;
  slot.opened([&](const sv1::AttachRequest&) {
    ++chunks;
    return OkStatus();
  });
  // One added item whose tar makes the encoding exactly 16 MiB, then one more byte.
  auto encodingOf = [](size_t tarBytes) {
    sv1::Share s;
    s.add_adds()->set_tar(std::string(tarBytes, 'x'));
    return s;
  };
  // The tag and length bytes are measured just under the limit because a length takes more bytes
  // as it grows. Measured on a small tar, the overhead would come out too low.
  size_t overhead = encodingOf(kMaxShareBytes - 16).ByteSizeLong() - (kMaxShareBytes - 16);
  sv1::Share exact = encodingOf(kMaxShareBytes - overhead);
  ASSERT_EQ(exact.ByteSizeLong(), kMaxShareBytes);
  sv1::Share over = encodingOf(kMaxShareBytes - overhead + 1);
  auto refused = slot.Do(Context::Background(), over);
  ASSERT_FALSE(refused.ok());
  // Both figures read 16.8 MB since 16777217 and 16777216 bytes round alike.
  EXPECT_EQ(refused.error().Message(), "the share is 16.8 MB, over the 16.8 MB a share may be");
  EXPECT_EQ(chunks, 0);
  // Nothing answers this share, so the deadline ends it after the chunks have gone out. It also
  // shows that the refused share did not leave the slot busy.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto sent = slot.Do(ctx, exact);
  EXPECT_EQ(sent.error(), DeadlineExceeded());
  // 16777216 bytes in 512 sends is 32768 bytes a chunk.
  EXPECT_EQ(chunks, 512);
}

}  // namespace
}  // namespace zolva::develop
