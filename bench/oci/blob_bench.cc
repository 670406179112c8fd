// Streams one large blob (1 GiB by default; ZOLVA_BENCH_BLOB_MIB changes
// it) from the loopback fake registry through the digest check, and runs
// `curl -s URL | sha256sum` on the same blob for comparison.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "fake/registry/fake_registry.h"
#include "oci/remote.h"

namespace {

// Measures reading one large blob from an in-process registry in three ways: the registry client,
// curl piped into sha256sum, and curl alone. The registry, digest and size are built once and
// shared, so each way fetches the same bytes. Each benchmark obtains them before its timed loop,
// which keeps the set-up out of the figures.
struct Fixture {
  std::unique_ptr<zolva::fake::FakeRegistry> registry;
  std::string digest;
  int64_t size = 0;
};

Fixture& fixture() {
  static Fixture* f = [] {
    // Never deleted, so the registry stays up for every benchmark until the process ends.
    auto* x = new Fixture();
    const char* mib = std::getenv("ZOLVA_BENCH_BLOB_MIB");
    // The shift turns MiB into bytes: 1024 << 20 is 1,073,741,824.
    x->size = (mib ? std::atoll(mib) : 1024) << 20;
    zolva::fake::FakeRegistryOptions o;
    o.keep_alive = true;
    x->registry = std::make_unique<zolva::fake::FakeRegistry>(o);
    x->digest = x->registry->PutSyntheticBlob(x->size);
    return x;
  }();
  return *f;
}

void BM_RegistryClientBlob(benchmark::State& state) {
  Fixture& f = fixture();
  auto ref = zolva::oci::ParseReference(f.registry->host() + "/bench/blob@" + f.digest);
  if (!ref.ok()) {
    state.SkipWithError(ref.error().Message().c_str());
    return;
  }
  // Allocated once, outside the loop, so that only the reads are timed.
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    auto layer = zolva::oci::remote::Layer(*ref, f.size);
    auto body = (*layer)->Compressed();
    if (!body.ok()) {
      state.SkipWithError(body.error().Message().c_str());
      return;
    }
    int64_t total = 0;
    while (true) {
      auto n = (*body)->Read(buf.data(), buf.size());
      if (!n.ok()) {
        state.SkipWithError(n.error().Message().c_str());
        return;
      }
      // A read of zero bytes marks the end of the blob; errors come back through n.ok() instead.
      if (*n == 0) break;
      total += static_cast<int64_t>(*n);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}

void BM_CurlPipeSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  std::string cmd = "curl -s " + f.registry->base_url() + "/v2/bench/blob/blobs/" + f.digest + " | sha256sum";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    char out[128] = {0};
    size_t n = p ? std::fread(out, 1, sizeof out - 1, p) : 0;
    int rc = p ? pclose(p) : -1;
    // The digest begins with "sha256:", 7 characters, and sha256sum prints its 64 hex digits
    // first, so the two are compared from offset 7. The pipeline's exit status is that of
    // sha256sum, so a failed curl shows up as a different digest.
    if (rc != 0 || n < 64 || f.digest.compare(7, 64, out, 64) != 0) {
      state.SkipWithError("curl | sha256sum failed or gave another digest");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}

// The transfer alone, without hashing, to tell the two costs apart.
void BM_CurlToDevNull(benchmark::State& state) {
  Fixture& f = fixture();
  std::string cmd = "curl -s -o /dev/null " + f.registry->base_url() + "/v2/bench/blob/blobs/" + f.digest;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}

// Three fixed iterations bound the run, since each one moves the whole blob. Real time is used
// because curl and sha256sum work in child processes, whose CPU time the benchmark thread's clock
// does not include.
BENCHMARK(BM_RegistryClientBlob)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPipeSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
