// The remembered approvals file: creation, unusable and newer files, the
// bounds and the cross-process lock, and the matching rules behind the
// queries and changes.
#include "develop/forwarding/approvals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace zolva::forwarding {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a temporary folder, one session key and a clock that moves when the test moves
// it. The folders below root_ do not exist at first, so a store has to cope with a missing file
// and create the path itself.
class ApprovalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/zolva-approvals-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    path_ = root_ + "/zolva/develop/approvals.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call opens a separate store on the same file, as another process would have. The
  // callbacks refer to the fixture, so all these stores share warnings_ and now_, and none may
  // outlive the test.
  Approvals store() {
    return Approvals(path_, [this](const std::string& w) { warnings_.push_back(w); }, [this] { return now_; });
  }
  // Puts bytes into the file without going through a store, for contents a store would not write.
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  void write(const std::string& bytes) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // Counts what is in the file, not what a store remembers of it. Parsing throws if the file is
  // missing or broken.
  size_t count() { return nlohmann::json::parse(slurp(path_))["approvals"].size(); }

  std::string root_, path_;
  std::vector<std::string> warnings_;
  int64_t now_ = 1765843200LL * 1000000000LL + 123456789;  // 2025-12-16T00:00:00.123456789Z
  // The repository address here is stored in the file as "github.com/o/r".
  GateSession key_{"inst", "s1", "instances/inst/sessions/s1", "https://github.com/o/r", "", {}};
};

TEST_F(ApprovalsTest, TheFirstAllowCreatesAnOwnerOnlyVersionOneFile) {
  Approvals s = store();
  // With no file yet, queries answer empty and false instead of failing.
  EXPECT_TRUE(s.For("github", key_).empty());
  EXPECT_FALSE(s.Denies("github", "o/x", "fetch", key_));
  ASSERT_TRUE(s.Allow("github", "x/y", kViaWith, false, key_).ok());
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/zolva/develop").c_str(), &st), 0);
  // Folder and file must be closed to group and others, whatever the umask would have allowed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Pins the file byte for byte. The creation time loses the clock's fraction, the repository
  // loses its scheme, an allow that is not bound to a session has no session member, and the file
  // ends with a newline.
  EXPECT_EQ(slurp(path_),
            "{\n  \"version\": 1,\n  \"approvals\": [\n    {\n      \"instance\": \"inst\",\n      \"repo\": "
            "\"github.com/o/r\",\n      \"hostname\": \"github\",\n      \"binding\": \"x/y\",\n      \"decision\": "
            "\"allow\",\n      \"created\": \"2025-12-16T00:00:00Z\",\n      \"via\": \"with\"\n    }\n  ]\n}\n");
  EXPECT_EQ(s.Describe("github", key_), std::vector<std::string>{"allow x/y"});
  // No helper file with this prefix may stay behind beside the finished one.
  for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".approvals-")) << e.path();
}

