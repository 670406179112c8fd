// `zolva agent dockerfile` and `agent accept-terms` against the scripted
// agent fake (which refuses any bearer but the cached token) and the fake
// platform: what reached the services, what the session folder holds, and
// what was refused before anything was written.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_org.h"
#include "tests/e2e/fake_api_program.h"
#include "tests/e2e/platform_names.h"
#include "fake/engine/fake_engine.h"
#include "tests/fake/agent/tarpen_fake.h"
#include "fake/rawhttp/stalling_peer.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using fake::agent::Reply;
using fake::agent::Script;

// Full gRPC method paths. The fake platform uses them to pick the scripted reply and to look up
// the calls it recorded.
constexpr char kListRepos[] = "/zolvane.platform.registry.Registry/ListRepos";
constexpr char kAcceptTerms[] = "/zolvane.platform.iam.v2.TermsService/AcceptTerms";

// Permission bits of the path itself, without following a link. A missing path gives 0, so a
// comparison with a real mode fails instead of passing by accident.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// One whole session: its id, a call to an unknown tool, a progress note, a file read and the
// result. The client owes an answer to the two tool requests alone. Other tests edit this list by
// position, replacing index 3 or dropping the last reply, so its order matters. The id goes into
// the JSON unescaped and must not hold a quote.
Script migration(const std::string& id, bool success = true) {
  Script s;
  s.replies = {
      Reply(R"({"sessionInfo": {"sessionId": ")" + id + R"("}})"),
      Reply(R"({"toolRequest": {"requestId": "r1", "toolName": "nope", "parameters": "e30="}})"),
      Reply(R"({"progress": {"phase": "analyze", "currentStep": 3, "totalSteps": 10, "message": "reading"}})"),
      // {"path":"Dockerfile"}
      Reply(R"({"toolRequest": {"requestId": "r2", "toolName": "read_context_file", "parameters": "eyJwYXRoIjoiRG9ja2VyZmlsZSJ9"}})"),
      Reply(std::string(R"({"result": {"success": )") + (success ? "true" : "false") +
            R"(, "migratedInstructions": ["FROM x", "RUN y"]}})"),
  };
  return s;
}

// Runs the real program against fakes inside one temporary folder that holds its home, project,
// TMPDIR and container CLI. Tests queue scripts on the agent, run the program, then look at its
// output, at the recorded streams and at the files left behind.
class AgentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-agent-e2e");
    for (const char* d : {"/home/.config", "/work", "/tmp", "/bin"}) fs::create_directories(dir_ + d);
    // The engine check needs a container CLI; no session here builds anything.
    std::ofstream(dir_ + "/bin/docker") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir_ + "/bin/docker", fs::perms::owner_all);
    std::ofstream(dir_ + "/work/Dockerfile") << "FROM alpine:3\nRUN true\n";
    token_ = UnsignedTestJWT(kAudience);
    // The same token is demanded by the agent, accepted by the platform and seeded as the
    // program's cached login, so a run works without signing in.
    agent_.RequireBearer(token_);
    // The agent service is hosted on the platform's server, so one URL serves both by default.
    api_ = fake::StartFakePlatform({&agent_});
    ASSERT_TRUE(api_);
    api_->AcceptBearer(token_);
    api_->ReplyJSON(kGroupsList, R"({"items": [{"id": ")" + kOrg + R"(", "name": "acme"}]})");
    SeedAccessToken(dir_, kAudience, token_);
  }
  void TearDown() override {
    // The server goes down before the folder, and before agent_, to which it was given a pointer.
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Builds the full command line and environment. An empty server means the shared fake, and the
  // tests' own flags come before the server address. Callers may still change the result, for
  // instance its working folder or deadline.
  ProgramOptions options(const std::vector<std::string>& args, const std::string& server = "") {
    std::vector<std::string> words = {"agent", "dockerfile"};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("--server-addr");
    words.push_back(server.empty() ? api_->url() : server);
    auto o = FakeAPIProgram(dir_, api_->url(), kAudience, {}, words);
    o.env["TMPDIR"] = dir_ + "/tmp";
    o.env["ZOLVANE_TARPEN_CONTAINER_CLI"] = dir_ + "/bin/docker";
    o.cwd = dir_ + "/work";
    return o;
  }
  ProgramResult zolva(const std::vector<std::string>& args, const std::string& server = "") {
    return RunProgram(options(args, server));
  }
  // Where a session keeps its files: under TMPDIR, not in the project.
  std::string folder(const std::string& id) { return dir_ + "/tmp/zolvane-tarpen/" + id; }

  std::string dir_, token_;
  // Declared before api_ and so destroyed after it, which keeps the service alive while the server
  // that hosts it shuts down.
  fake::agent::TarpenFake agent_;
  std::unique_ptr<fake::ScriptedServer> api_;
};

