// New sessions, `develop check` and `develop creds` as a user meets them:
// the built program in a Debian-git checkout with several remotes, against
// the Sessions fake on a plain listener, with a HOME of its own (so no
// Claude login, Google credentials or gcloud configuration but the test's).
// With -o json a new session's facts are printed and nothing attaches.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "support/encoded_twice.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// Runs the built program as a child process against a Sessions fake inside the test, and judges it
// by its exit status, its two output streams and the requests the fake recorded. A test sets up
// the checkout, the stored sessions and the scripts first, then calls zolva(), which waits for the
// program to finish, and reads the requests back through creates() or the fake itself. The fake
// keeps its record for the whole test, so a count after a second run includes the first run's
// requests.
constexpr char kGroup[] = "0123456789abcdef0123456789abcdef01234567";
constexpr char kCaller[] = "identities/me";

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class DevelopCreateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-develop-create");
    work_ = dir_ + "/work";
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(work_);
    sessions_.SetCaller(kCaller);
    // The server works on the fake through a bare pointer, so sessions_ must outlive it.
    server_ = std::make_unique<fake::sessions::SessionsServer>(&sessions_);
    ASSERT_TRUE(server_->Start().ok());
  }
  void TearDown() override {
    server_->Shutdown();
    fs::remove_all(dir_);
  }

  // Built afresh on each call, so a test may change its copy without touching later runs. The
  // address is known only after the server has started.
  std::map<std::string, std::string> env() {
    auto e = IsolatedEnv(dir_);
    e["ZOLVA_SESSIONS_URL"] = "http://" + server_->address();
    return e;
  }

  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    // The API and the issuer point at a local port where no test server listens, so a command that
    // came to depend on either would fail here. The Sessions service is reached through the
    // environment variable alone.
    o.args = {"--api", "http://127.0.0.1:1", "--issuer", "http://127.0.0.1:1"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = env();
    // Applied last, so a test can override anything env() set, the Sessions address included.
    for (auto& [k, v] : extra) o.env[k] = v;
    o.cwd = work_;
    return RunProgram(o);
  }

  void git(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = "/usr/bin/git";
    // Identity and default branch are passed on the command line because the isolated home has no
    // git configuration, and a commit without an identity fails.
    o.args = {"-c", "user.name=Dev", "-c", "user.email=dev@example.test", "-c", "init.defaultBranch=main"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = env();
    o.cwd = work_;
    auto r = RunProgram(o);
    // An ASSERT in a helper leaves only the helper; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A checkout whose origin is acme/app and whose upstream is acme/other,
  // with the first commit already on origin and a second one that is not.
  std::string checkout(bool ownDocument) {
    git({"init", "-q"});
    git({"remote", "add", "origin", "https://github.com/acme/app.git"});
    git({"remote", "add", "upstream", "https://github.com/acme/other"});
    writeFile(work_ + "/README", "app\n");
    // Written before the first commit, so the document belongs to the commit origin holds.
    if (ownDocument) writeFile(work_ + "/.zolvane/develop.yaml", "version: 1\nenvironment:\n  packages: [go]\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "one"});
    // Stands in for a fetch: it sets the remote-tracking branch to the first commit without any
    // network. It must run before the second commit, or origin would seem to hold that one too.
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    writeFile(work_ + "/main.go", "package main\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "two"});
    ProgramOptions o;
    o.path = "/usr/bin/git";
    o.args = {"rev-parse", "HEAD"};
    o.env = env();
    o.cwd = work_;
    // Returns the full hash of the second commit, the one origin lacks. at(0) throws if git
    // printed nothing.
    return Lines(RunProgram(o).out).at(0);
  }

  // Stores an idle session owned by the caller the fake answers for, and returns a reference to
  // the fake's own copy. Tests that want to alter the session copy it, change the copy and Put it
  // again under the same name.
  sv1::Session& putSession(const std::string& id) {
    sv1::Session s;
    s.set_name(std::string("instances/") + kGroup + "/sessions/" + id);
    s.set_short_id(id);
    s.set_display_name("app/brave-otter");
    s.set_owner(kCaller);
    s.set_phase(sv1::IDLE);
    s.mutable_source()->set_repository("https://github.com/acme/app");
    return sessions_.Put(s);
  }

  std::vector<sv1::CreateSessionRequest> creates() {
    return sessions_.Requests<sv1::CreateSessionRequest>("CreateSession");
  }

  // sessions_ is declared before server_, so the server is destroyed first and never outlives the
  // fake it points to.
  std::string dir_, work_;
  fake::sessions::SessionsFake sessions_;
  std::unique_ptr<fake::sessions::SessionsServer> server_;
};

TEST_F(DevelopCreateE2E, ACheckoutWithTwoRemotesOpensOnOriginAndReachesTheOther) {
  std::string head = checkout(true);
  // Both remotes are on github.com and no terminal is there to ask, so the program must pick one
  // itself and say which.
  auto r = zolva({"develop", "--non-interactive", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("This checkout has remotes on 2 github.com repositories; using origin's "
                       "https://github.com/acme/app (choose another with --git-remote)\n"),
            std::string::npos)
      << r.err;
  // The progress line is spelled out in full, with the hash cut to 12 characters, only to show
  // that it is absent under -o json.
  std::string creating = "Creating a session for . (checkout of https://github.com/acme/app at " + head.substr(0, 12) +
                         ") from its own .zolvane/develop.yaml, reaching this checkout's remotes acme/other …\n";
  // Under -o json the progress and the credentials' summary are a person's
  // reading: standard error keeps the choice made for the user alone.
  EXPECT_EQ(r.err.find(creating), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("claude: the Anthropic API, with nothing to send from this laptop yet"), std::string::npos)
      << r.err;

  auto sent = creates();
  ASSERT_EQ(sent.size(), 1u);
  const sv1::Session& s = sent[0].session();
  ASSERT_TRUE(s.has_workspace());
  // The label is compared in canonical form because the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(s.workspace().label(), fs::canonical(work_).string());
  EXPECT_EQ(s.workspace().repository(), "https://github.com/acme/app");
  EXPECT_EQ(s.workspace().revision(), head);
  EXPECT_EQ(s.workspace().provenance(), sv1::AUTHORED);
  EXPECT_NE(s.workspace().document().find("go"), std::string::npos) << s.workspace().document();
  // One entry although the checkout has two remotes: the hint covers the repository the session
  // opens on.
  ASSERT_EQ(s.workspace().base_hint().remotes_size(), 1);
  const auto& hint = s.workspace().base_hint().remotes(0);
  EXPECT_EQ(hint.repository(), "https://github.com/acme/app");
  ASSERT_GE(hint.commits_size(), 1);
  EXPECT_LE(hint.commits_size(), 64);
  // HEAD is the second commit and origin/main the first, so the newest commit worth hinting is
  // HEAD's parent.
  EXPECT_NE(hint.commits(0), head) << "a commit origin does not hold was hinted";
  EXPECT_EQ(s.idle(), sv1::AUTO_HOLD);
  EXPECT_FALSE(s.has_claude_vertex());

  // Both stay false unless the matching entry is found, so an empty consent list fails the checks
  // below. The other remote needs fetch and push together.
  bool seat = false, other = false;
  for (const auto& c : s.endpoint_consent()) {
    if (c.hostname() == "zolvane") seat = c.source() == sv1::EndpointConsent::SEAT;
    if (c.hostname() != "github") continue;
    for (const auto& b : c.bindings())
      if (b.scope() == "acme/other") other = b.fetch() && b.push();
  }
  EXPECT_TRUE(seat) << "no zolvane SEAT entry";
  EXPECT_TRUE(other) << "no fetch and push binding of acme/other";
  EXPECT_EQ(nlohmann::json::parse(r.out)["short_id"].get<std::string>().empty(), false) << r.out;
}

TEST_F(DevelopCreateE2E, EnvironmentDocumentsAreChosenOrRefusedBeforeAnythingIsSent) {
  // Without a document of its own, the checkout gives the program nothing to compile, and the
  // refusal must name the choices.
  checkout(false);
  auto none = zolva({"develop", "--non-interactive", "--parent", kGroup, "-o", "json"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no environment config in . (no .zolvane/develop.yaml or .zolvane/ci.yaml); pass --env "
                          "generate to synthesize one from the repository, --env default"),
            std::string::npos)
      << none.err;
  EXPECT_TRUE(creates().empty());

  // The limit is 256 * 1024 = 262144 bytes, so 262145 is the smallest size that must be refused.
  // The content never matters.
  writeFile(work_ + "/big.yaml", std::string(262145, 'x'));
  auto big = zolva({"develop", "--non-interactive", "--parent", kGroup, "--env", "big.yaml", "-o", "json"});
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("--env big.yaml is larger than 262144 bytes"), std::string::npos) << big.err;
  EXPECT_TRUE(creates().empty());

  writeFile(work_ + "/.zolvane/develop.yaml", "version: 1\n");
  // The checkout now has its own document, and --env default must win over it with a note. The
  // result is marked SYNTHESIZED, where the checkout's own document gives AUTHORED.
  auto def = zolva({"develop", "--non-interactive", "--parent", kGroup, "--env", "default", "--with", "claude", "-o",
                    "json"});
  ASSERT_EQ(def.status, 0) << def.err;
  EXPECT_NE(def.err.find(". has its own .zolvane/develop.yaml; --env default compiles the default environment "
                         "instead, and writes nothing over it\n"),
            std::string::npos)
      << def.err;
  EXPECT_EQ(def.err.find("/etc/zolvane/session.yaml"), std::string::npos) << "the read-only note beside its own";
  EXPECT_EQ(def.err.find("claude: added to the environment, so the session has a CLI for that credential"),
            std::string::npos)
      << def.err;
  ASSERT_EQ(creates().size(), 1u);
  EXPECT_EQ(creates()[0].session().workspace().provenance(), sv1::SYNTHESIZED);

  // A generated document: the plane's progress, then its count and job.
  fs::remove_all(work_ + "/.zolvane");
  // The stream brings one progress event and then the result. The result's document must travel
  // unchanged into the create request.
  fake::sessions::StreamScript<sv1::GenerateEnvironmentResponse> gen;
  gen.events.emplace_back();
  gen.events.back().mutable_progress()->set_message("probing go.mod");
  gen.events.emplace_back();
  gen.events.back().mutable_result()->set_document("version: 1\n# generated\n");
  gen.events.back().mutable_result()->set_locked_package_count(7);
  sessions_.ScriptGenerateEnvironment(gen);
  auto made = zolva({"develop", "--non-interactive", "--parent", kGroup, "--env", "generate", "-o", "json"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The plane's progress is a person's reading: none of it under -o json,
  // only the choice of remote made for the user.
  EXPECT_EQ(made.err, "This checkout has remotes on 2 github.com repositories; using origin's "
                      "https://github.com/acme/app (choose another with --git-remote)\n");
  ASSERT_EQ(sessions_.Calls("GenerateEnvironment").size(), 1u);
  // The run with --env default made the first request and this one the second, so the generated
  // document is at index 1.
  ASSERT_EQ(creates().size(), 2u);
  EXPECT_EQ(creates()[1].session().workspace().document(), "version: 1\n# generated\n");
}

TEST_F(DevelopCreateE2E, ADeploymentWithoutDelegationGrantsGetsOneMoreCreateWithoutTheSeat) {
  checkout(true);
  // The fake now refuses a create that asks for the delegation grant, so the program has to try
  // again without it.
  sessions_.RefuseDelegationGrants(true);
  auto r = zolva({"develop", "--non-interactive", "--parent", kGroup, "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zolvane: this deployment does not serve your identity to sessions\n"), std::string::npos)
      << r.err;
  auto sent = creates();
  // Exactly two: the refused request and one retry. The first must still carry the zolvane entry,
  // which shows that the program learns of the refusal from the server and does not guess it.
  ASSERT_EQ(sent.size(), 2u);
  auto hasSeat = [](const sv1::CreateSessionRequest& req) {
    for (const auto& c : req.session().endpoint_consent())
      if (c.hostname() == "zolvane") return true;
    return false;
  };
  EXPECT_TRUE(hasSeat(sent[0]));
  EXPECT_FALSE(hasSeat(sent[1]));
}

TEST_F(DevelopCreateE2E, AnInvalidVertexProjectStopsBeforeDialling) {
  writeFile(dir_ + "/home/.config/zolva/config.yaml", "develop:\n  vertex:\n    project: My-Proj\n");
  // The project's capital letters break the rule the message states. The empty call list below
  // shows that the setting is checked before the service is contacted.
  auto r = zolva({"develop", "--non-interactive", "--parent", kGroup});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("develop.vertex.project: vertex project must contain lowercase letters, digits, '.', ':', or "
                       "'-' only (zolva config unset develop.vertex.project)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sessions_.Calls().empty());

  // A valid one routes a repository session through Vertex AI in region global.
  writeFile(dir_ + "/home/.config/zolva/config.yaml", "develop:\n  vertex:\n    project: my-proj\n");
  // Git may use the file protocol alone and may not prompt, so looking up the default branch of an
  // https repository fails at once without touching the network. The program must carry on and
  // leave the branch to the server.
  auto ok = zolva({"develop", "https://github.com/acme/app", "--non-interactive", "--parent", kGroup, "-o", "json"},
                  {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ALLOW_PROTOCOL", "file"}});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("the server will resolve the default branch"), std::string::npos) << ok.err;
  EXPECT_EQ(ok.err.find("Creating a session for https://github.com/acme/app at the default branch"), std::string::npos)
      << ok.err;
  EXPECT_EQ(ok.err.find("claude: Vertex AI in my-proj/global (from develop.vertex.project)"), std::string::npos)
      << ok.err;
  ASSERT_EQ(creates().size(), 1u);
  // Copied on purpose: creates() returns a temporary vector, and a reference into it would dangle
  // after this statement.
  const sv1::Session sent = creates()[0].session();
  ASSERT_TRUE(sent.has_source()) << sent.DebugString();
  EXPECT_EQ(sent.source().fallback_document(), "") << "a fallback without a terminal";
  EXPECT_EQ(sent.claude_vertex().project(), "my-proj");
  EXPECT_EQ(sent.claude_vertex().region(), "global");
}

TEST_F(DevelopCreateE2E, ACheckWithAFailingStepPrintsItsOutcomeOnStandardOutputAndItsStepsOutputOnTheErrorStream) {
  putSession("aaaa1111");
  // The scripted run has to be in place before the check starts, as the program asks for it once
  // and reads the stream to its end.
  sessions_.ScriptRunCI(fake::sessions::FailingStepRun());

  auto r = zolva({"develop", "check", "aaaa1111", "--parent", kGroup, "-o", "json"});
  EXPECT_EQ(r.status, 1) << r.err;
  // With exceptions turned off, text that is not JSON gives a discarded value, so the next line
  // fails with the output shown and the test does not abort.
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc["passed"], false);
  EXPECT_EQ(doc["failed_job"], "test");
  EXPECT_EQ(doc["failed_step"], 1);
  // The steps' output, the failing one's included, reaches the error
  // stream; the run's own lines are a person's reading, left out.
  EXPECT_EQ(r.err, "compiling\nboom\n");
  EXPECT_EQ(r.err.find("FAIL: test step 1 exited non-zero"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("laptop credentials"), std::string::npos) << "a session consenting nothing to the laptop";
  auto runs = sessions_.Requests<sv1::RunCIRequest>("RunCI");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].target(), sv1::RunCIRequest::IN_SESSION);

  // The two flags exclude each other. The count stays at the 1 left by the run above, so the
  // refusal came before any RunCI.
  auto both = zolva({"develop", "check", "aaaa1111", "--check", "a", "--job", "b", "--parent", kGroup});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(sessions_.Requests<sv1::RunCIRequest>("RunCI").size(), 1u) << "--check and --job together ran";
}

// What a step prints reaches the terminal with every character a terminal
// shows, in whatever pieces the stream brings it: text encoded twice (whose
// C1 code points go alone, taking nothing after them), Go's test columns
// with their tabs, and a progress line rewritten in place, each state on a
// line of its own.
TEST_F(DevelopCreateE2E, AStepsOutputKeepsEveryCharacterATerminalShows) {
  putSession("aaaa1111");
  // Encoding twice treats each UTF-8 byte as a character of its own and encodes it again. The
  // opening quote is e2 80 9c, which becomes c3 a2, c2 80, c2 9c; the last two are C1 code points.
  // The next line pins these bytes, so that a change in the helper cannot weaken the test unseen.
  const std::string quoted = testing::EncodedTwice("He said \u201chello\u201d and left\n");
  ASSERT_EQ(quoted, "He said \xc3\xa2\xc2\x80\xc2\x9chello\xc3\xa2\xc2\x80\xc2\x9d and left\n");
  // Two-byte letters encoded twice, repeated to at least 21000 bytes, make a long run in which
  // characters fall across many event boundaries.
  std::string cyrillic;
  while (cyrillic.size() < 21000) cyrillic += testing::EncodedTwice("Привет, мир: ПРОВЕРКА ");
  cyrillic += "end\n";
  const std::string go = "ok  \tpkg/a\t0.012s\n--- FAIL: TestB (0.00s)\n";
  const std::string progress = "fetching 10%\rfetching 100%\r\n";
  fake::sessions::StreamScript<sv1::RunCIResponse> run;
  run.events.emplace_back().mutable_started()->add_jobs("test");
  // Pieces of seven bytes cut through two-byte characters, so the program must hold an unfinished
  // one back until the next event. Each text starts a new piece.
  for (const std::string& text : {quoted, cyrillic, go, progress})
    for (size_t at = 0; at < text.size(); at += 7) run.events.emplace_back().set_stdout(text.substr(at, 7));
  run.events.emplace_back().mutable_finished()->set_passed(true);
  sessions_.ScriptRunCI(run);

  auto r = zolva({"develop", "check", "aaaa1111", "--parent", kGroup});
  EXPECT_EQ(r.status, 0) << r.err;
  // Computes the expected output independently of the program: it drops the pairs c2 80 to c2 9f
  // and keeps everything else. In c3 a2 c2 80 c2 9c h, what remains is c3 a2 h. In valid UTF-8 c2
  // only ever starts a character, so a match cannot begin in the middle of another one.
  auto withoutC1 = [](std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // At the end of the text `next` is 0, outside the range, so a final byte is kept and nothing
      // is read past the end.
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (text[i] == '\xc2' && next >= 0x80 && next <= 0x9f) {
        // Skips the pair's second byte; the loop's own increment then moves past it.
        ++i;
        continue;
      }
      out += text[i];
    }
    return out;
  };
  // The lone carriage return becomes a line break, while \r\n counts as one, so the progress line
  // comes out as two lines with no empty one between or after them.
  EXPECT_EQ(r.out, withoutC1(quoted) + withoutC1(cyrillic) + go + "fetching 10%\nfetching 100%\n");
  EXPECT_NE(r.out.find("He said \xc3\xa2hello\xc3\xa2 and left\n"), std::string::npos) << r.out.substr(0, 80);
}

// A parked session whose heartbeat still answers PARKED is waited for as an
// attach waits, and the checks run once it is back; a wait that ends
// without it is an error naming the session, with no check run.
TEST_F(DevelopCreateE2E, ACheckOnAParkedSessionRunsOnceItIsBackOrFails) {
  // A copy, kept so that the same parked state can be stored again for the second half.
  sv1::Session parked = putSession("aaaa1111");
  parked.set_phase(sv1::PARKED);
  sessions_.Put(parked);
  // Sets when the parked session comes back, counted in the fake's own steps; the program has to
  // keep asking until then.
  sessions_.ResumeAfter(2);
  fake::sessions::StreamScript<sv1::RunCIResponse> passing;
  passing.events.emplace_back().mutable_started()->add_jobs("test");
  passing.events.emplace_back().mutable_finished()->set_passed(true);
  sessions_.ScriptRunCI(passing);

  auto ran = zolva({"develop", "check", "aaaa1111", "--parent", kGroup});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const size_t resuming = ran.err.find("Resuming acme/app/brave-otter …\n");
  EXPECT_NE(resuming, std::string::npos) << ran.err;
  // The order matters as much as the text: first the wait is announced, then its end, and the
  // check's verdict comes last.
  EXPECT_LT(resuming, ran.err.find("resumed in ")) << ran.err;
  EXPECT_LT(ran.err.find("resumed in "), ran.err.find("PASS in ")) << ran.err;
  EXPECT_EQ(sessions_.Requests<sv1::HeartbeatSessionRequest>("HeartbeatSession").size(), 1u);
  EXPECT_GE(sessions_.Requests<sv1::GetSessionRequest>("GetSession").size(), 2u) << "read until it was back";
  EXPECT_EQ(sessions_.Requests<sv1::RunCIRequest>("RunCI").size(), 1u);

  // The first half left the session resumed. Storing the parked copy again starts the second wait
  // from the same state.
  sessions_.Put(parked);
  sessions_.ResumeAfter(1, sv1::REAPED);
  auto gone = zolva({"develop", "check", "aaaa1111", "--parent", kGroup, "-o", "json"});
  EXPECT_EQ(gone.status, 1) << gone.err;
  // Under -o json the failure is one JSON object on standard error, and standard output stays
  // empty for whoever parses it.
  EXPECT_EQ(gone.err, "{\"error\":\"session acme/app/brave-otter was reaped while waiting\"}\n");
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(sessions_.Requests<sv1::RunCIRequest>("RunCI").size(), 1u) << "no check ran on a session that never came back";
}

TEST_F(DevelopCreateE2E, CredsRefusesUnknownSourcesOfflineAndForgetsThisLaptopsEntries) {
  // Each source breaks a different rule: a host name in the wrong case, a choice this host does
  // not take, a missing "=", and an unknown choice.
  struct Case {
    std::string source, want;
  } refused[] = {
      {"Github=off", "--source \"Github=off\": \"Github\" is not a credential this zolva knows"},
      {"zolvane=laptop", "--source zolvane=laptop: zolvane takes off alone here"},
      {"github", "--source \"github\": want HOST=laptop|org|owner|off"},
      {"github=maybe", "--source github=maybe: \"maybe\": want laptop, org, owner, or off"},
  };
  for (const auto& c : refused) {
    // The Sessions address is overridden with one where nothing is served, so a refusal that
    // needed the service would show a connection error in place of the expected text.
    auto r = zolva({"develop", "creds", "aaaa1111", "--source", c.source, "--parent", kGroup},
                   {{"ZOLVA_SESSIONS_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(r.status, 1) << c.source;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }

  checkout(false);
  // Copied so that the consent entry can be added and the session stored again; it puts github on
  // the laptop's credentials.
  sv1::Session withGitHub = putSession("aaaa1111");
  auto* github = withGitHub.add_endpoint_consent();
  github->set_hostname("github");
  github->set_source(sv1::EndpointConsent::LAPTOP);
  github->set_revision(1);
  sessions_.Put(withGitHub);
  // Two remembered approvals that differ in repository and binding. The session's repository is
  // acme/app, so the first belongs to it and the second must survive --forget.
  nlohmann::json file = {{"version", 1},
                         {"approvals",
                          {{{"instance", kGroup},
                            {"repo", "github.com/acme/app"},
                            {"hostname", "github"},
                            {"binding", "acme/lib"},
                            {"decision", "allow"},
                            {"created", "2026-01-01T00:00:00Z"},
                            {"via", "consent-cli"}},
                           {{"instance", kGroup},
                            {"repo", "github.com/acme/unrelated"},
                            {"hostname", "github"},
                            {"binding", "acme/x"},
                            {"decision", "allow"},
                            {"created", "2026-01-01T00:00:00Z"},
                            {"via", "consent-cli"}}}}};
  std::string approvals = dir_ + "/home/.config/zolva/develop/approvals.json";
  // Written to the place the isolated home gives the program, so no real approvals are read or
  // changed.
  writeFile(approvals, file.dump(2));
  ::chmod(approvals.c_str(), 0600);

  auto read = zolva({"develop", "creds", "aaaa1111", "--parent", kGroup});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("HOSTNAME"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("allow acme/lib"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Serving laptop credentials: no laptop attached"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("No consent changes yet."), std::string::npos) << read.out;

  // Taken before the run, so the comparison below measures --forget alone, whatever the earlier
  // command sent.
  size_t calls = sessions_.Calls("SetEndpointConsent").size();
  auto forgot = zolva({"develop", "creds", "aaaa1111", "--forget", "--parent", kGroup});
  ASSERT_EQ(forgot.status, 0) << forgot.err;
  EXPECT_NE(forgot.err.find("this laptop: forgot 1 remembered entry for https://github.com/acme/app and this "
                            "session\n"),
            std::string::npos)
      << forgot.err;
  EXPECT_EQ(sessions_.Calls("SetEndpointConsent").size(), calls) << "--forget wrote to the session";
  std::ifstream in(approvals);
  // The default-made second iterator marks the end of the stream, so this reads the whole file as
  // the program left it.
  std::string left((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(left.find("acme/lib"), std::string::npos) << left;
  EXPECT_NE(left.find("acme/x"), std::string::npos) << "another repository's entry was forgotten";
}

}  // namespace
}  // namespace zolva::testing