TEST_F(ApprovalsTest, UnusableFilesWarnOnceAndAreNeverRewritten) {
  // "large" is one byte over the bound of 1048576. In "bad member" the JSON itself is well formed
  // but the version is a string, and the reason given is the same as for broken syntax.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"link", [&] { write("{}"); fs::rename(path_, path_ + ".real"); fs::create_symlink(path_ + ".real", path_); },
       "it is a symlink"},
      {"folder", [&] { fs::create_directories(path_); }, "it is not a regular file"},
      {"large", [&] { write(std::string(1048577, ' ')); }, "cannot read it: larger than 1048576 bytes"},
      {"bad json", [&] { write("{\"version\": 1, \"approvals\": [}"); }, "it is not valid JSON"},
      {"bad member", [&] { write("{\"version\": \"1\"}"); }, "it is not valid JSON"},
  };
  for (const auto& c : cases) {
    // Clears what the last case left, be it a link, a folder or a file, before the next is made;
    // the warnings are cleared too, so each case counts its own.
    fs::remove_all(root_ + "/zolva");
    warnings_.clear();
    c.make();
    // symlink_status does not follow links, so the link case is not treated as a file here and its
    // contents are not compared.
    const bool isFile = fs::is_regular_file(fs::symlink_status(path_));
    const std::string before = isFile ? slurp(path_) : "";
    Approvals s = store();
    EXPECT_TRUE(s.Entries().empty()) << c.name;
    Status allow = s.Allow("github", "x/y", kViaWith, false, key_);
    ASSERT_FALSE(allow.ok()) << c.name;
    // The refusal protects the existing contents: writing would replace a file the store could not
    // read, and with it anything worth repairing.
    EXPECT_EQ(allow.error().Message(),
              "not writing " + path_ + ": the existing file is ignored; fix or remove it first")
        << c.name;
    EXPECT_FALSE(s.Denies("github", "x/y", "fetch", key_));
    // Entries, Allow and Denies have each met the bad file by now, yet there is exactly one
    // warning.
    EXPECT_EQ(warnings_, std::vector<std::string>{"ignoring remembered credential approvals in " + path_ + ": " +
                                                  c.reason})
        << c.name;
    if (isFile) {
      EXPECT_EQ(slurp(path_), before) << c.name;
    }
  }
}

