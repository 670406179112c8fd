// `zolva develop` and its session commands as a user meets them: the built
// program against the Sessions fake on a plain listener (an http sessions
// endpoint carries no token) and, for the group choice, the fake platform's
// groups service with a seeded token; once on a terminal of its own, with a
// bash behind the session, through the real attach engine.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/json.h"
#include "support/file_text.h"
#include "support/shell.h"
#include "tests/e2e/develop_fixture.h"
#include "tests/e2e/system_roots.h"
#include "tests/fake/rawhttp/failing_peer.h"
#include "tests/fake/rawhttp/stalling_peer.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/sessions/guest.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// Each test seeds the two in-process fakes, runs the built program as a child process, and judges
// it by exit status, stdout, stderr and the calls the fakes recorded. Sessions come from sessions_
// and organizations from groups_; the fixture builds both afresh for each test. Within one test
// the call logs and connection counts keep growing over several runs, so a count holds only at its
// place in the order. A guest must be set on sessions_ before a program that attaches starts, and
// taken off before the guest goes out of scope. After each test the fixture also checks that no
// recorded sessions call carried an authorization header.
class DevelopE2E : public DevelopFixture {
 protected:
  // The prefix is only stored here; dir_ and work_ stay empty until SetUp makes the folders.
  DevelopE2E() : DevelopFixture("zolva-develop-e2e") {}
};

TEST_F(DevelopE2E, OptionErrorsComeBeforeAnyConnection) {
  // `args` follow the global flags that command() puts first, `env` is laid over the fixture's
  // environment, and `want` is a part of stderr, not the whole of it.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{"develop", "--keep", "24h1s"},
       {},
       "--keep 24h1s: the session keeps running for at most 24h0m0s; for longer, --keep always"},
      {{"develop", "--keep", "0s"}, {}, "--keep 0s: the duration must be above zero"},
      {{"develop", "--keep", "Always"}, {}, "--keep \"Always\": want a duration such as 8h (up to 24h), always, or park"},
      {{"develop"}, {{"ZOLVA_DEVELOP_CACHE", "TRUE"}}, "ZOLVA_DEVELOP_CACHE=\"TRUE\": want true or false"},
      {{"develop", "acme/x", "--new"},
       {{"ZOLVA_SESSIONS_URL", "http://127.0.0.1:1"}},
       "--new opens a new session, and acme/x names an existing one; run `zolva develop [DIR|REPO] --new` instead"},
      {{"develop", "acme/x", "--git-identity=false"},
       {},
       "--git-identity=false opens a new session, and acme/x names an existing one"},
      {{"develop", "attach", "acme/x", "--keep", "always"},
       {},
       "--keep always opens a new session, and acme/x names an existing one; run `zolva develop [DIR|REPO] --new "
       "--keep always` instead"},
      {{"develop", "--config", "x.yaml"}, {}, "--config was removed: pass the workflow document with --env FILE"},
      {{"develop", "a", "b"}, {}, "accepts at most 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    auto r = zolva(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
  // Read once after the loop, since the logs gather the calls of all the cases: a single case that
  // reached a fake fails the test.
  EXPECT_TRUE(sessions_.Calls().empty()) << "an option error reached the plane";
  EXPECT_TRUE(groups_.Calls().empty());
}

// One flag, one meaning by its place: --config before "develop" is the
// global flag, the configuration file, which the command then reads (here
// a value it refuses by name, so nothing connects); after it, the retired
// flag of the command's own.
TEST_F(DevelopE2E, TheGlobalConfigBeforeDevelopIsTheConfigurationFile) {
  const std::string file = dir_ + "/mine.yaml";
  std::ofstream(file) << "default:\n  use-refresh-token: off\n";
  // command() puts --api, --issuer and --audience ahead of these words, so --config still stands
  // among the global flags, before the subcommand.
  auto before = zolva({"--config", file, "develop", "."});
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("\"off\" from the file " + file + " is not a valid value for default.use-refresh-token"),
            std::string::npos)
      << before.err;
  // Status 1 alone would not tell the two meanings apart, as both runs fail; the retired flag's
  // message must be absent here and present in the run below.
  EXPECT_EQ(before.err.find("--config was removed"), std::string::npos) << before.err;
  auto after = zolva({"develop", ".", "--config", file});
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(after.err.find("--config was removed: pass the workflow document with --env FILE"), std::string::npos)
      << after.err;
  EXPECT_TRUE(sessions_.Calls().empty());
  EXPECT_TRUE(groups_.Calls().empty());
}

