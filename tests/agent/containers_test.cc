#include <gtest/gtest.h>

#include "agent/engine/client.h"
#include "agent/engine/cli.h"
#include "agent/engine/containers.h"
#include "agent/engine/inspect.h"
#include "agent/engine/pull.h"
#include "agent_test_util.h"
#include "base/base64.h"
#include "base/json.h"
#include "fake/engine/fake_engine.h"

namespace zolva::agent::docker {
namespace {

using json = nlohmann::json;
using testing::CapturedUserOutput;
using testing::ScopedEnv;
using testing::TempDir;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.AddImage("app:test", {});
    auto c = Client::New({engine_.host()});
    ASSERT_TRUE(c.ok()) << c.error().Message();
    client_ = *c;
  }
  json createBody() const {
    auto creates = engine_.RequestsTo("POST", "/containers/create");
    return creates.empty() ? json() : json::parse(creates.back().body);
  }

  TempDir bin_;
  ScopedEnv cli_{kContainerCLIEnv, bin_.Write("docker", "#!/bin/sh\n", true)};
  TempDir dockerConfig_;
  ScopedEnv config_{"DOCKER_CONFIG", dockerConfig_.path()};
  fake::FakeEngine engine_{"1.41"};
  ClientPtr client_;
  CapturedUserOutput shown_;
};

TEST_F(EngineTest, RunIsConfinedAndKeepsStreamsApart) {
  engine_.SetCommand([](const std::vector<std::string>&) { return fake::CommandOutcome{3, "to out\n", "to err\n"}; });
  auto r = docker::Run(Context::Background(), *client_, "app:test", {"sh", "-c", "echo"}, "/work", "1000", Duration(0));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->ExitCode, 3);
  EXPECT_EQ(r->Stdout, "to out\n");
  EXPECT_EQ(r->Stderr, "to err\n");

  json body = createBody();
  EXPECT_EQ(body["Cmd"], json({"sh", "-c", "echo"}));
  EXPECT_EQ(body["WorkingDir"], "/work");
  EXPECT_EQ(body["User"], "1000");
  EXPECT_EQ(body["Tty"], false);
  const json& host = body["HostConfig"];
  EXPECT_EQ(host["CapDrop"], json({"ALL"}));
  EXPECT_EQ(host["SecurityOpt"], json({"no-new-privileges"}));
  EXPECT_EQ(host["Memory"], 536870912);
  EXPECT_EQ(host["NanoCpus"], 1000000000);
  EXPECT_EQ(host["PidsLimit"], 256);
  EXPECT_EQ(host["NetworkMode"], "none");
  EXPECT_TRUE(engine_.Containers().empty()) << "the container is removed";
  ASSERT_EQ(engine_.RequestsTo("DELETE", "/containers/").size(), 1u);
  EXPECT_EQ(engine_.RequestsTo("DELETE", "/containers/")[0].query, "force=1");
  for (const auto& req : engine_.Requests()) {
    if (req.path != "/_ping") { EXPECT_EQ(req.version, "1.41") << req.path << ": the version the engine offered"; }
  }
  EXPECT_EQ(shown_.Text(), "[exec] docker run --rm -w /work -u 1000 app:test sh -c echo\n");
}

TEST_F(EngineTest, RunTimeoutStopsAndRemoves) {
  engine_.SetCommand([](const std::vector<std::string>&) {
    return fake::CommandOutcome{0, "never read", "", std::chrono::seconds(20)};
  });
  auto start = Clock::now();
  auto r = docker::Run(Context::Background(), *client_, "app:test", {"sleep", "20"}, "", "", std::chrono::seconds(1));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(r->ExitCode, -1);
  EXPECT_EQ(r->Stdout, "");
  EXPECT_EQ(r->Stderr, "command timed out after 1s (use detached=true for long-running commands)");
  bool stopped = false;
  for (const auto& req : engine_.RequestsTo("POST", "/containers/")) stopped |= req.path.find("/stop") != std::string::npos;
  EXPECT_TRUE(stopped) << "the container is stopped at the deadline";
  EXPECT_FALSE(engine_.RequestsTo("DELETE", "/containers/").empty());
  EXPECT_TRUE(engine_.Containers().empty());
  EXPECT_TRUE(engine_.RequestsTo("GET", "/containers/").empty()) << "no logs are read after a timeout";
}