// Approvals another user wrote would open the user's credentials to
// their choice: the file is ignored as an unusable one, and kept.
TEST_F(ApprovalsTest, AnotherUsersFileIsIgnoredAndNeverRewritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes another user's file: needs root";
  ASSERT_TRUE(store().Allow("github", "x/y", kViaWith, false, key_).ok());
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  const std::string before = slurp(path_);
  // A new store, so that nothing read before the change of owner can answer for the file.
  Approvals s = store();
  EXPECT_TRUE(s.Entries().empty());
  EXPECT_TRUE(s.For("github", key_).empty());
  Status allow = s.Allow("github", "a/b", kViaWith, false, key_);
  ASSERT_FALSE(allow.ok());
  EXPECT_EQ(warnings_, std::vector<std::string>{"ignoring remembered credential approvals in " + path_ +
                                                ": cannot read it: refusing approvals file " + path_ +
                                                ": it is owned by another user (nobody); set XDG_CONFIG_HOME to a "
                                                "folder of your own"});
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(ApprovalsTest, ANewerVersionReadsEmptyAndIsNeverRewritten) {
  // The deny in this file would match the query below if it were read. An unknown version puts the
  // whole file out of use, entries that look familiar included.
  const std::string newer =
      R"({"version": 2, "approvals": [{"instance": "inst", "repo": "github.com/o/r", "hostname": "github",)"
      R"( "binding": "-x/y", "decision": "deny", "created": "2025-01-01T00:00:00Z", "via": "menu"}]})";
  write(newer);
  Approvals s = store();
  EXPECT_FALSE(s.Denies("github", "x/y", "fetch", key_));
  Status allow = s.Allow("github", "x/y", kViaWith, false, key_);
  ASSERT_FALSE(allow.ok());
  EXPECT_EQ(allow.error().Message(),
            "not writing " + path_ + ": it was written by a newer version of zolva (version 2)");
  EXPECT_EQ(slurp(path_), newer);
  // Unlike an unusable file, a newer one causes no warning; the reason shows up in the error of
  // the refused update.
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(ApprovalsTest, AnUpdatePastTheReadBoundIsRefused) {
  Approvals s = store();
  // Fixed-width entries, as many as fit under the bound with room for less
  // than one more.
  auto entry = [](int i) {
    // The number is padded to six digits, so every entry takes the same space and the size of the
    // file can be calculated instead of tried out.
    return Approval{"inst", "github.com/o/r", "", "github", fmt::format("x/r{:06d}", i), "deny",
                    "2025-01-01T00:00:00Z", "menu"};
  };
  const size_t one = EncodeApprovals({entry(0)}).size(), two = EncodeApprovals({entry(0), entry(1)}).size();
  // two - one is what a further entry costs, separator included; the + 1 is the entry already
  // counted in one. If one were 300 and each 250, (1048576 - 300) / 250 + 1 = 4194 entries would
  // take 1048550 bytes, and another would pass the bound.
  const size_t each = two - one, fit = (1048576 - one) / each + 1;
  std::vector<Approval> many;
  for (size_t i = 0; i < fit; ++i) many.push_back(entry(static_cast<int>(i)));
  ASSERT_LE(EncodeApprovals(many).size(), 1048576u);
  ASSERT_GT(EncodeApprovals(many).size() + each, 1048576u);
  write(EncodeApprovals(many));
  const std::string before = slurp(path_);
  // Shows that a file just under the bound is still read in full, so the refusal that follows
  // concerns the update and not the file.
  ASSERT_EQ(s.Entries().size(), many.size());
  // The long binding makes this entry larger than the fixed-width ones, so it cannot fit in the
  // space left.
  Status allow = s.Allow("github", "a-rather-long-owner-name/and-a-rather-long-repository", kViaWith, false, key_);
  ASSERT_FALSE(allow.ok());
  EXPECT_EQ(allow.error().Message(), "not writing " + path_ + ": it would grow past 1048576 bytes");
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(ApprovalsTest, TwoProcessesLoseNoAllow) {
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    if (kids[k] == 0) {
      // The child opens its own store after the fork, with no warning callback and a constant
      // clock, and shares nothing with its sibling but the file and its lock. It leaves through
      // _exit, so the test framework's cleanup does not run a second time in the child.
      Approvals s(path_, nullptr, [] { return int64_t(0); });
      for (int i = 0; i < 200; ++i)
        if (!s.Allow("github", "p" + std::to_string(k) + "/r" + std::to_string(i), kViaWith, false, key_).ok())
          ::_exit(1);
      ::_exit(0);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    ::waitpid(kid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  // 2 * 200 different bindings. If both processes read the same state and wrote one after the
  // other, the later write would drop the earlier entry and the count would fall short.
  EXPECT_EQ(count(), 400u);
}

TEST_F(ApprovalsTest, AHeldLockRefusesTheUpdateAfterTenSeconds) {
  fs::create_directories(fs::path(path_).parent_path());
  const std::string lock = root_ + "/zolva/develop/approvals.lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  // An flock belongs to the open file, not to the path. The child inherits this descriptor, but
  // the store opens the lock file anew and so meets the lock as held by someone else. The parent
  // keeps it until the child has ended, so the test waits out the full time limit.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t kid = ::fork();
  if (kid == 0) {
    Approvals s(path_, nullptr, [] { return int64_t(0); });
    // The child reports through its exit code: 0 stands for the refusal with exactly this message,
    // and a success or another error gives 1.
    Status st = s.Allow("github", "x/y", kViaWith, false, key_);
    ::_exit(!st.ok() && st.error().Message() == "not writing " + path_ + ": another zolva process holds " + lock ? 0
                                                                                                                   : 1);
  }
  int st = 0;
  ::waitpid(kid, &st, 0);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // An update refused for the lock must leave no approvals file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(path_));
  struct stat ls;
  ASSERT_EQ(::stat(lock.c_str(), &ls), 0);
  EXPECT_EQ(ls.st_mode & 0777, 0600u);
}

TEST_F(ApprovalsTest, QueriesAreThrottledUpdatesAreNot) {
  Approvals reader = store(), writer = store();
  // This first query starts the reader's interval. Until it has passed, the reader answers from
  // what it read here.
  EXPECT_FALSE(reader.Denies("github", "x/y", "fetch", key_));
  ASSERT_TRUE(writer.Deny("github", "x/y", kViaMenu, key_).ok());
  EXPECT_FALSE(reader.Denies("github", "x/y", "fetch", key_));  // checked less than a second ago
  // The clock counts nanoseconds, so this is one second, enough for the next query to look at the
  // file again.
  now_ += 1000000000;
  EXPECT_TRUE(reader.Denies("github", "x/y", "fetch", key_));
  EXPECT_EQ(reader.ForFresh("github", key_).size(), 1u);
}

TEST_F(ApprovalsTest, AnAnswerOutlivesTheReadingItCameFrom) {
  Approvals s = store();
  ASSERT_TRUE(s.Deny("github", "o/a", kViaMenu, key_).ok());
  // The view is kept across two writes and a forced re-read. It must still hold its one entry
  // afterwards, so callers may keep an answer without copying it.
  const ApprovalView before = s.For("github", key_);
  // Each write and each forced re-read replaces the store's reading.
  ASSERT_TRUE(s.Deny("github", "o/b", kViaMenu, key_).ok());
  ASSERT_TRUE(s.Remove([](const Approval&) { return true; }).ok());
  EXPECT_TRUE(s.ForFresh("github", key_).empty());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].binding, "o/a");
  EXPECT_EQ(before.begin()->decision, "deny");
}

// An allow removes the denies that would stand against it, compared without regard to case and
// including wider patterns, but it leaves alone a deny of a right it does not grant.
TEST_F(ApprovalsTest, AllowTakesBackTheDeniesItOverrides) {
  Approvals s = store();
  ASSERT_TRUE(s.Deny("github", "O/R2", kViaMenu, key_).ok());
  ASSERT_TRUE(s.Deny("github", "o/*", kViaMenu, key_).ok());
  ASSERT_TRUE(s.Deny("github", "o/r3+push", kViaMenu, key_).ok());
  ASSERT_TRUE(s.Allow("github", "o/r2", kViaPrompt, false, key_).ok());
  ASSERT_TRUE(s.Allow("github", "o/r3", kViaPrompt, false, key_).ok());
  std::vector<std::string> lines = s.Describe("github", key_);
  EXPECT_EQ(lines, (std::vector<std::string>{"deny o/r3+push", "allow o/r2", "allow o/r3"}));
  EXPECT_TRUE(s.Denies("github", "o/r3", "push", key_));
  EXPECT_FALSE(s.Denies("github", "o/r3", "fetch", key_));
  ASSERT_TRUE(s.Allow("github", "o/r3+push", kViaPrompt, false, key_).ok());
  EXPECT_FALSE(s.Denies("github", "o/r3", "push", key_));
  // A session-scoped allow of the same binding is an entry of its own.
  ASSERT_TRUE(s.Allow("github", "o/r2", kViaPrompt, true, key_).ok());
  // The four are o/r2, o/r3, o/r3+push and the session's own o/r2: an allow with push stands
  // beside the plain one and does not replace it.
  EXPECT_EQ(s.For("github", key_).size(), 4u);
  // The result is the number of entries removed, and it covers those kept for the repository as
  // well as the one bound to the session.
  EXPECT_EQ(*s.ForgetSession(key_), 4);
}

TEST_F(ApprovalsTest, TakenDeniesGoBackWhereTheyStoodUnlessAnsweredSince) {
  Approvals s = store();
  ASSERT_TRUE(s.Deny("github", "o/r", kViaMenu, key_).ok());
  ASSERT_TRUE(s.Allow("claude", "", kViaWith, false, key_).ok());
  ASSERT_TRUE(s.Deny("github", "o/r+push", kViaPrompt, key_).ok());
  ASSERT_TRUE(s.Deny("github", "o/other", kViaMenu, key_).ok());
  const std::string before = slurp(path_);
  // Taking back "o/r+push" also takes the deny of plain "o/r", which would still block it.
  Result<std::vector<Placed>> taken = s.TakeBackDeniesPlaced("github", "o/r+push", key_);
  ASSERT_TRUE(taken.ok()) << taken.error().Message();
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0].index, 0u);
  // The second index is 2 and not 1: positions count in the list as it was before anything was
  // taken out. PutBack needs that to rebuild the same order.
  EXPECT_EQ((*taken)[1].index, 2u);
  ASSERT_TRUE(s.PutBack(*taken).ok());
  // Compared byte for byte, so order, times and the unrelated entries must all come back as they
  // were.
  EXPECT_EQ(slurp(path_), before);

  // An answer written meanwhile wins over the entry taken out.
  taken = s.TakeBackDeniesPlaced("github", "o/r+push", key_);
  ASSERT_TRUE(taken.ok());
  ASSERT_TRUE(s.Allow("github", "o/r", kViaPrompt, false, key_).ok());
  ASSERT_TRUE(s.PutBack(*taken).ok());
  // After the denies are taken, the list is claude, o/other and then the new allow of o/r. The old
  // deny of o/r is left out because that allow answers it; the push deny goes back to index 2,
  // ahead of the allow.
  EXPECT_EQ(s.Describe("github", key_), (std::vector<std::string>{"deny o/other", "deny o/r+push", "allow o/r"}));
}

TEST_F(ApprovalsTest, RevokeCovered) {
  Approvals s = store();
  ASSERT_TRUE(s.Allow("github", "o/r+push", kViaPrompt, false, key_).ok());
  ASSERT_TRUE(s.Allow("github", "o/r", kViaPrompt, true, key_).ok());
  // Five seconds in nanoseconds, so that an entry written from here on can be told by its creation
  // time.
  now_ += 5000000000;
  Result<RevokeResult> r = s.RevokeCovered("github", "o/r+push", false, kViaMenu, key_);
  ASSERT_TRUE(r.ok());
  // Nothing wider still allows the binding, so no deny is needed. Revoking push does not take away
  // fetch: two entries remain, and the first now reads "o/r" with the new time.
  EXPECT_FALSE(r->deny_written);
  std::vector<Approval> all = s.Entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].binding, "o/r");
  EXPECT_EQ(all[0].created, "2025-12-16T00:00:05Z");

  ASSERT_TRUE(s.Allow("github", "o/*", kViaPrompt, false, key_).ok());
  r = s.RevokeCovered("github", "o/r", false, kViaMenu, key_);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->broader_remains);
  EXPECT_TRUE(r->deny_written);
  EXPECT_TRUE(s.Denies("github", "o/r", "fetch", key_));

  // Here the revoked binding is itself a pattern and "*" remains above it. The result reports the
  // broader allow, but no deny is written, so a caller has to look at both flags.
  ASSERT_TRUE(s.Allow("github", "*", kViaPrompt, false, key_).ok());
  r = s.RevokeCovered("github", "o/*", false, kViaMenu, key_);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->broader_remains);
  EXPECT_FALSE(r->deny_written);
}