TEST_F(DevelopE2E, WithoutAGroupTheOrganizationsAreListedNotAskedFor) {
  std::vector<std::string> ids;
  // The fake hands out the ids, so they are kept in the order of the names; ids[i] belongs to
  // names[i] in the check below.
  for (const char* name : {"acme", "beta", "gamma"}) ids.push_back(groups_.AddOrganization(name).uid());
  auto r = zolva({"develop", "list", "--non-interactive"});
  ASSERT_EQ(r.status, 1) << r.err;
  // The count in the message follows from the three organizations seeded above; the list after the
  // colon is checked entry by entry, so its order is left open.
  std::string want = "no parent group: pass --parent, set $ZOLVA_SANDBOX_GROUP, or configure a default group (zolva "
                     "config set default.group); you can see 3 organizations, pass one: ";
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  const char* names[] = {"acme", "beta", "gamma"};
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_NE(r.err.find(std::string(names[i]) + " (" + ids[i] + ")"), std::string::npos) << r.err;
  EXPECT_TRUE(sessions_.Calls().empty());

  // One organization is taken without a question.
  groups_.ClearCalls();
  // groups_ already holds three organizations, so the case of one needs a groups service and a
  // platform of its own.
  fake::iam::GroupsService single;
  std::string only = single.AddOrganization("solo").uid();
  auto api = fake::StartFakePlatform({&single});
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  // zolva() cannot be used here because command() fixes --api to the fixture's platform. The
  // audience must stay kAudience, the one the token in the test's home was seeded for.
  o.args = {"--api", api->url(), "--issuer", "http://127.0.0.1:1", "--audience", kAudience, "develop", "list"};
  o.env = env();
  auto solo = RunProgram(o);
  EXPECT_EQ(solo.status, 0) << solo.err;
  // The chosen group shows only in this sentence: the id the second service gave out must appear
  // in the instance name.
  EXPECT_NE(solo.err.find("You have no live sessions in instances/" + only + "."), std::string::npos) << solo.err;
}