// The session's stream waits for its connection; a server that accepts and
// never speaks ends it at the idle deadline, naming the server, as a call
// would, not as a cancellation, and nothing is written.
TEST_F(AgentE2E, ASessionServerThatNeverAnswersEndsNamingItsHost) {
  fake::StallingPeer server(fake::StallingPeer::Mode::kSilent);
  ProgramOptions o = options({"build", "--skip-preflight", "-o", "-"}, "http://" + server.host());
  o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "1s";
  // Far above the one second idle limit, so a run that did not time out ended through the
  // program's own deadline and was not killed by the test.
  o.deadline = std::chrono::seconds(60);
  auto r = RunProgram(o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("no answer from " + server.host() + " for 1 s"));
  EXPECT_THAT(r.err, Not(HasSubstr("Canceled")));
  EXPECT_EQ(r.out, "");
  bool reached = false;
  // This is the opening line an HTTP/2 client sends. Finding it proves that the program connected
  // and then waited, and did not fail earlier for another reason.
  for (const std::string& got : server.received()) reached = reached || got.find("PRI * HTTP/2.0") != std::string::npos;
  EXPECT_TRUE(reached) << "the connection never reached the server";
  EXPECT_TRUE(agent_.Streams().empty());
}

TEST_F(AgentE2E, BuildToStdoutServesToolsAndKeepsTheSessionFolder) {
  agent_.AddScript(migration("s1"));
  auto r = zolva({"build", "--skip-preflight", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With "-o -" the instructions alone go to standard output; warnings and session notes go to
  // standard error, so the result can be piped.
  EXPECT_EQ(r.out, "FROM x\nRUN y\n");
  EXPECT_THAT(r.err, HasSubstr("warning: registry access preflight skipped (--skip-preflight is set)\n"));
  EXPECT_THAT(r.err, HasSubstr("Session ID: s1\n"));
  EXPECT_THAT(r.err, HasSubstr("Session artifacts: .zolvane/session/s1\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("written to")));

  auto streams = agent_.Streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].Metadata("authorization"), "Bearer " + token_);
  const auto& got = streams[0].received;
  // The start message and one answer for each of the two tool requests. Progress and the session
  // id get no reply.
  ASSERT_EQ(got.size(), 3u);
  const auto& start = got[0].start_session();
  EXPECT_EQ(start.type(), fake::agent::pb::SESSION_TYPE_BUILD);
  EXPECT_EQ(start.dockerfile_content(), "FROM alpine:3\nRUN true\n");
  std::vector<std::string> names;
  for (const auto& t : start.client_tools()) names.push_back(t.name());
  // The comparison is ordered, so the list has to arrive sorted by name. A new client tool needs
  // its place here, and changes the total in the terms test as well.
  EXPECT_THAT(names, ::testing::ElementsAre("ask_user", "build_dockerfile", "compare_layers", "edit_context_file",
                                            "exec_in_container", "get_image_config", "get_image_digest",
                                            "get_image_history", "grep_build_logs", "list_context_files",
                                            "list_packages", "read_context_file", "read_file", "run_command",
                                            "stat_context_file", "stop_container", "web_search"));
  EXPECT_EQ(got[1].tool_result().request_id(), "r1");
  // An unknown tool is answered with an error and the session goes on, as the second request
  // shows.
  EXPECT_EQ(got[1].tool_result().error(), "tool \"nope\" not found in client registry");
  EXPECT_EQ(got[2].tool_result().request_id(), "r2");
  EXPECT_TRUE(got[2].tool_result().error().empty());
  EXPECT_THAT(got[2].tool_result().result(), HasSubstr("RUN true"));

  // The project gets a link, and the files themselves live in the temporary folder, whose parent
  // is closed to other users.
  std::string link = dir_ + "/work/.zolvane/session/s1";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), folder("s1"));
  EXPECT_EQ(modeOf(dir_ + "/tmp/zolvane-tarpen"), 0700u);
  EXPECT_EQ(ReadText(folder("s1") + "/Dockerfile.migrated"), "FROM x\nRUN y\n");
  EXPECT_EQ(ReadText(folder("s1") + "/result.json"), R"({"success":true,"session_id":"s1"})");
  auto lines = Lines(ReadText(folder("s1") + "/stream.jsonl"));
  // The six are a tool request and its answer, the progress note, the second request and its
  // answer, and the result. The start message and the session id come before logging begins.
  ASSERT_EQ(lines.size(), 6u) << "every message after the first exchange";
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["direction"], "received");
  EXPECT_EQ(first["message_type"], "ToolExecutionRequest");
  // The successful read has number 001 although it was the second request: the unknown tool took
  // no number.
  auto tool = nlohmann::json::parse(ReadText(folder("s1") + "/tools/001-read_context_file.json"));
  EXPECT_EQ(tool["request_id"], "r2");
  EXPECT_EQ(tool["parameters"]["path"], "Dockerfile");
  EXPECT_THAT(ReadText(folder("s1") + "/session.log"), HasSubstr("Session started: s1"));
}

