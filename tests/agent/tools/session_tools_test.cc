// The registry of tools, the session's allow rules and the tools that
// obey them (builds, runs, execs, stops, with a scripted engine), the
// output cap, and the search through stored build logs.
#include <map>
#include <mutex>

#include "agent/shared/progress.h"
#include "agent/tools/build_tools.h"
#include "agent/tools/inspect_tools.h"
#include "base/json.h"
#include "tools_test_util.h"

namespace zolva::agent::tools {
namespace {

using testing::Call;
using testing::ScopedEnv;

TEST(Registry, ListsTheSeventeenDefaultToolsByNameAndReplacesOnReRegistration) {
  std::vector<std::string> names;
  for (const auto& t : DefaultRegistry().List()) {
    names.push_back(t->Name());
    auto schema = nlohmann::json::parse(t->Parameters());
    EXPECT_EQ(schema["type"], "object") << t->Name();
    EXPECT_FALSE(t->Description().empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ask_user", "build_dockerfile", "compare_layers", "edit_context_file",
                                             "exec_in_container", "get_image_config", "get_image_digest",
                                             "get_image_history", "grep_build_logs", "list_context_files",
                                             "list_packages", "read_context_file", "read_file", "run_command",
                                             "stat_context_file", "stop_container", "web_search"}));
  Registry r;
  auto first = std::make_shared<GrepBuildLogsTool>();
  auto second = std::make_shared<GrepBuildLogsTool>();
  r.Register(first);
  r.Register(second);
  ASSERT_EQ(r.List().size(), 1u);
  EXPECT_EQ(r.Get("grep_build_logs"), second);
  EXPECT_EQ(r.Get("nope"), nullptr);
}

TEST(SessionState, AllowsTheRegistryExternalPrefixBuiltAndBaseRepositories) {
  SessionState s("zvr.example.dev");
  s.SetExternalRegistry("mirror.example.com/team");
  s.RegisterBaseImage("python:3.11");
  s.RegisterBaseImage("ubuntu:20.04");
  s.RegisterBaseImage("localhost:5000/app");
  s.RegisterBuiltImage("app:test");
  struct Case {
    std::string image;
    bool allowed;
  } cases[] = {
      {"zvr.example.dev/app:1", true},       {"zvr.example.devil/app:1", false},
      {"mirror.example.com/team/python:3", true}, {"mirror.example.com/other/python:3", false},
      {"app:test", true},                    {"app:other", false},
      {"python:3.12", true},                 {"python@sha256:abc", true},
      {"ubuntu:22.04", true},                {"ubuntu-base:1", false},
      {"localhost:5000/app", true},          {"x", false},
      // A registry's port is no tag: another repository there is another.
      {"localhost:5000/app:2", true},        {"localhost:5000/other", false},
      {"localhost:5000/other@sha256:abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.IsAllowedImage(c.image), c.allowed) << c.image;
  SessionState bare("zvr.example.dev");
  EXPECT_FALSE(bare.IsAllowedImage("/python"));
}

TEST(OutputCap, CutsAtTheConfiguredSizeWithTheNotice) {
  struct Case {
    std::optional<std::string> env;
    size_t len;
    bool truncated;
    size_t kept;
  } cases[] = {
      {"100", 150, true, 100}, {"0", 3000, true, 2048}, {"-5", 2048, false, 2048},
      {"abc", 2049, true, 2048}, {std::nullopt, 10, false, 10},
  };
  for (const Case& c : cases) {
    ScopedEnv env(kMaxOutputEnv, c.env);
    Truncated t = truncateOutput(std::string(c.len, 'o'));
    EXPECT_EQ(t.truncated, c.truncated) << c.len;
    EXPECT_EQ(t.text.substr(0, c.kept), std::string(c.kept, 'o'));
    if (c.truncated) {
      EXPECT_EQ(t.text.substr(c.kept, 2 + 29), fmt::format("\n\n[OUTPUT TRUNCATED - was {} bytes", c.len).substr(0, 31));
    } else {
      EXPECT_EQ(t.text.size(), c.len);
    }
  }
}

// An engine that answers from a script and records what it was asked.
struct ScriptedEngine {
  std::mutex mu;
  std::vector<std::string> calls;
  docker::RunResult run{0, "", ""};
  docker::BuildResult build{true, "sha256:img", "Step 1/2 : FROM alpine\nok\n", ""};
  bool stopFails = false;

  Engine engine() {
    Engine e;
    e.build = [this](const Context&, docker::BuildOptions o) -> Result<docker::BuildResult> {
      record("build " + o.Tag + " " + o.ContextDir);
      return build;
    };
    e.run = [this](const Context&, docker::Client&, const std::string& image, const std::vector<std::string>&,
                   const std::string&, const std::string&, Duration timeout) -> Result<docker::RunResult> {
      record("run " + image + " " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
      return run;
    };
    e.runDetached = [this](const Context&, docker::Client&, const std::string& image, const std::vector<std::string>&,
                           const std::string&, const std::string&,
                           const std::vector<std::string>&) -> Result<docker::RunDetachedResult> {
      record("detach " + image);
      return docker::RunDetachedResult{"c0ffee", {{"8080/tcp", "49153"}}};
    };
    e.exec = [this](const Context&, docker::Client&, const std::string& id,
                    const std::vector<std::string>&) -> Result<docker::ExecResult> {
      record("exec " + id);
      return docker::ExecResult{1, "out", ""};
    };
    e.stop = [this](const Context&, docker::Client&, const std::string& id) -> Status {
      record("stop " + id);
      if (stopFails) return NewError("engine down");
      return OkStatus();
    };
    return e;
  }
  void record(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
};

docker::ClientPtr unusedClient() {
  docker::ClientOptions o;
  o.host = "tcp://127.0.0.1:9";
  o.api_version = "1.45";
  auto c = docker::Client::New(o);
  EXPECT_TRUE(c.ok());
  return c.ok() ? *c : nullptr;
}

class MemoryLogs : public LogStore {
 public:
  Result<files::FileView> LoadLog(const std::string& id) override {
    auto it = logs.find(id);
    if (it == logs.end()) return Errorf("open logs/{}.log: no such file or directory", id);
    return files::FileView(it->second);
  }
  Status StoreLog(const std::string& id, const std::string& text) override {
    logs[id] = text;
    return OkStatus();
  }
  std::map<std::string, std::string> logs;
};

TEST(SessionTools, KeepRunsToAllowedImagesAndExecsToTheSessionsContainers) {
  ScriptedEngine se;
  auto session = std::make_shared<SessionState>("zvr.example.dev");
  session->RegisterBaseImage("python:3.11");
  auto client = unusedClient();
  auto logs = std::make_shared<MemoryLogs>();
  Context ctx = WithLogStore(Context::Background(), logs);
  std::vector<std::pair<std::string, bool>> callbacks;
  BuildDockerfileTool build("ctxdir", [&](const std::string& t, bool ok) { callbacks.emplace_back(t, ok); }, session,
                            std::nullopt, {}, se.engine());
  RunCommandTool run(client, session, se.engine());
  ExecInContainerTool exec(client, session, se.engine());
  StopContainerTool stop(client, session, se.engine());

  auto refused = Call(run, R"({"image":"x","command":["id"]})");
  EXPECT_EQ(refused["error"],
            "image \"x\" is not allowed: must be from the configured registry, a Dockerfile base image, or built in "
            "this session");
  EXPECT_EQ(refused["exit_code"], -1);
  EXPECT_EQ(Call(run, R"({"image":"app:test","command":["id"]})")["exit_code"], -1);

  EXPECT_EQ(Call(build, R"({"dockerfile":"FROM x","image_type":"Original","tag":"app:test"})")["error"],
            "image_type must be 'original' or 'migrated'");
  auto built = Call(build, R"({"dockerfile":"FROM x","image_type":"original","tag":"app:test"})", ctx);
  EXPECT_EQ(built, nlohmann::json::parse(R"({"success":true,"image_id":"sha256:img","build_id":"sha256:img"})"));
  EXPECT_EQ(logs->logs["sha256:img"], se.build.Logs);
  EXPECT_EQ(Call(run, R"({"image":"app:test","command":["id"]})")["exit_code"], 0);

  se.build = {false, "", "error log\n", "RUN failed"};
  auto failed = Call(build, R"({"dockerfile":"FROM x","image_type":"migrated","tag":"app:bad"})", ctx);
  EXPECT_EQ(failed, nlohmann::json::parse(R"({"success":false,"build_id":"app:bad","error":"RUN failed"})"));
  EXPECT_EQ(logs->logs["app:bad"], "error log\n");
  EXPECT_FALSE(session->IsAllowedImage("app:bad"));
  EXPECT_EQ(callbacks, (std::vector<std::pair<std::string, bool>>{{"original", true}, {"migrated", false}}));

  se.run = {3, "", ""};
  auto three = Call(run, R"({"image":"python:3.12","command":["false"],"timeout":5})");
  EXPECT_EQ(three, nlohmann::json::parse(R"({"exit_code":3,"error":"exit code 3"})"));
  se.run = {3, "", "boom"};
  EXPECT_EQ(Call(run, R"({"image":"python:3.12","command":["false"]})")["error"], "exit code 3: boom");

  auto detached = Call(run, R"({"image":"python:3.12","command":["sleep","1d"],"detached":true})");
  EXPECT_EQ(detached, nlohmann::json::parse(
                          R"({"exit_code":0,"container_id":"c0ffee","port_mappings":[{"container_port":"8080/tcp","host_port":"49153"}]})"));
  EXPECT_EQ(Call(exec, R"({"container_id":"c0ffee","command":["false"]})"),
            nlohmann::json::parse(R"({"exit_code":1,"stdout":"out","stderr":""})"));
  EXPECT_EQ(Call(exec, R"({"container_id":"c0f","command":["id"]})")["error"], "container was not started in this session");
  EXPECT_EQ(Call(stop, R"({"container_id":"c0ffee"})"), nlohmann::json::parse(R"({"success":true})"));
  EXPECT_EQ(Call(stop, R"({"container_id":"c0ffee"})")["error"], "container was not started in this session");

  std::vector<std::string> want = {"build app:test ctxdir", "run app:test 0", "build app:bad ctxdir",
                                   "run python:3.12 5",     "run python:3.12 0", "detach python:3.12",
                                   "exec c0ffee",           "stop c0ffee"};
  EXPECT_EQ(se.calls, want);
}

TEST(SessionTools, ClosingStopsAndAnnouncesTheContainersLeftRunning) {
  SessionState s("zvr.example.dev");
  s.RegisterContainer("aaa");
  s.RegisterContainer("bbb");
  std::ostringstream out;
  shared::SetUserOutput(&out);
  std::vector<std::string> stopped;
  Status st = s.StopRemainingContainers(Context::Background(), [&](const Context&, const std::string& id) -> Status {
    stopped.push_back(id);
    if (id == "bbb") return NewError("engine down");
    return OkStatus();
  });
  shared::SetUserOutput(nullptr);
  EXPECT_EQ(stopped, (std::vector<std::string>{"aaa", "bbb"}));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("stopping container bbb: engine down"), std::string::npos);
  EXPECT_EQ(s.Containers(), std::vector<std::string>{"bbb"});
  EXPECT_NE(out.str().find("Stopping container aaa"), std::string::npos);
  EXPECT_NE(out.str().find("Stopping container bbb"), std::string::npos);
}

TEST(GrepBuildLogs, KeepsFiftyMatchesFiltersByStageAndCapsTheBytes) {
  auto logs = std::make_shared<MemoryLogs>();
  std::string text = "Step 1/9 : FROM golang AS build\n";
  for (int i = 0; i < 80; ++i) text += "error: thing " + std::to_string(i) + "\n";
  text += "Step 5/9 : FROM alpine AS final\nerror: in final\n";
  logs->logs["b1"] = text;
  logs->logs["wide"] = "error " + std::string(2000, 'w') + "\n" + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "error " + std::string(2000, 'w') + "\n";
    return s;
  }();
  Context ctx = WithLogStore(Context::Background(), logs);
  GrepBuildLogsTool tool;

  auto j = Call(tool, R"({"build_id":"b1","pattern":"^error: thing"})", ctx);
  EXPECT_EQ(j["matches"].size(), 50u);
  EXPECT_EQ(j["total_matches"], 80);
  EXPECT_EQ(j["truncated"], true);
  EXPECT_EQ(j["matches"][0]["line_number"], 2);
  EXPECT_EQ(j["matches"][0]["stage"], "build");
  EXPECT_EQ(j["matches"][0]["context_before"], nlohmann::json({"Step 1/9 : FROM golang AS build"}));
  EXPECT_EQ(j["matches"][0]["context_after"].size(), 3u);

  auto final = Call(tool, R"({"build_id":"b1","pattern":"error","stage":"final"})", ctx);
  EXPECT_EQ(final["total_matches"], 1);
  EXPECT_EQ(final["matches"][0]["content"], "error: in final");
  EXPECT_EQ(Call(tool, R"({"build_id":"b1","pattern":"nothing"})", ctx)["matches"], nullptr);

  auto wide = Call(tool, R"({"build_id":"wide","pattern":"^error","context_lines":1})", ctx);
  EXPECT_EQ(wide["total_matches"], 21);
  EXPECT_EQ(wide["truncated"], true);
  size_t kept = wide["matches"].size();
  EXPECT_LT(kept, 21u);
  EXPECT_EQ(wide["truncated_msg"], fmt::format("Output truncated from 21 to {} matches to fit within 20KB limit", kept));
  EXPECT_LE(wide.dump().size(), 20480u);

  EXPECT_EQ(Call(tool, R"({"build_id":"zz","pattern":"x"})", ctx)["error"],
            "failed to load logs: open logs/zz.log: no such file or directory");
  EXPECT_EQ(Call(tool, R"({"build_id":"b1","pattern":"("})", ctx)["error"].get<std::string>().rfind("invalid regex pattern: ", 0), 0u);
  EXPECT_EQ(Call(tool, R"({"build_id":"b1","pattern":"x"})")["error"], "log store not available");
}

TEST(GrepBuildLogs, LineNumbersAndContextAtTheLogsEdges) {
  auto logs = std::make_shared<MemoryLogs>();
  logs->logs["open"] = "a1\nb2\nc3";        // no final line feed
  logs->logs["blank"] = "x\n\ny\n";        // a final line feed ends with an empty line
  Context ctx = WithLogStore(Context::Background(), logs);
  GrepBuildLogsTool tool;

  auto last = Call(tool, R"({"build_id":"open","pattern":"c3"})", ctx);
  EXPECT_EQ(last["matches"][0]["line_number"], 3);
  EXPECT_EQ(last["matches"][0]["context_before"], nlohmann::json({"a1", "b2"}));
  EXPECT_FALSE(last["matches"][0].contains("context_after"));
  // A pattern that sets flags is tried line by line.
  auto first = Call(tool, R"({"build_id":"open","pattern":"(?i)A1"})", ctx);
  EXPECT_EQ(first["matches"][0]["line_number"], 1);
  EXPECT_FALSE(first["matches"][0].contains("context_before"));
  EXPECT_EQ(first["matches"][0]["context_after"], nlohmann::json({"b2", "c3"}));

  for (const char* pattern : {"^$", "(?s)^$"}) {
    auto empty = Call(tool, fmt::format(R"({{"build_id":"blank","pattern":"{}"}})", pattern), ctx);
    EXPECT_EQ(empty["total_matches"], 2) << pattern;
    EXPECT_EQ(empty["matches"][0]["line_number"], 2) << pattern;
    EXPECT_EQ(empty["matches"][1]["line_number"], 4) << pattern;
  }
}

}  // namespace
}  // namespace zolva::agent::tools
