// What the connection costs: building the clients of a command (the facade
// with its bundles and the issuer bundle), one wrapped call against the
// local fake, and a whole `zolva config validate` run against it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "frame/useragent.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "support/run_program.h"
#include "tests/fake/platform/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using namespace zolva;  // NOLINT: a benchmark file, not a header
constexpr char kPing[] = "/zolvane.platform.ping.PingService/Ping";

std::unique_ptr<fake::ScriptedServer> startFake() {
  auto server = std::make_unique<fake::ScriptedServer>();
  if (!server->Start().ok()) return nullptr;
  server->ReplyJSON(kPing, R"({"response":"pong"})");
  return server;
}

void BM_BuildEveryBundle(benchmark::State& state) {
  auto fake = startFake();
  Context ctx = useragent::WithUserAgent(Context::Background(), "zolva/bench");
  for (auto _ : state) {
    auto facade = platform::facade::NewClients(ctx, fake->url(), "sid:zq|bench", "tok",
                                               {platform::facade::WithVersion(platform::facade::Version::V2)});
    auto oidc = platform::bundles::NewOIDCClients(ctx, fake->url(), auth::NewFromToken("Bearer tok"));
    benchmark::DoNotOptimize(facade.ok() && oidc.ok());
  }
}
BENCHMARK(BM_BuildEveryBundle)->Unit(benchmark::kMicrosecond);

void BM_WrappedPing(benchmark::State& state) {
  auto fake = startFake();
  Context ctx = useragent::WithUserAgent(Context::Background(), "zolva/bench");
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
  o.env = {{"HOME", dir}, {"XDG_CACHE_HOME", dir + "/cache"}, {"PATH", "/usr/bin:/bin"}};
  for (auto _ : state) benchmark::DoNotOptimize(testing::RunProgram(o).status);
  fs::remove_all(dir);
}
BENCHMARK(BM_ConfigValidate)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
