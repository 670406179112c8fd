// What the connection costs: building the clients of a command (the facade
// with its bundles and the issuer bundle), one wrapped call against the
// local fake, and a whole `zolva config validate` run against it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "frame/useragent.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "platform/iamv2/clients.h"
#include "support/run_program.h"
#include "tests/fake/platform/scripted_server.h"
#include "platform/bundles/oidc_bundle.h"
#include "platform/iam_v1_clients.h"
#include "platform/ping_clients.h"

namespace {

namespace fs = std::filesystem;
using namespace zolva;  // NOLINT: a benchmark file, not a header
constexpr char kPing[] = "/zolvane.platform.ping.PingService/Ping";

// A command's context at the default error threshold: the call log is
// built but not written, as in a plain run.
Context benchContext() {
  static std::ostringstream sink;
  static std::atomic<int> threshold{loglevel::kError};
  Context ctx = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&sink, &threshold)));
  return useragent::WithUserAgent(ctx, "zolva/bench");
}

std::unique_ptr<fake::ScriptedServer> startFake() {
  auto server = std::make_unique<fake::ScriptedServer>();
  if (!server->Start().ok()) return nullptr;
  server->ReplyJSON(kPing, R"({"response":"pong"})");
  return server;
}

// What a command's Impl builds: the facade (v1, and with the v2 table also
// the v2beta1 and v2 umbrellas, each on its own connection) and the issuer
// bundle. Argument 0 builds the first generation only.
void BM_BuildEveryBundle(benchmark::State& state) {
  auto fake = startFake();
  Context ctx = benchContext();
  auto version = state.range(0) ? platform::facade::Version::V2 : platform::facade::Version::V1;
  for (auto _ : state) {
    auto facade = platform::facade::NewClients(ctx, fake->url(), "sid:zq|bench", "tok",
                                               {platform::facade::WithVersion(version),
                                                platform::facade::WithPageSize(1000)});
    auto oidc = platform::bundles::NewOIDCClients(ctx, fake->url(), auth::NewFromToken("Bearer tok"));
    if (!facade.ok() || !oidc.ok() || (state.range(0) && !(*facade)->V2Beta1())) {
      state.SkipWithError("building the clients failed");
      break;
    }
    benchmark::DoNotOptimize(facade);
  }
}
BENCHMARK(BM_BuildEveryBundle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_WrappedPing(benchmark::State& state) {
  auto fake = startFake();
  Context ctx = benchContext();
  auto clients = platform::bundles::NewPlatformClients(ctx, fake->url(), auth::NewFromToken("Bearer tok"),
                                                       {"sid:zq|bench", true});
  ::zolvane::platform::ping::PingRequest req;
  ::zolvane::platform::ping::Response resp;
  for (auto _ : state) {
    Status s = platform::connection::Call(ctx, *(*clients)->Connection(), kPing, (*clients)->Ping().Ping(),
                                          &::zolvane::platform::ping::PingService::StubInterface::Ping, req, &resp);
    benchmark::DoNotOptimize(s.ok());
  }
}
BENCHMARK(BM_WrappedPing)->Unit(benchmark::kMicrosecond);

// One page of a v2 bundle's list, through the umbrella's connection wrapper.
void BM_V2ListGroupsPage(benchmark::State& state) {
  auto fake = startFake();
  fake->ReplyJSON("/zolvane.platform.iam.v2.GroupsService/ListGroups", R"({"groups":[{"uid":"o1"},{"uid":"o2"}]})");
  Context ctx = benchContext();
  auto facade = platform::facade::NewClients(ctx, fake->url(), "sid:zq|bench", "tok",
                                             {platform::facade::WithVersion(platform::facade::Version::V2)});
  if (!facade.ok()) {
    state.SkipWithError("building the clients failed");
    return;
  }
  for (auto _ : state) {
    auto groups = (*facade)->V2()->IAM().ListGroupsAll(ctx, nullptr);
    benchmark::DoNotOptimize(groups.ok());
  }
}
BENCHMARK(BM_V2ListGroupsPage)->Unit(benchmark::kMicrosecond);

void BM_ConfigValidate(benchmark::State& state) {
  auto api = startFake();
  auto issuer = startFake();
  std::string dir = testing::MakeTempDir("zolva-bench-validate");
  fs::create_directories(dir + "/cache/zolvane/https---aud.test");
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(2)).time_since_epoch()).count();
  std::ofstream(dir + "/cache/zolvane/https---aud.test/oidc-token")
      << "e30." + base64::EncodeURL(R"({"exp":)" + std::to_string(exp) + "}", false) + ".x";
  testing::ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = {"config", "validate", "-o", "json", "--api", api->url(), "--issuer", issuer->url(), "--console",
            "http://127.0.0.1", "--registry", "http://127.0.0.1", "--audience", "https://aud.test"};
  o.env = {{"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_CACHE_HOME", dir + "/cache"},
           {"PATH", "/usr/bin:/bin"}};
  fs::create_directories(dir + "/config");
  // A run that fails its platform rows would time the wrong road.
  if (testing::ProgramResult first = testing::RunProgram(o); first.status != 0) {
    state.SkipWithError(("config validate failed: " + first.err).c_str());
  }
  for (auto _ : state) benchmark::DoNotOptimize(testing::RunProgram(o).status);
  fs::remove_all(dir);
}
BENCHMARK(BM_ConfigValidate)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