TEST_F(ApprovalsTest, UnvouchedSessionsMeetDeniesButNotAllowsOfTheirRepository) {
  Approvals s = store();
  // The three keys differ in where the repository stands: vouched has it in the field that allows
  // rely on, bare has none, and unvouched names it in the later field alone, in another spelling.
  GateSession vouched{"inst", "", "", "https://github.com/o/r", "", {}};
  GateSession bare{"inst", "", "", "", "", {}};
  ASSERT_TRUE(s.Deny("github", "x/y", kViaMenu, vouched).ok());
  ASSERT_TRUE(s.Allow("github", "a/b", kViaWith, false, vouched).ok());
  ASSERT_TRUE(s.Deny("github", "p/q", kViaMenu, bare).ok());
  GateSession unvouched{"inst", "s2", "instances/inst/sessions/s2", "", "https://github.com/O/R.git", {}};
  EXPECT_TRUE(s.Denies("github", "x/y", "fetch", unvouched));
  EXPECT_TRUE(s.Denies("github", "p/q", "fetch", unvouched));
  // The allow of a/b belongs to the same repository but must not appear: an address nobody vouched
  // for can restrict a session, not open anything to it.
  for (const Approval& a : s.For("github", unvouched)) EXPECT_EQ(a.decision, "deny");
}