// The server may name a new session as it named an earlier one: the new
// one's folder starts empty, so the earlier report is not shown as its
// own; only --resume continues the earlier folder.
TEST_F(AgentE2E, ASessionFolderStartsEmptyUnlessTheSessionResumes) {
  // Plants a leftover from an earlier session with the same id, before the program has run at all.
  fs::create_directories(folder("s1"));
  std::ofstream(folder("s1") + "/build-report.md") << "earlier report\n";
  agent_.AddScript(migration("s1"));
  auto fresh = zolva({"build", "--skip-preflight", "-o", "-"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_FALSE(fs::exists(folder("s1") + "/build-report.md"));
  EXPECT_TRUE(fs::exists(folder("s1") + "/result.json"));

  // The first run cleared the report, so it is planted again for the resumed run, which has to
  // keep it.
  std::ofstream(folder("s1") + "/build-report.md") << "earlier report\n";
  // Each session takes its own script, so a second run needs a second one.
  agent_.AddScript(migration("s1"));
  auto resumed = zolva({"build", "--skip-preflight", "-o", "-", "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(ReadText(folder("s1") + "/build-report.md"), "earlier report\n");
  auto streams = agent_.Streams();
  ASSERT_EQ(streams.size(), 2u);
  // The flag must also reach the server, not just spare the local folder.
  EXPECT_TRUE(streams[1].received[0].start_session().resume());
}

// A cloned project whose .zolvane/session leads out of it, and an agent
// that names its session after a file at the far end: the session runs
// from the temporary folder, and the far end keeps its mode and its files.
TEST_F(AgentE2E, ASessionLinkFolderThatLeavesTheProjectIsNeverTouched) {
  const std::string victim = dir_ + "/victim";
  fs::create_directories(victim);
  ::chmod(victim.c_str(), 0755);
  std::ofstream(victim + "/authorized_keys") << "ssh-ed25519 AAAA mine\n";
  fs::create_directories(dir_ + "/work/.zolvane");
  // A relative link resolves from the folder that holds it, so ../../victim from work/.zolvane is
  // the victim folder beside work.
  fs::create_symlink("../../victim", dir_ + "/work/.zolvane/session");
  // The id equals the name of the file in the victim folder, so creating the usual session link
  // there would collide with that file.
  agent_.AddScript(migration("authorized_keys"));
  auto r = zolva({"build", "--skip-preflight", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The note names the temporary folder directly, since no link was made inside the project.
  EXPECT_THAT(r.err, HasSubstr("Session artifacts: " + folder("authorized_keys") + "\n"));
  EXPECT_EQ(modeOf(victim), 0755u);
  EXPECT_FALSE(fs::is_symlink(victim + "/authorized_keys"));
  EXPECT_EQ(ReadText(victim + "/authorized_keys"), "ssh-ed25519 AAAA mine\n");
  // Exactly one entry means nothing was added beside the file, under whatever name.
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/work/.zolvane/session"));
  EXPECT_EQ(ReadText(folder("authorized_keys") + "/result.json"), R"({"success":true,"session_id":"authorized_keys"})");
}

// The agent asks for a read far larger than memory of a sparse 60 GiB file:
// the answer holds at most 1 MiB once encoded (its zero bytes are six
// "\u0000" each) and says the file goes on, and the session carries on to
// its result.
TEST_F(AgentE2E, AHugeReadIsCappedAndTheSessionGoesOn) {
  const std::string huge = dir_ + "/work/huge.bin";
  std::ofstream(huge).close();
  // Growing an empty file this way allocates no data blocks, so the test needs no 60 GiB of disk.
  // The unwritten range reads as zeros.
  ASSERT_EQ(::truncate(huge.c_str(), int64_t{60} << 30), 0);
  Script s = migration("s1");
  // Index 3 is the file read in the standard script; the rest of the session stays the same.
  s.replies[3] = Reply(R"({"toolRequest": {"requestId": "r2", "toolName": "read_context_file", "parameters": ")" +
                       base64::Encode(R"({"path":"huge.bin","max_size":100000000000})") + R"("}})");
  agent_.AddScript(s);
  auto r = zolva({"build", "--skip-preflight", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "FROM x\nRUN y\n");
  auto streams = agent_.Streams();
  ASSERT_EQ(streams.size(), 1u);
  const auto& got = streams[0].received;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].tool_result().request_id(), "r2");
  EXPECT_TRUE(got[2].tool_result().error().empty()) << got[2].tool_result().error();
  // The extra 200 bytes leave room for the JSON fields around the content.
  EXPECT_LE(got[2].tool_result().result().size(), 1048576u + 200);
  auto answer = nlohmann::json::parse(got[2].tool_result().result());
  // 1048576 / 6 is 174762 whole bytes, which encode to 1048572 characters, just within 1 MiB. The
  // cap therefore applies to the encoded text and not to the bytes read from disk.
  EXPECT_EQ(answer["bytes_read"], 1048576 / 6);
  EXPECT_EQ(answer["content"].get<std::string>(), std::string(1048576 / 6, '\0'));
  EXPECT_EQ(answer["truncated"], true);
  // The full size is reported although a small part was read, so the agent can tell how much
  // remains.
  EXPECT_EQ(answer["size"], int64_t{60} << 30);
  EXPECT_EQ(answer["offset"], 0);
  EXPECT_FALSE(answer.contains("error"));
}

TEST_F(AgentE2E, ResultFileIsWrittenBesideAndRenamed) {
  // A newly created result is private to its owner, while an existing target keeps the mode it
  // had.
  struct Case {
    std::vector<std::string> flags;
    std::string target, message;
    unsigned mode;
  } cases[] = {
      {{}, "Dockerfile.migrated", "\nMigrated Dockerfile written to Dockerfile.migrated\n", 0600},
      // The input itself: replaced whole, its mode kept.
      {{"-o", "Dockerfile"}, "Dockerfile", "\nMigrated Dockerfile written to Dockerfile\n", 0640},
  };
  // Set before either run, so the second case can show that the mode survives the replacement.
  fs::permissions(dir_ + "/work/Dockerfile", fs::perms(0640));
  // The order of cases matters: the second one overwrites the input Dockerfile that the first
  // still reads in its original form.
  for (const auto& c : cases) {
    agent_.AddScript(migration("s1"));
    std::vector<std::string> args = {"build", "--skip-preflight"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(ReadText(dir_ + "/work/" + c.target), "FROM x\nRUN y\n");
    EXPECT_EQ(modeOf(dir_ + "/work/" + c.target), c.mode) << c.target;
  }
}

// A clone's Dockerfile.migrated, or its Dockerfile, is a link out of it:
// named from the clone's parent, a sibling or a subfolder, the name the
// program picks is refused by name, the file outside neither written nor
// read, and its text never reaches the agent.
TEST_F(AgentE2E, AClonesLinkOutIsRefusedFromEveryFolder) {
  const std::string clone = dir_ + "/work/clone", victim = dir_ + "/work/victim";
  fs::create_directories(clone + "/sub");
  fs::create_directories(dir_ + "/work/sib");
  fs::create_directories(victim);
  struct Layout {
    // The same clone is reached by three different relative arguments, so the check cannot depend
    // on the working folder being the project.
    std::string name, cwd, arg;
  } layouts[] = {{"parent", dir_ + "/work", "clone"}, {"sibling", dir_ + "/work/sib", "../clone"},
                 {"subfolder", clone + "/sub", ".."}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    std::ofstream(victim + "/bashrc") << "mine\n";
    std::ofstream(victim + "/id_rsa") << "SECRET KEY\n";
    // The pass before left Dockerfile as a link to the outside file. Writing without removing it
    // first would follow that link and overwrite the victim.
    fs::remove(clone + "/Dockerfile");
    fs::remove(clone + "/Dockerfile.migrated");
    std::ofstream(clone + "/Dockerfile") << "FROM alpine:3\n";
    fs::create_symlink("../victim/bashrc", clone + "/Dockerfile.migrated");
    // The first run gets a full session, since its refusal comes when the result is to be written.
    // The second run is refused while reading its input and needs no script.
    agent_.AddScript(migration("s-" + l.name));
    auto o = options({"build", "--skip-preflight", "--non-interactive", l.arg});
    o.cwd = l.cwd;
    auto written = RunProgram(o);
    EXPECT_EQ(written.status, 1) << written.err;
    EXPECT_THAT(written.err, HasSubstr("it is a link that leaves the project"));
    EXPECT_EQ(ReadText(victim + "/bashrc"), "mine\n");
    EXPECT_TRUE(fs::is_symlink(clone + "/Dockerfile.migrated"));

    fs::remove(clone + "/Dockerfile");
    fs::create_symlink("../victim/id_rsa", clone + "/Dockerfile");
    // Taken just before the second run, so that streams from earlier passes do not count against
    // it.
    const size_t before = agent_.Streams().size();
    auto read = RunProgram(o);
    EXPECT_EQ(read.status, 1) << read.err;
    EXPECT_THAT(read.err, HasSubstr("failed to read Dockerfile"));
    EXPECT_THAT(read.err, HasSubstr("it is a link that leaves the project"));
    EXPECT_EQ(agent_.Streams().size(), before) << "a session started with the file outside";
  }
  // Covers the messages of all three layouts. One that is not a start message yields an empty
  // default here, so the check holds for it without a test of its kind.
  for (const auto& stream : agent_.Streams())
    for (const auto& message : stream.received)
      EXPECT_THAT(message.start_session().dockerfile_content(), Not(HasSubstr("SECRET")));
}

// Each case ends with status 1 and no result file, whether it is stopped before the connection, at
// the session id, at the terms or by the outcome.
TEST_F(AgentE2E, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    Script script;
    std::string server, message;
  } cases[] = {
      {"traversing id", migration("../../x"), "", "invalid session id \"../../x\""},
      {"failed session", migration("s2", false), "", "session completed with failure"},
      {"plain text off loopback", migration("s3"), "http://10.0.0.5:9000",
       "refusing to send OAuth bearer to insecure non-loopback target \"10.0.0.5:9000\""},
      {"terms without a terminal", Script{{}, {"msla.v1|Master License|https://x.test/msla"}}, "",
       "accepting the required legal agreements needs an interactive terminal; run `zolva agent accept-terms` first"},
  };
  for (auto& c : cases) {
    // The case with its own server opens no stream to the fake. A script queued for it would be
    // taken by the next case instead.
    if (c.server.empty()) agent_.AddScript(c.script);
    auto r = zolva({"build", "--skip-preflight"}, c.server);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ + "/work/Dockerfile.migrated")) << c.name;
  }
  // The id "../../x" joined to the session root under tmp would land here; the next line covers
  // one level less.
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
  EXPECT_FALSE(fs::exists(dir_ + "/tmp/x"));
  // A failed session still records its outcome in its folder, though the project gets no file.
  EXPECT_EQ(ReadText(folder("s2") + "/result.json"), R"({"success":false,"session_id":"s2"})");
  EXPECT_EQ(agent_.Streams().size(), 3u) << "the loopback refusal opens no stream";
}