TEST_F(EngineTest, AbsentImageIsPulledWithStoredCredentials) {
  engine_.AddPullable("127.0.0.1:5000/team/app:1", {});
  dockerConfig_.Write("config.json", R"({"auths":{"127.0.0.1:5000":{"auth":")" +
                                         base64::Encode("robot:s3cret") + R"("}}})");
  auto r = docker::Run(Context::Background(), *client_, "127.0.0.1:5000/team/app:1", {"true"}, "", "", Duration(0));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto pulls = engine_.RequestsTo("POST", "/images/create");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].query, "fromImage=127.0.0.1:5000/team/app:1");
  auto decoded = base64::Decode(pulls[0].headers["x-registry-auth"], base64::Alphabet::kURL);
  ASSERT_TRUE(decoded.ok());
  json auth = json::parse(*decoded);
  EXPECT_EQ(auth["username"], "robot");
  EXPECT_EQ(auth["password"], "s3cret");
  EXPECT_EQ(auth["serveraddress"], "127.0.0.1:5000");
  EXPECT_NE(shown_.Text().find("[exec] docker pull 127.0.0.1:5000/team/app:1\n"), std::string::npos);

  // Present now: inspected, not pulled again.
  ASSERT_TRUE(EnsureImagePulled(Context::Background(), *client_, "127.0.0.1:5000/team/app:1").ok());
  EXPECT_EQ(engine_.RequestsTo("POST", "/images/create").size(), 1u);

  auto missing = docker::Run(Context::Background(), *client_, "127.0.0.1:5001/none:1", {"true"}, "", "", Duration(0));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("failed to pull image: Error response from daemon: pull access denied", 0), 0u)
      << missing.error().Message();
  EXPECT_EQ(engine_.RequestsTo("POST", "/images/create").back().headers.count("x-registry-auth"), 0u)
      << "anonymous without stored credentials";

  // A pull that fails inside its progress stream is a failure, not a present image.
  engine_.FailPullInStream("127.0.0.1:5001/gone:2", "manifest for 127.0.0.1:5001/gone:2 not found");
  auto gone = GetImageConfig(Context::Background(), *client_, "127.0.0.1:5001/gone:2");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "failed to pull image: manifest for 127.0.0.1:5001/gone:2 not found");
  EXPECT_TRUE(engine_.RequestsTo("GET", "/images/127.0.0.1:5001/gone:2/json").size() == 1)
      << "no inspection after the failed pull";
}