TEST_F(ApprovalsTest, ReplayCarriesDurableAllowsOnly) {
  Approvals s = store();
  // A key without a session, so what is written with it belongs to the repository.
  GateSession repoKey{"inst", "", "", "https://github.com/o/r", "", {}};
  // The entries below each try one reason to be carried over or left out. Prompt and menu answers,
  // an allow bound to a session and the repository's own binding all stay behind, while the one
  // from the consent command comes through with its push right. The one from the organisation
  // dialog appears when the last argument of Replay is true, and then without push.
  ASSERT_TRUE(s.Allow("github", "p/prompted", kViaPrompt, false, repoKey).ok());
  ASSERT_TRUE(s.Allow("github", "p/menu", kViaMenu, false, repoKey).ok());
  ASSERT_TRUE(s.Allow("github", "p/mine", kViaWith, true, key_).ok());
  ASSERT_TRUE(s.Allow("github", "O/R+push", kViaWith, false, repoKey).ok());
  ASSERT_TRUE(s.Allow("github", "p/cli+push", kViaConsentCLI, false, repoKey).ok());
  ASSERT_TRUE(s.Allow("github", "p/org+push", kViaOrgDialog, false, repoKey).ok());
  ASSERT_TRUE(s.Allow("github", "q/pushless+push", kViaWith, false, repoKey).ok());
  ASSERT_TRUE(s.Deny("github", "-q/pushless+push", kViaMenu, repoKey).ok());
  ASSERT_TRUE(s.Allow("github", "r/dropped", kViaWith, false, repoKey).ok());
  ASSERT_TRUE(s.Deny("github", "r/*", kViaMenu, repoKey).ok());
  auto spelled = [](const std::vector<Binding>& list) {
    std::vector<std::string> out;
    for (const Binding& b : list) out.push_back(b.String());
    return out;
  };
  // q/pushless keeps fetch (its push-only deny strips push); r/* drops r/dropped.
  EXPECT_EQ(spelled(s.Replay("inst", "https://github.com/o/r", false)),
            (std::vector<std::string>{"p/cli+push", "q/pushless"}));
  EXPECT_EQ(spelled(s.Replay("inst", "https://github.com/o/r", true)),
            (std::vector<std::string>{"p/cli+push", "p/org", "q/pushless"}));
}

