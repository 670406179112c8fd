// What reading the run's trust roots costs a command that opens a TLS
// connection: the system's bundle read and decoded once, and the hashed
// links of its folder read for what the bundle lacks.
#include <benchmark/benchmark.h>

#include "base/trust_roots.h"

namespace {

void BM_SystemRoots(benchmark::State& state) {
  const zolva::trustroots::Sources system{"", zolva::trustroots::kSystemBundle, zolva::trustroots::kSystemFolder};
  size_t certificates = 0;
  for (auto _ : state) {
    zolva::Result<zolva::trustroots::Roots> roots = zolva::trustroots::Read(system);
    if (!roots.ok()) {
      state.SkipWithError(roots.error().Message().c_str());
      return;
    }
    certificates = roots->certificates.size();
    benchmark::DoNotOptimize(roots->pem.data());
  }
  state.counters["certificates"] = static_cast<double>(certificates);
}
BENCHMARK(BM_SystemRoots)->Unit(benchmark::kMillisecond);

// The bundle alone, as SSL_CERT_FILE names one.
void BM_NamedBundle(benchmark::State& state) {
  const zolva::trustroots::Sources named{zolva::trustroots::kSystemBundle, "", ""};
  for (auto _ : state) {
    zolva::Result<zolva::trustroots::Roots> roots = zolva::trustroots::Read(named);
    if (!roots.ok()) {
      state.SkipWithError(roots.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(roots->pem.data());
  }
}
BENCHMARK(BM_NamedBundle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