TEST_F(DevelopE2E, AGroupIDIsUsedWithoutLookingItUp) {
  auto r = zolva({"develop", "list", "--parent", kGroup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(groups_.Calls().empty()) << "a UIDP was looked up";
  // An exact count, valid because this is the first run of the test; the later runs add calls of
  // their own.
  ASSERT_EQ(sessions_.Calls("ListSessions").size(), 1u);
  EXPECT_NE(sessions_.Calls("ListSessions")[0].request_json.find(std::string("instances/") + kGroup),
            std::string::npos);
  // With nothing to list, stdout stays empty and the sentence goes to stderr, so a reader of
  // stdout gets no stray text. With -o json stdout carries an empty array instead, which still
  // parses.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("You have no live sessions in instances/") + kGroup + ".\n");

  auto json = zolva({"develop", "list", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");

  auto both = zolva({"develop", "list", "--parent", kGroup, "--all", "--expired"});
  // With --all and --expired the sentence drops both "You have" and "live", since the search is no
  // longer limited to the caller's live sessions.
  EXPECT_NE(both.err.find(std::string("No sessions in instances/") + kGroup + ".\n"), std::string::npos) << both.err;
}

TEST_F(DevelopE2E, ListShowsLiveSessionsAndWideAllHasNineColumns) {
  putDirectorySession("aaaa1111", "work/brave-otter");
  // Put returns the stored session, and its full resource name, not the short id, is what marks it
  // as being deleted.
  sessions_.SetDeleteRequested(putDirectorySession("bbbb2222", "work/gone-lynx").name());
  auto r = zolva({"develop", "ls", "--parent", kGroup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("work/brave-otter"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gone-lynx"), std::string::npos) << "a session being deleted is listed";

  auto wide = zolva({"develop", "list", "--parent", kGroup, "--all", "-o", "wide"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  auto lines = Lines(wide.out);
  ASSERT_FALSE(lines.empty());
  std::string header = lines[0];
  // Each search starts where the last column was found, so the test checks the order of the
  // headings as well as their presence. A missing heading leaves `at` where it was, and the ones
  // after it are still checked.
  size_t at = 0;
  for (const char* column : {"NAME", "OWNER", "BRANCH", "STATE", "LAST USED", "HEAD", "ENV", "DIRECTORY", "SHARED"}) {
    size_t found = header.find(column, at);
    EXPECT_NE(found, std::string::npos) << column << " in " << header;
    if (found != std::string::npos) at = found;
  }
  ASSERT_FALSE(sessions_.Calls("ListSessions").empty());
  // back() is the call of the --all run just made; the plain list before it is in the same log. An
  // owner of "-" is how --all reaches the wire.
  EXPECT_NE(sessions_.Calls("ListSessions").back().request_json.find("\"owner\":\"-\""), std::string::npos);

  // The session hidden from the plain list above must turn up here, which shows it was filtered
  // out and not lost.
  auto expired = zolva({"develop", "list", "--parent", kGroup, "--expired"});
  EXPECT_NE(expired.out.find("gone-lynx"), std::string::npos) << expired.out;
}

TEST_F(DevelopE2E, TwoSessionsOnTheDirectoryAreListedUnderNonInteractive) {
  // Both sessions carry work_ as their workspace label, and the program runs in work_, so a bare
  // `develop` matches the two of them and has to choose.
  putDirectorySession("aaaa1111", "work/brave-otter");
  putDirectorySession("bbbb2222", "work/calm-heron");
  auto r = zolva({"develop", "--parent", kGroup, "--non-interactive"});
  ASSERT_EQ(r.status, 1) << r.err;
  std::string want = "2 sessions match \"" + work_ + "\"; name one by NAME or short id:\n";
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("work/brave-otter"), std::string::npos);
  EXPECT_NE(r.err.find("work/calm-heron"), std::string::npos);
  EXPECT_NE(r.err.find("LAST USED"), std::string::npos) << "the candidates are not the list's table";
}

TEST_F(DevelopE2E, JSONPrintsTheSummaryAloneAndAttachesNothing) {
  putDirectorySession("aaaa1111", "work/brave-otter");
  auto r = zolva({"develop", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With exceptions turned off, text that is not JSON gives a discarded value instead of a throw;
  // is_object() then fails and the output is printed.
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc["short_id"], "aaaa1111");
  EXPECT_EQ(doc["directory"], work_);
  EXPECT_EQ(r.err.find("Reattaching"), std::string::npos) << r.err;
  // The summary must come without opening the session: one matching session would otherwise be the
  // one to reattach to.
  EXPECT_TRUE(sessions_.Calls("AttachSession").empty());

  // By short id, with the hidden attach verb.
  auto attach = zolva({"develop", "attach", "aaaa1111", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(attach.status, 0) << attach.err;
  EXPECT_NE(attach.out.find("\"short_id\":\"aaaa1111\""), std::string::npos);

  // An id that matches nothing is an error that quotes the id and the instance searched; it does
  // not fall back to the session of the directory.
  auto none = zolva({"develop", "zzzz9999", "--parent", kGroup});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find(std::string("no session matches \"zzzz9999\" in instances/") + kGroup +
                          "; see 'zolva develop ls'"),
            std::string::npos)
      << none.err;
}

TEST_F(DevelopE2E, RenameKeepsTheRepositoryPartAndDeleteWantsConfirmation) {
  auto& s = putDirectorySession("aaaa1111", "work/brave-otter");
  std::string name = s.name();
  // The new name is given with a repository part, acme/other, that is not the session's. Only its
  // last piece counts: work/brave-otter becomes work/quiet-fox, not acme/other/quiet-fox.
  auto renamed = zolva({"develop", "rename", "aaaa1111", "acme/other/quiet-fox", "--parent", kGroup});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed work/brave-otter → work/quiet-fox\n");
  auto update = sessions_.Calls("UpdateSession");
  ASSERT_EQ(update.size(), 1u);
  // The request is parsed back from its raw bytes so that the mask can be read as a field: one
  // path, display_name, means the update touches nothing else of the session.
  sv1::UpdateSessionRequest sent;
  ASSERT_TRUE(sent.ParseFromString(update[0].request_bytes));
  ASSERT_EQ(sent.update_mask().paths_size(), 1);
  EXPECT_EQ(sent.update_mask().paths(0), "display_name");
  EXPECT_EQ(sent.session().display_name(), "work/quiet-fox");

  auto refused = zolva({"develop", "delete", "aaaa1111", "--parent", kGroup});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refusing to delete without confirmation; pass --yes"), std::string::npos) << refused.err;
  // The refusal has to come before the request, not only change the exit status.
  EXPECT_TRUE(sessions_.Calls("DeleteSession").empty());

  auto deleted = zolva({"develop", "rm", "aaaa1111", "--yes", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  ASSERT_EQ(sessions_.Calls("DeleteSession").size(), 1u);
  // ordered_json keeps the keys in the order they were printed, while plain json sorts them; only
  // so do back() and std::prev(end()) give the last key of the output, which must be "deleted".
  auto doc = nlohmann::ordered_json::parse(deleted.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << deleted.out;
  EXPECT_EQ(doc.back(), true);
  EXPECT_EQ(std::prev(doc.end()).key(), "deleted");
}

TEST_F(DevelopE2E, PolicySetSendsOnlyTheGivenFields) {
  auto nothing = zolva({"develop", "policy", "set", "--parent", kGroup});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("nothing to set: pass --org-github"), std::string::npos) << nothing.err;
  // "unspecified" is refused like any unknown word, and the message lists the three values that
  // can be given.
  auto bad = zolva({"develop", "policy", "set", "--org-github", "unspecified", "--parent", kGroup});
  EXPECT_NE(bad.err.find("--org-github: \"unspecified\" is not one of session, bound, off"), std::string::npos);
  // Covers both runs above; it has to stand before `describe`, which does reach the plane.
  EXPECT_TRUE(sessions_.Calls().empty());

  auto described = zolva({"develop", "policy", "describe", "--parent", kGroup});
  ASSERT_EQ(described.status, 0) << described.err;
  EXPECT_NE(described.out.find("(default)"), std::string::npos) << described.out;
  EXPECT_NE(described.out.find("allowed (default)"), std::string::npos) << described.out;

  // False is also what an unset bool reads as, so the value alone cannot show that the user gave
  // it. The update mask does: it must name user_github and nothing else.
  auto set = zolva({"develop", "policy", "set", "--user-github=false", "--parent", kGroup});
  ASSERT_EQ(set.status, 0) << set.err;
  auto calls = sessions_.Calls("UpdateInstancePolicy");
  ASSERT_EQ(calls.size(), 1u);
  sv1::UpdateInstancePolicyRequest sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].request_bytes));
  ASSERT_EQ(sent.update_mask().paths_size(), 1) << calls[0].request_json;
  EXPECT_EQ(sent.update_mask().paths(0), "user_github");
  EXPECT_EQ(sent.policy().name(), std::string("instances/") + kGroup + "/policy");
  EXPECT_FALSE(sent.policy().user_github());
  EXPECT_NE(set.out.find("banned"), std::string::npos) << set.out;

  // The value is taken without regard to case or surrounding spaces, so " Bound " ends up as
  // ORG_GITHUB_BOUND; `policies` works as another name for `policy`.
  auto org = zolva({"develop", "policies", "set", "--org-github", " Bound ", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(org.status, 0) << org.err;
  EXPECT_NE(org.out.find("ORG_GITHUB_BOUND"), std::string::npos) << org.out;
}

TEST_F(DevelopE2E, OnATerminalTheSessionIsAttachedAndTheEscapeDetaches) {
  putDirectorySession("aaaa1111", "work/brave-otter");
  fake::sessions::ShellGuest guest(&sessions_, fake::sessions::ShellGuest::Options{});
  // Set before the program starts, so that the attach finds a shell behind the session.
  sessions_.SetGuest(&guest);
  auto child = onTerminal(command({"develop", "aaaa1111", "--parent", kGroup}), env());
  ASSERT_TRUE(child->ok());
  ASSERT_TRUE(child->waitFor("$ ")) << child->output();
  // The terminal echoes the typed h''i with its quotes, while the shell drops the empty pair and
  // prints hi. Waiting for "hi\r\n" therefore matches only the command's output, not the echo of
  // the keys.
  child->type("echo h''i\r");
  ASSERT_TRUE(child->waitFor("hi\r\n")) << child->output();
  detach(*child, "~.", "aaaa1111");
  EXPECT_FALSE(sessions_.Calls("AttachSession").empty());
  // The fake was given the address of a local, so it must let go of it before this function
  // returns.
  sessions_.SetGuest(nullptr);
}

// The head of a repository is a hint: a forge that accepts and never
// answers (the user's insteadOf points GitHub at it) ends `git ls-remote`
// at the idle deadline, at a setting and at the default, and the session
// starts on the default branch with the wait said; an interrupt meanwhile
// ends the command without a session and without saying one is made.
TEST_F(DevelopE2E, ARepositoryHeadFromASilentForgeEndsAtTheIdleDeadline) {
  fake::StallingPeer forge(fake::StallingPeer::Mode::kSilent);
  // git reads this file because the program's home is dir_/home; the rewrite turns the https
  // GitHub address into plain http at the silent peer, while the program still speaks of the
  // GitHub one.
  WriteText(dir_ + "/home/.gitconfig",
            "[url \"http://" + forge.host() + "/\"]\n\tinsteadOf = https://github.com/\n");
  const std::vector<std::string> words = {"develop", "https://github.com/acme/app", "--new", "--non-interactive",
                                          "--parent", kGroup, "-o", "json"};
  // Sets up a run as zolva() does but hands the options back, so that the last part of the test
  // can add whileRunning before starting it.
  auto options = [&](const std::map<std::string, std::string>& extra) {
    std::vector<std::string> a = command(words);
    ProgramOptions o;
    o.path = a[0];
    o.args.assign(a.begin() + 1, a.end());
    o.env = env(extra);
    // Makes git skip the machine's system-wide configuration, whose own settings could change
    // where or how it connects.
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.cwd = work_;
    return o;
  };
  // `idle` is the wait expected for `env`; the second case sets nothing and so measures the
  // default of 60 s.
  struct Case {
    std::map<std::string, std::string> env;
    std::chrono::seconds idle;
  } cases[] = {{{{"ZOLVA_NETWORK_IDLE_TIMEOUT", "10s"}}, std::chrono::seconds(10)}, {{}, std::chrono::seconds(60)}};
  // The CreateSession log spans both runs, so the expected size grows with them: 1 after the first
  // case, 2 after the second, and still 2 after the interrupted run.
  size_t created = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle.count());
    const int before = forge.connections();
    const auto start = std::chrono::steady_clock::now();
    auto r = RunProgram(options(c.env));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    // The run must last the whole wait but end soon after it: between 10 and 15 s for the first
    // case, between 60 and 65 s for the second.
    EXPECT_GE(took, c.idle);
    EXPECT_LT(took, c.idle + std::chrono::seconds(5));
    EXPECT_GT(forge.connections(), before) << "git never reached the forge";
    EXPECT_NE(r.err.find("resolving HEAD of https://github.com/acme/app: no answer from " + forge.host() + " for " +
                         std::to_string(c.idle.count()) + " s; the server will resolve the default branch\n"),
              std::string::npos)
        << r.err;
    auto sent = sessions_.Requests<sv1::CreateSessionRequest>("CreateSession");
    // ASSERT_EQ evaluates its arguments once, so `created` goes up by exactly one in each round.
    ASSERT_EQ(sent.size(), ++created);
    EXPECT_EQ(sent.back().session().source().repository(), "https://github.com/acme/app");
    EXPECT_EQ(sent.back().session().source().revision(), "") << "the server resolves the default branch";
  }

  // SIGTERM while git waits on the forge.
  ProgramOptions o = options({});
  const int before = forge.connections();
  // The signal must land while git is waiting, so this polls for a new connection first, up to 200
  // times 50 ms, or 10 s. Sent earlier, it could end the program before the lookup began.
  o.whileRunning = [&](pid_t pid) {
    for (int i = 0; i < 200 && forge.connections() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGTERM);
  };
  const auto start = std::chrono::steady_clock::now();
  auto stopped = RunProgram(o);
  // These options leave the idle wait at its default of 60 s, so an end within 10 s comes from the
  // signal and not from the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // 143 is 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(stopped.status, 143) << stopped.err;
  EXPECT_EQ(stopped.err.find("Creating a session"), std::string::npos) << stopped.err;
  EXPECT_EQ(stopped.err.find("the server will resolve"), std::string::npos) << stopped.err;
  EXPECT_EQ(sessions_.Requests<sv1::CreateSessionRequest>("CreateSession").size(), created);
}

// git, asked the head over TLS, trusts the run's roots as every client of
// the program does: the file SSL_CERT_FILE names, and not the system's
// folder beside it (git's own TLS reads no SSL_CERT_FILE and takes the
// folder with any file); a file that cannot be read stops it before it
// connects. The forge (the user's insteadOf points GitHub at it) holds
// the answer, so a git past the handshake meets the idle deadline.
TEST_F(DevelopE2E, ARepositoryHeadIsAskedTrustingTheRunsRootsAlone) {
  // `ca` issues the forge's certificate; `other` is unrelated, so trusting it alone must not let
  // git through.
  fake::TestCA ca, other;
  std::string error;
  fs::create_directories(dir_ + "/ca");
  fs::create_directories(dir_ + "/other");
  ASSERT_TRUE(fake::MakeTestCA(dir_ + "/ca", ca, error)) << error;
  ASSERT_TRUE(fake::MakeTestCA(dir_ + "/other", other, error)) << error;
  // What one run showed. A connection without `reached` means that git arrived at the forge but
  // sent no request over TLS.
  struct Seen {
    bool reached = false;  // past the handshake
    int connections = 0;
    std::string err;
  };
  // `develop URL --new` with `extra`, and `folder` ("" the machine's) as
  // the system's certificate folder.
  const auto askHead = [&](const std::map<std::string, std::string>& extra, const std::string& folder) {
    // A new forge for each run, so Saw() and connections() tell of that run alone; its address
    // goes into the .gitconfig, which is why that file is written again each time.
    fake::FailingPeer forge({fake::FailingPeer::Mode::kH1Head, std::chrono::milliseconds(500), ca.server_cert,
                             ca.server_key});
    WriteText(dir_ + "/home/.gitconfig", "[url \"https://" + forge.host() + "/\"]\n\tinsteadOf = https://github.com/\n");
    std::vector<std::string> a = command({"develop", "https://github.com/acme/app", "--new", "--non-interactive",
                                          "--parent", kGroup, "-o", "json"});
    ProgramOptions o;
    o.path = a[0];
    o.args.assign(a.begin() + 1, a.end());
    o.env = env(extra);
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    // A git that gets past the handshake waits for an answer that is held back; 2 s keeps each
    // such run short where the default would take 60.
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
    o.cwd = work_;
    o.deadline = std::chrono::seconds(60);
    if (!folder.empty()) o = WithSystemFolder(std::move(o), folder);
    ProgramResult r = RunProgram(o);
    // Holds for each run, whether or not git trusted the forge: a head that cannot be resolved
    // does not stop the session from being made.
    EXPECT_EQ(r.status, 0) << r.err;
    // Either text can be read only once TLS is up: the path of git's first request over HTTP/1.1,
    // or the preface that opens an HTTP/2 connection. Both are needed because git's HTTP library
    // may settle on either protocol.
    return Seen{forge.Saw("/acme/app/info/refs") || forge.Saw("PRI * HTTP/2.0"), forge.connections(), r.err};
  };

  Seen seen = askHead({{"SSL_CERT_FILE", ca.ca_cert}}, "");
  EXPECT_TRUE(seen.reached) << seen.err;
  // A relative name is the working folder's, wherever git runs.
  fs::copy_file(ca.ca_cert, work_ + "/roots.pem");
  seen = askHead({{"SSL_CERT_FILE", "roots.pem"}}, "");
  EXPECT_TRUE(seen.reached) << seen.err;

  const std::string missing = dir_ + "/missing.pem";
  seen = askHead({{"SSL_CERT_FILE", missing}}, "");
  // Zero connections is the point here: the unreadable file is reported before git is let near the
  // forge, rather than as a failed handshake.
  EXPECT_EQ(seen.connections, 0) << seen.err;
  EXPECT_TRUE(has(seen.err, "resolving HEAD of https://github.com/acme/app: reading the trust roots SSL_CERT_FILE "
                            "names: open " + missing))
      << seen.err;

  // The CA in the system's folder alone, beside a bundle without it.
  const std::string folder = dir_ + "/certs";
  fs::create_directories(folder);
  // The bundle holds only the other CA's server certificate, so the forge's CA can be found in
  // this folder through the hashed link alone.
  fs::copy_file(other.server_cert, folder + "/ca-certificates.crt");
  // OpenSSL looks a CA up in a certificate folder by a file named after the hash of its subject,
  // with .0 for the first of that hash; without such a name the CA would not be found.
  const std::string hash = SubjectHash(ca.ca_cert);
  ASSERT_FALSE(hash.empty());
  fs::create_symlink(ca.ca_cert, folder + "/" + hash + ".0");
  // Putting `folder` in place of the system's needs namespaces that not every machine allows. The
  // runs above do not need them, so they are checked even where the test is then skipped.
  if (!CanMountOverSystemFolder(folder)) GTEST_SKIP() << "no user and mount namespace for the program here";
  // The control for the next run: with no SSL_CERT_FILE the folder's CA is accepted, which proves
  // that the link and the mount work. Without it, the refusal below could come from a broken
  // setup.
  seen = askHead({}, folder);
  EXPECT_TRUE(seen.reached) << "the system's folder alone: " << seen.err;
  seen = askHead({{"SSL_CERT_FILE", other.server_cert}}, folder);
  EXPECT_FALSE(seen.reached) << "a CA of the system's folder trusted beside SSL_CERT_FILE's: " << seen.err;
  // Tells a handshake that was refused from a git that never set out, as with the missing file
  // above.
  EXPECT_GT(seen.connections, 0) << seen.err;
}

// A checkout whose delta falls back to the whole tree because of a gitlink
// folder of plain files: the session receives every file of it and of an
// embedded repository beside it, byte for byte, and what the program says
// goes is what went.
TEST_F(DevelopE2E, TheWholeTreeFallbackCarriesEveryFileOfTheGitlinkFolders) {
  // Name and email are passed on each call so that commits work without any user configuration.
  // The exit status is not looked at; stderr is folded into the returned text.
  auto git = [](const std::string& dir, const std::string& args) {
    return ShellOutput("git -c user.name=T -c user.email=t@example.com -c init.defaultBranch=main -C " +
                       ShellQuote(dir) + " " + args + " 2>&1");
  };
  auto put = [](const std::string& path, const std::string& data) { WriteText(path, data); };
  // The explicit length of 5 keeps the NUL at the front, where a plain C string would end; these
  // bytes show up any handling of the files as text.
  std::string binary("\0\x01\xff\r\n", 5);
  put(work_ + "/a.txt", "top\n");
  git(work_, "init -q");
  git(work_, "add a.txt");
  git(work_, "commit -q -m base");
  std::string base = gotext::TrimSpace(git(work_, "rev-parse HEAD"));
  // emb: an embedded repository staged with `git add`, with an untracked file.
  put(work_ + "/emb/e", "embedded " + binary);
  git(work_ + "/emb", "init -q");
  git(work_ + "/emb", "add e");
  git(work_ + "/emb", "commit -q -m e");
  // Written after the inner commit, so no commit holds it; it can only arrive if the folder itself
  // is sent.
  put(work_ + "/emb/untracked-inner", "u\n");
  // emb has a git directory with a commit, so git records it in the outer index as a gitlink and
  // not as its files.
  git(work_, "add emb");
  // nogit: a gitlink whose folder holds files but no git directory.
  git(work_, "update-index --add --cacheinfo 160000," + base + ",nogit");
  put(work_ + "/nogit/file", "plain " + binary);
  put(work_ + "/nogit/deep/f2", std::string(70000, 'z'));
  // Confirms the entry took, since the helper ignores failures; the 0 is the index stage of an
  // entry without a conflict.
  ASSERT_NE(git(work_, "ls-files -s").find("160000 " + base + " 0\tnogit"), std::string::npos);

  std::string got = dir_ + "/received";
  // The plane's base is the very commit at HEAD, so a delta would be the normal choice and only
  // the nogit folder forces the whole tree.
  putSessionWithBase("aaaa1111", "https://github.com/acme/web", base, got);
  const std::string out = attachUntilPrompt(command({"develop", "aaaa1111", "--parent", kGroup}), env(), "aaaa1111");

  auto uploads = sessions_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].format, sv1::AttachRequest::WorkspaceChunk::FULL_TAR);
  EXPECT_TRUE(uploads[0].complete);
  // Every file of the checkout arrived as it is, but the git directories'
  // config and hooks, which stay home.
  int compared = 0;
  for (auto it = fs::recursive_directory_iterator(work_); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), work_).string();
    std::string name = it->path().filename().string();
    // Matches only directly under a .git folder, both the outer one and emb's; a file named config
    // elsewhere is still compared. For the hooks folder the walk must also be told not to go in,
    // as `continue` skips just the entry itself.
    if ((name == "config" || name == "hooks") && it->path().parent_path().filename() == ".git") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file() follows links, so a link to a file needs the second test to be left out.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    EXPECT_EQ(ReadText(got + "/" + rel), ReadText(it->path().string())) << rel;
    ++compared;
  }
  // The files a delta or a plain listing of the index would be likeliest to lose are named one by
  // one, so the test does not rest on the walk alone.
  for (const char* want : {"emb/e", "emb/untracked-inner", "emb/.git/HEAD", "nogit/file", "nogit/deep/f2"}) {
    EXPECT_TRUE(fs::is_regular_file(got + "/" + want)) << want;
  }
  EXPECT_GT(compared, 10);
  EXPECT_NE(out.find("Sending the whole directory rather than a delta over " + base.substr(0, 12) +
                     ": the checkout has a gitlink at nogit whose folder holds files but no git directory of its "
                     "own; the whole tree sends them as plain files"),
            std::string::npos)
      << out;
  // The counts match the setup: emb is the one embedded repository and nogit the one folder
  // without a git directory.
  EXPECT_NE(out.find("; with history; 1 embedded repository, sent whole with its git directory; 1 gitlink folder "
                     "without a git directory, sent as plain files) \u2026"),
            std::string::npos)
      << out;
  // Neither folder is a submodule, and the output must not call them that.
  EXPECT_EQ(out.find("submodule"), std::string::npos) << out;
}

}  // namespace
}  // namespace zolva::testing