TEST_F(ApprovalsTest, SinceNoneStartsAfterTheLatestMarker) {
  Approvals s = store();
  // The marker is an ordinary entry stored under a reserved hostname, as a deny bound to the
  // session, so Put can replace and move it like others.
  Approval marker = entryFor(kNoneMarker, "", kDeny, kViaWith, true, key_);
  ASSERT_TRUE(s.Put(marker).ok());
  ASSERT_TRUE(s.Allow("github", "a/one", kViaWith, false, key_).ok());
  // A second marker replaces the first (same key) and goes to the end.
  marker.created = FormatCreated(now_ + 1, true);
  ASSERT_TRUE(s.Put(marker).ok());
  ASSERT_TRUE(s.Allow("github", "a/two", kViaWith, false, key_).ok());
  SinceNoneResult r = s.SinceNone(key_);
  EXPECT_TRUE(r.found);
  // a/one was allowed before the marker moved to the end, so it no longer counts; what follows the
  // latest marker is a/two.
  ASSERT_EQ(r.bindings.size(), 1u);
  EXPECT_EQ(r.bindings[0].String(), "a/two");
  // 123456789 + 1 is 123456790, and the trailing zero of the fraction is not written.
  EXPECT_EQ(r.marker.created, "2025-12-16T00:00:00.12345679Z");
  EXPECT_TRUE(s.ChoseNone(key_));
}