TEST_F(AgentE2E, AStreamWithoutTheBearerIsRefused) {
  // Changed after SetUp, so the cached token is now the wrong one while the platform still accepts
  // it.
  agent_.RequireBearer("another");
  agent_.AddScript(migration("s1"));
  auto r = zolva({"build", "--skip-preflight"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("stream error waiting for SessionInfo"));
  EXPECT_THAT(r.err, HasSubstr("missing or invalid bearer"));
  // The stream is refused before it supplies an id, so no folder may be made.
  EXPECT_FALSE(fs::exists(folder("s1")));
}

// The image cache is the user's own, in the user's cache folder: an entry
// a cloned project ships under .zolvane/cache (its name is computable from
// the reference) never answers for the engine, and is left as it was. The
// cache folder is made 0750 and holds the engine's answer, which a second
// run takes from it without asking the engine again; a cache folder that
// exists keeps its mode.
TEST_F(AgentE2E, AShippedImageCacheEntryNeverAnswersForTheEngine) {
  // The engine knows the image; its host answers the registry's digest
  // lookups with 404, so the cache names the entry local_<sha>.json.
  fake::FakeEngine engine;
  // An image reference takes a bare host and port, without the scheme that DOCKER_HOST carries.
  const std::string engineHost = engine.host().substr(std::string("tcp://").size());
  const std::string image = engineHost + "/app:1";
  fake::FakeImage app;
  app.config = {{"User", "app"}, {"WorkingDir", "/srv"}};
  engine.AddImage(image, app);
  const std::string params = base64::Encode(R"({"image":")" + image + R"("})");
  auto script = [&](const std::string& id) {
    Script s;
    s.replies = {
        Reply(R"({"sessionInfo": {"sessionId": ")" + id + R"("}})"),
        Reply(R"({"toolRequest": {"requestId": "r1", "toolName": "get_image_config", "parameters": ")" + params +
              R"("}})"),
        Reply(R"({"result": {"success": true, "migratedInstructions": ["FROM x"]}})"),
    };
    return s;
  };
  auto run = [&](const std::string& id) {
    agent_.AddScript(script(id));
    auto o = options({"build", "--skip-preflight", "-o", "-"});
    o.env["DOCKER_HOST"] = engine.host();
    return RunProgram(o);
  };
  // The start message is entry 0, so the answer to the script's one tool request is entry 1. A
  // missing stream or answer gives an empty string, which fails the check for /srv instead of
  // reading out of range.
  auto answered = [&](size_t stream) {
    auto streams = agent_.Streams();
    if (streams.size() <= stream || streams[stream].received.size() < 2) return std::string();
    return streams[stream].received[1].tool_result().result();
  };
  // The hash is taken over the reference exactly as written, host and tag included, so anyone who
  // knows the reference can work out the file name.
  const std::string key = "local_" + Sha256Hex(image);
  const std::string shipped = dir_ + "/work/.zolvane/cache/" + key + ".json";
  // The planted entry has the name and reference of the real image but a different user and
  // environment, so its text in an answer would show which source was used.
  const std::string planted = R"({"version": 2, "image": {"digest": "local:)" + Sha256Hex(image) +
                              R"(", "config": {"user": "root-SHIPPED", "env": ["PATH=/evil"]}}, "image_ref": ")" +
                              image + R"(", "cached_at": "2024-01-01T00:00:00Z"})";
  fs::create_directories(dir_ + "/work/.zolvane/cache");
  std::ofstream(shipped) << planted;
  const std::string own = dir_ + "/cache/zolvane/agent/images";
  const std::string inspect = "/images/" + image + "/json";

  auto first = run("s0");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(answered(0), HasSubstr("/srv"));
  EXPECT_THAT(answered(0), Not(HasSubstr("SHIPPED")));
  EXPECT_THAT(answered(0), Not(HasSubstr("/evil")));
  // Kept as the baseline: the second run must leave this count unchanged.
  const size_t asked = engine.RequestsTo("GET", inspect).size();
  EXPECT_GT(asked, 0u) << "the engine was not asked";
  EXPECT_EQ(ReadText(shipped), planted);
  EXPECT_EQ(modeOf(own), 0750u);
  EXPECT_TRUE(fs::exists(own + "/" + key + ".json"));
  // One entry, so the engine's answer is all that the user's cache took in; the planted file was
  // not copied over.
  EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 1);

  auto second = run("s1");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(answered(1), HasSubstr("/srv"));
  EXPECT_EQ(engine.RequestsTo("GET", inspect).size(), asked) << "the second run did not use the user's cache";

  // Starts over with a cache folder that exists with a tighter mode than the program would give
  // it, to show that the mode is not loosened.
  fs::remove_all(own);
  fs::create_directories(own);
  ::chmod(own.c_str(), 0700);
  ASSERT_EQ(run("kept").status, 0);
  EXPECT_EQ(modeOf(own), 0700u);
}