TEST_F(EngineTest, DetachedExecAndStop) {
  engine_.SetCommand([](const std::vector<std::string>& cmd) {
    if (!cmd.empty() && cmd[0] == "slow") return fake::CommandOutcome{0, "late", "", std::chrono::milliseconds(1500)};
    if (!cmd.empty() && cmd[0] == "cat") return fake::CommandOutcome{2, "file", "warn", {}};
    return fake::CommandOutcome{0, "", "", std::chrono::seconds(30)};
  });
  auto d = RunDetached(Context::Background(), *client_, "app:test", {"serve"}, "", "", {"8080", "9090/udp"});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  json body = createBody();
  EXPECT_EQ(body["ExposedPorts"], json({{"8080/tcp", json::object()}, {"9090/udp", json::object()}}));
  const json& host = body["HostConfig"];
  EXPECT_EQ(host["PortBindings"]["8080/tcp"], json::parse(R"([{"HostIp":"127.0.0.1","HostPort":""}])"));
  EXPECT_EQ(host["PortBindings"]["9090/udp"], json::parse(R"([{"HostIp":"127.0.0.1","HostPort":""}])"));
  EXPECT_FALSE(host.contains("NetworkMode")) << "the engine's default network";
  EXPECT_EQ(host["CapDrop"], json({"ALL"}));
  ASSERT_EQ(d->PortMappings.size(), 2u);
  std::set<std::string> ports;
  for (const auto& m : d->PortMappings) {
    ports.insert(m.ContainerPort);
    EXPECT_FALSE(m.HostPort.empty());
  }
  EXPECT_EQ(ports, (std::set<std::string>{"8080/tcp", "9090/udp"}));
  EXPECT_EQ(engine_.Containers().count(d->ContainerID), 1u) << "it keeps running";

  auto e = Exec(Context::Background(), *client_, d->ContainerID, {"cat", "/etc/os-release"});
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_EQ(e->ExitCode, 2);
  EXPECT_EQ(e->Stdout, "file");
  EXPECT_EQ(e->Stderr, "warn");
  json execBody = json::parse(engine_.RequestsTo("POST", "/containers/" + d->ContainerID + "/exec").at(0).body);
  EXPECT_EQ(execBody["AttachStdin"], false);
  EXPECT_EQ(execBody["Tty"], false);

  auto slow = Exec(Context::Background(), *client_, d->ContainerID, {"slow"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(slow.ok()) << slow.error().Message();
  EXPECT_EQ(slow->ExitCode, -1);
  EXPECT_EQ(slow->Stderr, "exec timed out after 200ms");

  ASSERT_TRUE(Stop(Context::Background(), *client_, d->ContainerID).ok());
  EXPECT_TRUE(engine_.Containers().empty());
  auto again = Stop(Context::Background(), *client_, d->ContainerID);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message().rfind("failed to stop container: Error response from daemon: No such container: ", 0), 0u)
      << again.error().Message();
  EXPECT_NE(again.error().Message().find("(also failed to remove: "), std::string::npos);

  std::string shortID = d->ContainerID.substr(0, 12);
  EXPECT_NE(shown_.Text().find("[exec] docker run -d -p 8080 -p 9090/udp app:test serve\n"), std::string::npos);
  EXPECT_NE(shown_.Text().find("[exec] docker exec " + shortID + " cat /etc/os-release\n"), std::string::npos);
  EXPECT_NE(shown_.Text().find("[exec] docker stop " + shortID + " && docker rm -f " + shortID + "\n"),
            std::string::npos);
  auto tiny = Exec(Context::Background(), *client_, "abc", {"true"});
  EXPECT_FALSE(tiny.ok());
  EXPECT_NE(shown_.Text().find("[exec] docker exec abc true\n"), std::string::npos);
}

TEST_F(EngineTest, HistoryConfigAndFiles) {
  fake::FakeImage img;
  img.history = json::parse(R"([
    {"Id":"sha256:3","CreatedBy":"RUN /bin/sh -c apk add curl # buildkit","Size":10,"Comment":"buildkit.dockerfile.v0"},
    {"Id":"<missing>","CreatedBy":"COPY app /app # buildkit","Size":20,"Comment":""},
    {"Id":"<missing>","CreatedBy":"/bin/sh -c #(nop)  ADD file:abc in / ","Size":30,"Comment":""}
  ])");
  img.config = json::parse(R"({"User":"app","Env":["PATH=/bin"],"Cmd":["/app"],"WorkingDir":"/srv",
    "ExposedPorts":{"8080/tcp":{}},"Labels":{"a":"b"}})");
  img.files["/data/big.bin"] = std::string(100000, 'z');
  img.files["/etc/conf/one"] = "1";
  engine_.AddImage("base:1", img);

  auto h = GetImageHistory(Context::Background(), *client_, "base:1");
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->TotalLayers, 3);
  EXPECT_EQ(h->SyntheticDockerfile, " ADD file:abc in / \nCOPY app /app # buildkit\nRUN /bin/sh -c apk add curl # buildkit");
  EXPECT_EQ(h->BaseImage, "");
  EXPECT_FALSE(ToJSON(*h).contains("base_image"));

  auto c = GetImageConfig(Context::Background(), *client_, "base:1");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->User, "app");
  EXPECT_EQ(c->Workdir, "/srv");
  EXPECT_EQ(c->Expose, (std::vector<std::string>{"8080/tcp"}));
  EXPECT_EQ(c->Labels.at("a"), "b");

  struct tc {
    std::string path;
    int64_t offset, max;
    bool exists;
    int returned;
    bool truncated;
  } cases[] = {
      {"/data/big.bin", 0, 0, true, 65536, true},      {"/data/big.bin", 65536, 0, true, 34464, false},
      {"/data/big.bin", 200000, 0, true, 0, false},    {"/data/big.bin", 10, 5, true, 5, true},
      {"/etc/conf", 0, 0, true, 1, false},             {"/missing", 0, 0, false, 0, false},
  };
  for (const auto& t : cases) {
    auto r = ReadFileFromImageWithLimits(Context::Background(), *client_, "base:1", t.path, t.offset, t.max);
    ASSERT_TRUE(r.ok()) << t.path << ": " << r.error().Message();
    EXPECT_EQ(r->Exists, t.exists) << t.path;
    EXPECT_EQ(r->BytesReturned, t.returned) << t.path << " @" << t.offset;
    EXPECT_EQ(static_cast<int>(r->Content.size()), t.returned);
    EXPECT_EQ(r->Truncated, t.truncated) << t.path << " @" << t.offset;
    EXPECT_EQ(r->Offset, t.offset);
    if (t.path == "/data/big.bin") { EXPECT_EQ(r->TotalSize, 100000); }
  }
  EXPECT_TRUE(engine_.Containers().empty()) << "every temporary container is removed";
  json body = createBody();
  EXPECT_EQ(body["Cmd"], json({"true"}));
  EXPECT_FALSE(body.contains("HostConfig"));
  EXPECT_NE(shown_.Text().find("[exec] docker cp base:1:/data/big.bin - (offset=65536, maxSize=0)\n"),
            std::string::npos);
}

