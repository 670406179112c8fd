/*
 * Builds real git checkouts, plans the delta between each one and a base commit, and checks either
 * the ustar stream or the error that says why there is none. Most tests follow one path: base()
 * makes a one-commit checkout, the test moves it away from that commit, Plan() measures it,
 * stream() collects the bytes and readStream() indexes them by entry name. The round-trip tests
 * also apply those bytes to a second checkout and compare snapshots. TMPDIR points at a spool
 * folder of the fixture's own, so a test can see what a plan leaves on disk. The last two tests
 * need no checkout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/gotext.h"
#include "develop/session/git_fixture.h"
#include "develop/workspacedelta/delta.h"
#include "base/subprocess.h"
#include "skills/artifact/ustar.h"
#include "support/delta_receiver.h"

namespace zolva::workspacedelta {
namespace {

namespace fs = std::filesystem;
using develop::testing::GitFixture;

// Creates missing parent folders first, so a test can name a nested path such as bin/run directly.
// An existing file is truncated, not appended to, which is how tests change a committed file.
void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// names keeps the entries in stream order, repeats included, while data keeps the last content
// seen for a name. Indexing data with a name that never arrived yields an empty string, so absence
// is tested with count() or names.
struct Stream {
  std::vector<std::string> names;
  std::map<std::string, std::string> data;
};

Stream readStream(const std::string& s) {
  Stream out;
  skills::ustar::Reader r(s);
  skills::ustar::Entry e;
  // ASSERT macros need a void function, so a read error is recorded with EXPECT and the loop is
  // left by hand. The caller then gets the entries read up to that point.
  while (true) {
    auto more = r.Next(&e);
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
    out.names.push_back(e.header.name);
    out.data[e.header.name] = std::string(e.data);
  }
  return out;
}

// Adds to GitFixture a spool folder that serves as TMPDIR for the length of one test. TMPDIR
// belongs to the whole process, so TearDown has to put the old value back.
class DeltaTest : public GitFixture {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, because the spool lies under root_.
    GitFixture::SetUp();
    spool_ = root_ + "/spool";
    fs::create_directories(spool_);
    // Copied before setenv replaces the value. An unset TMPDIR is kept as an empty string, and
    // TearDown turns an empty string back into an unset variable.
    oldTmp_ = ::getenv("TMPDIR") ? ::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", spool_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    GitFixture::TearDown();
  }

  // A checkout with one file committed; its HEAD is the base.
  std::string base(const std::string& name) {
    std::string dir = repo(name, 0);
    write(dir + "/a.txt", "one\n");
    // Committed so that a later deletion of it lies beyond the base.
    write(dir + "/gone.txt", "bye\n");
    git(dir, {"add", "."});
    git(dir, {"commit", "-q", "-m", "base"});
    return dir;
  }
  // rev-parse ends its output with a newline; trimming it lets the SHA be passed to Plan and
  // joined into expected text.
  std::string head(const std::string& dir) { return gotext::TrimSpace(git(dir, {"rev-parse", "HEAD"})); }
  // Gathers the pieces WriteTo hands to the callback. The callback reports success for each piece,
  // so a failure seen here comes from the delta and not from its sink.
  std::string stream(const Delta& d) {
    std::string out;
    auto n = d.WriteTo([&](std::string_view b) {
      out.append(b);
      return OkStatus();
    });
    EXPECT_TRUE(n.ok()) << (n ? "" : n.error().Message());
    return out;
  }
  bool spoolEmpty() { return fs::is_empty(spool_); }

  std::string spool_, oldTmp_;
};

// With HEAD at the base and nothing changed there is neither a pack nor a tree/ entry. The seven
// meta files still go, in a fixed order and empty where there is nothing to say; .delta/exclude
// follows them only if the checkout has that file.
TEST_F(DeltaTest, AtTheBaseOnlyMetaFilesGo) {
  std::string dir = base("at-base");
  std::string b = head(dir);
  for (bool exclude : {false, true}) {
    // git init may create this file from its template, so the pass without it has to remove it.
    if (exclude) write(dir + "/.git/info/exclude", "*.log\n");
    else fs::remove(dir + "/.git/info/exclude");
    auto d = Plan(ctx_, dir, b, "", {});
    ASSERT_TRUE(d.ok()) << d.error().Message();
    EXPECT_EQ(d->stats.Commits, 0);
    Stream s = readStream(stream(*d));
    std::vector<std::string> want{".delta/base",       ".delta/head",    ".delta/refs",   ".delta/upstream",
                                  ".delta/index-info", ".delta/deleted", ".delta/touched"};
    if (exclude) want.push_back(".delta/exclude");
    EXPECT_EQ(s.names, want);
    EXPECT_EQ(s.data[".delta/head"], "ref: refs/heads/main\n");
    EXPECT_EQ(s.data[".delta/refs"], b + " refs/heads/main\n");
    EXPECT_EQ(s.data[".delta/index-info"], "");
    EXPECT_EQ(s.data[".delta/touched"], "");
    ASSERT_TRUE(d->Close().ok());
  }
  EXPECT_TRUE(spoolEmpty());
}

// The remote is called "up" on purpose, to show the renaming: refs/remotes/up/main travels as
// refs/remotes/origin/main. That happens only when Plan is given the name of the remote the branch
// tracks. With "origin" or no name, the tracking ref and the upstream line stay out.
TEST_F(DeltaTest, HeadRefsAndUpstream) {
  std::string dir = base("upstream");
  std::string b = head(dir);
  git(dir, {"remote", "add", "up", "https://github.com/acme/app"});
  // Writing the tracking ref by hand avoids a fetch. It must exist before the next command, since
  // git refuses an upstream it cannot find.
  git(dir, {"update-ref", "refs/remotes/up/main", b});
  git(dir, {"branch", "-q", "--set-upstream-to=up/main"});
  // Moves main one commit past the base while the tracking ref stays at b, so the two lines
  // expected in .delta/refs carry different SHAs.
  git(dir, {"commit", "-q", "--allow-empty", "-m", "beyond"});
  std::string h = head(dir);
  // Plans afresh on each call, because the checkout changes between calls. The map is returned by
  // value, as the delta it was read from ends with the lambda.
  auto metaOf = [&](const std::string& remote) {
    auto d = Plan(ctx_, dir, b, remote, {});
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error().Message());
    return d ? readStream(stream(*d)).data : std::map<std::string, std::string>{};
  };
  auto tracked = metaOf("up");
  EXPECT_EQ(tracked[".delta/refs"], h + " refs/heads/main\n" + b + " refs/remotes/origin/main\n");
  EXPECT_EQ(tracked[".delta/upstream"], "main\trefs/heads/main\n");
  EXPECT_EQ(tracked.count(".delta/packs/0.pack"), 1u);
  for (const std::string& other : {std::string("origin"), std::string()}) {
    auto untracked = metaOf(other);
    EXPECT_EQ(untracked[".delta/refs"], h + " refs/heads/main\n");
    EXPECT_EQ(untracked[".delta/upstream"], "");
  }
  // A detached HEAD is sent as a bare SHA in place of "ref: ...". With no current branch, refs and
  // upstream are empty even though the matching remote is named.
  git(dir, {"checkout", "-q", "--detach"});
  auto detached = metaOf("up");
  EXPECT_EQ(detached[".delta/head"], h + "\n");
  EXPECT_EQ(detached[".delta/refs"], "");
  EXPECT_EQ(detached[".delta/upstream"], "");

  // A record with one limit set is taken whole: its zero limits are zero.
  auto limited = Plan(ctx_, dir, b, "", Limits{5, 0, 0});
  ASSERT_FALSE(limited.ok());
  // The test does not know the size of the one commit beyond the base, so only the text after the
  // number is compared.
  EXPECT_TRUE(gotext::HasSuffix(limited.error().Message(), " bytes of commits and staged content beyond the base, over 0"))
      << limited.error().Message();
  // The deltas planned by metaOf are never closed explicitly, so this also checks that dropping
  // one clears its spool files.
  EXPECT_TRUE(spoolEmpty());
}

// Each case brings a new checkout into a state that a delta cannot carry. The reason must appear
// word for word in FallbackError, and again in the message after "no delta: ".
TEST_F(DeltaTest, FallbacksNameTheirReasonAndLeaveNoSpool) {
  struct Case {
    // Also names the checkout folder passed to base(), so each case needs its own.
    const char* name;
    std::function<void(const std::string& dir)> make;
    std::string reason;
  };
  // Every make function starts from the commit made by base(). The last case has no gitlink at
  // all: a HEAD file below .git/modules is enough to be refused.
  std::vector<Case> cases{
      {"conflict",
       [&](const std::string& dir) {
         git(dir, {"checkout", "-q", "-b", "other"});
         write(dir + "/a.txt", "other\n");
         git(dir, {"commit", "-q", "-am", "other"});
         git(dir, {"checkout", "-q", "main"});
         write(dir + "/a.txt", "mine\n");
         git(dir, {"commit", "-q", "-am", "mine"});
         // Both branches changed the same line of a.txt, so the merge must fail and leave unmerged
         // entries in the index. Its result is kept to assert that failure, without which the case
         // would test nothing.
         auto r = develop::Git{}.Output(ctx_, dir, {"merge", "-q", "other"});
         EXPECT_FALSE(r.ok());
       },
       "the checkout has unresolved merge conflicts"},
      {"sparse", [&](const std::string& dir) { git(dir, {"update-index", "--skip-worktree", "a.txt"}); },
       "the checkout is sparse (it has skip-worktree entries)"},
      {"assume", [&](const std::string& dir) { git(dir, {"update-index", "--assume-unchanged", "a.txt"}); },
       "the checkout has assume-unchanged entries, whose changes git diff does not see"},
      {"modules", [&](const std::string& dir) { write(dir + "/.git/modules/lib/HEAD", "ref: refs/heads/main\n"); },
       "the checkout has submodules, whose git directories under .git/modules only the whole tree carries"},
  };
  for (const Case& c : cases) {
    std::string dir = base(c.name);
    // Read before make() runs, because the conflict case commits to main and moves HEAD.
    std::string b = head(dir);
    c.make(dir);
    auto d = Plan(ctx_, dir, b, "", {});
    ASSERT_FALSE(d.ok()) << c.name;
    auto* fb = d.error().As<FallbackError>();
    ASSERT_NE(fb, nullptr) << c.name << ": " << d.error().Message();
    EXPECT_EQ(fb->Reason, c.reason) << c.name;
    EXPECT_EQ(d.error().Message(), "no delta: " + c.reason);
    EXPECT_TRUE(spoolEmpty()) << c.name;
  }
}

// In the source, side and c0 both grow from b, and main goes on to c1 and c2. The shallow clone
// holds only the two tips, side and c2. So b is missing from it, while side is present but the way
// from c2 back to their common ancestor is cut off.
TEST_F(DeltaTest, ShallowBoundaryAndMissingBase) {
  std::string src = base("shallow-src");
  std::string b = head(src);
  git(src, {"checkout", "-q", "-b", "side"});
  git(src, {"commit", "-q", "--allow-empty", "-m", "side"});
  std::string side = head(src);
  git(src, {"checkout", "-q", "main"});
  for (int i = 0; i < 3; i++) git(src, {"commit", "-q", "--allow-empty", "-m", "c" + std::to_string(i)});
  std::string dir = root_ + "/shallow";
  git(root_, {"clone", "-q", "--depth", "1", "--no-single-branch", "file://" + src, dir});
  std::string tip = head(dir);

  auto missing = Plan(ctx_, dir, b, "", {});
  ASSERT_FALSE(missing.ok());
  // A missing base is an error kind of its own, matched with Is() and not as a FallbackError. The
  // message is compared by prefix, since git's own words may follow the command.
  EXPECT_TRUE(Is(missing.error(), ErrBaseMissing())) << missing.error().Message();
  EXPECT_TRUE(gotext::HasPrefix(missing.error().Message(),
                                "the checkout does not have the base commit: " + b + ": git cat-file -e " + b))
      << missing.error().Message();

  // The clone has side, so planning gets past the base check and looks at the commits beyond it.
  // The first one, c2, is itself the shallow boundary, which is why the message names tip.
  auto d = Plan(ctx_, dir, side, "", {});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "no delta: the commits beyond the base reach the checkout's shallow boundary at " + tip);
  EXPECT_TRUE(spoolEmpty());
}

// A base must be a full lower-case SHA. An upper-case one, one cut to 39 digits and a symbolic
// name each give a plain error. As<FallbackError>() returning null is what tells a bad argument
// from a checkout that cannot go as a delta.
TEST_F(DeltaTest, BadBasesAreRefusedPlainly) {
  std::string dir = base("bad-base");
  std::string b = head(dir);
  std::string upper = gotext::ToUpper(b);
  for (const std::string& bad : {upper, b.substr(0, 39), std::string("HEAD")}) {
    auto d = Plan(ctx_, dir, bad, "", {});
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().As<FallbackError>(), nullptr);
    EXPECT_EQ(d.error().Message(), "base " + gotext::Quote(bad) + " is not a full commit SHA");
  }
  EXPECT_TRUE(spoolEmpty());
}

// An empty Limits record still bounds the commits at 1000, and the bound is inclusive: 1001 are
// refused and 1000 pass.
TEST_F(DeltaTest, CommitsOverTheLimitFallBack) {
  std::string dir = base("many");
  std::string b = head(dir);
  // 1001 commits in one fast-import run.
  std::string script;
  // Only the first commit names its parent; each later one continues from the branch tip that the
  // same run has just made. Without that "from" line the run would begin a new root instead of
  // growing from b. "data 2" announces the two bytes of the message, "c" and a newline. No commit
  // lists a file change, so the tree stays that of b, and stats.Files is 0 further down.
  for (int i = 0; i < 1001; i++) {
    script += "commit refs/heads/main\ncommitter T <t@e> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nc\n" + (i == 0 ? "from " + b + "\n" : "") + "\n";
  }
  std::string out;
  subprocess::Streams io;
  io.feed = &script;
  io.captureOut = &out;
  ASSERT_TRUE(subprocess::Exec(*subprocess::Find("git"), {"-C", dir, "fast-import", "--quiet"}, io).ok());
  // fast-import moves the branch but leaves the index and the working tree alone; the reset brings
  // them in line with the new tip.
  git(dir, {"reset", "-q", "--hard", "main"});
  auto d = Plan(ctx_, dir, b, "", {});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "no delta: 1001 commits beyond the base, over 1000");
  EXPECT_TRUE(spoolEmpty());
  // One fewer passes.
  git(dir, {"reset", "-q", "--hard", "HEAD~1"});
  auto ok = Plan(ctx_, dir, b, "", {});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->stats.Commits, 1000);
  EXPECT_EQ(ok->stats.Files, 0);
  // A successful plan with commits keeps files in the spool until Close(), so the delta must stay
  // open for as long as it may be streamed.
  EXPECT_FALSE(spoolEmpty());
  ASSERT_TRUE(ok->Close().ok());
  EXPECT_TRUE(spoolEmpty());
}

// The full round trip. dst fetches src while the base is its only commit, so what dst gains later
// comes through the stream, apart from the nested config copied in by hand.
TEST_F(DeltaTest, ReceiverRebuildsTheCheckout) {
  std::string src = base("src");
  std::string b = head(src);
  std::string dst = repo("dst", 0);
  git(dst, {"fetch", "-q", src, "main"});
  git(dst, {"reset", "-q", "--hard", "FETCH_HEAD"});
  // Beyond the base: commits, a staged file, a changed one, a deletion, an
  // untracked file, an executable and a link, and a nested checkout.
  write(src + "/b.txt", "two\n");
  git(src, {"add", "b.txt"});
  git(src, {"commit", "-q", "-m", "b"});
  git(src, {"rm", "-q", "gone.txt"});
  git(src, {"commit", "-q", "-m", "rm"});
  write(src + "/staged.txt", "staged\n");
  git(src, {"add", "staged.txt"});
  write(src + "/a.txt", "changed\n");
  write(src + "/.env", "SECRET=1\n");
  write(src + "/bin/run", "#!/bin/sh\n");
  // write() gives no execute permission, so it is added here to see that the mode is carried too.
  fs::permissions(src + "/bin/run", fs::perms::owner_all);
  fs::create_symlink("a.txt", src + "/link");
  std::string nested = src + "/vendor/lib";
  fs::create_directories(nested);
  git(nested, {"init", "-q"});
  write(nested + "/n.txt", "nested\n");
  git(nested, {"add", "."});
  git(nested, {"commit", "-q", "-m", "n"});
  // Left out of the nested commit, so it arrives only if the folder itself is read, not if it is
  // rebuilt from the nested history.
  write(nested + "/untracked-in-nested.txt", "u\n");

  auto d = Plan(ctx_, src, b, "", {});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->stats.Commits, 2);
  // Deleted after planning: the stream must still say so.
  fs::remove(src + "/.env");
  std::string s = stream(*d);
  Stream parsed = readStream(s);
  EXPECT_NE(parsed.data[".delta/deleted"].find(".env"), std::string::npos);
  // .git/config is left out at any level, the nested repository's included.
  EXPECT_EQ(parsed.data.count("tree/vendor/lib/.git/config"), 0u);
  // The commits and the staged file travel in one pack.
  EXPECT_EQ(parsed.data.count(".delta/packs/0.pack"), 1u);
  EXPECT_EQ(parsed.data.count(".delta/packs/1.pack"), 0u);
  ASSERT_TRUE(testing::ApplyDelta(s, dst).ok());
  // The nested checkout's config stays home; give the copy one to compare.
  fs::copy_file(nested + "/.git/config", dst + "/vendor/lib/.git/config", fs::copy_options::overwrite_existing);
  EXPECT_EQ(testing::CheckoutSnapshot(dst), testing::CheckoutSnapshot(src));
  EXPECT_EQ(testing::CheckoutSnapshot(dst + "/vendor/lib"), testing::CheckoutSnapshot(nested));
  ASSERT_TRUE(d->Close().ok());
}

// `git add` of a folder that is a repository of its own stages a gitlink;
// the folder must arrive whole, whether it was staged now or is already in
// the base, and a gitlink folder with files but no .git cannot go as a delta.
TEST_F(DeltaTest, AnEmbeddedRepositoryArrivesWhole) {
  std::string src = base("embed");
  // Makes a repository with one commit and one untracked file, then stages its folder in src. The
  // inner commit has to come first, because the gitlink records that commit's SHA and git cannot
  // add a repository without one.
  auto embed = [&](const std::string& at) {
    std::string sub = src + "/" + at;
    fs::create_directories(sub);
    git(sub, {"init", "-q"});
    write(sub + "/s", "inner\n");
    git(sub, {"add", "s"});
    git(sub, {"commit", "-q", "-m", "inner"});
    write(sub + "/untracked-inner", "u\n");
    git(src, {"add", at});
    return sub;
  };
  std::string old = embed("vendor/old");
  // Becomes the base, so vendor/old is unchanged beyond it, while sub is staged afterwards and
  // never committed.
  git(src, {"commit", "-q", "-m", "with an embedded repository"});
  std::string b = head(src);
  std::string fresh = embed("sub");
  // 160000 is the mode of a gitlink. Had git staged plain files instead, the checks below would
  // not cover the embedded case.
  ASSERT_NE(git(src, {"ls-files", "-s", "sub"}).find("160000 "), std::string::npos);

  std::string dst = repo("embed-dst", 0);
  git(dst, {"fetch", "-q", src, "main"});
  git(dst, {"reset", "-q", "--hard", "FETCH_HEAD"});
  auto d = Plan(ctx_, src, b, "", {});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  std::string s = stream(*d);
  Stream parsed = readStream(s);
  EXPECT_EQ(parsed.data["tree/sub/s"], "inner\n");
  EXPECT_EQ(parsed.data.count("tree/sub/.git/HEAD"), 1u);
  // The base holds only the gitlink's SHA and none of the files behind it, so a receiver at the
  // base lacks this folder although git sees no change in it.
  EXPECT_EQ(parsed.data["tree/vendor/old/s"], "inner\n");
  ASSERT_TRUE(testing::ApplyDelta(s, dst).ok());
  // The stream leaves the embedded configs out, so each is copied over before the snapshots are
  // compared. The copy's path swaps the src prefix for dst: src/sub becomes dst/sub.
  for (const std::string& sub : {fresh, old}) {
    std::string copy = dst + sub.substr(src.size());
    fs::copy_file(sub + "/.git/config", copy + "/.git/config", fs::copy_options::overwrite_existing);
    EXPECT_EQ(testing::CheckoutSnapshot(copy), testing::CheckoutSnapshot(sub)) << sub;
  }
  EXPECT_EQ(testing::CheckoutSnapshot(dst), testing::CheckoutSnapshot(src));
  ASSERT_TRUE(d->Close().ok());

  // Only the folder changes; the index keeps its gitlink for sub, and the files s and
  // untracked-inner stay on disk.
  fs::remove_all(fresh + "/.git");
  auto refused = Plan(ctx_, src, b, "", {});
  ASSERT_FALSE(refused.ok());
  auto* why = refused.error().As<FallbackError>();
  ASSERT_NE(why, nullptr) << refused.error().Message();
  EXPECT_EQ(why->Reason,
            "the checkout has a gitlink at sub whose folder holds files but no git directory of its own; the whole "
            "tree sends them as plain files");
  EXPECT_TRUE(spoolEmpty());
}

// git diff calls a path deleted once the index lacks it; the deleted list
// holds only what the working tree lacks, so a file unstaged with
// `git rm --cached` survives whether the receiver removes the listed paths
// before or after unpacking the tree.
TEST_F(DeltaTest, OnlyPathsTheWorkingTreeLacksAreDeleted) {
  std::string src = base("kept");
  write(src + "/README.md", "read me\n");
  write(src + "/docs/guide.md", "guide\n");
  write(src + "/unstaged-only.txt", "still here\n");
  git(src, {"add", "."});
  git(src, {"commit", "-q", "-m", "more"});
  std::string b = head(src);
  git(src, {"rm", "-q", "--cached", "README.md", "docs/guide.md"});  // kept on disk, untracked now
  git(src, {"rm", "-q", "gone.txt"});                                // gone from both
  fs::remove(src + "/unstaged-only.txt");                            // gone from the tree only

  auto d = Plan(ctx_, src, b, "", {});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  // gone.txt and unstaged-only.txt. The two files removed with --cached are still on disk, so they
  // are sent under tree/ and not counted here.
  EXPECT_EQ(d->stats.Deleted, 2);
  std::string s = stream(*d);
  Stream parsed = readStream(s);
  // The length keeps the embedded NULs, as the string would otherwise end at the first one: 8 + 1
  // for gone.txt and 17 + 1 for unstaged-only.txt make 27. The last path has a terminator as well.
  EXPECT_EQ(parsed.data[".delta/deleted"], std::string("gone.txt\0unstaged-only.txt\0", 27));
  EXPECT_EQ(parsed.data["tree/README.md"], "read me\n");
  EXPECT_EQ(parsed.data["tree/docs/guide.md"], "guide\n");
  // Each round applies the same stream to a new receiver, so the moment of deletion is the only
  // difference between them.
  for (testing::Deletions order : {testing::Deletions::kBeforeTree, testing::Deletions::kAfterTree}) {
    std::string dst = repo(order == testing::Deletions::kBeforeTree ? "kept-before" : "kept-after", 0);
    git(dst, {"fetch", "-q", src, "main"});
    git(dst, {"reset", "-q", "--hard", "FETCH_HEAD"});
    ASSERT_TRUE(testing::ApplyDelta(s, dst, order).ok());
    EXPECT_EQ(testing::CheckoutSnapshot(dst), testing::CheckoutSnapshot(src))
        << (order == testing::Deletions::kBeforeTree ? "deletions first" : "deletions last");
  }
  ASSERT_TRUE(d->Close().ok());
}

// One pack carries what the receiver lacks and nothing it has: a checkout
// behind the base packs only the file it staged, not the older versions of
// the files the base changed since.
TEST_F(DeltaTest, TheOnePackHoldsOnlyWhatTheBaseLacks) {
  std::string dir = base("behind");
  write(dir + "/a.txt", "two\n");
  write(dir + "/b.txt", "new in the base\n");
  git(dir, {"add", "."});
  git(dir, {"commit", "-q", "-m", "ahead"});
  std::string b = head(dir);
  // HEAD is now the parent of b, so no commit lies beyond the base. a.txt reads "one" again, which
  // differs from b, but that blob is in b's history and the receiver has it already.
  git(dir, {"checkout", "-q", "HEAD~1"});
  write(dir + "/staged.txt", "staged\n");
  git(dir, {"add", "staged.txt"});
  auto d = Plan(ctx_, dir, b, "", {});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->stats.Commits, 0);
  Stream parsed = readStream(stream(*d));
  EXPECT_EQ(parsed.data.count(".delta/packs/1.pack"), 0u);
  std::string dst = repo("behind-unpacked", 0);
  std::string out;
  subprocess::Streams io;
  io.feed = &parsed.data[".delta/packs/0.pack"];
  io.captureOut = &out;
  ASSERT_TRUE(subprocess::Exec(*subprocess::Find("git"), {"-C", dst, "unpack-objects", "-q"}, io).ok());
  // ":staged.txt" names the version in the index, the only place that refers to this blob, since
  // it was never committed.
  std::string blob = gotext::TrimSpace(git(dir, {"rev-parse", ":staged.txt"}));
  EXPECT_EQ(gotext::TrimSpace(git(dst, {"cat-file", "-t", blob})), "blob");
  // unpack-objects writes every object of the pack as a loose one, and count-objects starts with
  // the number of those. "1 " therefore means the staged blob alone; the space keeps counts such
  // as 10 from matching.
  EXPECT_EQ(gotext::TrimSpace(git(dst, {"count-objects"})).substr(0, 2), "1 ") << git(dst, {"count-objects"});
  ASSERT_TRUE(d->Close().ok());
}

// Plan sees a regular file, which becomes a link before WriteTo runs. The stream must describe the
// link itself, since following it would send the content of a file outside the checkout.
TEST_F(DeltaTest, AFileSwappedForALinkTravelsAsTheLink) {
  std::string dir = base("swap");
  std::string b = head(dir);
  write(dir + "/a.txt", "changed\n");
  auto d = Plan(ctx_, dir, b, "", {});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  write(root_ + "/outside", "secret\n");
  fs::remove(dir + "/a.txt");
  fs::create_symlink(root_ + "/outside", dir + "/a.txt");
  std::string s = stream(*d);
  // Searches the raw bytes, so the content would be found under whatever entry name it travelled.
  EXPECT_EQ(s.find("secret"), std::string::npos);
  // Read directly and not through readStream(), which drops the entry type and the link target.
  skills::ustar::Reader r(s);
  skills::ustar::Entry e;
  // Without this flag the test would pass if the entry were missing, because the checks in the
  // loop would never run.
  bool seen = false;
  while (*r.Next(&e)) {
    if (e.header.name != "tree/a.txt") continue;
    seen = true;
    EXPECT_EQ(e.header.type, skills::ustar::kTypeSymlink);
    EXPECT_EQ(e.header.linkname, root_ + "/outside");
  }
  EXPECT_TRUE(seen);
}

// A config counts as git's own when it lies directly in .git, or in a folder below .git/modules
// that has a HEAD file. So the one in modules/lib is left out and the one in modules/plain, which
// has no HEAD, is kept. Omitted() looks at the disk for this, hence the real folders.
TEST(OmittedTest, LeavesOutGitConfigAndHooksOnly) {
  std::string dir = ::testing::TempDir() + "/omitted";
  fs::create_directories(dir + "/.git/modules/lib");
  fs::create_directories(dir + "/.git/modules/plain");
  std::ofstream(dir + "/.git/modules/lib/HEAD") << "ref: refs/heads/main\n";
  struct {
    const char* path;
    bool omitted;
  } cases[] = {
      {".git/config", true},          {"sub/.git/hooks", true},        {"sub/.git/hooks/", true},
      {".git/modules/lib/config", true}, {".git/modules/plain/config", false}, {"config", false},
      {"docs/.git/notes/config", false}, {".git/HEAD", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Omitted(dir, c.path), c.omitted) << c.path;
  fs::remove_all(dir);
}

// The input alternates headers and paths, each ended by a NUL. "bad header" does not begin with a
// colon, so parsing ends there and keeps the two pairs before it.
TEST(ParseRawTest, ReadsPairsAndStopsAtAMalformedHeader) {
  std::string out;
  for (const char* p : {":100644 100644 aaa bbb M", "a.txt", ":000000 160000 000 ccc A", "sub", "bad header", "x"}) {
    out += p;
    out += '\0';
  }
  auto changes = parseRaw(out);
  ASSERT_EQ(changes.size(), 2u);
  // In ":100644 100644 aaa bbb M" the second field is the new mode, the fourth the new SHA and the
  // last the status.
  EXPECT_EQ(changes[0].newMode, "100644");
  EXPECT_EQ(changes[0].newSHA, "bbb");
  EXPECT_EQ(changes[0].status, 'M');
  EXPECT_EQ(changes[1].path, "sub");
  EXPECT_EQ(changes[1].newMode, "160000");
}

}  // namespace
}  // namespace zolva::workspacedelta