TEST_F(ApprovalsTest, UnknownDecisionsAreDroppedOnRead) {
  write(R"({"version": 1, "approvals": [{"instance": "inst", "repo": "github.com/o/r", "hostname": "github",)"
        R"( "binding": "a/b", "decision": "maybe", "created": "2025-01-01T00:00:00Z", "via": "menu"}]})");
  Approvals s = store();
  EXPECT_TRUE(s.Entries().empty());
  ASSERT_TRUE(s.Allow("github", "a/c", kViaWith, false, key_).ok());
  // The entry with the unknown decision was left out on reading, so the next update writes the
  // file without it and the new allow stands alone.
  EXPECT_EQ(count(), 1u);
}

TEST_F(ApprovalsTest, PruneAndForgetSessionEntries) {
  Approvals s = store();
  // With no file there is nothing to prune: the result is 0 and no file is created for it.
  EXPECT_EQ(*s.PruneSessions("inst", [](const std::string&) { return false; }), 0);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_TRUE(s.Allow("github", "a/b", kViaPrompt, true, key_).ok());
  ASSERT_TRUE(s.Allow("github", "a/c", kViaPrompt, false, key_).ok());
  ASSERT_TRUE(s.Deny("github", "a/d", kViaMenu, GateSession{"inst", "", key_.name, "", "", {}}).ok());
  // The callback answers whether a session still exists. Saying no to all removes an entry tied to
  // a session but leaves two of the three.
  EXPECT_EQ(*s.PruneSessions("inst", [](const std::string&) { return false; }), 1);
  // An empty name matches nothing; it must not be taken to mean the entries that have no session.
  EXPECT_EQ(*s.ForgetSessionEntries("inst", ""), 0);
  EXPECT_EQ(*s.ForgetSessionEntries("inst", key_.name), 1);
  EXPECT_EQ(s.Entries().size(), 1u);
  // A null binding sets no limit within the hostname. Finding no entry is a success with a count
  // of 0, not an error.
  Result<int> forgot = s.Forget("claude", nullptr, key_);
  EXPECT_EQ(*forgot, 0);
}

TEST(ApprovalRepo, OneKeyPerRepository) {
  // Outer spaces, scheme, letter case, a closing slash and ".git" are all removed, so entries made
  // from one spelling are found by another.
  EXPECT_EQ(ApprovalRepo(" HTTPS://GitHub.com/O/R.git/ "), "github.com/o/r");
  EXPECT_EQ(ApprovalRepo("https://github.com/o/r"), "github.com/o/r");
  EXPECT_EQ(ApprovalRepo("http://github.com/o/r/"), "github.com/o/r");
}

TEST(DecodeApprovals, LenientMembersStrictTypes) {
  // Member names match without regard to case, null stands for an empty list and unknown members
  // are skipped.
  Result<ApprovalsFile> f = DecodeApprovals(R"({"Version": 1, "approvals": null, "extra": [1]})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->version, 1);
  EXPECT_TRUE(f->approvals.empty());
  // A time that cannot be parsed fails the whole file, not just its entry.
  EXPECT_FALSE(DecodeApprovals(R"({"version": 1, "approvals": [{"created": "yesterday"}]})").ok());
  EXPECT_FALSE(DecodeApprovals("[]").ok());
  Result<ApprovalsFile> odd = DecodeApprovals(R"({"version": 1, "approvals": [{"decision": "maybe"}]})");
  ASSERT_TRUE(odd.ok());
  // Decoding keeps an entry whose decision is unknown; leaving it out is done later by the store,
  // as UnknownDecisionsAreDroppedOnRead shows.
  EXPECT_EQ(odd->approvals.size(), 1u);
}

}  // namespace
}  // namespace zolva::forwarding