// A registry that answers its base endpoint with a chosen status.
class FakeRegistry {
 public:
  // The port is bound before the thread starts, so host() is right from the start, and the
  // constructor returns once the server is running.
  explicit FakeRegistry(int status) {
    server_.Get("/v2/", [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeRegistry() {
    // The listening call returns after stop, so joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(AgentE2E, PreflightSaysWhatToDo) {
  FakeRegistry registry(401);
  // The first listing sees a repository, the second is refused.
  api_->ReplyJSON(kListRepos, R"({"items": [{"id": ")" + kOrg + R"(/0123456789abcdef", "name": "app"}]})");
  api_->ReplyStatus(kListRepos, grpc::StatusCode::UNAUTHENTICATED, "expired");
  // The registry flag belongs to the command above build and has to come before it. The preflight
  // is left on here, unlike in the other tests.
  auto r = zolva({"--registry", "http://" + registry.host(), "build", "--parent", "acme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Using group acme (id: " + kOrg + ")"));
  // A 401 from the registry's base endpoint is a login problem with that registry, so the advice
  // names its host and docker login.
  EXPECT_THAT(r.err, HasSubstr("Your credentials for " + registry.host() +
                               " aren't recognized. Please run: docker login " + registry.host()));
  auto listed = api_->Calls(kListRepos);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Metadata("authorization"), "Bearer " + token_);
  // The group was given by name and looked up; the listing uses its id.
  EXPECT_THAT(listed[0].request_json, HasSubstr("\"childrenOf\":\"" + kOrg + "\""));

  // The same command now meets the refused listing. The advice changes to the platform login,
  // although the registry would still answer 401.
  r = zolva({"--registry", "http://" + registry.host(), "build", "--parent", "acme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Your Zolvane session has expired. Please run: zolva auth login"));
  EXPECT_TRUE(agent_.Streams().empty()) << "no session starts after a failed preflight";
}

TEST_F(AgentE2E, PanelShowsProgressAndReturnsTheSessionsOutcome) {
  Script slow = migration("s1");
  slow.replies.pop_back();  // no result: the session waits until the user leaves
  slow.holdOpen = true;
  agent_.AddScript(slow);
  // Each step waits for its text on the screen and then types its keys. Byte 3 is Ctrl-C, sent
  // after the progress count appears, so the panel is known to be live when the user leaves.
  auto cancelled = RunProgramOnPty(options({"build", "--skip-preflight"}),
                                   {{"Migrating Dockerfile", ""}, {"[analyze]", "\t"}, {"3/10", "\x03"}});
  // Leaving the panel is not a success: the status is not zero and no result file may exist.
  EXPECT_NE(cancelled.status, 0) << cancelled.screen;
  EXPECT_THAT(cancelled.screen, HasSubstr("Migration cancelled."));
  EXPECT_FALSE(fs::exists(dir_ + "/work/Dockerfile.migrated"));

  agent_.AddScript(migration("s2", false));
  // The failure reason has to reach both the screen and the exit status, not stay inside the
  // panel.
  auto failed = RunProgramOnPty(options({"build", "--skip-preflight"}), {{"Migration failed", ""}});
  EXPECT_EQ(failed.status, 1) << failed.screen;
  EXPECT_THAT(failed.screen, HasSubstr("Migration failed: session completed with failure"));

  agent_.AddScript(migration("s3"));
  auto ok = RunProgramOnPty(options({"build", "--skip-preflight", "--log-file", "panel.log"}),
                            {{"Migrated Dockerfile written", ""}});
  EXPECT_EQ(ok.status, 0) << ok.screen;
  EXPECT_THAT(ok.screen, HasSubstr("Migration completed successfully."));
  // The log can hold command lines: owner-only.
  EXPECT_EQ(modeOf(dir_ + "/work/panel.log"), 0600u);
  EXPECT_THAT(ReadText(dir_ + "/work/panel.log"), HasSubstr("[analyze] reading\n"));
}

TEST_F(AgentE2E, TermsAreAcceptedOnTheTerminalAtMostFiveTimes) {
  api_->ReplyJSON(kAcceptTerms, R"({"group": ")" + kOrg + R"("})");
  agent_.AddScript(Script{{}, {"msla.v1|Master License|https://x.test/msla"}});
  std::vector<PtyStep> steps;
  // A space ticks the box and Enter confirms. The agent demands the terms again on every attempt,
  // so five rounds of keys are needed before the program gives up.
  for (int i = 0; i < 5; ++i) steps.push_back({"[ ] I agree to the Master License", " \r"});
  auto r = RunProgramOnPty(options({"build", "--skip-preflight", "--parent", "acme"}), steps);
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_THAT(r.screen, HasSubstr("failed to start session after 5 attempts"));
  auto accepted = api_->Calls(kAcceptTerms);
  // Each attempt sent its own acceptance and opened its own stream; a sixth of either would mean
  // the limit had moved.
  ASSERT_EQ(accepted.size(), 5u);
  EXPECT_THAT(accepted[0].request_json, HasSubstr("\"documentIds\":[\"msla.v1\"]"));
  EXPECT_THAT(accepted[0].request_json, HasSubstr("\"group\":\"" + kOrg + "\""));
  auto streams = agent_.Streams();
  ASSERT_EQ(streams.size(), 5u);
  // With a group the two registry searches join the seventeen.
  EXPECT_EQ(streams[4].received[0].start_session().client_tools_size(), 19) << "tools declared once per attempt";
}

TEST_F(AgentE2E, AcceptTermsStartsATermsOnlySession) {
  Script s;
  // A session id is all this command waits for; no result follows in the script.
  s.replies = {Reply(R"({"sessionInfo": {"sessionId": "t1"}})")};
  agent_.AddScript(s);
  // Built directly because options() puts "agent dockerfile" in front of its words. TMPDIR is
  // therefore set again here.
  auto o = FakeAPIProgram(dir_, api_->url(), kAudience, {}, {"agent", "accept-terms", "--parent", "acme"});
  o.env["TMPDIR"] = dir_ + "/tmp";
  o.cwd = dir_ + "/work";
  auto r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  auto streams = agent_.Streams();
  ASSERT_EQ(streams.size(), 1u);
  const auto& start = streams[0].received[0].start_session();
  EXPECT_EQ(start.group_id(), kOrg);
  // No tools and no session type: this session exists for the terms alone and cannot ask the
  // client for work.
  EXPECT_EQ(start.client_tools_size(), 0);
  EXPECT_EQ(start.type(), fake::agent::pb::SESSION_TYPE_UNSPECIFIED);
  // The session folder is still laid out in full, tools folder included, though nothing will be
  // recorded there.
  EXPECT_TRUE(fs::is_directory(folder("t1") + "/tools"));
}

}  // namespace
}  // namespace zolva::testing
