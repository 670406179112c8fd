// Parsing and describing every certificate of a PEM bundle (Debian's
// ca-certificates by default, or the file named by CERTS_BUNDLE), the
// work the plan does for each additional certificate. certs_bench.sh runs
// it beside `openssl storeutl -noout -text -certs` on the same file.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "images/build/certs.h"

namespace {

std::string bundlePath() {
  const char* env = std::getenv("CERTS_BUNDLE");
  return env ? env : "/etc/ssl/certs/ca-certificates.crt";
}

void BM_ParseAndDescribeBundle(benchmark::State& state) {
  auto bundle = zolva::files::ReadFile(bundlePath(), zolva::files::Confinement::OwnTemporary());
  if (!bundle.ok()) {
    state.SkipWithError(bundle.error().Message().c_str());
    return;
  }
  size_t count = 0;
  for (auto _ : state) {
    auto certs = zolva::certs::ParseAsCertificates(*bundle);
    if (!certs.ok()) {
      state.SkipWithError(certs.error().Message().c_str());
      return;
    }
    count = certs->size();
    benchmark::DoNotOptimize(certs->back().Subject);
  }
  state.counters["certificates"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bundle->size()));
}
BENCHMARK(BM_ParseAndDescribeBundle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
