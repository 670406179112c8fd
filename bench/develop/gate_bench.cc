// The consent gate's decision for a remembered allow among 5,000 entries of
// the approvals file (the common case once a laptop has answered): remembered
// denies, restricted mode and the remembered allows are all looked at.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "develop/forwarding/gate.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace {

namespace fw = zolva::forwarding;

const fw::GateSession kKey{"i", "s", "instances/i/sessions/s", "https://github.com/o/r", "", {}};

int64_t now() { return fw::GateClock::System()->NowNanos(); }

std::string fixture() {
  std::string p = (std::filesystem::temp_directory_path() / ("zolva-gate-bench-" + std::to_string(::getpid()) + ".json"))
                      .string();
  std::vector<fw::Approval> list;
  for (int i = 0; i < 5000; ++i) {
    const bool deny = i % 5 == 0;
    list.push_back({"i", i % 2 ? "github.com/o/r" : "", "", "github", "o" + std::to_string(i % 97) + "/r" + std::to_string(i),
                    deny ? "deny" : "allow", "2025-12-16T00:00:00Z", i % 3 ? "with" : "menu"});
  }
  std::ofstream(p, std::ios::binary) << fw::EncodeApprovals(list);
  return p;
}

void BM_DecideRememberedAllow(benchmark::State& state) {
  const std::string path = fixture();
  fw::Approvals store(path, [](const std::string& w) {
    std::fprintf(stderr, "%s\n", w.c_str());
    std::abort();
  }, now);
  fw::GateConfig cfg;
  cfg.session = kKey;
  cfg.approvals = &store;
  auto gate = fw::NewGate(cfg);
  const uint64_t gen = gate->openGeneration();
  // The last allow written: every entry before it is passed over.
  const fw::GateKey key{fw::kGitHubHostname, "o52/r4999", fw::kOpFetch};
  if (!gate->decide(zolva::Context::Background(), gen, zolvane::sandbox::runtime::session::v1::ForwardRequest::SOURCE, key)
           .allowed)
    std::abort();
  for (auto _ : state) {
    fw::Decision d = gate->decide(zolva::Context::Background(), gen,
                                  zolvane::sandbox::runtime::session::v1::ForwardRequest::SOURCE, key);
    benchmark::DoNotOptimize(d);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_DecideRememberedAllow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