TEST(HistoryTest, Instructions) {
  struct tc {
    std::string createdBy, want;
  } cases[] = {
      {"/bin/sh -c apt-get install -y curl", "RUN apt-get install -y curl"},
      {"/bin/sh -c #(nop)  CMD [\"sh\"]", " CMD [\"sh\"]"},
      {"|2 A=1 B=2 /bin/sh -c make", "RUN A=1 B=2 /bin/sh -c make"},
      {"buildkit.dockerfile.v0", ""},
      {"ENV X=1", "ENV X=1"},
      {"workdir /x", "workdir /x"},
      {"# a comment", ""},
      {"/entry.sh", "RUN /entry.sh"},
      {"single", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHistoryInstruction(c.createdBy), c.want) << c.createdBy;
  EXPECT_EQ(extractBaseImage({{"", "RUN x", 0, "from debian"}, {"", "FROM alpine:3", 0, ""}}), "alpine:3");
  EXPECT_EQ(extractBaseImage({{"", "RUN x", 0, "Imported Base"}, {"", "RUN y", 0, "nothing"}}), "Imported Base");
}

TEST(ClientTest, RefusesReferencesThatLeaveTheImagePath) {
  fake::FakeEngine engine;
  auto c = Client::New({engine.host()});
  ASSERT_TRUE(c.ok());
  auto r = (*c)->ImageInspect(Context::Background(), "../containers/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "invalid image reference \"../containers/x\"");
  EXPECT_TRUE(engine.RequestsTo("GET", "/containers").empty());
}

// The engine's version goes into every request's path: one of another form
// than "MAJOR.MINOR" is not taken, and the client speaks its own.
TEST(ClientTest, AnEngineVersionOfAnotherFormIsNotTaken) {
  for (const char* answered : {"1.41/../../containers", "../x", "99999999999999999999.1", "1.4x", "1.", ".41", "1.41"}) {
    fake::FakeEngine engine(answered);
    auto c = Client::New({engine.host()});
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*c)->APIVersion(Context::Background()), std::string(answered) == "1.41" ? "1.41" : kMaxAPIVersion)
        << answered;
  }
}

// Only where a real engine answers.
TEST(RealEngineTest, MissingImageIsNotFound) {
  if (std::system("docker info >/dev/null 2>&1") != 0) GTEST_SKIP() << "no container engine here";
  auto c = NewClient();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  auto r = (*c)->ImageInspect(Context::Background(), "zolva-no-such-image:never");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsNotFound(r.error())) << r.error().Message();
}

}  // namespace
}  // namespace zolva::agent::docker
